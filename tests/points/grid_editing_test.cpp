// Editing the point list in the grid, offscreen: every key and action of the grid, the kinds'
// failures as typed text is applied, the guard around every action, and the sampling run over
// a list with a pending edit.
#include "GridSupport.h"
#include "MemoryProvider.h"

#include "app/Application.h"
#include "app/Guard.h"
#include "app/MessageDialogs.h"
#include "platform/globeviewer/StandInGlobeViewer.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "points/DBGrid.h"
#include "points/DataSource.h"
#include "points/DetailCore.h"
#include "sampling/NumberTexts.h"
#include "sampling/SamplingRun.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;
using namespace pointstest;

namespace {

const std::vector<Field> Fields = {
    {"经度", FieldType::Float}, {"纬度", FieldType::Float}, {"名称", FieldType::Text}};
const std::string Refused = "The workbook 'memory.xls' is read-only and cannot be changed";
const QString Browse = QString::fromUtf8(TDBGrid::IndicatorMark);
const QString Editing = QString::fromUtf8(TDBGrid::EditMark);
const QString Adding = QString::fromUtf8(TDBGrid::InsertMark);

// A window with the grid and one more control, as the main window holds them.
class Grid : public ::testing::Test {
protected:
    Grid() : provider(Fields) {
        provider.AddRecord({Num(116.5), Num(39.9), Str("A")});
        provider.AddRecord({Num(117), Num(40), Str("B")});
        provider.AddRecord({Num(118), Num(41), Str("C")});
        auto* layout = new QHBoxLayout(&window);
        view = new QTableView(&window);
        other = new QLineEdit(&window);
        layout->addWidget(view);
        layout->addWidget(other);
        DBGrid1 = std::make_unique<TDBGrid>(*view);
        DBGrid1->Beep = [this] { ++beeps; };
        DataSource1.SetDataSet(&DetailCore);
        DBGrid1->SetDataSource(&DataSource1);
        DetailCore.Open();
        window.resize(640, 300);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        Errors().clear();
        SetDecimalSeparator('.');
    }

    QWidget* Focus() {
        QWidget* w = QApplication::focusWidget();
        return w != nullptr ? w : view;
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Focus(), static_cast<Qt::Key>(key), modifiers);
    }
    // Types each character into whatever holds the focus, as a user would.
    void Type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(Focus(), c.toLatin1() != 0 ? c.toLatin1() : ' ');
        }
    }
    void TypeUnicode(const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(Focus(), &press);
        }
    }
    QLineEdit* Editor() { return DBGrid1->InplaceEditor(); }
    QString EditorText() { return Editor() != nullptr ? Editor()->text() : QString("<closed>"); }
    QAbstractItemModel& Model() { return *view->model(); }
    QString Cell(int row, int column) {
        return Model().data(Model().index(row, column)).toString();
    }
    QString Indicator(int row) { return Model().headerData(row, Qt::Vertical).toString(); }
    int Rows() { return Model().rowCount(); }
    void ClickCell(int row, int column, bool twice = false) {
        const QRect r = view->visualRect(Model().index(row, column));
        if (twice) {
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
        } else {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        }
    }

    QWidget window;
    QTableView* view = nullptr;
    QLineEdit* other = nullptr;
    MemoryProvider provider;
    velmora::DetailCore DetailCore{provider};
    TDataSource DataSource1;
    std::unique_ptr<TDBGrid> DBGrid1;
    int beeps = 0;
};

} // namespace

// --- typing and F2 ---------------------------------------------------------------------

TEST_F(Grid, TypingOpensTheEditorOverTheCellAndPutsTheRecordIntoEditing) {
    EXPECT_EQ(Indicator(0), Browse);
    Key(Qt::Key_Right); // the name column is a text column
    Key(Qt::Key_Right);
    Type("xy");
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(EditorText(), "xy"); // the first character replaced the cell's text
    EXPECT_EQ(Focus(), Editor());
    EXPECT_EQ(Editor()->geometry(), view->visualRect(Model().index(0, 2)));
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Indicator(0), Editing);
    // Not yet written into the field: the cell shows its value until the text is applied.
    EXPECT_EQ(Cell(0, 2), "A");
    EXPECT_TRUE(provider.calls.empty());
}

