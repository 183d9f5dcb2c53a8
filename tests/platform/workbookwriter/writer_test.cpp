// Posted, added and deleted rows written into .xls workbooks and read back with FreeXL and with
// python3-xlrd: the whole table and every other sheet must read as expected, the structure that
// readers skip must stay consistent, and refused edits must leave the file as it was.
#include "TestWorkbooks.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbookwriter/Biff.h"
#include "platform/workbookwriter/WorkbookWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace velmora::workbook;
using namespace wbtest;
namespace catalogue = velmora::catalogue;
using velmora::EOleException;
using velmora::FormatText;

CellValue N(double v) {
    return CellValue::Number(v);
}
CellValue S(const char* v) {
    return CellValue::Text(v);
}
CellValue B(bool v) {
    return CellValue::Boolean(v);
}
CellValue E() {
    return CellValue::Empty();
}

RowEdit Replace(std::uint32_t row, std::vector<ColumnValue> cells, std::string sheet = "Sheet1") {
    return {RowEditKind::Replace, std::move(sheet), row, std::move(cells)};
}
RowEdit Insert(std::uint32_t row, std::vector<ColumnValue> cells, std::string sheet = "Sheet1") {
    return {RowEditKind::InsertBefore, std::move(sheet), row, std::move(cells)};
}
RowEdit Append(std::vector<ColumnValue> cells, std::string sheet = "Sheet1") {
    return {RowEditKind::Append, std::move(sheet), 0, std::move(cells)};
}
RowEdit Delete(std::uint32_t row, std::string sheet = "Sheet1") {
    return {RowEditKind::Delete, std::move(sheet), row, {}};
}

// A point list built at test time, with INDEX and DBCELL, over more than one row block.
Bytes BuiltPoints(std::vector<Bytes> extraSheetRecords = {}, bool dateXf = true,
                  bool date1904 = false) {
    BuiltBook book;
    book.dateXf = dateXf;
    book.date1904 = date1904;
    std::vector<std::vector<Value>> rows = {{"经度", "纬度", "名称"}};
    for (int r = 1; r <= 40; ++r) {
        rows.push_back({100.0 + r, 20.0 + r / 4.0,
                        r % 5 ? Value(("p" + std::to_string(r)).c_str()) : Value()});
    }
    book.sheets.push_back(
        GridSheet("Sheet1", rows, book.strings, true, std::move(extraSheetRecords)));
    book.sheets.push_back(GridSheet("Other", {{"x", 1.0}, {2.0, "y"}}, book.strings, false));
    return WrapCompound(BuildStream(book), "Workbook", {{"\005SummaryInformation", Bytes(200, 7)}});
}

std::size_t RowsOf(const Book& book, const std::string& sheet) {
    for (const Grid& g : book) {
        if (g.name == sheet) {
            return g.rows;
        }
    }
    return 0;
}

// The row count FreeXL should see after the edit: the used range follows the rows.
std::size_t ExpectedFreexlRows(std::size_t before, const RowEdit& e, std::uint32_t written) {
    switch (e.kind) {
    case RowEditKind::Replace: {
        const bool anyValue = std::any_of(e.cells.begin(), e.cells.end(), [](const ColumnValue& c) {
            return !FreexlText(c.value).empty();
        });
        return anyValue ? std::max<std::size_t>(before, e.row + 1) : before;
    }
    case RowEditKind::InsertBefore:
        return e.row < before ? before + 1 : e.row + 1;
    case RowEditKind::Append:
        return std::max<std::size_t>(before, written + 1);
    case RowEditKind::Delete:
        return before - 1;
    }
    return 0;
}

