/*
 * Checks the point list as a data set: opening a workbook through a provider, walking its records
 * and reading cells as texts or numbers. Most tests open a fixture with OpenWorkbook, move with
 * the MoveTo methods and read the current record through its fields, while FailureOf turns an
 * expected exception into its message for comparison. The decimal separator is shared by the whole
 * process, so the fixture saves and restores it around each test. The last tests put a recording
 * provider and a recording link in place, to see what the query hands over and whom it tells about
 * changes.
 */
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/ConnectionString.h"
#include "points/DetailCore.h"
#include "sampling/NumberTexts.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
}

// Sets the query up as the open operation does and opens it.
void OpenWorkbook(DetailCore& query, const std::string& path) {
    // An open list ignores Open, so it has to be closed before new settings can take effect.
    query.Close();
    query.ConnectionString =
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + workbook::QuotedConnectionValue(path) +
        ";Extended Properties=Excel 8.0";
    // The lines are joined into one command, so an old statement left here would be sent along
    // with the new one.
    query.SQL.DeleteAll();
    query.SQL.AddLine("Select * from [Sheet1$]");
    query.Open();
}

// Runs f and returns the message of the E it throws. Another exception, or none, is recorded as a
// test failure and gives an empty string, so the caller's comparison usually fails as well.
template <typename E> std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other failure: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no failure";
    return {};
}

std::string Closed() {
    return "DetailCore: " + std::string(catalogue::ClosedDataset);
}

std::string NotFound(std::string_view name) {
    return "DetailCore: " + FormatText(catalogue::FieldNotFound, {name});
}

// Conversion errors carry no component name, unlike the two data set messages above.
std::string NotAFloat(std::string_view text) {
    return FormatText(catalogue::InvalidFloat, {text});
}

// Keeps the decimal separator of a test from leaking into the next.
class SeparatorGuard {
public:
    // Saving in the constructor and restoring in the destructor also covers a test that an ASSERT
    // ends early.
    SeparatorGuard() : saved_(DecimalSeparator()) {}
    ~SeparatorGuard() { SetDecimalSeparator(saved_); }

private:
    char saved_;
};

class PointList : public ::testing::Test {
protected:
    // Declared before the query, so it is built first and restores the separator after the query
    // is gone.
    SeparatorGuard separator;
    DetailCore query;
};

} // namespace

TEST_F(PointList, ClosedAtStartAndItsOperationsSaySo) {
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.State(), TDataSetState::dsInactive);
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.RecordTotal(); }), Closed());
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.MoveToFirst(); }), Closed());
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.MoveToNext(); }), Closed());
    // Unlike the moves, a field lookup on a closed list does not say that it is closed. There are
    // no fields, so the name is simply not found.
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.FieldNamed("经度"); }), NotFound("经度"));
    EXPECT_EQ(query.FieldCount(), 0);
    // RecordCount answers 0 while closed, where RecordTotal above fails.
    EXPECT_EQ(query.RecordCount(), 0);
}

TEST_F(PointList, OpensWithFieldsOfEachKindOnTheFirstRecord) {
    OpenWorkbook(query, Fixture("xlwt_points.xls"));
    ASSERT_TRUE(query.Active());
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query.RecordTotal(), 5);
    EXPECT_EQ(query.RecNo(), 0);
    ASSERT_EQ(query.FieldCount(), 6);
    // The cast gives null if the field is of another kind, so each check pins the class chosen for
    // a column: text, number or date.
    EXPECT_NE(dynamic_cast<TStringField*>(&query.FieldByIndex(0)), nullptr);
    EXPECT_NE(dynamic_cast<TFloatField*>(&query.FieldByIndex(1)), nullptr);
    EXPECT_NE(dynamic_cast<TFloatField*>(&query.FieldByIndex(3)), nullptr);
    EXPECT_NE(dynamic_cast<TDateTimeField*>(&query.FieldByIndex(4)), nullptr);
    EXPECT_EQ(query.FieldByIndex(3).FieldName(), "F4");

    TField& longitude = query.FieldNamed("经度");
    TField& latitude = query.FieldNamed("纬度");
    EXPECT_EQ(longitude.FloatValue(), 116.5);
    EXPECT_EQ(longitude.StringValue(), "116.5");
    EXPECT_EQ(latitude.FloatValue(), 39.9);
    EXPECT_EQ(latitude.StringValue(), "39.9");
    EXPECT_EQ(query.FieldNamed("名称").StringValue(), "点A");
    EXPECT_EQ(query.FieldNamed("日期").StringValue(), "2024-01-02");
    // Dates read as day numbers counted from 1899-12-30, so 2024-01-02 is 45293.
    EXPECT_EQ(query.FieldNamed("日期").FloatValue(), 45293.0);
    EXPECT_EQ(query.FieldNamed("F4").StringValue(), "1");
}

