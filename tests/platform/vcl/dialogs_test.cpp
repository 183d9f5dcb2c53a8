// The file dialogs driven for real, offscreen: a timer finds the open dialog, types into it
// and confirms or cancels it, as a user would.
#include "platform/vcl/Dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}

using velmora::TOpenDialog;
using velmora::TSaveDialog;

namespace {

// Holds the one QApplication that widgets need. It is created when the test run starts and
// destroyed when the run ends, while Qt's own static data still exists.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this call.
        static int argc = 1;
        static char name[] = "dialogs_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, before main runs; googletest takes ownership of the
// object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// What the user saw of the dialog before acting on it.
struct Seen {
    // Stays false if no dialog came up, which tells that case apart from a dialog whose fields
    // were empty.
    bool shown = false;
    QStringList nameFilters;
    QString selectedFilter;
    QString directory;
    // Read before the test types anything, so this is the name that the dialog itself proposed.
    QString typedName;
    QStringList listed; // the entries that the file list shows enabled
};

// The object name belongs to Qt's own file dialog; a native dialog has no such child.
QLineEdit* NameField(QFileDialog& dialog) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// The names that the file list shows enabled for the dialog's folder, once the folder has been
// read: the list is filled from a thread, so wait until it stays the same for a while.
QStringList Listed(QFileDialog& dialog, int expected) {
    auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (view == nullptr) {
        return {};
    }
    auto names = [view] {
        QStringList shown;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            const QModelIndex index = view->model()->index(row, 0, root);
            if (view->model()->flags(index) & Qt::ItemIsEnabled) {
                shown << index.data().toString();
            }
        }
        // Sorting makes the result independent of the view's order. It goes by character code, so
        // capitals come before small letters: MORE.XLS, Mixed.Xls, points.xls.
        shown.sort();
        return shown;
    };
    QElapsedTimer clock;
    clock.start();
    QStringList shown = names();
    QElapsedTimer steady;
    steady.start();
    // Ends once at least the expected number of names is there and nothing has changed for 300 ms,
    // or after 5 seconds with whatever is listed. Surplus names are returned too, so the caller's
    // comparison notices them.
    while (clock.elapsed() < 5000 && (shown.size() < expected || steady.elapsed() < 300)) {
        // The wait runs the event loop, through which the folder's entries reach the model; a
        // plain sleep would hold them back.
        QTest::qWait(20);
        const QStringList now = names();
        if (now != shown) {
            shown = now;
            steady.restart();
        }
    }
    return shown;
}

// Answers the next file dialog: records what it shows, then lets act type and confirm.
// The timer belongs to owner, so that it cannot outlive the test.
void AnswerNextDialog(QObject& owner, Seen& seen, std::function<void(QFileDialog&)> act,
                      int listed = -1) {
    // Has to be set up before Execute, which blocks in the dialog's own event loop; the timer
    // fires inside that loop. Ticks that come before the dialog is open find nothing and leave the
    // timer running.
    auto* timer = new QTimer(&owner);
    timer->setInterval(20);
    // seen is captured by reference and must live until the dialog has been answered, whereas act
    // and listed are copied.
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, act, listed] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        // Stopped before anything else, because Listed runs the event loop and another tick would
        // answer the same dialog twice. Deletion is deferred since this code is called from the
        // timer's own signal.
        timer->stop();
        timer->deleteLater();
        seen.shown = true;
        seen.nameFilters = dialog->nameFilters();
        seen.selectedFilter = dialog->selectedNameFilter();
        seen.directory = dialog->directory().absolutePath();
        seen.typedName = NameField(*dialog)->text();
        // The default of -1 skips the list and the wait that comes with it.
        if (listed >= 0) {
            seen.listed = Listed(*dialog, listed);
        }
        // Comes last, because act normally closes the dialog and the fields could not be read as
        // shown any more.
        act(*dialog);
    });
    timer->start();
}

