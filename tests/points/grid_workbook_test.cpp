// Editing a workbook in the grid, offscreen: edits, added and deleted records reach the file
// at once and read back equal with FreeXL and with python3-xlrd; the provider's refusals
// change neither file nor list; opening another workbook drops a pending edit.
#include "GridSupport.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "platform/workbook/WorkbookReader.h"
#include "points/DBGrid.h"
#include "points/DataSource.h"
#include "points/DetailCore.h"
#include "points/OpenPointList.h"
#include "sampling/NumberTexts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTableView>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

using namespace velmora;
using namespace pointstest;
namespace fs = std::filesystem;
using workbook::CellType;
using workbook::CellView;

namespace {

std::string Fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
}

// Read in binary, so bytes compare exactly as stored. A file that cannot be opened gives an empty
// vector.
std::vector<char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The same encoding on both sides: "n<%.17g>" a number, "s<text>" a text, "d<%.17g>" a date
// or time as its day count, "" no value; tabs, line breaks and backslashes escaped; empty
// cells at the end of a row and empty rows at the end of a sheet dropped.
std::string Number(double v) {
    // 17 significant digits tell any two different doubles apart, so equal texts mean equal
    // values; one third prints as 0.33333333333333331. The longest result has about 24 characters,
    // well within the buffer.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::string Escaped(std::string_view text) {
    // Escaping keeps real tabs and line breaks out of a cell's text. Trimmed joins cells with tabs
    // and XlrdRecords splits on both characters, so a raw one would shift every later cell.
    std::string out;
    for (const char c : text) {
        out += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : std::string(1, c);
    }
    return out;
}

std::string Encoded(const CellView& c) {
    switch (c.type) {
    case CellType::Empty:
        return "";
    case CellType::Number:
        return "n" + Number(c.number);
    case CellType::Text:
        return "s" + Escaped(c.text);
    // Whatever is not empty, number or text is treated as a date or time and turned into its day
    // count, the form in which xlrd hands over date cells.
    default:
        return "d" + Number(workbook::DateTimeSerial(c.type, c.text));
    }
}

// Works on its own copy of the rows. The cells {"sA", "", ""} become "sA", so readers that
// disagree on how wide or long a sheet is still compare equal. An empty row between filled ones
// stays as an empty line, which keeps the rows after it at their index.
std::vector<std::string> Trimmed(std::vector<std::vector<std::string>> rows) {
    std::vector<std::string> out;
    for (auto& row : rows) {
        while (!row.empty() && row.back().empty()) {
            row.pop_back();
        }
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += (i ? "\t" : "") + row[i];
        }
        out.push_back(line);
    }
    while (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

// The list's records as they stand.
std::vector<std::string> Records(DetailCore& list) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list.RecordCount(); ++r) {
        std::vector<std::string> row;
        for (int f = 0; f < list.FieldCount(); ++f) {
            row.push_back(Encoded(list.CellAt(r, f)));
        }
        rows.push_back(row);
    }
    return Trimmed(rows);
}

// A worksheet's rows below its first as FreeXL reads them.
std::vector<std::string> FreexlRecords(const std::string& path, const std::string& sheet) {
    const workbook::Table t = workbook::ReadWorksheet(path, sheet);
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < t.RecordCount(); ++r) {
        std::vector<std::string> row;
        for (int f = 0; f < t.FieldCount(); ++f) {
            row.push_back(Encoded(t.Cell(r, f)));
        }
        rows.push_back(row);
    }
    return Trimmed(rows);
}

// The same rows as python3-xlrd reads them, run as a program of its own.
std::vector<std::string> XlrdRecords(const std::string& path, const std::string& sheet) {
    // The raw literal passes the backslashes to Python unchanged. Row 0 is skipped as the heading
    // row. Each format sits in a lambda so that only the one for the cell's type runs; applying
    // '%.17g' to a text would raise an error. Writing UTF-8 bytes to stdout.buffer makes the
    // output independent of the locale.
    static const char* script = R"PY(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
s = book.sheet_by_name(sys.argv[2])
def esc(t):
    return t.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')
out = []
for r in range(1, s.nrows):
    cells = []
    for c in range(s.ncols):
        k, v = s.cell_type(r, c), s.cell_value(r, c)
        cells.append({xlrd.XL_CELL_NUMBER: lambda: 'n%.17g' % v,
                      xlrd.XL_CELL_TEXT: lambda: 's' + esc(v),
                      xlrd.XL_CELL_DATE: lambda: 'd%.17g' % v,
                      xlrd.XL_CELL_BOOLEAN: lambda: 'b%d' % v}.get(k, lambda: '')())
    out.append('\t'.join(cells))
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)PY";
    const std::string scriptPath = path + ".read.py";
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before Python reads it.
    std::ofstream(scriptPath) << script;
    const std::string command =
        std::string(XLRD_PYTHON) + " '" + scriptPath + "' '" + path + "' '" + sheet + "'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        // A pipe may deliver the output in pieces, so reading goes on until fread returns nothing.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        // An exception in the script gives a non-zero exit status, so it is reported here and does
        // not pass for an empty sheet.
        EXPECT_EQ(::pclose(pipe), 0) << command;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    fs::remove(scriptPath);
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    // Without a further line break, end becomes the output's size and the next start lies one past
    // it, which ends the loop. For "n1\nn2" start goes 0, 3, 6 against a size of 5. The <= still
    // counts an empty last row after a final line break; empty output gives no rows at all.
    while (start <= output.size() && !output.empty()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        std::vector<std::string> row;
        std::size_t cell = 0;
        while (true) {
            const std::size_t tab = line.find('\t', cell);
            // With no tab left, npos as the length takes the rest of the line. "sA\t\tn1" gives
            // "sA", "" and "n1", so empty cells keep their column.
            row.push_back(line.substr(cell, tab == std::string::npos ? tab : tab - cell));
            if (tab == std::string::npos) {
                break;
            }
            cell = tab + 1;
        }
        rows.push_back(row);
        start = end + 1;
    }
    return Trimmed(rows);
}

