# Point lists written by Spreadsheet::WriteExcel, each with one thing in Sheet1 that moving rows
# would break (a hyperlink, data validation), and a plain one.
use strict;
use warnings;
use utf8;
use Spreadsheet::WriteExcel;

my $dir = shift;
sub points {
    my ($file, $extra) = @_;
    my $wb = Spreadsheet::WriteExcel->new("$dir/$file") or die "$file: $!";
    my $ws = $wb->add_worksheet('Sheet1');
    $ws->write(0, 0, '经度');
    $ws->write(0, 1, '纬度');
    $ws->write(0, 2, '名称');
    my @rows = ([116.5, 39.9, '北京'], [121.47, 31.23, '上海'], [113, 23, '广州']);
    for my $r (0 .. $#rows) {
        $ws->write($r + 1, $_, $rows[$r][$_]) for 0 .. 2;
    }
    my $other = $wb->add_worksheet('Other');
    $other->write(0, 0, 'x');
    $other->write(1, 0, 42);
    $extra->($ws) if $extra;
    $wb->close();
}
points('writeexcel-plain.xls');
points('writeexcel-hyperlink.xls', sub { $_[0]->write_url(5, 0, 'http://www.velmora.example/', 'site') });
points('writeexcel-validation.xls', sub {
    $_[0]->data_validation(1, 0, 3, 0, {validate => 'decimal', criteria => '>', value => -180});
});