TEST_F(PointList, NumberCellsReadAsNumbersAndAsTheirGeneralText) {
    OpenWorkbook(query, Fixture("xlwt_points.xls"));
    query.MoveToNext();
    // Compared exactly: the cell gives its full double, and the fifteen digits are a limit of the
    // text alone.
    EXPECT_EQ(query.FieldNamed("经度").FloatValue(), 1.0 / 3.0);
    EXPECT_EQ(query.FieldNamed("经度").StringValue(), "0.333333333333333");
    EXPECT_EQ(query.FieldNamed("纬度").StringValue(), "-0.0001");
    // This date has a time of day, so the text includes it. The first record's date falls on
    // midnight and shows as 2024-01-02 only.
    EXPECT_EQ(query.FieldNamed("日期").StringValue(), "2024-03-04 12:30:00");
    // Cells without a value in numeric columns: 0.0 and the empty text.
    query.MoveToNext();
    EXPECT_EQ(query.FieldNamed("经度").FloatValue(), 0.0);
    EXPECT_EQ(query.FieldNamed("经度").StringValue(), "");
    // The number 0.0 alone could be a real zero. IsNull and the empty text tell an empty cell
    // apart from it.
    EXPECT_TRUE(query.FieldByIndex(1).IsNull());
    EXPECT_EQ(query.FieldNamed("日期").FloatValue(), 0.0);
    EXPECT_EQ(query.FieldNamed("日期").StringValue(), "");
    EXPECT_EQ(query.FieldNamed("备注").StringValue(), "tab\there\nline\\end");
    query.MoveToNext();
    query.MoveToNext();
    EXPECT_EQ(query.FieldNamed("经度").StringValue(), "1E15");
    EXPECT_EQ(query.FieldNamed("纬度").StringValue(), "1.23456789012346E17");
    // The separator changes while the list is open, and the next read already gives 116,5. The
    // text is therefore made when it is asked for, not when the workbook is opened.
    SetDecimalSeparator(',');
    query.MoveToFirst();
    EXPECT_EQ(query.FieldNamed("经度").StringValue(), "116,5");
}