// Applies the edit to the file and checks it with both readers and the structure check.
void ExpectRoundTrip(const std::string& path, const RowEdit& edit) {
    const Bytes old = ReadFile(path);
    const Book freexlBefore = ReadWithFreexl(path);
    const Book xlrdBefore = ReadWithXlrd(path);
    const std::uint32_t row = ApplyRowEdit(path, edit);
    const Bytes now = ReadFile(path);
    EXPECT_EQ(CheckStructure(now, edit.sheet), "");
    EXPECT_TRUE(OtherStreams(old) == OtherStreams(now)) << "another stream changed";
    const Book freexlAfter = ReadWithFreexl(path);
    EXPECT_EQ(Compare(Expected(freexlBefore, edit, row, false), freexlAfter, false), "")
        << "FreeXL";
    EXPECT_EQ(Compare(Expected(xlrdBefore, edit, row, true), ReadWithXlrd(path), true), "")
        << "xlrd";
    EXPECT_EQ(RowsOf(freexlAfter, edit.sheet),
              ExpectedFreexlRows(RowsOf(freexlBefore, edit.sheet), edit, row));
}

// ---- Every kind of edit on workbooks from each writer ----

struct Source {
    const char* name;
    std::function<Bytes()> make;
};

const Source kSources[] = {
    {"xlwt", [] { return ReadFile(FixturePath("points-xlwt.xls")); }},
    {"gnumeric", [] { return ReadFile(FixturePath("points-gnumeric.xls")); }},
    {"writeexcel", [] { return ReadFile(FixturePath("writeexcel-plain.xls")); }},
    {"built", [] { return BuiltPoints(); }},
};

struct EditCase {
    const char* name;
    RowEdit edit;
};

const EditCase kEdits[] = {
    {"ReplaceNumberEmptyText", Replace(2, {{0, N(1.5)}, {1, E()}, {2, S("新名称")}})},
    {"ReplaceAcrossKinds", Replace(1, {{0, S("116.50")}, {2, N(7)}, {3, B(true)}})},
    {"ReplaceWithKnownText", Replace(3, {{2, S("经度")}, {1, N(-33.5)}})},
    {"ReplaceTitle", Replace(0, {{0, S("Longitude")}})},
    {"ReplaceAllEmpty", Replace(2, {{0, E()}, {1, E()}, {2, E()}})},
    {"ReplaceWithEmptyText", Replace(1, {{2, S("")}, {0, S("")}})},
    {"ReplaceBeyondEnd", Replace(120, {{1, N(1e-300)}, {4, B(false)}})},
    {"InsertFirst", Insert(1, {{0, N(1)}, {1, N(2)}, {2, S("新")}})},
    {"InsertEmptyRow", Insert(3, {})},
    {"InsertMiddle", Insert(3, {{2, S("Ünïcödé 文本")}})},
    {"Append", Append({{0, N(100.25)}, {1, N(-20)}, {2, S("新点")}})},
    {"AppendWide", Append({{7, S("far right")}})},
    {"DeleteFirst", Delete(1)},
    {"DeleteSecond", Delete(2)},
};

class EveryEdit : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EveryEdit, ReadsBackInBothReaders) {
    const Source& source = kSources[std::get<0>(GetParam())];
    const EditCase& edit = kEdits[std::get<1>(GetParam())];
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, source.make());
    ExpectRoundTrip(path, edit.edit);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"points.xls"}) << "litter beside the file";
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryEdit,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 14)),
                         [](const auto& info) {
                             return std::string(kSources[std::get<0>(info.param)].name) + "_" +
                                    kEdits[std::get<1>(info.param)].name;
                         });

TEST(Edits, DeleteLastRowShrinksTheTable) {
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, ReadFile(FixturePath("points-gnumeric.xls")));
    ExpectRoundTrip(path, Delete(80));
    ExpectRoundTrip(path, Delete(79));
}

