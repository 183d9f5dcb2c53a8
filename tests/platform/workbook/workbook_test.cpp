/*
 * Checks the worksheet provider from its connection text to the workbook file it writes back. A
 * connection text and a statement go into Open, which gives a Rowset; its Data is the table that
 * PostUpdate, PostInsert and Delete later change in place, so a reference taken once shows each
 * edit. Edits pass through a RowWriter before the table changes, and a recording writer can take
 * the real one's place. Failures are run through ProviderFailure, whose message is compared with a
 * catalogue text. The values expected of the fixtures are written out here, so a changed fixture
 * needs its test changed with it.
 */
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/ConnectionString.h"
#include "platform/workbook/Provider.h"
#include "platform/workbook/Statement.h"
#include "platform/workbook/TextFold.h"
#include "platform/workbook/WorkbookReader.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <unistd.h>

using namespace velmora;
using namespace velmora::workbook;
namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
}

// The path is quoted, so semicolons, quotes and blanks in it stay part of the value. The order of
// the three settings matters to the test that looks for the path at index 1.
std::string Connection(const std::string& path) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + QuotedConnectionValue(path) +
           ";Extended Properties=Excel 8.0";
}

// Despite its name this is a whole statement, with the line end that the statement parser has to
// drop.
constexpr std::string_view Sheet1 = "Select * from [Sheet1$]\r\n";

// Runs f, which must fail as the provider does; gives the message.
std::string ProviderFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const EOleException& e) {
        // 0x80004005 does not fit a signed 32-bit number, so it is cast to the negative value with
        // the same bits, -2147467259.
        EXPECT_EQ(e.ErrorCode(), static_cast<std::int32_t>(0x80004005u));
        EXPECT_EQ(e.Source(), catalogue::ProviderSource);
        // Compares the letters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e.ClassName(), "EOleException");
        return e.Message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other failure: " << e.what();
        return {};
    }
    // f came back without throwing, which none of the callers allows.
    ADD_FAILURE() << "no failure";
    return {};
}

std::string Text(std::string_view pattern, std::string_view arg) {
    return FormatText(pattern, {arg});
}

// Gives each test a folder of its own, removed with its files when the test ends, also by an early
// return.
class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the X's in place and so needs an array it can write to.
        char name[] = "/tmp/workbook_test_XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

} // namespace

// --- connection settings ---------------------------------------------------------------

TEST(ConnectionString, ReadsPairsByTheOleDbSyntax) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // The cases cover the quoting rules. A value that starts with a quote runs to the matching
    // one, and that quote is doubled to stand for itself, so 'it''s' gives it's. A quote further
    // in is an ordinary letter, as in ab"c. Blanks are trimmed outside quotes and kept inside. In
    // a keyword a doubled equals sign stands for one, so a==b=c is the keyword a=b with value c,
    // while in a value it needs no doubling. Empty pairs between semicolons are skipped.
    const std::vector<Case> cases = {
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/d/a;b.xls\";Extended Properties=Excel "
         "8.0",
         {{"Provider", "Microsoft.Jet.OLEDB.4.0"},
          {"Data Source", "/d/a;b.xls"},
          {"Extended Properties", "Excel 8.0"}}},
        {"  Provider = X ;  Data Source = ' a b ' ; ",
         {{"Provider", "X"}, {"Data Source", " a b "}}},
        {"Data Source=\"say \"\"hi\"\"\"", {{"Data Source", "say \"hi\""}}},
        {"Data Source='it''s'", {{"Data Source", "it's"}}},
        {"Data Source=\"it's\"", {{"Data Source", "it's"}}},
        {"Data Source='a \"b\"'", {{"Data Source", "a \"b\""}}},
        {"Data Source=ab\"c", {{"Data Source", "ab\"c"}}},
        {"a==b=c", {{"a=b", "c"}}},
        {";;Provider=x;;", {{"Provider", "x"}}},
        {"Data Source=", {{"Data Source", ""}}},
        {"Data Source=a=b", {{"Data Source", "a=b"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const std::vector<ConnectionSetting> got = ParseConnectionString(c.text);
        // Has to hold before the loop, which uses the index of one list in the other.
        ASSERT_EQ(got.size(), c.pairs.size()) << c.text;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The keyword comes back in the spelling of the text; ignoring case is left to
            // FindSetting.
            EXPECT_EQ(got[i].keyword, c.pairs[i].first) << c.text;
            EXPECT_EQ(got[i].value, c.pairs[i].second) << c.text;
        }
    }
}

TEST(ConnectionString, RefusesMalformedSettings) {
    // In turn: no equals sign, no keyword, a quote left open, text after a closing quote in two
    // forms, and a sound pair followed by a broken one, which spoils the whole text.
    for (const std::string text : {"Provider", "=x", "Data Source=\"abc", "Data Source=\"a\"b",
                                   "Data Source='a' b;Provider=x", "Provider=x;Extended"}) {
        EXPECT_EQ(ProviderFailure([&] { ParseConnectionString(text); }),
                  catalogue::ProviderBadSettings)
            << text;
    }
}

