// The grid's view of the point list and the open operation, offscreen.
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "points/DBGrid.h"
#include "points/DataSource.h"
#include "points/DetailCore.h"
#include "points/OpenPointList.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The path is joined without looking at the disk, so a name with no file behind it, such as
// missing.xls, still gives a path to fail on.
std::string Fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
}

// The open dialog answered by the test: a path, or a cancel.
class AnsweredDialog : public TOpenDialog {
public:
    // An empty optional stands for a cancel, which is also the state before a test sets an answer.
    std::optional<QString> answer;
    int shown = 0;
    // The count goes up before the answer is looked at, so cancelled showings are counted too.
    // FileName is written on acceptance alone, as a cancel must leave it as it was.
    bool Execute(QWidget*) override {
        ++shown;
        if (!answer) {
            return false;
        }
        FileName = *answer;
        return true;
    }
};

// The window's parts that the open operation touches, wired as the form wires them.
struct Window {
    // Declaration order matters here. DBGrid1 is built on DBGrid1View, so the view has to come
    // first, and destruction in reverse order takes the grid away before the source, the query and
    // the view it is tied to.
    QTableView DBGrid1View;
    // The member has the same name as its class, so the type is written with its namespace.
    velmora::DetailCore DetailCore;
    TDataSource DataSource1;
    TDBGrid DBGrid1{DBGrid1View};
    AnsweredDialog OpenDialog1;

    Window() {
        DataSource1.SetDataSet(&DetailCore);
        DBGrid1.SetDataSource(&DataSource1);
        // PaintsOffscreen checks its picture against this width of 193.
        DBGrid1View.resize(193, 401);
        OpenDialog1.Filter = QStringLiteral("Excel 文件(*.XLS)|*.XLS");
        OpenDialog1.DefaultExt = QStringLiteral("XLS");
    }
    // Goes through the real OpenPointList with a prepared answer. An EOleException from the open
    // passes through to the test.
    void Open(const std::string& path) {
        OpenDialog1.answer = QString::fromStdString(path);
        OpenPointList(OpenDialog1, DetailCore, DBGrid1);
    }
    QAbstractItemModel& Model() { return *DBGrid1View.model(); }
    // An invalid value also turns into the empty string here, so this cannot tell an empty cell
    // from an empty text. Tests that care ask the model's data for isValid.
    QString Cell(int row, int column, int role = Qt::DisplayRole) {
        return Model().data(Model().index(row, column), role).toString();
    }
    QString Indicator(int row) { return Model().headerData(row, Qt::Vertical).toString(); }
};

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen letters over the six X's in place, so this has to be a
        // writable array and not a pointer to a literal.
        char name[] = "/tmp/points_grid_test_XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    // copy_file refuses a target that already exists, so each name can be used once per directory.
    std::string Copy(const std::string& fixture, const std::string& name) const {
        fs::copy_file(Fixture(fixture), path_ / name);
        return (path_ / name).string();
    }
    // Gives the path without creating anything, which lets a test name a file that is not there.
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

const QString Mark = QString::fromUtf8(TDBGrid::IndicatorMark);

} // namespace

TEST(Grid, ShowsNoRecordsWhileClosed) {
    Window w;
    EXPECT_EQ(w.Model().rowCount(), 0);
    EXPECT_EQ(w.Model().columnCount(), 0);
    EXPECT_EQ(w.DBGrid1.Columns().ItemCount(), 0);
}