TEST_F(PointList, TextCellsReadByTheNumberTextRule) {
    OpenWorkbook(query, Fixture("writeexcel_text_coords.xls"));
    TField& longitude = query.FieldNamed("经度");
    EXPECT_EQ(longitude.StringValue(), "116.50");
    // The text keeps its trailing zero, and the number is read from that text.
    EXPECT_EQ(longitude.FloatValue(), 116.5);
    query.MoveToNext();
    EXPECT_EQ(FailureOf<EConvertError>([&] { query.FieldNamed("经度").FloatValue(); }),
              NotAFloat("abc"));
    query.MoveToNext();
    // An empty cell of a text column is the empty text: no number.
    EXPECT_EQ(query.FieldNamed("经度").StringValue(), "");
    EXPECT_EQ(FailureOf<EConvertError>([&] { query.FieldNamed("经度").FloatValue(); }),
              NotAFloat(""));
    query.MoveToNext();
    // A well-formed number too large for the result is an overflow and not a conversion error, so
    // callers see a different exception class.
    EXPECT_EQ(FailureOf<EOverflow>([&] { query.FieldNamed("经度").FloatValue(); }),
              catalogue::FloatingPointOverflow);
    EXPECT_EQ(query.FieldNamed("纬度").FloatValue(), 7.0);
    query.MoveToNext();
    EXPECT_EQ(query.FieldNamed("经度").FloatValue(), 0.0);
    // Negative zero compares equal to 0.0, so the sign has to be checked on its own.
    EXPECT_TRUE(std::signbit(query.FieldNamed("经度").FloatValue()));
    EXPECT_EQ(FailureOf<EConvertError>([&] { query.FieldNamed("纬度").FloatValue(); }),
              NotAFloat("1,5"));
    // The rule follows the separator both ways: 1,5 fails with a point and reads as 1.5 with a
    // comma, while 116.50 now fails.
    SetDecimalSeparator(',');
    EXPECT_EQ(query.FieldNamed("纬度").FloatValue(), 1.5);
    query.MoveToFirst();
    EXPECT_EQ(FailureOf<EConvertError>([&] { query.FieldNamed("经度").FloatValue(); }),
              NotAFloat("116.50"));
}

TEST_F(PointList, MixedColumnKeepsEveryCellNumbersAsGeneralText) {
    OpenWorkbook(query, Fixture("writeexcel_text_coords.xls"));
    // The column mixes numbers with the text abc, so each cell is expected as a text, with a third
    // cut to fifteen digits and the large value written as 1E20.
    const std::vector<std::string> texts = {"100", "abc", "2.5", "0.333333333333333", "1E20"};
    for (std::size_t r = 0; r < texts.size(); ++r) {
        TField& height = query.FieldNamed("高度");
        EXPECT_EQ(height.StringValue(), texts[r]) << r;
        if (texts[r] == "abc") {
            EXPECT_EQ(FailureOf<EConvertError>([&] { height.FloatValue(); }), NotAFloat("abc"));
        } else {
            // Read through its text, as every cell of a text column is.
            EXPECT_EQ(height.FloatValue(), RoundToDouble(FloatFromText(texts[r]))) << r;
        }
        query.MoveToNext();
    }
    // The same text both ways with another separator.
    SetDecimalSeparator(',');
    query.MoveToFirst();
    query.MoveToNext();
    query.MoveToNext();
    // The number cell is written with the comma and read back with it, so its value stays 2.5.
    EXPECT_EQ(query.FieldNamed("高度").StringValue(), "2,5");
    EXPECT_EQ(query.FieldNamed("高度").FloatValue(), 2.5);
}

TEST_F(PointList, FieldsAreFoundWithLetterCaseIgnoredFirstOneWins) {
    OpenWorkbook(query, Fixture("writeexcel_text_coords.xls"));
    // Addresses are compared, so the lookup must return the very same field object and not an
    // equal one.
    EXPECT_EQ(&query.FieldNamed("name"), &query.FieldByIndex(3));
    EXPECT_EQ(&query.FieldNamed("NAME"), &query.FieldByIndex(3));
    // Ignoring letter case is not limited to ASCII: the lookup has to cope with Greek letters, and
    // with ß on the next line.
    EXPECT_EQ(&query.FieldNamed("σφαλμα"), &query.FieldByIndex(5));
    EXPECT_EQ(&query.FieldNamed("STRAßE"), &query.FieldByIndex(6));
    // The whole name has to match. A beginning such as Nam finds nothing, and neither does the
    // empty name.
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.FieldNamed("Nam"); }), NotFound("Nam"));
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.FieldNamed(""); }), NotFound(""));
}

TEST_F(PointList, MissingLatitudeColumn) {
    OpenWorkbook(query, Fixture("gnumeric_no_latitude.xls"));
    EXPECT_EQ(query.FieldNamed("经度").FloatValue(), 116.5);
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.FieldNamed("纬度"); }), NotFound("纬度"));
}