// Types the name into the name field and presses Enter.
std::function<void(QFileDialog&)> Type(const QString& name) {
    // The name is captured by value: the function runs later, when the caller's temporary string
    // is gone.
    return [name](QFileDialog& dialog) {
        QLineEdit* field = NameField(dialog);
        // A field gets the keyboard focus only in the active window, so the dialog is activated
        // first.
        QApplication::setActiveWindow(&dialog);
        field->setFocus();
        // Selecting everything makes the typed name replace the proposed one instead of being
        // added to it.
        field->selectAll();
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
    };
}

void Cancel(QFileDialog& dialog) {
    QTest::keyClick(&dialog, Qt::Key_Escape);
}

class DialogTest : public ::testing::Test {
protected:
    // Watches for a question box over the dialog (dismissing it), and for a dialog that
    // nothing answers, so that no test can hang.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        auto* watch = new QTimer(&owner_);
        watch->setInterval(20);
        QObject::connect(watch, &QTimer::timeout, [this] {
            // While a question box is open it is the active modal widget, so the timer from
            // AnswerNextDialog does not see the file dialog beneath it and this one deals with the
            // box.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                askedAQuestion_ = true;
                box->reject();
            }
            // The 20 seconds count from SetUp, so they cover the whole test and not one dialog.
            // Closing counts as a cancel and lets Execute return.
            if (modal != nullptr && clock_.elapsed() > 20000) {
                ADD_FAILURE() << "a dialog stayed open";
                modal->close();
            }
        });
        clock_.start();
        watch->start();
    }

    QString In(const QString& name) const { return folder_.filePath(name); }
    void Touch(const QString& name) {
        QFile file(In(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }

    QTemporaryDir folder_;
    // Parent of the test's timers. Any that are left are deleted with it, so none can fire later
    // with a pointer to a finished test or its Seen.
    QObject owner_;
    QElapsedTimer clock_;
    bool askedAQuestion_ = false;
};

// The filter pairs a label with a pattern, split by the bar; the dialog is expected to show the
// label alone.
TSaveDialog ResultSaveDialog() {
    TSaveDialog dialog;
    dialog.Filter = QString::fromUtf8("文本文件(*.txt)|*.txt");
    dialog.DefaultExt = QStringLiteral("txt");
    return dialog;
}

TEST_F(DialogTest, SaveAddsTheDefaultExtensionOnlyToANameWithoutOne) {
    struct Case {
        QString typed;
        QString saved;
    };
    // An extension counts as present even if the filter does not match it (results.csv) or its
    // case differs (results.TXT). With several dots nothing is added either.
    const Case cases[] = {
        {QStringLiteral("results"), QStringLiteral("results.txt")},
        {QStringLiteral("results.csv"), QStringLiteral("results.csv")},
        {QStringLiteral("results.TXT"), QStringLiteral("results.TXT")},
        {QStringLiteral("run.2024.dat"), QStringLiteral("run.2024.dat")},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so that no path confirmed earlier is proposed. The typed
        // path is absolute, so the folder shown at first does not matter.
        TSaveDialog dialog = ResultSaveDialog();
        Seen seen;
        AnswerNextDialog(owner_, seen, Type(In(c.typed)));
        EXPECT_TRUE(dialog.Execute());
        EXPECT_EQ(dialog.FileName, In(c.saved)) << c.typed.toStdString();
        EXPECT_EQ(seen.nameFilters, QStringList{QString::fromUtf8("文本文件(*.txt)")});
        EXPECT_EQ(seen.selectedFilter, QString::fromUtf8("文本文件(*.txt)"));
    }
}

TEST_F(DialogTest, SaveOverAnExistingFileAsksNothing) {
    Touch(QStringLiteral("old.txt"));
    TSaveDialog dialog = ResultSaveDialog();
    Seen seen;
    AnswerNextDialog(owner_, seen, Type(In(QStringLiteral("old.txt"))));
    EXPECT_TRUE(dialog.Execute());
    EXPECT_FALSE(askedAQuestion_);
    EXPECT_EQ(dialog.FileName, In(QStringLiteral("old.txt")));
}

TEST_F(DialogTest, TheLastConfirmedPathIsProposedAndCancellingKeepsIt) {
    TSaveDialog dialog = ResultSaveDialog();
    Seen first;
    AnswerNextDialog(owner_, first, Type(In(QStringLiteral("first"))));
    ASSERT_TRUE(dialog.Execute());
    // Whatever became of the save (here no file was ever written), the path is proposed.
    Seen second;
    AnswerNextDialog(owner_, second, Cancel);
    EXPECT_FALSE(dialog.Execute());
    // The stored path comes back in two parts: its folder as the dialog's directory and the bare
    // name, with the extension added on the first save, in the name field.
    EXPECT_EQ(second.directory, folder_.path());
    EXPECT_EQ(second.typedName, QStringLiteral("first.txt"));
    EXPECT_EQ(dialog.FileName, In(QStringLiteral("first.txt")));

    // Confirming the proposal as it stands gives the same path.
    Seen third;
    AnswerNextDialog(owner_, third,
                     [](QFileDialog& d) { QTest::keyClick(NameField(d), Qt::Key_Return); });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, In(QStringLiteral("first.txt")));
}