TEST(ConnectionString, LastPairWinsAndKeywordsIgnoreCase) {
    const auto settings = ParseConnectionString("provider=a;PROVIDER=b;data source=c");
    // Both spellings name one setting, and the later value b replaces a.
    EXPECT_EQ(FindSetting(settings, "Provider"), "b");
    EXPECT_EQ(FindSetting(settings, "Data Source"), "c");
    // Case is ignored but blanks inside a keyword are not; a setting that is not there gives no
    // value rather than an empty one.
    EXPECT_EQ(FindSetting(settings, "DataSource"), std::nullopt);
}

TEST(ConnectionString, QuotedValuesComeBackUnchanged) {
    for (const std::string path : {"/tmp/a;b.xls", "/tmp/say \"x\".xls", "/tmp/it's.xls",
                                   " lead and trail ", "/tmp/a=b;c='d'\"\".xls", ""}) {
        const auto settings = ParseConnectionString(Connection(path));
        // A semicolon that escaped its quotes would split the path and raise this count above
        // three.
        ASSERT_EQ(settings.size(), 3u) << path;
        EXPECT_EQ(settings[1].value, path);
    }
    // The quote inside is doubled and the whole put in quotes, the form ParseConnectionString
    // undoes.
    EXPECT_EQ(QuotedConnectionValue("a\"b"), "\"a\"\"b\"");
}

// --- statement -------------------------------------------------------------------------

TEST(Statement, AcceptsSelectAllFromOneWorksheet) {
    // Blanks are optional wherever a star or bracket already parts the words. Just the last dollar
    // sign marks the worksheet and is dropped, so a$b$ names the sheet a$b; the name keeps its own
    // letter case and blanks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Select * from [Sheet1$]\r\n", "Sheet1"},
        {"SELECT*FROM[Sheet1$]", "Sheet1"},
        {"  select \t *\r\n from   [Sheet1$]  \r\n", "Sheet1"},
        {"sElEcT * FrOm [My Sheet$]", "My Sheet"},
        {"Select * from [a$b$]", "a$b"},
        {"Select * from [经度$]", "经度"},
    };
    for (const auto& [statement, sheet] : cases) {
        EXPECT_EQ(WorksheetOfStatement(statement), sheet) << statement;
    }
}

TEST(Statement, RefusesAnyOtherStatement) {
    // Near misses, each off in one place: no brackets, no dollar sign, a column in place of the
    // star, a condition after the sheet, a letter run on to a keyword, a cell range, a missing
    // bracket, another verb. The empty statement is refused in the same way.
    for (const std::string statement :
         {"Select * from Sheet1", "Select * from [Sheet1]", "Select a from [Sheet1$]",
          "Select * from [Sheet1$] where 1=1", "Selectx * from [S$]", "Select * fromx [S$]", "",
          "Select * from [Sheet1$A1:B2]", "Select * from [Sheet1$", "Delete from [Sheet1$]"}) {
        // The statement is quoted without the line ends it was handed with.
        EXPECT_EQ(ProviderFailure([&] { WorksheetOfStatement(statement + "\r\n"); }),
                  Text(catalogue::ProviderBadStatement, statement))
            << statement;
    }
}

// --- names -----------------------------------------------------------------------------

TEST(TextFold, IgnoresLetterCaseBeyondAscii) {
    EXPECT_TRUE(SameTextIgnoringCase("Longitude", "LONGITUDE"));
    // Greek and accented letters are folded too, which a comparison of single bytes could not do.
    EXPECT_TRUE(SameTextIgnoringCase("ΣΦΑΛΜΑ", "σφαλμα"));
    EXPECT_TRUE(SameTextIgnoringCase("ÄÖÜ", "äöü"));
    EXPECT_TRUE(SameTextIgnoringCase("经度", "经度"));
    EXPECT_FALSE(SameTextIgnoringCase("经度", "纬度"));
    EXPECT_FALSE(SameTextIgnoringCase("abc", "abcd"));
    // Bytes that are no UTF-8 match only themselves.
    EXPECT_TRUE(SameTextIgnoringCase("\xff"
                                     "A",
                                     "\xff"
                                     "a"));
    // A hex escape takes in every hex digit that follows, which is why the literals above are
    // split before A and a. Here two different stray bytes stay different.
    EXPECT_FALSE(SameTextIgnoringCase("\xff", "\xfe"));
    // 0xC3 alone is the first half of a two-byte letter, and must not match the whole letter that
    // begins with it.
    EXPECT_FALSE(SameTextIgnoringCase("\xc3", "\xc3\xa4"));
}

// --- reading worksheets ----------------------------------------------------------------

namespace {

// The Rowset owns the table, so a test that keeps a reference to Data must keep the Rowset in a
// variable as well.
std::unique_ptr<Rowset> OpenSheet(const std::string& fixture, std::string_view statement = Sheet1) {
    return DefaultProvider().Open(Connection(Fixture(fixture)), statement);
}

// Pairs print and compare as a whole list, so one check covers the number, order, names and types
// of the fields.
std::vector<std::pair<std::string, FieldType>> FieldsOf(const Table& t) {
    std::vector<std::pair<std::string, FieldType>> out;
    for (const Field& f : t.Fields()) {
        out.emplace_back(f.name, f.type);
    }
    return out;
}

// The value must be equal exactly; what the file stores has to arrive without rounding.
void ExpectNumber(const Table& t, int record, int field, double value) {
    const CellView c = t.Cell(record, field);
    EXPECT_EQ(c.type, CellType::Number) << record << "," << field;
    EXPECT_EQ(c.number, value) << record << "," << field;
}

// Dates and times also carry their value as text, so the kind is checked beside it: "12:00:00"
// typed as text and a real time differ in nothing else.
void ExpectText(const Table& t, int record, int field, std::string_view text,
                CellType type = CellType::Text) {
    const CellView c = t.Cell(record, field);
    EXPECT_EQ(c.type, type) << record << "," << field;
    EXPECT_EQ(c.text, text) << record << "," << field;
}

void ExpectEmpty(const Table& t, int record, int field) {
    EXPECT_EQ(t.Cell(record, field).type, CellType::Empty) << record << "," << field;
}

using FT = FieldType;

} // namespace