TEST_F(PointList, MovingStaysOnTheLastRecord) {
    OpenWorkbook(query, Fixture("gnumeric_points.xls"));
    ASSERT_EQ(query.RecordTotal(), 3);
    // Five moves over three records: two reach record 2 and the other three stay there without an
    // error.
    for (int i = 0; i < 5; ++i) {
        query.MoveToNext();
    }
    EXPECT_EQ(query.RecNo(), 2);
    EXPECT_EQ(query.FieldNamed("经度").FloatValue(), 118.125);
    query.MoveToFirst();
    EXPECT_EQ(query.RecNo(), 0);
    query.MoveToRecord(1);
    EXPECT_EQ(query.FieldNamed("经度").StringValue(), "117");
    query.MoveToRecord(7); // beyond the records: stays
    EXPECT_EQ(query.RecNo(), 1);
}

TEST_F(PointList, TitlesWithoutRowsOpenWithFieldsAndNoRecords) {
    OpenWorkbook(query, Fixture("gnumeric_titles_only.xls"));
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.RecordTotal(), 0);
    // With no records there is no current one, and RecNo is -1 rather than 0.
    EXPECT_EQ(query.RecNo(), -1);
    // Moving in an empty list is allowed and does nothing, in contrast to a closed list, where it
    // fails.
    query.MoveToFirst();
    query.MoveToNext();
    // A field can be read without a current record and gives the empty text.
    EXPECT_EQ(query.FieldNamed("经度").StringValue(), "");
    EXPECT_EQ(query.FieldCount(), 2);
}

TEST_F(PointList, ABiff5WorkbookOpensLikeAnyOther) {
    OpenWorkbook(query, Fixture("gnumeric_biff5.xls"));
    query.MoveToNext();
    EXPECT_EQ(query.FieldNamed("经度").FloatValue(), -73.25);
    EXPECT_EQ(query.FieldNamed("纬度").StringValue(), "40.75");
    EXPECT_EQ(query.FieldNamed("名称").StringValue(), "B");
}

TEST_F(PointList, AFailedOpenLeavesTheListClosed) {
    OpenWorkbook(query, Fixture("xlwt_points.xls"));
    // The reference is used again after the failed open, so the field object has to outlive the
    // closing of its list.
    TField& held = query.FieldNamed("经度");
    const std::string message =
        FailureOf<EOleException>([&] { OpenWorkbook(query, Fixture("writeexcel_no_sheet1.xls")); });
    // The message names the worksheet without the dollar sign that the statement uses.
    EXPECT_EQ(message, FormatText(catalogue::ProviderNoWorksheet, {"Sheet1"}));
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.FieldCount(), 0);
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { query.RecordTotal(); }), Closed());
    // A field taken before the close reads as closed rather than as stale data.
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { held.StringValue(); }), Closed());
    EXPECT_EQ(FailureOf<EDatabaseError>([&] { held.FloatValue(); }), Closed());
}

TEST_F(PointList, OpenWhileOpenDoesNothingAndReopenReadsAfresh) {
    char name[] = "/tmp/points_test_XXXXXX";
    const fs::path dir = mkdtemp(name);
    const fs::path path = dir / "book.xls";
    fs::copy_file(Fixture("xlwt_points.xls"), path);
    OpenWorkbook(query, path.string());
    query.MoveToNext();
    // The file is replaced on disk while the list is open. Open must not read it again, which the
    // unchanged record 1 and the six fields show.
    fs::copy_file(Fixture("gnumeric_points.xls"), path, fs::copy_options::overwrite_existing);
    query.Open();
    EXPECT_EQ(query.RecNo(), 1);
    EXPECT_EQ(query.FieldCount(), 6);
    query.Close();
    // After a real close the new file is read: five fields, and the first record is current again.
    query.Open();
    EXPECT_EQ(query.FieldCount(), 5);
    EXPECT_EQ(query.RecNo(), 0);
    // Setting Active to false closes the list just as Close does.
    query.SetActive(false);
    EXPECT_FALSE(query.Active());
    fs::remove_all(dir);
}