TEST_F(Grid, F2OpensTheEditorWithTheCellsTextAndLeavesTheRecordBrowsed) {
    Key(Qt::Key_F2);
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(EditorText(), "116.5");
    EXPECT_EQ(Editor()->selectedText(), "116.5");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Indicator(0), Browse);
    // Editing the text then puts the record into editing.
    Key(Qt::Key_End);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(EditorText(), "116.");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    // A double click opens the editor over the cell clicked, once the move is done.
    ClickCell(2, 2, true);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 0: n116|n39.9|sA"});
    EXPECT_EQ(EditorText(), "C");
    EXPECT_EQ(Editor()->geometry(), view->visualRect(Model().index(2, 2)));
}

TEST_F(Grid, ANumberColumnsEditorTakesDigitsSignsExponentAndSeparatorAndBeepsAtTheRest) {
    Type("x"); // refused before the editor even opens
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    Type("-1.5e+3E");
    EXPECT_EQ(EditorText(), "-1.5e+3E");
    Type("a ,/");
    TypeUnicode(QString::fromUtf8("经"));
    EXPECT_EQ(EditorText(), "-1.5e+3E");
    EXPECT_EQ(beeps, 6);
    // With "," as the separator, "," is taken and "." is not.
    Key(Qt::Key_Escape);
    SetDecimalSeparator(',');
    Type("2,5.");
    EXPECT_EQ(EditorText(), "2,5");
    EXPECT_EQ(beeps, 7);
    // A text column takes anything.
    Key(Qt::Key_Escape);
    Key(Qt::Key_Escape);
    Key(Qt::Key_End);
    Type("a,./");
    TypeUnicode(QString::fromUtf8("点"));
    EXPECT_EQ(EditorText(), QString::fromUtf8("a,./点"));
    EXPECT_EQ(beeps, 7);
}

// --- Enter ------------------------------------------------------------------------------

TEST_F(Grid, EnterWritesTheTypedTextIntoItsFieldWithoutAPostAndClosesOrOpensTheEditor) {
    Type("120");
    Key(Qt::Key_Return);
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(Cell(0, 0), "120");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    EXPECT_TRUE(provider.calls.empty());
    Key(Qt::Key_Return);
    EXPECT_EQ(EditorText(), "120");
    Key(Qt::Key_Enter);
    EXPECT_EQ(Editor(), nullptr);
    // Emptying a number cell leaves it without a value.
    Key(Qt::Key_F2);
    Key(Qt::Key_Delete);
    Key(Qt::Key_Return);
    EXPECT_EQ(Cell(0, 0), "");
    EXPECT_TRUE(DetailCore.FindField("经度")->IsNull());
    Key(Qt::Key_Down);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 0: |n39.9|sA"});
}

TEST_F(Grid, ATextTheKindRefusesStaysInTheEditorAndTheRecordInEditing) {
    Type("1-2");
    Key(Qt::Key_Return);
    const std::string failure =
        "EDatabaseError: '1-2' is not a valid floating point value for field '经度'";
    EXPECT_EQ(Errors(), std::vector<std::string>{failure});
    EXPECT_EQ(EditorText(), "1-2");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    // Moving to another row completes the edit, which fails the same way: still here.
    Key(Qt::Key_Down);
    ClickCell(2, 1);
    Key(Qt::Key_Tab);
    EXPECT_EQ(Errors(), std::vector<std::string>(4, failure));
    EXPECT_EQ(DetailCore.RecNo(), 0);
    EXPECT_EQ(DBGrid1->SelectedIndex(), 0);
    EXPECT_EQ(view->currentIndex(), Model().index(0, 0));
    EXPECT_EQ(EditorText(), "1-2");
    EXPECT_TRUE(provider.calls.empty());
    // The grid stays usable: corrected, the edit goes through.
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Down);
    EXPECT_EQ(DetailCore.RecNo(), 1);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 0: n1|n39.9|sA"});
}

// --- Tab and Shift+Tab ------------------------------------------------------------------