// Many edits in a row over several row blocks: the row index must follow each one.
TEST(Edits, LongSequenceKeepsTableAndIndex) {
    for (const char* fixture : {"points-gnumeric.xls", "points-xlwt.xls"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const std::string path = dir.File("points.xls");
        WriteFile(path, ReadFile(FixturePath(fixture)));
        Book freexl = ReadWithFreexl(path);
        Book xlrd = ReadWithXlrd(path);
        std::vector<RowEdit> edits;
        for (int i = 0; i < 40; ++i) {
            edits.push_back(
                Append({{0, N(200 + i)}, {1, N(i / 8.0)}, {2, S(i % 2 ? "奇" : "even")}}));
        }
        for (std::uint32_t r : {5u, 30u, 31u, 32u, 40u, 1u}) {
            edits.push_back(Delete(r));
        }
        for (std::uint32_t r : {2u, 33u, 63u}) {
            edits.push_back(Insert(r, {{1, N(r)}, {2, S("inserted")}}));
        }
        edits.push_back(Replace(40, {{0, S("replaced")}, {2, E()}}));
        for (const RowEdit& e : edits) {
            const std::uint32_t row = ApplyRowEdit(path, e);
            freexl = Expected(freexl, e, row, false);
            xlrd = Expected(xlrd, e, row, true);
            ASSERT_EQ(CheckStructure(ReadFile(path), "Sheet1"), "");
        }
        EXPECT_EQ(Compare(freexl, ReadWithFreexl(path), false), "");
        EXPECT_EQ(Compare(xlrd, ReadWithXlrd(path), true), "");
    }
}

// The xlwt workbook's strings already run over CONTINUE records and include rich text in another
// sheet; many new texts, wide and narrow, up to the longest, grow it further.
TEST(Edits, SharedStringsGrowAcrossRecords) {
    Bytes file = ReadFile(FixturePath("points-xlwt.xls"));
    TempDir dir;
    const std::string before = dir.File("before.xls");
    WriteFile(before, file);
    Book freexl = ReadWithFreexl(before);
    Book xlrd = ReadWithXlrd(before);
    for (int i = 0; i < 300; ++i) {
        std::string text =
            i % 2 ? "宽字符文本，第" + std::to_string(i) + "行，用来填满共享字符串表的记录"
                  : "narrow text " + std::to_string(i) + " \xC3\xA9t\xC3\xA9 latin";
        if (i == 150) {
            // The longest text: two-byte characters that fill most of a record.
            text.clear();
            for (int k = 0; k < 4096; ++k) {
                text += "末";
            }
        }
        const RowEdit e = Append({{2, CellValue::Text(text)}, {5, CellValue::Text(text)}});
        const RewriteResult result = RewriteWorkbook(file, "points.xls", e);
        file = result.file;
        freexl = Expected(freexl, e, result.row, false);
        xlrd = Expected(xlrd, e, result.row, true);
    }
    const std::string path = dir.File("points.xls");
    WriteFile(path, file);
    EXPECT_EQ(CheckStructure(file, "Sheet1"), "");
    EXPECT_EQ(Compare(freexl, ReadWithFreexl(path), false), "");
    EXPECT_EQ(Compare(xlrd, ReadWithXlrd(path), true), "");
}

TEST(Edits, ReplacedCellsKeepTheirFormat) {
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, ReadFile(FixturePath("points-xlwt.xls")));
    const Book before = ReadWithXlrd(path);
    ReplaceRowCells(path, "Sheet1", 0, {{0, S("Lon")}});
    ReplaceRowCells(path, "Sheet1", 1, {{3, N(45000)}});
    const Book after = ReadWithXlrd(path);
    EXPECT_EQ(after.at(0).xfs[0][0], before.at(0).xfs[0][0]); // the bold title
    EXPECT_EQ(after.at(0).xfs[1][3], before.at(0).xfs[1][3]); // the date format
    EXPECT_EQ(after.at(0).At(1, 3), "d:45000");
}