TEST(ReadWorksheet, XlwtWorkbookGivesFieldsKindsAndEveryValue) {
    const auto rowset = OpenSheet("xlwt_points.xls");
    const Table& t = rowset->Data();
    // The untitled column is F4; the formatted empty cells beyond add no field or record.
    EXPECT_EQ(FieldsOf(t), (std::vector<std::pair<std::string, FieldType>>{{"名称", FT::Text},
                                                                           {"经度", FT::Float},
                                                                           {"纬度", FT::Float},
                                                                           {"F4", FT::Float},
                                                                           {"日期", FT::DateTime},
                                                                           {"备注", FT::Text}}));
    // Ends the test before any cell is read from a record that is not there.
    ASSERT_EQ(t.RecordCount(), 5);
    ExpectText(t, 0, 0, "点A");
    ExpectNumber(t, 0, 1, 116.5);
    ExpectNumber(t, 0, 2, 39.9);
    ExpectNumber(t, 0, 3, 1);
    ExpectText(t, 0, 4, "2024-01-02", CellType::Date);
    ExpectText(t, 0, 5, "first");
    // A fraction with no exact binary form shows that the full double arrives and not a shortened
    // decimal.
    ExpectNumber(t, 1, 1, 1.0 / 3.0);
    ExpectNumber(t, 1, 2, -0.0001);
    ExpectText(t, 1, 4, "2024-03-04 12:30:00", CellType::DateTime);
    ExpectEmpty(t, 1, 5);
    ExpectEmpty(t, 2, 1);
    ExpectEmpty(t, 2, 2);
    ExpectEmpty(t, 2, 4);
    // A real tab, a real line end and a single backslash must come through as they are, neither
    // escaped nor taken as separators.
    ExpectText(t, 2, 5, "tab\there\nline\\end");
    // A row without any value between others stays a record.
    for (int f = 0; f < 6; ++f) {
        ExpectEmpty(t, 3, f);
    }
    ExpectNumber(t, 4, 1, 1e15);
    // Too long for a double, in the file as well as here: both round to 123456789012345680, so the
    // comparison is still exact.
    ExpectNumber(t, 4, 2, 123456789012345678.0);
    ExpectText(t, 4, 4, "2000-02-29", CellType::Date);
}

TEST(ReadWorksheet, MixedColumnsKeepEveryCellAsItWas) {
    const auto rowset = OpenSheet("writeexcel_text_coords.xls");
    const Table& t = rowset->Data();
    // One text in a column makes the whole field a text field, as with 高度, whose other values are
    // numbers. Titles that differ in case alone, Name and NAME, both stay.
    EXPECT_EQ(FieldsOf(t), (std::vector<std::pair<std::string, FieldType>>{{"经度", FT::Text},
                                                                           {"纬度", FT::Text},
                                                                           {"高度", FT::Text},
                                                                           {"Name", FT::Text},
                                                                           {"NAME", FT::Text},
                                                                           {"ΣΦΑΛΜΑ", FT::Text},
                                                                           {"Straße", FT::Text}}));
    ASSERT_EQ(t.RecordCount(), 5);
    // Held as text in the workbook, so its last zero is kept; as a number it would read 116.5.
    ExpectText(t, 0, 0, "116.50");
    ExpectText(t, 1, 0, "abc");
    ExpectEmpty(t, 2, 0);
    // The blanks around the digit belong to the text and are not trimmed.
    ExpectText(t, 3, 1, " 7 ");
    // The numbers of the mixed column are not dropped.
    ExpectNumber(t, 0, 2, 100);
    ExpectText(t, 1, 2, "abc");
    ExpectNumber(t, 2, 2, 2.5);
    ExpectNumber(t, 3, 2, 1.0 / 3.0);
    ExpectNumber(t, 4, 2, 1e20);
    // Cells showing one shared string share its stored text.
    EXPECT_EQ(t.Cell(1, 0).text.data(), t.Cell(1, 2).text.data());
}

TEST(ReadWorksheet, GnumericWorkbookWithTimesBooleansAndALaterSheet1) {
    const auto rowset = OpenSheet("gnumeric_points.xls");
    const Table& t = rowset->Data();
    // A column of times alone is a date-and-time field, and a column of true and false a number
    // field.
    EXPECT_EQ(FieldsOf(t), (std::vector<std::pair<std::string, FieldType>>{{"经度", FT::Float},
                                                                           {"纬度", FT::Float},
                                                                           {"时间", FT::DateTime},
                                                                           {"混合", FT::Text},
                                                                           {"真假", FT::Float}}));
    ASSERT_EQ(t.RecordCount(), 3);
    ExpectNumber(t, 1, 0, 117);
    ExpectText(t, 0, 2, "12:00:00", CellType::Time);
    ExpectEmpty(t, 2, 2);
    ExpectNumber(t, 0, 3, 12.5);
    // A date in a mixed column stays a date, though its field is of type text.
    ExpectText(t, 1, 3, "2023-03-15", CellType::Date);
    ExpectText(t, 2, 3, "text");
    // True arrives as 1 and false as 0.
    ExpectNumber(t, 0, 4, 1);
    ExpectNumber(t, 1, 4, 0);
}