TEST_F(Grid, TabAndShiftTabGoFromCellToCellAndPastTheLastCellAddARecord) {
    Type("5");
    Key(Qt::Key_Tab);
    EXPECT_EQ(DBGrid1->SelectedIndex(), 1);
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(Cell(0, 0), "5"); // written into its field on leaving the cell, not posted
    EXPECT_TRUE(provider.calls.empty());
    Key(Qt::Key_Tab);
    Key(Qt::Key_Tab); // to the next record, posting this one
    EXPECT_EQ(DetailCore.RecNo(), 1);
    EXPECT_EQ(DBGrid1->SelectedIndex(), 0);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 0: n5|n39.9|sA"});
    Key(Qt::Key_Backtab);
    EXPECT_EQ(DetailCore.RecNo(), 0);
    EXPECT_EQ(DBGrid1->SelectedIndex(), 2);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(DBGrid1->SelectedIndex(), 1);
    Key(Qt::Key_Backtab);
    Key(Qt::Key_Backtab); // the first cell of the first record: nowhere to go
    EXPECT_EQ(DetailCore.RecNo(), 0);
    EXPECT_EQ(DBGrid1->SelectedIndex(), 0);
    EXPECT_EQ(Focus(), view);

    ClickCell(2, 2);
    Key(Qt::Key_Tab);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(DetailCore.RecNo(), 3);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
    EXPECT_EQ(DBGrid1->SelectedIndex(), 0);
    EXPECT_EQ(Indicator(3), Adding);
    EXPECT_EQ(view->currentIndex(), Model().index(3, 0));
    Type("7");
    Key(Qt::Key_Tab);
    Key(Qt::Key_Tab);
    Type("D");
    Key(Qt::Key_Tab); // posts the new record and adds the next
    EXPECT_EQ(provider.calls.back(), "insert 3: n7||sD");
    EXPECT_EQ(Rows(), 5);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
    // Leaving the empty new record abandons it.
    Key(Qt::Key_Up);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(DetailCore.RecNo(), 3);
    EXPECT_EQ(provider.Records().size(), 4u);
}

// --- moving to another record -------------------------------------------------------------

TEST_F(Grid, EveryMoveToAnotherRecordCompletesThePendingEdit) {
    struct Move {
        const char* name;
        std::function<void()> move;
        int landsOn;
    };
    const std::vector<Move> moves = {
        {"Down", [this] { Key(Qt::Key_Down); }, 2},
        {"Up", [this] { Key(Qt::Key_Up); }, 0},
        {"PageDown", [this] { Key(Qt::Key_PageDown); }, 2},
        {"Ctrl+Home", [this] { Key(Qt::Key_Home, Qt::ControlModifier); }, 0},
        {"click", [this] { ClickCell(2, 1); }, 2},
        {"indicator", [this] { view->selectRow(0); }, 0},
    };
    int posts = 0;
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        ClickCell(1, 0);
        ASSERT_EQ(DetailCore.RecNo(), 1);
        Type("9");
        m.move();
        EXPECT_EQ(DetailCore.RecNo(), m.landsOn);
        EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(Editor(), nullptr);
        ASSERT_EQ(provider.calls.size(), static_cast<std::size_t>(++posts));
        EXPECT_EQ(provider.calls.back(), "update 1: n9|n40|sB");
        EXPECT_EQ(Indicator(m.landsOn), Browse);
        EXPECT_EQ(view->currentIndex().row(), m.landsOn);
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Grid, ARefusedPostShowsTheProvidersTextAndKeepsTheRecordInEditing) {
    provider.refusal = Refused;
    Key(Qt::Key_Down);
    Type("8");
    Key(Qt::Key_Down);
    EXPECT_EQ(Errors(), std::vector<std::string>{"EDatabaseError: " + Refused});
    EXPECT_EQ(DetailCore.RecNo(), 1);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(Cell(1, 0), "8");
    EXPECT_EQ(Indicator(1), Editing);
    // Escape now abandons the changes: the text was written into the field already.
    Key(Qt::Key_Escape);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Cell(1, 0), "117");
    Key(Qt::Key_Down);
    EXPECT_EQ(DetailCore.RecNo(), 2);
    EXPECT_EQ(Errors().size(), 1u);
}

// --- Escape -------------------------------------------------------------------------------

TEST_F(Grid, EscapeBringsTheCellsValueBackThenAbandonsTheRecordsChanges) {
    Type("1");
    Key(Qt::Key_Tab);
    Key(Qt::Key_Tab);
    Type("zz");
    Key(Qt::Key_Escape); // the typed text goes, the cell's value comes back
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(Cell(0, 2), "A");
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    Key(Qt::Key_Escape); // no typed text: the record's changes go
    EXPECT_EQ(Cell(0, 0), "116.5");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Indicator(0), Browse);
    // On an added record Escape abandons the record.
    Key(Qt::Key_Insert);
    Type("3");
    Key(Qt::Key_Return);
    EXPECT_EQ(Rows(), 4);
    Key(Qt::Key_Escape);
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(DetailCore.RecNo(), 0);
    EXPECT_EQ(Cell(0, 2), "A");
    EXPECT_TRUE(provider.calls.empty());
}