TEST(Edits, NewCellsTakeTheFormatOfTheColumn) {
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, ReadFile(FixturePath("points-xlwt.xls")));
    const Book before = ReadWithXlrd(path);
    const std::uint32_t row =
        AppendRow(path, "Sheet1", {{0, N(1)}, {3, CellValue::DateTime(45418)}});
    const Book after = ReadWithXlrd(path);
    EXPECT_EQ(row, 7u);
    EXPECT_EQ(after.at(0).xfs[row][0], before.at(0).xfs[6][0]);
    EXPECT_EQ(after.at(0).xfs[row][3], before.at(0).xfs[6][3]);
}

// ---- Dates ----

struct DateCase {
    const char* name;
    std::function<Bytes()> make;
    RowEdit edit;
    std::string freexl;
    std::string xlrd;
};

class Dates : public ::testing::TestWithParam<DateCase> {};

TEST_P(Dates, ReadAsDates) {
    const DateCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, c.make());
    ApplyRowEdit(path, c.edit);
    EXPECT_EQ(CheckStructure(ReadFile(path), "Sheet1"), "");
    const ColumnValue& cell = c.edit.cells.front();
    EXPECT_EQ(ReadWithFreexl(path).at(0).At(c.edit.row, cell.column), c.freexl);
    EXPECT_EQ(ReadWithXlrd(path).at(0).At(c.edit.row, cell.column), c.xlrd);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, Dates,
    ::testing::Values(
        DateCase{"IntoDateColumn", [] { return ReadFile(FixturePath("points-xlwt.xls")); },
                 Replace(2, {{3, CellValue::DateTime(45418)}}), "t:2024-05-06", "d:45418"},
        DateCase{"IntoNumberColumn", [] { return ReadFile(FixturePath("points-xlwt.xls")); },
                 Replace(2, {{0, CellValue::DateTime(45418.5)}}), "t:2024-05-06", "d:45418.5"},
        DateCase{"WorkbookWithoutDateFormat", [] { return BuiltPoints({}, false); },
                 Replace(2, {{0, CellValue::DateTime(45418.5)}}), "t:2024-05-06 12:00:00",
                 "d:45418.5"},
        DateCase{"BuiltinDateFormat", [] { return BuiltPoints({}, true); },
                 Replace(2, {{1, CellValue::DateTime(45418.75)}}), "t:2024-05-06", "d:45418.75"},
        DateCase{"Before1900March", [] { return BuiltPoints({}, true); },
                 Replace(2, {{1, CellValue::DateTime(32)}}), "t:1900-01-31", "d:31"},
        DateCase{"March1900", [] { return BuiltPoints({}, true); },
                 Replace(2, {{1, CellValue::DateTime(61)}}), "t:1900-03-01", "d:61"},
        DateCase{"NewFormatBeforeIndexedStrings",
                 [] { return ReadFile(FixturePath("writeexcel-plain.xls")); },
                 Replace(2, {{0, CellValue::DateTime(45418.5)}}), "t:2024-05-06 12:00:00",
                 "d:45418.5"},
        DateCase{"DateSystem1904", [] { return BuiltPoints({}, true, true); },
                 Replace(2, {{1, CellValue::DateTime(45418)}}), "t:2024-05-06", "d:43956"}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows of formatted blank cells after the last record are no records: the appended row goes
// right after the last one and keeps the blanks' formats where no value replaces them.
TEST(Edits, AppendGoesRightAfterTheLastRecord) {
    BuiltBook book;
    BuiltSheet sheet = GridSheet("Sheet1", {{"a", "b"}, {1.0, 2.0}}, book.strings, false);
    sheet.records[2] = Dimensions(0, 6, 0, 2); // the used range reaches the blank rows
    const auto window = sheet.records.end() - 1;
    sheet.records.insert(window, {RowRecord(3, 0, 2), BlankCell(3, 0, 16), BlankCell(3, 1, 16),
                                  RowRecord(5, 0, 1), BlankCell(5, 0, 16)});
    book.sheets.push_back(sheet);
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, WrapCompound(BuildStream(book)));
    EXPECT_EQ(AppendRow(path, "Sheet1", {{0, N(7)}}), 2u);
    EXPECT_EQ(AppendRow(path, "Sheet1", {{1, N(8)}}), 3u);
    const Book after = ReadWithXlrd(path);
    EXPECT_EQ(after.at(0).At(2, 0), "n:7");
    // The blank's date format stays with the value, which therefore reads as a date.
    EXPECT_EQ(after.at(0).At(3, 1), "d:8");
    EXPECT_EQ(after.at(0).xfs[3][1], 16);
    EXPECT_EQ(after.at(0).At(3, 0), "blank");
    EXPECT_EQ(ReadWithFreexl(path).at(0).rows, 6u);
    EXPECT_EQ(CheckStructure(ReadFile(path), "Sheet1"), "");
}