TEST(ReadWorksheet, Biff5WorkbookInCodePage936) {
    const auto rowset = OpenSheet("gnumeric_biff5.xls");
    const Table& t = rowset->Data();
    EXPECT_EQ(FieldsOf(t), (std::vector<std::pair<std::string, FieldType>>{
                               {"经度", FT::Float}, {"纬度", FT::Float}, {"名称", FT::Text}}));
    // BIFF5 keeps its texts as bytes of a code page, so the Chinese titles and the name checked
    // here also show the conversion to UTF-8.
    ASSERT_EQ(t.RecordCount(), 2);
    ExpectNumber(t, 1, 0, -73.25);
    ExpectText(t, 0, 2, "点A");
}

TEST(ReadWorksheet, TitlesWithoutRowsAndEmptySheets) {
    const auto titles = OpenSheet("gnumeric_titles_only.xls");
    // With no value below the titles there is nothing to tell a type from, and the fields are
    // text.
    EXPECT_EQ(FieldsOf(titles->Data()), (std::vector<std::pair<std::string, FieldType>>{
                                            {"经度", FT::Text}, {"纬度", FT::Text}}));
    EXPECT_EQ(titles->Data().RecordCount(), 0);
    // A worksheet with nothing in it is no failure: it opens as a table without fields or records.
    const auto empty = OpenSheet("gnumeric_empty_sheet.xls");
    EXPECT_EQ(empty->Data().FieldCount(), 0);
    EXPECT_EQ(empty->Data().RecordCount(), 0);
}

TEST(ReadWorksheet, WorksheetNamesMatchExactlyElseIgnoringCase) {
    // The Rowset is a temporary that lives to the end of this statement, long enough for the field
    // count to be read.
    EXPECT_EQ(OpenSheet("xlwt_points.xls", "select * from [sheet1$]")->Data().FieldCount(), 6);
    const auto other = OpenSheet("xlwt_points.xls", "select * from [OTHER$]");
    // The Rowset keeps the name as the workbook spells it, not as the statement asked for it.
    EXPECT_EQ(other->Sheet(), "Other");
    EXPECT_EQ(other->Path(), Fixture("xlwt_points.xls"));
    EXPECT_EQ(FieldsOf(other->Data()),
              (std::vector<std::pair<std::string, FieldType>>{{"经度", FT::Float}}));
}

TEST(DateTimeSerial, CountsDaysFrom18991230) {
    // 2024-01-01 is day 45292 of this count, so the day after gives 45293.
    EXPECT_EQ(DateTimeSerial(CellType::Date, "2024-01-02"), 45293.0);
    EXPECT_EQ(DateTimeSerial(CellType::Date, "1899-12-30"), 0.0);
    // A time without a date is the part of the day gone by, noon being one half.
    EXPECT_EQ(DateTimeSerial(CellType::Time, "12:00:00"), 0.5);
    // Half past twelve is 12.5 of 24 hours, added to day 45355. The sum may round differently by
    // order of steps, so a few units in the last place are allowed.
    EXPECT_DOUBLE_EQ(DateTimeSerial(CellType::DateTime, "2024-03-04 12:30:00"),
                     45355.0 + 12.5 / 24.0);
    // Text that is no date gives 0, the same as 1899-12-30; a caller cannot tell the two apart by
    // the result.
    EXPECT_EQ(DateTimeSerial(CellType::Date, "garbage"), 0.0);
}

// --- failures --------------------------------------------------------------------------

TEST(ProviderFailures, EachCauseGivesItsText) {
    TempDir dir;
    const std::string missing = dir.Path("missing.xls");
    EXPECT_EQ(ProviderFailure([&] { DefaultProvider().Open(Connection(missing), Sheet1); }),
              Text(catalogue::ProviderFileUnreadable, missing));
    // An empty name gives the folder itself with a slash at its end: it exists but cannot be read
    // as a file.
    EXPECT_EQ(ProviderFailure([&] { DefaultProvider().Open(Connection(dir.Path("")), Sheet1); }),
              Text(catalogue::ProviderFileUnreadable, dir.Path("")));
    // A missing Data Source is reported as an unreadable file and not as bad settings.
    EXPECT_EQ(ProviderFailure([&] {
                  DefaultProvider().Open("Provider=Microsoft.Jet.OLEDB.4.0;Extended "
                                         "Properties=Excel 8.0",
                                         Sheet1);
              }),
              Text(catalogue::ProviderFileUnreadable, ""));

    const std::string notWorkbook = Fixture("not_a_workbook.xls");
    EXPECT_EQ(ProviderFailure([&] { OpenSheet("not_a_workbook.xls"); }),
              Text(catalogue::ProviderNotWorkbook, notWorkbook));
    const std::string empty = dir.Path("empty.xls");
    // Makes a file of no bytes, which can be read and so fails for its content.
    std::ofstream(empty).close();
    EXPECT_EQ(ProviderFailure([&] { DefaultProvider().Open(Connection(empty), Sheet1); }),
              Text(catalogue::ProviderNotWorkbook, empty));

    EXPECT_EQ(ProviderFailure([&] { OpenSheet("xlwt_password.xls"); }),
              Text(catalogue::ProviderPasswordProtected, Fixture("xlwt_password.xls")));
    // The one message here that names the worksheet; the others name the file.
    EXPECT_EQ(ProviderFailure([&] { OpenSheet("writeexcel_no_sheet1.xls"); }),
              Text(catalogue::ProviderNoWorksheet, "Sheet1"));
    EXPECT_EQ(ProviderFailure([&] { OpenSheet("writeexcel_empty_text.xls"); }),
              Text(catalogue::ProviderDamagedWorkbook, Fixture("writeexcel_empty_text.xls")));
}

