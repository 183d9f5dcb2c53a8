#!/usr/bin/perl
# Writes the workbooks that Spreadsheet::WriteExcel makes (BIFF8). Usage: fixtures_writeexcel.pl OUTDIR
use strict;
use warnings;
use utf8;
use Spreadsheet::WriteExcel;

my $out = shift @ARGV;

# Coordinates held as text, a mixed column, case-differing and duplicate titles.
{
    my $book  = Spreadsheet::WriteExcel->new("$out/writeexcel_text_coords.xls") or die $!;
    my $sheet = $book->add_worksheet('Sheet1');
    my @titles = ('经度', '纬度', '高度', 'Name', 'NAME', 'ΣΦΑΛΜΑ', 'Straße');
    $sheet->write_string(0, $_, $titles[$_]) for 0 .. $#titles;
    # row: longitude text, latitude text, mixed, name, second name, greek, german
    my @rows = (
        [ '116.50', '39.9',  100,       'Alpha', 'first',  'x', 'y' ],
        [ 'abc',    '40.5',  'abc',     'Beta',  'second', undef, undef ],
        [ undef,    '41',    2.5,       undef,   undef,    undef, undef ],
        [ '1e400',  ' 7 ',   1.0 / 3.0, 'Delta', undef,    undef, undef ],
        [ '-0',     '1,5',   1e20,      undef,   undef,    undef, undef ],
    );
    for my $r (0 .. $#rows) {
        my @row = @{ $rows[$r] };
        for my $c (0 .. $#row) {
            my $v = $row[$c];
            next unless defined $v;
            if ($c == 2 && $v =~ /^[0-9.e+-]+$/ && $v ne 'abc') {
                $sheet->write_number($r + 1, $c, $v);
            } else {
                $sheet->write_string($r + 1, $c, $v);
            }
        }
    }
    $book->close() or die $!;
}

# A workbook whose sheets have other names than Sheet1.
{
    my $book  = Spreadsheet::WriteExcel->new("$out/writeexcel_no_sheet1.xls") or die $!;
    my $sheet = $book->add_worksheet('Points');
    $sheet->write_string(0, 0, '经度');
    $sheet->write_string(0, 1, '纬度');
    $sheet->write_number(1, 0, 116.5);
    $sheet->write_number(1, 1, 39.9);
    $book->add_worksheet('Sheet2');
    $book->close() or die $!;
}

# A text cell holding the empty text: FreeXL 1.0.6 cannot open such a workbook.
{
    my $book  = Spreadsheet::WriteExcel->new("$out/writeexcel_empty_text.xls") or die $!;
    my $sheet = $book->add_worksheet('Sheet1');
    $sheet->write_string(0, 0, '经度');
    $sheet->write_string(1, 0, '');
    $book->close() or die $!;
}