// A string index left without its string table is replaced with the new table's own.
TEST(Edits, StringIndexWithoutTableIsReplaced) {
    BuiltBook book;
    std::vector<std::string> none;
    book.sheets.push_back(GridSheet("Sheet1", {{1.0, 2.0}, {3.0, 4.0}}, none, false));
    book.extraGlobals.push_back(Rec(0x00FF, Cat({U16(8), U32(0), U16(0), U16(0)})));
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, WrapCompound(BuildStream(book)));
    ExpectRoundTrip(path, Replace(1, {{1, S("text")}}));
}

// A page break before a row moves with the row; one before a deleted row stays where it was.
TEST(Edits, PageBreaksFollowTheRows) {
    auto breaks = [](const Bytes& file) {
        const auto stream = velmora::workbook::detail::ReadCompound(file)->workbook;
        std::vector<int> rows;
        for (std::size_t p = 0; p + 4 <= stream.size();) {
            const auto r = velmora::workbook::detail::ReadRecord(stream, p, stream.size());
            if (!r) {
                break;
            }
            if (r->type == 0x001B) {
                const std::uint8_t* d = stream.data() + r->DataOffset();
                for (std::size_t k = 0; k < velmora::workbook::detail::Get16(d); ++k) {
                    rows.push_back(velmora::workbook::detail::Get16(d + 2 + 6 * k));
                }
            }
            p = r->End();
        }
        return rows;
    };
    const Bytes pageBreaks = Rec(0x001B, Cat({U16(3), U16(5), U16(0), U16(255), U16(10), U16(0),
                                              U16(255), U16(20), U16(0), U16(255)}));
    Bytes file = BuiltPoints({pageBreaks});
    file = RewriteWorkbook(file, "x.xls", Delete(5)).file;
    EXPECT_EQ(breaks(file), (std::vector<int>{5, 9, 19}));
    file = RewriteWorkbook(file, "x.xls", Delete(4)).file;
    EXPECT_EQ(breaks(file), (std::vector<int>{4, 8, 18}));
    file = RewriteWorkbook(file, "x.xls", Insert(8, {{0, N(1)}})).file;
    EXPECT_EQ(breaks(file), (std::vector<int>{4, 9, 19}));
    EXPECT_EQ(CheckStructure(file, "Sheet1"), "");
}

// ---- Refusals: a clear text and the file unchanged ----

Bytes WithSheet1Records(std::vector<Bytes> records) {
    return BuiltPoints(std::move(records));
}

struct Refusal {
    const char* name;
    std::function<Bytes()> make;
    RowEdit edit;
    std::string text; // the whole message; %p stands for the path
};

std::string MovesRefused(const std::string& sheet, std::string_view what) {
    return FormatText(catalogue::WriterRowsCannotMove, {sheet, what});
}