TEST(ProviderFailures, TruncatedWorkbookIsRefusedCleanly) {
    TempDir dir;
    std::ifstream in(Fixture("xlwt_points.xls"), std::ios::binary);
    // The extra brackets round the first iterator keep the line from being read as the declaration
    // of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cuts fall after the first 512 bytes, after 1,024, in the middle, and 512 bytes before
    // the end.
    for (const std::size_t keep :
         {std::size_t{512}, std::size_t{1024}, bytes.size() / 2, bytes.size() - 512}) {
        const std::string path = dir.Path("cut" + std::to_string(keep) + ".xls");
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // disk before Open reads them.
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(keep));
        const std::string message =
            ProviderFailure([&] { DefaultProvider().Open(Connection(path), Sheet1); });
        // Where the cut falls decides whether the file still shows a workbook to call damaged, so
        // both messages are accepted and no other.
        EXPECT_TRUE(message == Text(catalogue::ProviderDamagedWorkbook, path) ||
                    message == Text(catalogue::ProviderNotWorkbook, path))
            << keep << ": " << message;
    }
}

TEST(ProviderFailures, UnreadableFile) {
    // Permission bits do not hold root back, so the file below would open and the test would fail
    // for no fault of the reader.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    TempDir dir;
    const std::string path = dir.Path("locked.xls");
    fs::copy_file(Fixture("xlwt_points.xls"), path);
    // The file can still be removed afterwards, since deleting depends on the rights of the
    // folder.
    fs::permissions(path, fs::perms::none);
    EXPECT_EQ(ProviderFailure([&] { DefaultProvider().Open(Connection(path), Sheet1); }),
              Text(catalogue::ProviderFileUnreadable, path));
}

TEST(ProviderFailures, OnlyOurProviderAndExtendedPropertiesAreServed) {
    const std::string path = Fixture("xlwt_points.xls");
    // Begins with a semicolon because it is put after the Provider setting of each case.
    const std::string source = ";Data Source=" + QuotedConnectionValue(path);
    // Each message quotes the value that was refused, or the keyword for an unknown setting. A
    // missing setting is refused like a wrong one with nothing to quote. Quoted properties are one
    // value: "Excel 8.0;HDR=No" is compared whole and refused whole, although its first part alone
    // would be served.
    const struct {
        std::string connection;
        std::string message;
    } cases[] = {
        {"Provider=Microsoft.ACE.OLEDB.12.0" + source + ";Extended Properties=Excel 8.0",
         Text(catalogue::ProviderWrongProvider, "Microsoft.ACE.OLEDB.12.0")},
        {"Data Source=x;Extended Properties=Excel 8.0", Text(catalogue::ProviderWrongProvider, "")},
        {"Provider=Microsoft.Jet.OLEDB.4.0" + source + ";Extended Properties=Excel 5.0",
         Text(catalogue::ProviderWrongProperties, "Excel 5.0")},
        {"Provider=Microsoft.Jet.OLEDB.4.0" + source + ";Extended Properties=\"Excel 8.0;HDR=No\"",
         Text(catalogue::ProviderWrongProperties, "Excel 8.0;HDR=No")},
        {"Provider=Microsoft.Jet.OLEDB.4.0" + source, Text(catalogue::ProviderWrongProperties, "")},
        {"Provider=Microsoft.Jet.OLEDB.4.0" + source + ";Extended Properties=Excel 8.0;Mode=Read",
         Text(catalogue::ProviderUnknownSetting, "Mode")},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"x",
         std::string(catalogue::ProviderBadSettings)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProviderFailure([&] { DefaultProvider().Open(c.connection, Sheet1); }), c.message)
            << c.connection;
    }
    // Letter case and blanks of the settings do not matter.
    EXPECT_EQ(DefaultProvider()
                  .Open("provider = microsoft.jet.oledb.4.0 ; data source=" +
                            QuotedConnectionValue(path) + " ; extended properties = ' EXCEL 8.0 '",
                        Sheet1)
                  ->Data()
                  .FieldCount(),
              6);
}