// Stands in for the file dialog without showing anything: with no answer set it behaves as
// cancelled and leaves FileName alone, otherwise it returns the answer as the chosen file.
class AnsweredDialog : public TOpenDialog {
public:
    std::optional<QString> answer;
    bool Execute(QWidget*) override {
        if (!answer) {
            return false;
        }
        FileName = *answer;
        return true;
    }
};

// Joins a real list, data source and grid to workbooks copied into a temporary directory of the
// test's own. Tests open a copy, send keys and clicks to the widgets, then compare the list with
// the file.
class WorkbookGrid : public ::testing::Test {
protected:
    WorkbookGrid() {
        // mkdtemp writes the generated name over the X characters, so it needs a modifiable array
        // and not a literal.
        char name[] = "/tmp/grid_workbook_test_XXXXXX";
        dir = ::mkdtemp(name);
        auto* layout = new QHBoxLayout(&window);
        view = new QTableView(&window);
        other = new QLineEdit(&window);
        layout->addWidget(view);
        layout->addWidget(other);
        DBGrid1 = std::make_unique<TDBGrid>(*view);
        DataSource1.SetDataSet(&DetailCore);
        DBGrid1->SetDataSource(&DataSource1);
        window.resize(800, 300);
        window.show();
        window.activateWindow();
        // Keys are sent to the widget holding the focus, and Qt gives the focus only within an
        // active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // The tests type numbers with a point, as in 116.25, and number columns accept only the
        // current separator.
        SetDecimalSeparator('.');
        Errors().clear();
    }
    ~WorkbookGrid() override {
        // The grid goes first, while the view, the data source and the list it is attached to
        // still exist.
        DBGrid1.reset();
        // These calls report failure through ec; an exception leaving a destructor would end the
        // whole test program. The permissions are given back because one test makes its workbook
        // read-only.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            fs::permissions(entry.path(), fs::perms::owner_all, ec);
        }
        fs::remove_all(dir, ec);
    }
    // The tests change only copies, so the fixtures stay as they are. copy_file throws when the
    // target exists, so each name can be used once per test.
    std::string Copy(const std::string& fixture, const std::string& name) {
        const std::string path = dir + "/" + name;
        fs::copy_file(fixture, path);
        return path;
    }
    // The open button, with the dialog answered (or cancelled when path is empty).
    void Open(const std::string& path) {
        OpenDialog1.answer =
            path.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(path));
        Guarded([&] { OpenPointList(OpenDialog1, DetailCore, *DBGrid1); });
        // The keys that follow a call to Open are meant for the grid, whatever held the focus
        // before.
        view->setFocus();
    }

    QWidget* Focus() {
        QWidget* w = QApplication::focusWidget();
        return w != nullptr ? w : view;
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Focus(), static_cast<Qt::Key>(key), modifiers);
    }
    void Type(const std::string& text) {
        // The focus is looked up again for each character. The first one of "C2" goes to the view
        // and opens the cell editor, which takes the focus and receives the "2".
        for (const char c : text) {
            QTest::keyClick(Focus(), c);
        }
    }
    void ClickCell(int row, int column) {
        // visualRect gives viewport coordinates, so the click has to go to the viewport and not to
        // the view itself.
        const QRect r = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Everything the list shows agrees with both readers of the file.
    void ExpectFileAsList(const std::string& path) {
        const std::vector<std::string> shown = Records(DetailCore);
        EXPECT_EQ(FreexlRecords(path, "Sheet1"), shown);
        EXPECT_EQ(XlrdRecords(path, "Sheet1"), shown);
    }

    std::string dir;
    QWidget window;
    QTableView* view = nullptr;
    QLineEdit* other = nullptr;
    // The qualified type is needed because the member has the same name. It is declared before the
    // data source and the grid, so it outlives both.
    velmora::DetailCore DetailCore;
    TDataSource DataSource1;
    std::unique_ptr<TDBGrid> DBGrid1;
    AnsweredDialog OpenDialog1;
};

} // namespace