std::vector<Refusal> Refusals() {
    auto fixture = [](const char* name) { return [name] { return ReadFile(FixturePath(name)); }; };
    const std::string formulas = MovesRefused("Sheet1", catalogue::WriterHoldsFormulas);
    // A conditional format, an autofilter and a feature record, each as the only odd record.
    const Bytes condFmt = Rec(0x01B0, Cat({U16(1), U16(0), U16(1), U16(1), U16(1), U16(0), U16(0),
                                           U16(1), U16(1), U16(1), U16(0), U16(0)}));
    const Bytes autoFilter = Rec(0x009D, U16(3));
    const Bytes feature = Rec(0x0868, Bytes(20, 0));
    std::string longText(4097, 'a');
    return {
        {"FormulaInsert", fixture("gnumeric-formula.xls"), Insert(1, {{0, N(1)}}), formulas},
        {"FormulaDelete", fixture("gnumeric-formula.xls"), Delete(1), formulas},
        {"FormulaRowReplace", fixture("gnumeric-formula.xls"), Replace(3, {{0, N(1)}}),
         std::string(catalogue::WriterRowHoldsFormula)},
        {"Merged", fixture("gnumeric-merged.xls"), Delete(2),
         MovesRefused("Sheet1", catalogue::WriterHoldsMergedCells)},
        {"Note", fixture("gnumeric-note.xls"), Insert(2, {}),
         MovesRefused("Sheet1", catalogue::WriterHoldsNotes)},
        {"Name", fixture("gnumeric-name.xls"), Delete(1),
         MovesRefused("Sheet1", catalogue::WriterHoldsNamedCells)},
        {"FormulaElsewhere", fixture("gnumeric-crossref.xls"), Delete(1),
         MovesRefused("Sheet1", catalogue::WriterHoldsReferencedCells)},
        {"FormulaSheetItself", fixture("gnumeric-crossref.xls"), Insert(0, {}, "Other"),
         MovesRefused("Other", catalogue::WriterHoldsFormulas)},
        {"Hyperlink", fixture("writeexcel-hyperlink.xls"), Delete(1),
         MovesRefused("Sheet1", catalogue::WriterHoldsHyperlinks)},
        {"Validation", fixture("writeexcel-validation.xls"), Insert(1, {}),
         MovesRefused("Sheet1", catalogue::WriterHoldsValidation)},
        {"ConditionalFormat", [=] { return WithSheet1Records({condFmt}); }, Delete(3),
         MovesRefused("Sheet1", catalogue::WriterHoldsConditionalFormats)},
        {"Filter", [=] { return WithSheet1Records({autoFilter}); }, Delete(3),
         MovesRefused("Sheet1", catalogue::WriterHoldsFilters)},
        {"UnknownRecord", [=] { return WithSheet1Records({feature}); }, Insert(3, {}),
         MovesRefused("Sheet1", FormatText(catalogue::WriterHoldsUnknownRecord, {"0x0868"}))},
        {"Biff5", fixture("points-biff5.xls"), Replace(1, {{0, N(1)}}),
         FormatText(catalogue::WriterOlderFormat, {"%p"})},
        {"Biff2",
         [] {
             return Cat({Rec(0x0009, Cat({U16(2), U16(0x10)})), Rec(0x000A, {})});
         },
         Replace(1, {{0, N(1)}}), FormatText(catalogue::WriterOlderFormat, {"%p"})},
        {"Biff8Bof5",
         [] {
             Bytes s = BuildStream({});
             s[4] = 0x00;
             s[5] = 0x05; // BOF version of Excel 5.0
             return WrapCompound(s);
         },
         Replace(1, {{0, N(1)}}), FormatText(catalogue::WriterOlderFormat, {"%p"})},
        {"Password",
         [] {
             BuiltBook book;
             book.firstGlobals.push_back(Rec(0x002F, Cat({U16(1), Bytes(52, 0)})));
             book.sheets.push_back(GridSheet("Sheet1", {{"a"}}, book.strings, false));
             return WrapCompound(BuildStream(book));
         },
         Replace(1, {{0, N(1)}}), FormatText(catalogue::WriterPasswordProtected, {"%p"})},
        {"TextFile", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, Replace(1, {{0, N(1)}}),
         FormatText(catalogue::WriterNotWorkbook, {"%p"})},
        {"NoWorkbookStream", [] { return WrapCompound(Bytes(100, 0), "Other"); },
         Replace(1, {{0, N(1)}}), FormatText(catalogue::WriterNotWorkbook, {"%p"})},
        {"Truncated",
         [] {
             Bytes s = BuildStream({});
             s.resize(s.size() - 2);
             return WrapCompound(s);
         },
         Replace(1, {{0, N(1)}}), FormatText(catalogue::WriterDamaged, {"%p"})},
        {"NoSuchSheet", [] { return BuiltPoints(); }, Replace(1, {{0, N(1)}}, "Sheet9"),
         FormatText(catalogue::WriterNoWorksheet, {"%p", "Sheet9"})},
        {"ChartSheet",
         [] {
             BuiltBook book;
             book.sheets.push_back(GridSheet("Sheet1", {{"a"}}, book.strings, false));
             BuiltSheet chart{"Chart1", {}, 2, 0x0020};
             book.sheets.push_back(chart);
             return WrapCompound(BuildStream(book));
         },
         Replace(1, {{0, N(1)}}, "Chart1"),
         FormatText(catalogue::WriterNoWorksheet, {"%p", "Chart1"})},
        {"SheetFullInsert", [] { return WithSheet1Records({}); }, Insert(1, {}), ""},
        {"DeleteBeyondEnd", [] { return BuiltPoints(); }, Delete(41),
         FormatText(catalogue::WriterNoSuchRow, {"Sheet1"})},
        {"TextTooLong", [] { return BuiltPoints(); }, Replace(1, {{2, CellValue::Text(longText)}}),
         std::string(catalogue::WriterTextTooLong)},
        {"TextNotUtf8", [] { return BuiltPoints(); }, Replace(1, {{2, S("bad \xC3")}}),
         std::string(catalogue::WriterTextInvalid)},
        {"NotANumber", [] { return BuiltPoints(); }, Replace(1, {{0, N(std::nan(""))}}),
         std::string(catalogue::WriterNotFinite)},
        {"Infinite", [] { return BuiltPoints(); }, Append({{0, N(HUGE_VAL)}}),
         std::string(catalogue::WriterNotFinite)},
        {"Column256", [] { return BuiltPoints(); }, Replace(1, {{256, N(1)}}),
         std::string(catalogue::WriterOutsideWorksheet)},
        {"Row65536", [] { return BuiltPoints(); }, Replace(65536, {{0, N(1)}}),
         std::string(catalogue::WriterOutsideWorksheet)},
    };
}

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithItsTextAndNothingChanged) {
    Refusal c = GetParam();
    if (std::string(c.name) == "SheetFullInsert") {
        // The last row of the worksheet holds a cell: nothing can be inserted before it.
        c.make = [] {
            BuiltBook book;
            BuiltSheet sheet = GridSheet("Sheet1", {{"a"}}, book.strings, false);
            sheet.records[2] = Dimensions(0, 65536, 0, 1);
            sheet.records.insert(sheet.records.end() - 1, NumberCell(65535, 0, 1));
            book.sheets.push_back(sheet);
            return WrapCompound(BuildStream(book));
        };
        c.text = FormatText(catalogue::WriterWorksheetFull, {"Sheet1"});
    }
    TempDir dir;
    const std::string path = dir.File("points.xls");
    const Bytes old = c.make();
    WriteFile(path, old);
    std::string text = c.text;
    if (const auto at = text.find("%p"); at != std::string::npos) {
        text.replace(at, 2, path);
    }
    try {
        ApplyRowEdit(path, c.edit);
        ADD_FAILURE() << "not refused";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), text);
        EXPECT_EQ(e.ErrorCode(), static_cast<std::int32_t>(0x80004005u));
        EXPECT_EQ(e.Source(), "Velmora workbook provider");
    }
    EXPECT_TRUE(ReadFile(path) == old) << "the file changed";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"points.xls"});
}

