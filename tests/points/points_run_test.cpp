// The sampling run over workbook fixtures opened into the point list, end to end against the
// stand-in globe viewer.
#include "platform/globeviewer/StandInGlobeViewer.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/ConnectionString.h"
#include "points/DetailCore.h"
#include "sampling/NumberTexts.h"
#include "sampling/SamplingRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::globeviewer;

namespace {

std::string Fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
}

class Setting : public SettingField {
public:
    explicit Setting(std::string text) : text_(std::move(text)) {}
    std::string Text() const override { return text_; }

private:
    std::string text_;
};

class Lines : public TStrings {
public:
    // The view is copied into a string of its own, as the text behind it need not outlive the
    // call.
    void AddLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// Builds the expected line: both texts, then the elevation, separated by tabs. Texts and numbers
// come separately because a text may be rounded: 0.333333333333333 stands in the line while the
// terrain is asked at 1.0 / 3.0. TerrainElevation takes the latitude first.
std::string Line(const std::string& longitude, const std::string& latitude, double lon,
                 double lat) {
    return longitude + "\t" + latitude + "\t" + ElevationText(TerrainElevation(lat, lon), "2");
}

class RunOverWorkbook : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        SetDecimalSeparator('.');
        ResetStandInGlobeViewer();
        ASSERT_EQ(RegisterStandInGlobeViewer(), S_OK);
    }
    void TearDown() override {
        application.reset();
        view.reset();
        UnregisterStandInGlobeViewer();
        CoUninitialize();
    }

    // As the open button does it, without the dialog.
    void OpenWorkbook(const std::string& fixture) {
        // Open does nothing on a list that is already open, so without this the second workbook of
        // a test would not be read.
        DetailCore.Close();
        DetailCore.ConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                                      workbook::QuotedConnectionValue(Fixture(fixture)) +
                                      ";Extended Properties=Excel 8.0";
        DetailCore.SQL.DeleteAll();
        DetailCore.SQL.AddLine("Select * from [Sheet1$]");
        DetailCore.Open();
    }
    void Run() {
        // The run works on the fixture's own members, so tests can look at them afterwards.
        // Messages are collected instead of shown, and Sleep returns at once to keep the tests
        // quick.
        SamplingRunParts parts{
            .DetailCore = DetailCore,
            .Lines = Memo1,
            .sampleHeight = sampleHeight,
            .sampleOffset = sampleOffset,
            .Edit1 = Edit1,
            .GlobeApplication1 = *application,
            .GlobeView1 = *view,
            .ShowPlainMessage = [this](std::string_view text) { messages.emplace_back(text); },
            .Sleep = [](std::uint32_t) {},
        };
        RunSampling(parts);
    }
    // Returns the message of the expected failure E. Any other exception, or none, is recorded as
    // a test failure and gives an empty string. E is caught first, since it may itself be a
    // std::exception.
    template <typename E> std::string RunFailing() {
        try {
            Run();
        } catch (const E& e) {
            return e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other failure: " << e.what();
            return {};
        }
        ADD_FAILURE() << "the run did not fail";
        return {};
    }

    velmora::DetailCore DetailCore;
    Lines Memo1;
    Setting sampleHeight{"2"};
    Setting sampleOffset{"0"};
    Setting Edit1{"2"};
    std::vector<std::string> messages;
    std::unique_ptr<TGlobeApplication> application = std::make_unique<TGlobeApplication>();
    std::unique_ptr<TGlobeView> view = std::make_unique<TGlobeView>();
};

} // namespace

TEST_F(RunOverWorkbook, EveryPointOfANumericSheetGivesItsLine) {
    OpenWorkbook("gnumeric_points.xls");
    Run();
    EXPECT_EQ(Memo1.lines, (std::vector<std::string>{Line("116.5", "39.9", 116.5, 39.9),
                                                     Line("117", "40", 117, 40),
                                                     Line("118.125", "41.5", 118.125, 41.5)}));
    EXPECT_EQ(DetailCore.RecNo(), 2);
    EXPECT_EQ(StandInCamera().height, 2000.0);
    // Again, below the first run's lines, over the same connections.
    Run();
    // Three lines from each run: the second appends and does not clear. One created application
    // after two runs shows that the connection is reused.
    EXPECT_EQ(Memo1.lines.size(), 6u);
    EXPECT_EQ(StandInStatistics().applications.created, 1);
}

TEST_F(RunOverWorkbook, EmptyCellsOfNumericColumnsReadAsZeroUntilAPointTheViewerRefuses) {
    OpenWorkbook("xlwt_points.xls");
    // The fifth record's latitude, 1.2e17 degrees, is refused by the viewer.
    const std::string message = RunFailing<EOleException>();
    // Looks for the one word, as the rest of the viewer's message does not matter here.
    EXPECT_NE(message.find("latitude"), std::string::npos) << message;
    EXPECT_EQ(Memo1.lines,
              (std::vector<std::string>{Line("116.5", "39.9", 116.5, 39.9),
                                        Line("0.333333333333333", "-0.0001", 1.0 / 3.0, -0.0001),
                                        Line("", "", 0, 0), Line("", "", 0, 0)}));
    // The run stops where it failed, on the fifth record, and the four lines written before it
    // stay.
    EXPECT_EQ(DetailCore.RecNo(), 4);
}

TEST_F(RunOverWorkbook, TextCoordinatesReadAsNumberTextsUntilOneIsNone) {
    OpenWorkbook("writeexcel_text_coords.xls");
    // The second record's text is abc. The first record has already given its line, which shows
    // 116.50 as typed while the elevation is taken at 116.5.
    EXPECT_EQ(RunFailing<EConvertError>(), FormatText(catalogue::InvalidFloat, {"abc"}));
    EXPECT_EQ(Memo1.lines, (std::vector<std::string>{Line("116.50", "39.9", 116.5, 39.9)}));
    EXPECT_EQ(DetailCore.RecNo(), 1);
}

TEST_F(RunOverWorkbook, AMissingLatitudeColumnEndsTheFirstPass) {
    OpenWorkbook("gnumeric_no_latitude.xls");
    EXPECT_EQ(RunFailing<EDatabaseError>(),
              "DetailCore: " + FormatText(catalogue::FieldNotFound, {"纬度"}));
    EXPECT_TRUE(Memo1.lines.empty());
    // The missing field is noticed before the view is moved, but after the application was
    // connected.
    EXPECT_EQ(StandInStatistics().positionViewCalls, 0);
    EXPECT_TRUE(application->Connected());
}

TEST_F(RunOverWorkbook, TitlesWithoutRowsAppendNothingAndAFailedOpenShowsTheMessage) {
    OpenWorkbook("gnumeric_titles_only.xls");
    Run();
    EXPECT_TRUE(Memo1.lines.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_THROW(OpenWorkbook("writeexcel_no_sheet1.xls"), EOleException);
    // The failed open left the list closed, so this run reports that no workbook is open instead
    // of throwing. The single message below also proves that the run over titles alone gave none.
    Run();
    EXPECT_EQ(messages, (std::vector<std::string>{std::string(catalogue::NoWorkbookOpen)}));
    EXPECT_TRUE(Memo1.lines.empty());
}