TEST(Table, RecordsChangeInPlaceWithTheirTexts) {
    Table t({{"a", FT::Text}, {"b", FT::Float}});
    // A new record has a cell for each field, all empty until they are set.
    t.AppendRecord();
    t.SetCell(0, 0, {CellType::Text, 0, "one"});
    t.SetCell(0, 1, {CellType::Number, 1.5, {}});
    // Values that view the table's own texts survive its store growing.
    t.InsertRecord(0, {t.Cell(0, 0), t.Cell(0, 0)});
    EXPECT_EQ(t.RecordCount(), 2);
    ExpectText(t, 0, 0, "one");
    ExpectText(t, 0, 1, "one");
    // The second value views "one" in the very record being replaced, and the first views a
    // temporary gone after this call. The table has to take both texts over before it lets the old
    // cells go.
    t.ReplaceRecord(1, {{CellType::Text, 0, std::string(100, 'x')}, t.Cell(1, 0)});
    ExpectText(t, 1, 0, std::string(100, 'x'));
    ExpectText(t, 1, 1, "one");
    // The later record moves up, so what was record 1 is read as record 0.
    t.EraseRecord(0);
    EXPECT_EQ(t.RecordCount(), 1);
    ExpectText(t, 0, 0, std::string(100, 'x'));
}

TEST(Table, EveryNumberAndKindComesBackAsStored) {
    // The awkward doubles: both zeros, both infinities, the smallest denormal and NaN of either
    // sign. Each must come back as a number, not be mistaken for an empty cell or for text.
    const double numbers[] = {0.0,
                              -0.0,
                              1.5,
                              -1e308,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN()};
    Table t({{"a", FT::Float}});
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        t.AppendRecord();
        EXPECT_EQ(t.Cell(static_cast<int>(i), 0).type, CellType::Empty);
        t.SetCell(static_cast<int>(i), 0, {CellType::Number, numbers[i], {}});
        const CellView c = t.Cell(static_cast<int>(i), 0);
        ASSERT_EQ(c.type, CellType::Number) << i;
        // NaN is unequal to itself, so it is tested by kind; its sign and payload are not
        // compared.
        if (std::isnan(numbers[i])) {
            EXPECT_TRUE(std::isnan(c.number));
        } else {
            // Compares the bits, because 0.0 == -0.0 is true and would hide a lost sign.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(c.number),
                      std::bit_cast<std::uint64_t>(numbers[i]))
                << i;
        }
    }
    // The longest text a cell can hold must come back at full length; the check at the end takes
    // one byte more.
    const std::string longest(Table::MaxTextBytes, 'y');
    const CellType kinds[] = {CellType::Text, CellType::Date, CellType::DateTime, CellType::Time};
    for (CellType kind : kinds) {
        t.AppendRecord();
        const int r = t.RecordCount() - 1;
        // The field is a number field, yet it takes texts, dates and times, as a field's type puts
        // no limit on its cells.
        t.SetCell(r, 0, {kind, 0, kind == CellType::Text ? std::string_view(longest) : "12:00:00"});
        EXPECT_EQ(t.Cell(r, 0).type, kind);
        EXPECT_EQ(t.Cell(r, 0).text.size(), kind == CellType::Text ? longest.size() : 8u);
    }
    // A standard length error and not a provider failure: here the table itself refuses the text.
    EXPECT_THROW(t.StoreText(std::string(Table::MaxTextBytes + 1, 'z')), std::length_error);
}

// --- writing back ----------------------------------------------------------------------

namespace {

// Stands in for the workbook writer: records each edit, or refuses it as the writer would.
class RecordingWriter : public RowWriter {
public:
    // One line for each accepted edit: kind, worksheet, row, then column=value for each cell, as
    // in "replace Sheet1 2 1=n2.5 2=empty".
    std::vector<std::string> edits;
    // While this is set, Apply throws before it records anything; resetting it lets edits through
    // again.
    std::optional<std::string> refusal;

    std::uint32_t Apply(const std::string& path, const RowEdit& edit) override {
        if (refusal) {
            RaiseProviderFailure(*refusal);
        }
        // Indexed by the edit's kind, so these words must stand in the order of that enumeration's
        // values.
        static const char* kinds[] = {"replace", "insert", "append", "delete"};
        std::string text = std::string(kinds[static_cast<int>(edit.kind)]) + " " + edit.sheet +
                           " " + std::to_string(edit.row);
        for (const ColumnValue& c : edit.cells) {
            text += " " + std::to_string(c.column) + "=";
            // A letter before the value shows its kind, so that the number 1, the text 1 and a
            // date with serial 1 give n1, s1 and d1.
            switch (c.value.GetKind()) {
            case CellValue::Kind::Empty:
                text += "empty";
                break;
            case CellValue::Kind::Number:
                text += "n" + NumberTitle(c.value.GetNumber());
                break;
            case CellValue::Kind::Text:
                text += "s" + c.value.GetText();
                break;
            case CellValue::Kind::Boolean:
                text += c.value.GetBoolean() ? "true" : "false";
                break;
            case CellValue::Kind::DateTime:
                // Dates and times reach the writer as day serials, not as the text the table
                // shows.
                text += "d" + NumberTitle(c.value.GetNumber());
                break;
            }
        }
        edits.push_back(text);
        lastPath = path;
        return edit.row;
    }
    // Set together with a recorded edit, so a refused one leaves it as it was.
    std::string lastPath;

private:
    static std::string NumberTitle(double v) {
        // 17 significant digits tell any two doubles apart, while 2.5 still prints as 2.5. The
        // longest result, with sign, point and exponent, fits in 32 bytes.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return buffer;
    }
};

// Gives views into the table's own texts, not copies. A test changes some of the cells and posts
// the whole record back, as PostUpdate works out for itself which ones differ.
std::vector<CellView> RecordOf(const Table& t, int record) {
    std::vector<CellView> cells;
    for (int f = 0; f < t.FieldCount(); ++f) {
        cells.push_back(t.Cell(record, f));
    }
    return cells;
}

// Every cell of the table as text, for comparing two tables whole.
std::vector<std::string> Cells(const Table& t) {
    // The result holds copies, so a list taken before an edit stays as it was and can be compared
    // with one taken after.
    std::vector<std::string> out;
    for (const Field& f : t.Fields()) {
        out.push_back(f.name + ":" + std::to_string(static_cast<int>(f.type)));
    }
    for (int r = 0; r < t.RecordCount(); ++r) {
        std::string row;
        for (int f = 0; f < t.FieldCount(); ++f) {
            const CellView c = t.Cell(r, f);
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", c.number);
            // The kind goes before the value, so an empty cell and an empty text, or a number and
            // the same digits as text, do not look alike.
            row += std::to_string(static_cast<int>(c.type)) + "|" +
                   (c.type == CellType::Number ? std::string(buffer) : std::string(c.text)) + "\t";
        }
        out.push_back(row);
    }
    return out;
}

} // namespace