INSTANTIATE_TEST_SUITE_P(Writer, Refused, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Refusals, AppendIntoAFullSheetIsRefused) {
    BuiltBook book;
    BuiltSheet sheet = GridSheet("Sheet1", {{"a"}}, book.strings, false);
    sheet.records[2] = Dimensions(0, 65536, 0, 1);
    sheet.records.insert(sheet.records.end() - 1, NumberCell(65535, 0, 1));
    book.sheets.push_back(sheet);
    try {
        RewriteWorkbook(WrapCompound(BuildStream(book)), "x.xls", Append({{0, N(2)}}));
        ADD_FAILURE() << "not refused";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), FormatText(catalogue::WriterWorksheetFull, {"Sheet1"}));
    }
}

// What forbids moving rows leaves replacing plain cells and appending allowed.
TEST(Refusals, ReplaceAndAppendStayAllowedBesideFormulasAndMerges) {
    for (const char* fixture :
         {"gnumeric-formula.xls", "gnumeric-merged.xls", "gnumeric-note.xls", "gnumeric-name.xls",
          "gnumeric-crossref.xls", "writeexcel-hyperlink.xls", "writeexcel-validation.xls"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const std::string path = dir.File("points.xls");
        WriteFile(path, ReadFile(FixturePath(fixture)));
        ExpectRoundTrip(path, Replace(1, {{0, N(99.5)}, {1, S("文本")}}));
        ExpectRoundTrip(path, Append({{0, N(1)}, {1, N(2)}}));
    }
}

// ---- The file ----

TEST(Files, ReadOnlyFileIsRefused) {
    TempDir dir;
    const std::string path = dir.File("points.xls");
    const Bytes old = BuiltPoints();
    WriteFile(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    try {
        ReplaceRowCells(path, "Sheet1", 1, {{0, N(5)}});
        ADD_FAILURE() << "not refused";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), FormatText(catalogue::WriterReadOnly, {path}));
    }
    EXPECT_TRUE(ReadFile(path) == old);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"points.xls"});
}