TEST_F(WorkbookGrid, EditsAdditionsAndDeletionsReachTheFileAndReadBackEqualInBothReaders) {
    const std::string path = Copy(Fixture("xlwt_points.xls"), "points.xls");
    // Taken before the first edit, to show at the end that writing one worksheet left the other
    // alone.
    const std::vector<std::string> otherSheet = XlrdRecords(path, "Other");
    Open(path);
    ASSERT_EQ(DetailCore.RecordCount(), 5);
    ASSERT_TRUE(XLRD_PYTHON[0] != '\0') << "no python3 with xlrd";

    // An edited record: a text, two numbers, a date, one number emptied.
    ClickCell(2, 0);
    Type("C2");
    Key(Qt::Key_Tab);
    Type("116.25");
    Key(Qt::Key_Tab);
    Type("-7.5");
    Key(Qt::Key_Tab);
    // F2 opens the editor with the whole text selected, so a single Delete empties it, and the Tab
    // then leaves the number field without a value.
    Key(Qt::Key_F2);
    Key(Qt::Key_Delete);
    Key(Qt::Key_Tab);
    Type("2031-05-06");
    // The Tabs only wrote into the fields; leaving the record posts all its changes in one go.
    Key(Qt::Key_Down);
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    // The emptied number is the gap between two tabs, and 47974 is the day count of 2031-05-06.
    // The last column was not touched; its tab, line break and backslash appear escaped.
    EXPECT_EQ(Records(DetailCore)[2], "sC2\tn116.25\tn-7.5\t\td47974\tstab\\there\\nline\\\\end");
    ExpectFileAsList(path);

    // A record added before the first, and one after the last.
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_Home);
    // Insert adds before the current record, so the cursor is first brought to the first record
    // and its first column.
    Key(Qt::Key_Insert);
    Type("new");
    Key(Qt::Key_Tab);
    Type("1.5");
    Key(Qt::Key_Tab);
    Type("2.5");
    Key(Qt::Key_Down);
    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_Home);
    // Down on the last record adds one at the end. The Home before it makes "last" land in the
    // first column.
    Key(Qt::Key_Down);
    Type("last");
    Key(Qt::Key_Tab);
    Type("3E2");
    Key(Qt::Key_Up);
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    ASSERT_EQ(DetailCore.RecordCount(), 7);
    // The fields left empty after the third are cut off by Trimmed.
    EXPECT_EQ(Records(DetailCore)[0], "snew\tn1.5\tn2.5");
    EXPECT_EQ(Records(DetailCore)[6], "slast\tn300");
    ExpectFileAsList(path);

    // A record deleted: the rows below move up.
    ClickCell(1, 0);
    // The answer is arranged beforehand because the question comes up while the key press is still
    // being handled.
    AnswerConfirmation("OK");
    Key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_TRUE(Errors().empty()) << Errors()[0];
    ASSERT_EQ(DetailCore.RecordCount(), 6);
    // Record 0 is the added one, so deleting record 1 removed the workbook's original first record
    // and its second moved up. The day count 45355.520833333336 is 2024-03-04 12:30.
    EXPECT_EQ(Records(DetailCore)[1],
              "s点B\tn0.33333333333333331\tn-0.0001\tn2\td45355.520833333336");
    ExpectFileAsList(path);

    // Opened afresh, the list is what it showed; the other worksheet is as it was.
    const std::vector<std::string> shown = Records(DetailCore);
    Open(path);
    EXPECT_EQ(Records(DetailCore), shown);
    EXPECT_EQ(XlrdRecords(path, "Other"), otherSheet);
}