TEST(ProviderWriteBack, EditsReachTheWriterAsRowsBelowTheTitleAndThenTheTable) {
    RecordingWriter writer;
    WorkbookProvider provider(writer);
    const std::string path = Fixture("xlwt_points.xls");
    auto rowset = provider.Open(Connection(path), Sheet1);
    // A reference to the living table: the checks below see each edit without fetching it again.
    const Table& t = rowset->Data();
    ASSERT_EQ(t.RecordCount(), 5);

    // Only the changed cells of a posted record are written: record 1 is row 2.
    std::vector<CellView> changed = RecordOf(t, 1);
    changed[1] = {CellType::Number, 2.5, {}};
    changed[2] = {};
    // The table keeps the date as text while the writer gets its serial, d45293 in the list below.
    changed[4] = {CellType::Date, 0, "2024-01-02"};
    changed[5] = {CellType::Text, 0, "新"};
    rowset->PostUpdate(1, changed);
    ExpectNumber(t, 1, 1, 2.5);
    ExpectEmpty(t, 1, 2);
    ExpectText(t, 1, 4, "2024-01-02", CellType::Date);
    ExpectText(t, 1, 5, "新");
    ExpectText(t, 1, 0, "点B");
    // An unchanged record writes nothing.
    rowset->PostUpdate(0, RecordOf(t, 0));

    // Record 0 is row 1, just below the titles. Fewer values than fields may be given.
    rowset->PostInsert(0, {{CellType::Text, 0, "first"}, {CellType::Number, 1, {}}});
    ExpectText(t, 0, 0, "first");
    ExpectText(t, 1, 0, "点A");
    // There are six records by now, so index 6 is the place after the last. Nothing has to move
    // down, and the writer is asked to replace row 7 rather than insert one. The empty first value
    // is not written at all.
    rowset->PostInsert(6, {{}, {CellType::Number, -3, {}}, {CellType::Time, 0, "12:00:00"}});
    // After the insertion at the front, record 2 is 点B, in row 3; 点C moves up into its place.
    rowset->Delete(2);
    EXPECT_EQ(t.RecordCount(), 6);
    ExpectText(t, 2, 0, "点C");
    EXPECT_EQ(writer.lastPath, path);
    // Four lines for five calls, since posting the unchanged record gave none. Columns 0 and 3 are
    // missing from the first line because their values did not change.
    EXPECT_EQ(writer.edits, (std::vector<std::string>{
                                "replace Sheet1 2 1=n2.5 2=empty 4=d45293 5=s新",
                                "insert Sheet1 1 0=sfirst 1=n1",
                                "replace Sheet1 7 1=n-3 2=d0.5",
                                "delete Sheet1 3",
                            }));
}

TEST(ProviderWriteBack, TrueOrFalseFieldsAreWrittenAsSuch) {
    RecordingWriter writer;
    WorkbookProvider provider(writer);
    auto rowset = provider.Open(Connection(Fixture("gnumeric_points.xls")), Sheet1);
    // The reader gives the column as numbers; a provider that knows it as true-or-false
    // marks it so, and the writer then gets a true-or-false cell.
    const_cast<Table&>(rowset->Data()).SetFieldType(4, FT::Boolean);
    std::vector<CellView> values = RecordOf(rowset->Data(), 1);
    // The cell held 0 before, so this counts as a change; in a true-or-false field the number 1
    // becomes true.
    values[4] = {CellType::Number, 1, {}};
    rowset->PostUpdate(1, values);
    EXPECT_EQ(writer.edits, std::vector<std::string>{"replace Sheet1 2 4=true"});
}