TEST(Files, MissingFileIsRefused) {
    TempDir dir;
    const std::string path = dir.File("missing.xls");
    try {
        DeleteRow(path, "Sheet1", 1);
        ADD_FAILURE() << "not refused";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(),
                  FormatText(catalogue::WriterCannotOpen, {path, std::strerror(ENOENT)}));
    }
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Files, FileHeldByAnotherWriterIsRefused) {
    TempDir dir;
    const std::string path = dir.File("points.xls");
    const Bytes old = BuiltPoints();
    WriteFile(path, old);
    const int holder = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    try {
        AppendRow(path, "Sheet1", {{0, N(5)}});
        ADD_FAILURE() << "not refused";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), FormatText(catalogue::WriterLocked, {path}));
    }
    ::close(holder);
    EXPECT_TRUE(ReadFile(path) == old);
}

TEST(Files, PermissionsAndLinksAreKept) {
    TempDir dir;
    const std::string path = dir.File("points.xls");
    const std::string link = dir.File("link.xls");
    WriteFile(path, BuiltPoints());
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    AppendRow(link, "Sheet1", {{0, N(5)}});
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadWithFreexl(path).at(0).At(41, 0), "n:5");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.xls", "points.xls"}));
}

TEST(Files, UnwritableFolderIsRefused) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind the superuser";
    }
    TempDir dir;
    const std::string path = dir.File("points.xls");
    const Bytes old = BuiltPoints();
    WriteFile(path, old);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    try {
        AppendRow(path, "Sheet1", {{0, N(5)}});
        ADD_FAILURE() << "not refused";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(),
                  FormatText(catalogue::WriterCannotWrite, {path, std::strerror(EACCES)}));
    }
    ::chmod(dir.Path().c_str(), 0755);
    EXPECT_TRUE(ReadFile(path) == old);
}

} // namespace