TEST(Grid, ShowsFieldsTitledAndCellsAsTheirTexts) {
    Window w;
    w.Open(Fixture("xlwt_points.xls"));
    QAbstractItemModel& m = w.Model();
    // These two are assertions because the cell checks below index up to row 4 and column 5.
    ASSERT_EQ(m.columnCount(), 6);
    ASSERT_EQ(m.rowCount(), 5);
    const QStringList titles = {"名称", "经度", "纬度", "F4", "日期", "备注"};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(m.headerData(c, Qt::Horizontal).toString(), titles[c]);
    }
    EXPECT_EQ(w.Cell(0, 0), "点A");
    EXPECT_EQ(w.Cell(0, 1), "116.5");
    // The cell holds a third, and its text stops at fifteen significant digits. The next check
    // shows the same limit with an exponent: 1.23456789012346E17, with a capital E and no plus
    // sign.
    EXPECT_EQ(w.Cell(1, 1), "0.333333333333333");
    EXPECT_EQ(w.Cell(4, 2), "1.23456789012346E17");
    EXPECT_EQ(w.Cell(1, 4), "2024-03-04 12:30:00");
    // Empty cells show nothing at all.
    EXPECT_FALSE(m.data(m.index(2, 1)).isValid());
    // Row 3 is empty in the text column, row 2 above in a numeric one, so both kinds of column are
    // covered.
    EXPECT_FALSE(m.data(m.index(3, 0)).isValid());
    // Numbers stand right-aligned, texts and dates left.
    const auto alignment = [&](int c) {
        // The role's value carries a vertical part as well, and the mask drops it so that the
        // comparison is about left and right alone.
        return m.data(m.index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>() &
               Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(alignment(1), Qt::AlignRight);
    EXPECT_EQ(alignment(3), Qt::AlignRight);
    EXPECT_EQ(alignment(0), Qt::AlignLeft);
    EXPECT_EQ(alignment(4), Qt::AlignLeft);
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
}

TEST(Grid, MixedColumnShowsNumbersAsTextInPlace) {
    Window w;
    w.Open(Fixture("writeexcel_text_coords.xls"));
    // The column holds numbers beside the text abc. It is shown as texts throughout, so the
    // numbers appear in their general form and abc keeps its row instead of going blank.
    EXPECT_EQ(w.Cell(0, 2), "100");
    EXPECT_EQ(w.Cell(1, 2), "abc");
    EXPECT_EQ(w.Cell(4, 2), "1E20");
    // This one is a text cell, so its trailing zero stays. A number cell would show 116.5.
    EXPECT_EQ(w.Cell(0, 0), "116.50");
}

TEST(Grid, CurrentRowAndCurrentRecordFollowEachOther) {
    Window w;
    w.Open(Fixture("xlwt_points.xls"));
    EXPECT_EQ(w.DBGrid1View.currentIndex().row(), 0);
    EXPECT_EQ(w.Indicator(0), Mark);
    EXPECT_EQ(w.Indicator(1), "");
    // First direction: two moves from record 0 take the query to record 2, and the view's current
    // row and the mark have to follow.
    w.DetailCore.MoveToNext();
    w.DetailCore.MoveToNext();
    EXPECT_EQ(w.DBGrid1View.currentIndex().row(), 2);
    EXPECT_EQ(w.Indicator(0), "");
    EXPECT_EQ(w.Indicator(2), Mark);
    // Other direction: making a cell of row 4 current moves the query. RecNo counts from zero, so
    // it equals the row.
    w.DBGrid1View.setCurrentIndex(w.Model().index(4, 3));
    EXPECT_EQ(w.DetailCore.RecNo(), 4);
    EXPECT_EQ(w.DetailCore.FieldNamed("经度").StringValue(), "1E15");
    EXPECT_EQ(w.Indicator(4), Mark);
    // A run's walk ends on the last record, where the grid shows it.
    w.DetailCore.MoveToFirst();
    // With five records the loop makes five moves from record 0. Four of them reach record 4 and
    // the fifth stays there.
    for (int i = 0; i < w.DetailCore.RecordTotal(); ++i) {
        w.DetailCore.MoveToNext();
    }
    EXPECT_EQ(w.DBGrid1View.currentIndex().row(), 4);
    // Column 3 was chosen by setCurrentIndex above. Record moves change the row and must leave the
    // column alone.
    EXPECT_EQ(w.DBGrid1View.currentIndex().column(), 3);
}

TEST(Grid, PaintsOffscreen) {
    Window w;
    w.Open(Fixture("xlwt_points.xls"));
    w.DBGrid1View.show();
    const QImage shot = w.DBGrid1View.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The picture is measured in device pixels, so the widget's width is scaled by the ratio
    // before comparing.
    EXPECT_EQ(shot.width(), 193 * shot.devicePixelRatio());
    // Painting must also work once the columns and rows are gone.
    w.DetailCore.Close();
    EXPECT_FALSE(w.DBGrid1View.grab().isNull());
}

TEST(Grid, PartsMayGoInAnyOrder) {
    // Each part is on the heap so that the test can destroy them in an order of its own: query,
    // source, view and last the grid, which was built on the view.
    auto view = std::make_unique<QTableView>();
    auto query = std::make_unique<DetailCore>();
    auto source = std::make_unique<TDataSource>();
    auto grid = std::make_unique<TDBGrid>(*view);
    source->SetDataSet(query.get());
    grid->SetDataSource(source.get());
    query->ConnectionString = PointListConnectionString(Fixture("gnumeric_points.xls"));
    query->SQL.AddLine(PointListStatement);
    query->Open();
    EXPECT_EQ(view->model()->rowCount(), 3);
    // The query goes while still open. The source has to forget it and the grid has to empty
    // itself, or both would keep a dangling pointer.
    query.reset();
    EXPECT_EQ(source->DataSet(), nullptr);
    EXPECT_EQ(view->model()->rowCount(), 0);
    source.reset();
    EXPECT_EQ(grid->DataSource(), nullptr);
    // The grid outlives its view here, so asking for its columns must no longer reach into the
    // view.
    view.reset();
    EXPECT_EQ(grid->Columns().ItemCount(), 0);
    grid.reset();
}

// --- the open operation ------------------------------------------------------------------

TEST(OpenOperation, SetsTheQueryUpOpensAndSetsColumnsTo80Pixels) {
    Window w;
    // A leftover statement line shows that the open clears the SQL before adding its own, as the
    // count below must be 1.
    w.DetailCore.SQL.AddLine("stale line");
    const std::string path = Fixture("xlwt_points.xls");
    w.Open(path);
    EXPECT_EQ(w.OpenDialog1.shown, 1);
    EXPECT_TRUE(w.DetailCore.Active());
    EXPECT_EQ(w.DetailCore.ConnectionString, "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" +
                                                 path + "\";Extended Properties=Excel 8.0");
    ASSERT_EQ(w.DetailCore.SQL.Count(), 1);
    EXPECT_EQ(w.DetailCore.SQL[0], "Select * from [Sheet1$]");
    EXPECT_EQ(w.DetailCore.RecNo(), 0);
    // The reference is kept over the second open further down, where the same object has to report
    // five columns instead of six.
    TDBGridColumns& columns = w.DBGrid1.Columns();
    ASSERT_EQ(columns.ItemCount(), 6);
    for (int i = 0; i < columns.ItemCount(); ++i) {
        // The width is checked twice, once as the column object reports it and once as the view
        // really has it.
        EXPECT_EQ(columns.ColumnByIndex(i).Width(), 80) << i;
        EXPECT_EQ(w.DBGrid1View.columnWidth(i), 80) << i;
    }
    // Borders the user dragged go back to 80 at the next open.
    w.DBGrid1View.setColumnWidth(1, 200);
    w.Open(Fixture("gnumeric_points.xls"));
    ASSERT_EQ(columns.ItemCount(), 5);
    for (int i = 0; i < columns.ItemCount(); ++i) {
        EXPECT_EQ(w.DBGrid1View.columnWidth(i), 80) << i;
    }
}

TEST(OpenOperation, CancelledDialogChangesNothing) {
    Window w;
    w.OpenDialog1.answer.reset();
    OpenPointList(w.OpenDialog1, w.DetailCore, w.DBGrid1);
    EXPECT_FALSE(w.DetailCore.Active());
    EXPECT_EQ(w.DetailCore.ConnectionString, "");
    EXPECT_EQ(w.DetailCore.SQL.Count(), 0);

    w.Open(Fixture("xlwt_points.xls"));
    const std::string connection = w.DetailCore.ConnectionString;
    w.DetailCore.MoveToRecord(3);
    // A width other than 80 makes it visible if a cancelled dialog resets the columns after all.
    w.DBGrid1View.setColumnWidth(0, 150);
    w.OpenDialog1.answer.reset();
    OpenPointList(w.OpenDialog1, w.DetailCore, w.DBGrid1);
    // Three showings: the first cancel, the accepted open and this second cancel.
    EXPECT_EQ(w.OpenDialog1.shown, 3);
    EXPECT_TRUE(w.DetailCore.Active());
    EXPECT_EQ(w.DetailCore.RecNo(), 3);
    EXPECT_EQ(w.DetailCore.ConnectionString, connection);
    EXPECT_EQ(w.DBGrid1View.columnWidth(0), 150);
    EXPECT_EQ(w.DBGrid1View.currentIndex().row(), 3);
}

TEST(OpenOperation, AFailedOpenAfterAGoodOneLeavesTheListClosedAndTheGridEmpty) {
    Window w;
    w.Open(Fixture("xlwt_points.xls"));
    for (const std::string bad :
         {"not_a_workbook.xls", "writeexcel_no_sheet1.xls", "xlwt_password.xls", "missing.xls"}) {
        // Every bad file follows a fresh good open, so the empty grid below is the work of the
        // failed open and not a leftover from the previous round.
        w.Open(Fixture("xlwt_points.xls"));
        try {
            w.Open(Fixture(bad));
            ADD_FAILURE() << bad << " opened";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Source(), catalogue::ProviderSource);
        }
        EXPECT_FALSE(w.DetailCore.Active()) << bad;
        EXPECT_EQ(w.Model().rowCount(), 0) << bad;
        EXPECT_EQ(w.Model().columnCount(), 0) << bad;
        EXPECT_EQ(w.DBGrid1.Columns().ItemCount(), 0) << bad;
    }
}