namespace {

// A provider that records what it is handed and gives a fixed table.
class RecordingProvider : public workbook::Provider {
public:
    std::string connection;
    std::string command;
    std::unique_ptr<workbook::Rowset> Open(std::string_view c, std::string_view s) override {
        // The arguments are views that may end with the call, so they are copied into strings for
        // the checks afterwards.
        connection = c;
        command = s;
        // One numeric column with one record whose value is 2.5, just enough to show that the
        // fields read from the rowset this provider returns.
        workbook::Table table({{"经度", workbook::FieldType::Float}});
        table.AppendRecord();
        table.SetCell(0, 0, {workbook::CellType::Number, 2.5, {}});
        return std::make_unique<FixedRowset>(std::move(table));
    }

private:
    class FixedRowset : public workbook::Rowset {
    public:
        explicit FixedRowset(workbook::Table t) : Rowset("", "", std::move(t)) {}
        // The tests read and do not write, so the three changing operations have empty bodies.
        void PostUpdate(std::int32_t, const std::vector<workbook::CellView>&) override {}
        void PostInsert(std::int32_t, const std::vector<workbook::CellView>&) override {}
        void Delete(std::int32_t) override {}
    };
};

// Writes every notification into one list, so a test can check the order and the number of events
// as well as their kind.
class RecordingLink : public TDataLink {
public:
    std::vector<std::string> events;
    void DataSetChanging() override { events.push_back("changing"); }
    void DataSetChanged() override { events.push_back("changed"); }
    void RecordMoved(std::int32_t record) override {
        events.push_back("moved " + std::to_string(record));
    }
};

} // namespace

TEST(PointListProvider, GetsTheSettingsAndEveryStatementLineWithCrLf) {
    // Declared before the query that is built on it, so that it is destroyed after it.
    RecordingProvider provider;
    DetailCore query(provider);
    query.ConnectionString = "Provider=x";
    query.SQL.AddLine("Select *");
    query.SQL.AddLine("from [Sheet1$]");
    query.Open();
    EXPECT_EQ(provider.connection, "Provider=x");
    // Each line ends in CR LF, the last one included, so two lines give two line ends.
    EXPECT_EQ(provider.command, "Select *\r\nfrom [Sheet1$]\r\n");
    EXPECT_EQ(query.FieldNamed("经度").FloatValue(), 2.5);

    // The workbook provider takes a statement over several lines too.
    DetailCore real;
    real.ConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                            workbook::QuotedConnectionValue(Fixture("gnumeric_points.xls")) +
                            ";Extended Properties=Excel 8.0";
    real.SQL.AddLine("Select *");
    real.SQL.AddLine("from [Sheet1$]");
    real.Open();
    EXPECT_EQ(real.RecordTotal(), 3);
}

TEST(PointListLinks, AreToldOfOpenCloseAndMoves) {
    DetailCore query;
    RecordingLink link;
    query.AddDataLink(link);
    // The helper's Close finds the list already closed and reports nothing, so the events begin
    // with the single pair from the open.
    OpenWorkbook(query, Fixture("gnumeric_points.xls"));
    query.MoveToNext();
    query.MoveToNext();
    query.MoveToNext(); // on the last: no move
    query.MoveToFirst();
    query.Close();
    // The Close before it and this failed open together add just one more pair of events, so a
    // failed open on a closed list tells the links nothing.
    EXPECT_THROW(OpenWorkbook(query, Fixture("not_a_workbook.xls")), EOleException);
    EXPECT_EQ(link.events, (std::vector<std::string>{"changing", "changed", "moved 1", "moved 2",
                                                     "moved 0", "changing", "changed"}));
    // The link was declared after the query and is destroyed first. Without this the query would
    // be left with a link that no longer exists.
    query.RemoveDataLink(link);
}