// --- Insert and Down on the last record ----------------------------------------------------

TEST_F(Grid, InsertAddsAnEmptyRecordBeforeTheCurrentOne) {
    ClickCell(1, 1);
    Key(Qt::Key_Insert);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(DetailCore.RecNo(), 1);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
    EXPECT_EQ(Indicator(1), Adding);
    EXPECT_EQ(Cell(1, 0), "");
    EXPECT_EQ(Cell(2, 2), "B");
    EXPECT_EQ(DBGrid1->SelectedIndex(), 1);
    Type("45");
    Key(Qt::Key_Down); // posted before the record it stood before
    EXPECT_EQ(provider.calls, std::vector<std::string>{"insert 1: |n45|"});
    EXPECT_EQ(DetailCore.RecNo(), 2);
    EXPECT_EQ(Cell(2, 2), "B");
    EXPECT_EQ(provider.Records()[1], "|n45|");
}

TEST_F(Grid, DownOnTheLastRecordAddsOneAtTheEnd) {
    ClickCell(2, 0);
    Key(Qt::Key_Down);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(DetailCore.RecNo(), 3);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
    EXPECT_EQ(Indicator(3), Adding);
    // Down again on the new, empty record: still one new record.
    Key(Qt::Key_Down);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(DetailCore.RecNo(), 3);
    Key(Qt::Key_Up);
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(DetailCore.RecNo(), 2);
    // An empty list gets its first record the same way.
    DetailCore.Close();
    provider.table = Table(Fields);
    DetailCore.Open();
    Key(Qt::Key_Down);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
    EXPECT_TRUE(provider.calls.empty());
}

// --- Ctrl+Delete ---------------------------------------------------------------------------

TEST_F(Grid, CtrlDeleteAsksAndDeletesOnlyAfterOk) {
    ClickCell(1, 2);
    Type("changed");
    QString asked;
    for (const QString& answer : {QString("Cancel"), QString()}) {
        AnswerConfirmation(answer, &asked);
        Key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(asked.toStdString(), catalogue::DeleteRecordQuestion);
        // Nothing changes: the records, the state, the typed text and the focus.
        EXPECT_EQ(Rows(), 3);
        EXPECT_EQ(DetailCore.RecNo(), 1);
        EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
        EXPECT_EQ(EditorText(), "changed");
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_EQ(QApplication::focusWidget(), Editor());
        EXPECT_TRUE(provider.calls.empty());
    }
    AnswerConfirmation("OK");
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"delete 1"});
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(DetailCore.RecNo(), 1);
    EXPECT_EQ(Cell(1, 2), "C");
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    // A refused delete shows the provider's text and keeps the record.
    provider.refusal = Refused;
    AnswerConfirmation("OK");
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Errors(), std::vector<std::string>{"EDatabaseError: " + Refused});
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, 2), "C");
}

// --- losing the focus ---------------------------------------------------------------------

TEST_F(Grid, LosingTheFocusWritesTypedTextWithoutAPostAndAbandonsAnEmptyAddedRecord) {
    Type("3");
    other->setFocus();
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(Cell(0, 0), "3");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    EXPECT_TRUE(provider.calls.empty());
    // Back in the grid, the edit goes on; a move posts it.
    view->setFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 0: n3|n39.9|sA"});

    Key(Qt::Key_Insert);
    other->setFocus();
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    // An added record that got a value stays, unposted.
    view->setFocus();
    Key(Qt::Key_Insert);
    Type("4");
    other->setFocus();
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
    EXPECT_EQ(Cell(1, 0), "4");
    EXPECT_EQ(provider.calls.size(), 1u);
    // A refused text keeps the editor and its text, and the failure is shown.
    view->setFocus();
    Key(Qt::Key_Tab);
    Type("1-");
    other->setFocus();
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "EDatabaseError: '1-' is not a valid floating point value for "
                            "field '纬度'"});
    EXPECT_EQ(DBGrid1->EditorMode(), true);
    EXPECT_EQ(DBGrid1->InplaceEditor()->text(), "1-");
}

TEST_F(Grid, AnotherWindowTakingTheFocusIsNotLeavingTheGrid) {
    Key(Qt::Key_Insert);
    QWidget box;
    QLineEdit field(&box);
    box.show();
    box.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
    field.setFocus();
    EXPECT_EQ(QApplication::focusWidget(), &field);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
}

// --- the indicator ------------------------------------------------------------------------