TEST(OpenOperation, PathsWithSemicolonsQuotesBlanksAndChineseOpen) {
    TempDir dir;
    // The path lands inside a connection string whose parts are separated by semicolons and whose
    // value is quoted. These names contain the separator, both kinds of quote, an equals sign and
    // outer blanks, which would cut or change the path if the quoting were wrong.
    for (const std::string name : {"a;b.xls", "say \"hi\".xls", "it's.xls", "x=1;y='2'.xls",
                                   "点位 表.xls", " lead and trail .xls "}) {
        // A new window for each name, so that Active cannot be left over from the one before.
        Window w;
        const std::string path = dir.Copy("xlwt_points.xls", name);
        w.Open(path);
        EXPECT_TRUE(w.DetailCore.Active()) << name;
        EXPECT_EQ(w.DetailCore.FieldCount(), 6) << name;
    }
    // A typed name of a file that is not there: the provider's text.
    Window w;
    const std::string missing = dir.Path("typed.XLS");
    try {
        w.Open(missing);
        ADD_FAILURE() << "opened";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), FormatText(catalogue::ProviderFileUnreadable, {missing}));
    }
}

TEST(OpenOperation, WithTheRealDialogANameWithoutExtensionGetsXls) {
    TempDir dir;
    // The extension is in capitals because DefaultExt is XLS. Where file names are case sensitive,
    // points.xls would be another file.
    dir.Copy("gnumeric_points.xls", "points.XLS");
    Window w;
    TOpenDialog real;
    real.Filter = QStringLiteral("Excel 文件(*.XLS)|*.XLS");
    real.DefaultExt = QStringLiteral("XLS");
    real.FileName = QString::fromStdString(dir.Path("points"));
    bool answered = false;
    // Confirms the proposed name once the dialog is up.
    std::function<void()> confirm = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            // The dialog is not up yet, so it looks again in 10 ms. The function object captures
            // itself by reference and lives until the test ends, after the dialog has closed.
            QTimer::singleShot(10, confirm);
            return;
        }
        if (auto* edit = dialog->findChild<QLineEdit*>()) {
            edit->setText("points");
        }
        answered = true;
        // Queued, so that the dialog is accepted from its event loop after this function has
        // returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
    // Both timers are set before OpenPointList, because that call does not return until the dialog
    // is closed.
    QTimer::singleShot(0, confirm);
    QTimer::singleShot(5000, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close(); // never hang the suite
        }
    });
    OpenPointList(real, w.DetailCore, w.DBGrid1);
    EXPECT_TRUE(answered);
    EXPECT_EQ(real.FileName.toStdString(), dir.Path("points.XLS"));
    EXPECT_TRUE(w.DetailCore.Active());
    EXPECT_EQ(w.DetailCore.RecordTotal(), 3);
}

int main(int argc, char** argv) {
    // The platform plugin is picked when QApplication is constructed, so the variable must be set
    // before that. A value already in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Widgets need an application object, so it is created before any test runs and lives until
    // the last one is done.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