TEST_F(DialogTest, CancellingAFirstDialogLeavesTheNameEmpty) {
    TSaveDialog dialog = ResultSaveDialog();
    Seen seen;
    AnswerNextDialog(owner_, seen, Cancel);
    EXPECT_FALSE(dialog.Execute());
    // Without this check a dialog that never opened would pass, since its fields would be empty as
    // well.
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(seen.typedName.isEmpty());
    EXPECT_TRUE(dialog.FileName.isEmpty());
}

TOpenDialog WorkbookOpenDialog() {
    TOpenDialog dialog;
    dialog.Filter = QString::fromUtf8("Excel 文件(*.XLS)|*.XLS");
    dialog.DefaultExt = QStringLiteral("XLS");
    return dialog;
}

TEST_F(DialogTest, OpenListsMatchingNamesWhateverTheirCase) {
    Touch(QStringLiteral("points.xls"));
    Touch(QStringLiteral("MORE.XLS"));
    Touch(QStringLiteral("Mixed.Xls"));
    Touch(QStringLiteral("notes.txt"));
    Touch(QStringLiteral("points.xlsx"));
    TOpenDialog dialog = WorkbookOpenDialog();
    // No file of this name exists; it only opens the dialog in the test's folder.
    dialog.FileName = In(QStringLiteral("book"));
    Seen seen;
    // Three of the five files fit *.XLS when case is ignored. The pattern covers the whole name,
    // so points.xlsx stays out.
    AnswerNextDialog(owner_, seen, Cancel, 3);
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(seen.nameFilters, QStringList{QString::fromUtf8("Excel 文件(*.XLS)")});
    EXPECT_EQ(seen.listed, (QStringList{QStringLiteral("MORE.XLS"), QStringLiteral("Mixed.Xls"),
                                        QStringLiteral("points.xls")}));
}

TEST_F(DialogTest, OpenAcceptsANameOfAMissingFileWithTheDefaultExtension) {
    struct Case {
        QString typed;
        QString opened;
    };
    // None of these files exists, so a dialog that insisted on an existing file would not close.
    // The added extension keeps the capitals of DefaultExt, while a typed .xls stays as it is.
    const Case cases[] = {
        {QStringLiteral("missing"), QStringLiteral("missing.XLS")},
        {QStringLiteral("missing.xls"), QStringLiteral("missing.xls")},
        {QStringLiteral("book.dat"), QStringLiteral("book.dat")},
    };
    for (const Case& c : cases) {
        TOpenDialog dialog = WorkbookOpenDialog();
        Seen seen;
        AnswerNextDialog(owner_, seen, Type(In(c.typed)));
        EXPECT_TRUE(dialog.Execute());
        EXPECT_EQ(dialog.FileName, In(c.opened)) << c.typed.toStdString();
    }
}

} // namespace

// The QApplication is not created here: RUN_ALL_TESTS sets up the registered environment before
// the first test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