TEST_F(Grid, TheIndicatorMarksTheCurrentRecordByItsState) {
    EXPECT_EQ(Indicator(0), Browse);
    EXPECT_EQ(Indicator(1), "");
    Type("1");
    EXPECT_EQ(Indicator(0), Editing);
    Key(Qt::Key_Escape);
    Key(Qt::Key_Escape);
    EXPECT_EQ(Indicator(0), Browse);
    Key(Qt::Key_Down);
    Key(Qt::Key_Insert);
    EXPECT_EQ(Indicator(1), Adding);
    EXPECT_EQ(Indicator(0), "");
    EXPECT_EQ(Indicator(2), "");
    view->show();
    EXPECT_FALSE(view->grab().isNull());
}

// --- the sampling run over a pending edit ---------------------------------------------------

namespace {

class Setting : public SettingField {
public:
    explicit Setting(std::string text) : text_(std::move(text)) {}
    std::string Text() const override { return text_; }

private:
    std::string text_;
};

class Lines : public TStrings {
public:
    void AddLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

class GridRun : public Grid {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        globeviewer::ResetStandInGlobeViewer();
        ASSERT_EQ(globeviewer::RegisterStandInGlobeViewer(), S_OK);
    }
    void TearDown() override {
        application.reset();
        viewer.reset();
        globeviewer::UnregisterStandInGlobeViewer();
        CoUninitialize();
    }
    // As the run button does it: inside the guard.
    void Run() {
        SamplingRunParts parts{
            .DetailCore = DetailCore,
            .Lines = Memo1,
            .sampleHeight = height,
            .sampleOffset = wait,
            .Edit1 = decimals,
            .GlobeApplication1 = *application,
            .GlobeView1 = *viewer,
            .ShowPlainMessage = [](std::string_view) {},
            .Sleep = [](std::uint32_t) {},
        };
        Guarded([&] { RunSampling(parts); });
    }
    static std::string Line(double lon, double lat) {
        return GeneralText(lon, 15) + "\t" + GeneralText(lat, 15) + "\t" +
               ElevationText(globeviewer::TerrainElevation(lat, lon), "2");
    }

    Lines Memo1;
    Setting height{"2"};
    Setting wait{"0"};
    Setting decimals{"2"};
    std::unique_ptr<TGlobeApplication> application = std::make_unique<TGlobeApplication>();
    std::unique_ptr<TGlobeView> viewer = std::make_unique<TGlobeView>();
};

} // namespace

TEST_F(GridRun, AValueTypedAndNotAppliedIsPostedBeforeTheFirstPointAndTheRunUsesIt) {
    Key(Qt::Key_Down);
    Key(Qt::Key_Tab);
    Type("45.5"); // still in the cell editor
    Run();
    EXPECT_TRUE(Errors().empty()) << Errors()[0];
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 1: n117|n45.5|sB"});
    EXPECT_EQ(Memo1.lines,
              (std::vector<std::string>{Line(116.5, 39.9), Line(117, 45.5), Line(118, 41)}));
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(view->currentIndex().row(), 2);
}

TEST_F(GridRun, AfterARefusedPostEveryRunFailsAtItsFirstRecordUntilEscape) {
    provider.refusal = Refused;
    Key(Qt::Key_Down);
    Type("1");
    for (int run = 0; run < 3; ++run) {
        Run();
        EXPECT_EQ(Errors().back(), "EDatabaseError: " + Refused);
    }
    EXPECT_EQ(Errors().size(), 3u);
    EXPECT_TRUE(Memo1.lines.empty());
    EXPECT_EQ(globeviewer::StandInStatistics().positionViewCalls, 0);
    EXPECT_EQ(DetailCore.RecNo(), 1);
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    // A text the kind refuses fails the run the same way, with the kind's text.
    Type("-");
    Run();
    EXPECT_EQ(Errors().back(),
              "EDatabaseError: '1-' is not a valid floating point value for field '经度'");
    Key(Qt::Key_Escape); // the typed text goes
    Run();
    EXPECT_EQ(Errors().back(), "EDatabaseError: " + Refused);
    Key(Qt::Key_Escape); // the changes go
    Run();
    EXPECT_EQ(Errors().size(), 5u);
    EXPECT_EQ(Memo1.lines,
              (std::vector<std::string>{Line(116.5, 39.9), Line(117, 40), Line(118, 41)}));
    EXPECT_TRUE(provider.calls.empty());
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication qt(argc, argv);
    RecordingApplication recording;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