TEST(ProviderWriteBack, ARefusalLeavesTheTableAsItWas) {
    RecordingWriter writer;
    writer.refusal = "The workbook 'x' is read-only and cannot be changed";
    WorkbookProvider provider(writer);
    auto rowset = provider.Open(Connection(Fixture("xlwt_points.xls")), Sheet1);
    // A full copy as text, taken before the first refused edit.
    const std::vector<std::string> before = Cells(rowset->Data());
    std::vector<CellView> changed = RecordOf(rowset->Data(), 0);
    changed[1] = {CellType::Number, 9, {}};
    EXPECT_EQ(ProviderFailure([&] { rowset->PostUpdate(0, changed); }), *writer.refusal);
    // Inserting is refused at the front and, in the next line, at the end, as the two reach the
    // writer as different kinds of edit.
    EXPECT_EQ(ProviderFailure([&] { rowset->PostInsert(0, changed); }), *writer.refusal);
    EXPECT_EQ(ProviderFailure([&] { rowset->PostInsert(5, changed); }), *writer.refusal);
    EXPECT_EQ(ProviderFailure([&] { rowset->Delete(4); }), *writer.refusal);
    // One comparison covers all four refused edits: the writer is asked first, and the table
    // changes only if it agrees.
    EXPECT_EQ(Cells(rowset->Data()), before);
    // A record that is not there is refused before the writer is asked.
    writer.refusal.reset();
    // Five records have the indexes 0 to 4. Inserting at 5 is permitted, as that is the end, so
    // the insertion tried below uses 6.
    EXPECT_EQ(ProviderFailure([&] { rowset->Delete(5); }),
              std::string(catalogue::WriterOutsideWorksheet));
    EXPECT_EQ(ProviderFailure([&] { rowset->PostInsert(6, changed); }),
              std::string(catalogue::WriterOutsideWorksheet));
    // The writer would have accepted both edits, so an empty list shows that neither reached it.
    EXPECT_TRUE(writer.edits.empty());
}

TEST(ProviderWriteBack, TheWorkbookFileReadsBackAsTheTableAfterEveryChange) {
    TempDir dir;
    const std::string path = dir.Path("points.xls");
    // The edits go into the file itself, so the test works on a copy and leaves the fixture alone.
    fs::copy_file(Fixture("xlwt_points.xls"), path);
    auto rowset = DefaultProvider().Open(Connection(path), Sheet1);
    const Table& t = rowset->Data();
    // Reads the file afresh each time, so the comparison is between what is on disk and what the
    // table holds in memory.
    const auto readBack = [&] { return Cells(ReadWorksheet(path, "Sheet1")); };

    std::vector<CellView> changed = RecordOf(t, 2);
    changed[0] = {CellType::Text, 0, "点C改"};
    changed[1] = {CellType::Number, 116.25, {}};
    // Emptying a cell has to reach the file too, beside the new text, number and date.
    changed[3] = {};
    changed[4] = {CellType::Date, 0, "2030-12-31"};
    rowset->PostUpdate(2, changed);
    EXPECT_EQ(readBack(), Cells(t));
    rowset->PostInsert(
        0, {{CellType::Text, 0, "前"}, {CellType::Number, 1.5, {}}, {CellType::Number, -2.25, {}}});
    EXPECT_EQ(readBack(), Cells(t));
    // The record count as index puts the record at the end; the middle value is left empty.
    rowset->PostInsert(t.RecordCount(), {{CellType::Text, 0, "后"}, {}, {CellType::Number, 3, {}}});
    EXPECT_EQ(readBack(), Cells(t));
    rowset->Delete(1);
    EXPECT_EQ(readBack(), Cells(t));
    // Five records, two inserted and one deleted.
    EXPECT_EQ(t.RecordCount(), 6);
    // The other worksheet is untouched.
    const Table other = ReadWorksheet(path, "Other");
    // The fixture still holds the original sheet, so it serves as the measure for the one that was
    // not edited.
    EXPECT_EQ(Cells(other), Cells(ReadWorksheet(Fixture("xlwt_points.xls"), "Other")));
}

TEST(ProviderWriteBack, TheWritersRefusalsChangeNeitherFileNorTable) {
    TempDir dir;
    struct Case {
        std::string fixture;
        std::string message;
    };
    const std::string biff5 = dir.Path("biff5.xls");
    fs::copy_file(Fixture("gnumeric_biff5.xls"), biff5);
    const std::string readOnly = dir.Path("read-only.xls");
    fs::copy_file(Fixture("xlwt_points.xls"), readOnly);
    // Leaves the file readable but not writable, so it opens as usual and is refused when a change
    // is posted.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    for (const auto& [path, message] :
         {std::pair{biff5, Text(catalogue::WriterOlderFormat, biff5)},
          std::pair{readOnly, Text(catalogue::WriterReadOnly, readOnly)}}) {
        // The bytes before any edit, for the comparison at the end; the stream closes with the
        // lambda, before the provider opens the file.
        const std::vector<std::uint8_t> bytes = [&] {
            std::ifstream in(path, std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        // Opening must succeed for both files: neither an older format nor a missing right to
        // write prevents reading.
        auto rowset = DefaultProvider().Open(Connection(path), Sheet1);
        const std::vector<std::string> before = Cells(rowset->Data());
        std::vector<CellView> changed = RecordOf(rowset->Data(), 0);
        // Puts a number where a text was, so the update has something to write and cannot pass as
        // unchanged.
        changed[0] = {CellType::Number, 1, {}};
        EXPECT_EQ(ProviderFailure([&] { rowset->PostUpdate(0, changed); }), message);
        EXPECT_EQ(ProviderFailure([&] { rowset->PostInsert(0, changed); }), message);
        EXPECT_EQ(ProviderFailure([&] { rowset->Delete(0); }), message);
        EXPECT_EQ(Cells(rowset->Data()), before);
        std::ifstream in(path, std::ios::binary);
        // Byte for byte, so even a partly written file or a changed header would show.
        EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
    }
}