TEST_F(WorkbookGrid, TheProvidersRefusalsChangeNeitherTheFileNorTheList) {
    struct Case {
        std::string fixture;
        std::string name;
        bool writable; // edits of a record and records added at the end are written
    };
    for (const Case& c :
         {Case{"gnumeric_biff5.xls", "biff5.xls", false},
          Case{"xlwt_points.xls", "read-only.xls", false},
          Case{std::string(POINTS_DATA_DIR) + "/edit_merged.xls", "merged.xls", true}}) {
        SCOPED_TRACE(c.name);
        // A bare name is looked up among the shared fixtures; one with a slash is already a full
        // path.
        const std::string path =
            Copy(c.fixture.find('/') == std::string::npos ? Fixture(c.fixture) : c.fixture, c.name);
        std::string refusal;
        if (c.name == "read-only.xls") {
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
            refusal = FormatText(catalogue::WriterReadOnly, {path});
        } else if (c.name == "biff5.xls") {
            refusal = FormatText(catalogue::WriterOlderFormat, {path});
        } else {
            // Merged cells stop rows from moving, so deleting and inserting in the middle are
            // refused, while editing in place and adding at the end still work.
            refusal = FormatText(catalogue::WriterRowsCannotMove,
                                 {"Sheet1", catalogue::WriterHoldsMergedCells});
        }
        Open(path);
        const std::vector<char> bytes = Bytes(path);
        const std::vector<std::string> before = Records(DetailCore);
        // The failure counts below are per workbook, so each pass starts from none.
        Errors().clear();

        // Deleting and inserting.
        ClickCell(1, 0);
        AnswerConfirmation("OK");
        Key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(Errors(), std::vector<std::string>{"EDatabaseError: " + refusal});
        EXPECT_EQ(Records(DetailCore), before);
        Key(Qt::Key_Insert);
        Type("5");
        // Leaving the new record tries to post it. The refusal is the second failure and keeps the
        // cursor on the unposted record at 1.
        Key(Qt::Key_Down);
        EXPECT_EQ(Errors().size(), 2u);
        EXPECT_EQ(Errors().back(), "EDatabaseError: " + refusal);
        EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
        EXPECT_EQ(DetailCore.RecNo(), 1);
        // One Escape is enough: the attempted post already moved the typed text into its field, so
        // the whole added record is abandoned.
        Key(Qt::Key_Escape);
        EXPECT_EQ(Records(DetailCore), before);
        EXPECT_EQ(Bytes(path), bytes);

        // Editing a record and adding one at the end.
        Type("7");
        // On the writable workbook this posts and moves to record 0. Otherwise it is the third
        // failure, and the record stays current and in editing until the Escape below.
        Key(Qt::Key_Up);
        EXPECT_EQ(DetailCore.State(), c.writable ? TDataSetState::dsBrowse : TDataSetState::dsEdit);
        EXPECT_EQ(DetailCore.RecNo(), c.writable ? 0 : 1);
        Key(Qt::Key_Escape);
        Key(Qt::Key_End, Qt::ControlModifier);
        Key(Qt::Key_Down);
        Type("8");
        Key(Qt::Key_Up);
        if (c.writable) {
            // Still the two failures from the delete and the insert; the edit and the added record
            // went through.
            EXPECT_EQ(Errors().size(), 2u);
            EXPECT_EQ(Records(DetailCore).size(), before.size() + 1);
            ExpectFileAsList(path);
        } else {
            // One failure each for the delete, the insert, the edit and the record added at the
            // end.
            EXPECT_EQ(Errors().size(), 4u);
            EXPECT_EQ(Errors().back(), "EDatabaseError: " + refusal);
            EXPECT_EQ(DetailCore.State(), TDataSetState::dsInsert);
            Key(Qt::Key_Escape);
            EXPECT_EQ(Records(DetailCore), before);
            EXPECT_EQ(Bytes(path), bytes);
        }
    }
}

TEST_F(WorkbookGrid, OpeningAnotherWorkbookDropsAPendingEditAndACancelledOpenKeepsIt) {
    const std::string first = Copy(Fixture("xlwt_points.xls"), "first.xls");
    const std::string second = Copy(Fixture("gnumeric_points.xls"), "second.xls");
    const std::vector<char> bytes = Bytes(first);
    Open(first);
    Key(Qt::Key_Right);
    Type("99");
    other->setFocus(); // the open button takes the focus: the text goes into its field
    Open("");
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsEdit);
    EXPECT_EQ(DetailCore.FindField("经度")->StringValue(), "99");
    // The value 99 stands in the field only; without a post the file keeps its bytes.
    EXPECT_EQ(Bytes(first), bytes);

    // Typed text still in the cell editor goes too.
    Key(Qt::Key_Tab);
    Type("88");
    // Open runs while the editor still holds the focus, so 88 has not been written into its field
    // when the other workbook replaces the list.
    Open(second);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(DetailCore.State(), TDataSetState::dsBrowse);
    // The first workbook has six columns, so five shows that the second one is loaded.
    EXPECT_EQ(DetailCore.FieldCount(), 5);
    EXPECT_FALSE(DBGrid1->EditorMode());
    EXPECT_EQ(Bytes(first), bytes);
    Open(first);
    // Read again from the file, the field has its old value: both 99 and 88 were dropped, not
    // posted.
    EXPECT_EQ(DetailCore.FindField("经度")->StringValue(), "116.5");
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Has to be set before QApplication is constructed, which is when Qt picks its platform
        // plugin. A value already in the environment wins, so the tests can also be run on a
        // visible display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication qt(argc, argv);
    RecordingApplication recording;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
