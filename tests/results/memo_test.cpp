/*
 * Drives a TMemo built on a real QPlainTextEdit and saves its text through SaveResults. Input
 * comes as key clicks, pastes and AddLine calls; what is checked is the text with CR LF breaks,
 * the state of the widget, or the bytes of the saved file. The tests share one QApplication, which
 * has to exist before a fixture builds its widgets, while each test gets a window of its own.
 * SaveTest puts a temporary folder and a scripted dialog on top of that window.
 */
#include "results/Memo.h"

#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using velmora::TMemo;

namespace {

// One application for all tests, made only when they run (not when they are listed).
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication takes argc by reference and needs it and argv for as long as it lives, so
        // these are static and outlast SetUp.
        static int argc = 1;
        static char name[] = "memo_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Ends the application while main is still inside RUN_ALL_TESTS; left to the destructor, it
    // would go whenever GoogleTest deletes the environment.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, before main runs. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A file that cannot be opened reads as an empty string, so tests for empty files check the size
// instead.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The main window's part that matters here: the memo and a control after it in the tab order.
class MemoTest : public ::testing::Test {
protected:
    MemoTest() {
        // The layout makes window_ the parent of both controls, and window_ deletes them. edit_
        // and next_ are therefore plain pointers without ownership.
        auto* layout = new QVBoxLayout(&window_);
        edit_ = new QPlainTextEdit;
        next_ = new QLineEdit;
        layout->addWidget(edit_);
        layout->addWidget(next_);
        window_.resize(320, 240);
        memo_ = std::make_unique<TMemo>(*edit_);
        window_.show();
        // A control has the keyboard focus only in the active window. Handling the pending events
        // here lets a test start with the memo shown and focused.
        QApplication::setActiveWindow(&window_);
        edit_->setFocus();
        QCoreApplication::processEvents();
    }

    std::string Text() { return memo_->Lines().Text(); }
    void Add(const char* line) { memo_->Lines().AddLine(line); }

    QWidget window_;
    QPlainTextEdit* edit_ = nullptr;
    QLineEdit* next_ = nullptr;
    // Declared after window_, so it is destroyed first, while the edit it was built on still
    // exists.
    std::unique_ptr<TMemo> memo_;
};

TEST_F(MemoTest, HasTheMemoClassDefaults) {
    EXPECT_FALSE(edit_->isReadOnly());
    EXPECT_TRUE(edit_->tabChangesFocus());
    EXPECT_EQ(edit_->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // With no horizontal scroll bar, a word wider than the field has to break inside itself; at
    // other places the break falls between words.
    EXPECT_EQ(edit_->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(edit_->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(edit_->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(edit_->document()->defaultTextOption().alignment(), Qt::AlignLeft);
    EXPECT_EQ(edit_->contextMenuPolicy(), Qt::DefaultContextMenu);
    EXPECT_TRUE(edit_->isUndoRedoEnabled());
    EXPECT_EQ(Text(), "");
}

TEST_F(MemoTest, EnterMakesALineBreakAndTabMovesTheFocusOn) {
    QTest::keyClicks(edit_, "ab");
    QTest::keyClick(edit_, Qt::Key_Return);
    QTest::keyClicks(edit_, "cd");
    // Shift+Enter stays in the same text block and puts in a line separator, yet it has to read as
    // CR LF just like Enter.
    QTest::keyClick(edit_, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(edit_, "e");
    EXPECT_EQ(Text(), "ab\r\ncd\r\ne");
    // Tab must leave the text alone and hand the focus to the next control in the window.
    QTest::keyClick(edit_, Qt::Key_Tab);
    EXPECT_EQ(Text(), "ab\r\ncd\r\ne");
    EXPECT_TRUE(next_->hasFocus());
}

TEST_F(MemoTest, AppendedLinesFollowTheTextOfTheMoment) {
    // An empty memo takes the closed form: the line first, then its break, which leaves the caret
    // on an empty last line.
    Add("L1");
    EXPECT_EQ(Text(), "L1\r\n");
    Add("L2");
    Add("L3");
    EXPECT_EQ(Text(), "L1\r\nL2\r\nL3\r\n");

    // The user deletes the final line break: later lines go after a break of their own.
    QTest::keyClick(edit_, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit_, Qt::Key_Backspace);
    // The text is now L1, L2, L3 without a final break. L4 gets a break before it and none after,
    // so the text is open again and L5 goes in the same way.
    Add("L4");
    Add("L5");
    EXPECT_EQ(Text(), "L1\r\nL2\r\nL3\r\nL4\r\nL5");

    // Typing a line break at the end brings back the first form.
    QTest::keyClick(edit_, Qt::Key_Return);
    Add("L6");
    EXPECT_EQ(Text(), "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\n");
}

TEST_F(MemoTest, TypedTextAndEmptyLinesCount) {
    // The typed abc lands on the empty line after L1 and leaves it open, so L2 comes after a new
    // break and has none of its own.
    Add("L1");
    QTest::keyClicks(edit_, "abc");
    Add("L2");
    EXPECT_EQ(Text(), "L1\r\nabc\r\nL2");

    // After x and two breaks the text ends in a break, so L fills the empty last line and gets a
    // break after it. The empty line between them stays.
    edit_->clear();
    QTest::keyClicks(edit_, "x");
    QTest::keyClick(edit_, Qt::Key_Return);
    QTest::keyClick(edit_, Qt::Key_Return);
    Add("L");
    EXPECT_EQ(Text(), "x\r\n\r\nL\r\n");

    // A line separator (Shift+Enter) at the end is a line break as well.
    edit_->clear();
    QTest::keyClicks(edit_, "y");
    QTest::keyClick(edit_, Qt::Key_Return, Qt::ShiftModifier);
    Add("L");
    EXPECT_EQ(Text(), "y\r\nL\r\n");
}

TEST_F(MemoTest, TheLineGoesInUnchanged) {
    Add("116.5\t39.9\t1234.56");
    Add("  经度\t\t纬度  ");
    // An empty line still adds its break, which accounts for the second CR LF at the end of the
    // expected text.
    Add("");
    EXPECT_EQ(Text(), "116.5\t39.9\t1234.56\r\n  经度\t\t纬度  \r\n\r\n");
}

TEST_F(MemoTest, AppendingDropsTheSelectionAndLeavesTheCaretAfterTheLine) {
    Add("first");
    Add("second");
    // textCursor returns a copy, so a change counts only after setTextCursor. Positions 1 to 4
    // select "irs" in "first", which the append must neither replace nor keep selected.
    QTextCursor cursor = edit_->textCursor();
    cursor.setPosition(1);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    edit_->setTextCursor(cursor);
    Add("third");
    EXPECT_FALSE(edit_->textCursor().hasSelection());
    EXPECT_TRUE(edit_->textCursor().atEnd());

    // From the middle of the text without a selection, and with the open form.
    cursor.setPosition(2);
    edit_->setTextCursor(cursor);
    // Removing the final break gives the open form; the caret then goes back to position 2, so the
    // append has to find the end by itself.
    QTest::keyClick(edit_, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit_, Qt::Key_Backspace);
    cursor.setPosition(2);
    edit_->setTextCursor(cursor);
    Add("fourth");
    EXPECT_TRUE(edit_->textCursor().atEnd());
    EXPECT_EQ(Text(), "first\r\nsecond\r\nthird\r\nfourth");
    // Typing goes on after the appended line.
    QTest::keyClicks(edit_, "!");
    EXPECT_EQ(Text(), "first\r\nsecond\r\nthird\r\nfourth!");
}

TEST_F(MemoTest, AnAppendedLineCannotBeUndone) {
    QTest::keyClicks(edit_, "note");
    // Typing must have left something to undo, or the check after the append would prove nothing.
    ASSERT_TRUE(edit_->document()->isUndoAvailable());
    Add("L1");
    EXPECT_FALSE(edit_->document()->isUndoAvailable());
    // Neither way of undoing may change the text: the append also drops the undo steps from before
    // it, so "note" stays too.
    edit_->undo();
    QTest::keyClick(edit_, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text(), "note\r\nL1");

    // The user's own edits after it can be undone again.
    QTest::keyClicks(edit_, "xy");
    // Qt joins characters typed in a row into one undo step, so a single Ctrl+Z removes both x and
    // y and stops at the appended line.
    QTest::keyClick(edit_, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text(), "note\r\nL1");
}

TEST_F(MemoTest, PastedLoneCarriageReturnsAndLineFeedsAreLineBreaks) {
    // The CR LF pair has to count as one break, not two, so this text gives four lines. The tab is
    // kept as it is.
    QApplication::clipboard()->setText(QString::fromUtf8("a\rb\nc\r\nd\te"));
    edit_->paste();
    EXPECT_EQ(Text(), "a\r\nb\r\nc\r\nd\te");
    Add("L");
    EXPECT_EQ(Text(), "a\r\nb\r\nc\r\nd\te\r\nL");
}

TEST_F(MemoTest, WrappingShowsOnScreenOnly) {
    const std::string line = "116.5 39.9 1234.56 and a note that is far wider than the field";
    Add(line.c_str());
    // The narrower window makes the line wrap anew; the events and the repaint bring the layout up
    // to date before it is read.
    window_.resize(120, 240);
    QCoreApplication::processEvents();
    edit_->viewport()->repaint();
    const QTextBlock block = edit_->document()->firstBlock();
    ASSERT_NE(block.layout(), nullptr);
    // lineCount counts the rows on screen within one block, so it may grow while the text keeps
    // its single break.
    EXPECT_GT(block.layout()->lineCount(), 1);
    EXPECT_EQ(Text(), line + "\r\n");
}

TEST_F(MemoTest, TheViewFollowsTheCaret) {
    for (int i = 0; i < 500; ++i) {
        Add("116.5\t39.9\t1234.56");
    }
    QCoreApplication::processEvents();
    // cursorRect is in viewport coordinates, so lying inside the viewport's rectangle means that
    // the caret can be seen.
    EXPECT_TRUE(edit_->viewport()->rect().contains(edit_->cursorRect()))
        << edit_->cursorRect().y() << " outside " << edit_->viewport()->height();
    // 500 lines that each end in a break, plus the empty block after the last one.
    EXPECT_EQ(edit_->blockCount(), 501);
}

TEST_F(MemoTest, TheFieldTellsOfAppendedLines) {
    int textChanges = 0;
    int blockCounts = 0;
    QObject::connect(edit_, &QPlainTextEdit::textChanged, [&] { ++textChanges; });
    QObject::connect(edit_, &QPlainTextEdit::blockCountChanged,
                     [&](int count) { blockCounts = count; });
    Add("L1");
    Add("L2");
    QCoreApplication::processEvents();
    // How many signals one append sends is left open; at least one must arrive. The block count is
    // the last one reported: two lines and the empty block after them make 3.
    EXPECT_GE(textChanges, 1);
    EXPECT_EQ(blockCounts, 3);
}

// Whether the memo's picture holds the colour of a focused selection.
bool ShowsSelection(QPlainTextEdit& edit) {
    // One pixel of exactly the active highlight colour is enough, since the selected text covers
    // part of the area. The viewport alone is grabbed, without the frame.
    const QColor highlight = edit.palette().color(QPalette::Active, QPalette::Highlight);
    const QImage image = edit.viewport()->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == highlight) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(MemoTest, TheSelectionShowsOnlyWhileTheMemoHasTheFocus) {
    Add("some result line to select");
    edit_->selectAll();
    QCoreApplication::processEvents();
    ASSERT_TRUE(edit_->hasFocus());
    EXPECT_TRUE(ShowsSelection(*edit_));
    next_->setFocus();
    QCoreApplication::processEvents();
    ASSERT_FALSE(edit_->hasFocus());
    EXPECT_FALSE(ShowsSelection(*edit_));
    const QColor inactive = edit_->palette().color(QPalette::Inactive, QPalette::Highlight);
    // Without the focus the highlight has the colour of the background, so the selection cannot be
    // seen although the cursor still holds it.
    EXPECT_EQ(inactive, edit_->palette().color(QPalette::Inactive, QPalette::Base));
    EXPECT_TRUE(edit_->textCursor().hasSelection());
}

// A save dialog that answers as scripted, without showing anything.
class ScriptedSaveDialog : public velmora::TSaveDialog {
public:
    // An empty answer plays the Cancel button: it returns false and leaves FileName as it was. The
    // owner is kept so that a test can see which window was passed.
    bool Execute(QWidget* owner) override {
        ++shown;
        lastOwner = owner;
        if (answer.isEmpty()) {
            return false;
        }
        FileName = answer;
        return true;
    }
    QString answer;
    int shown = 0;
    QWidget* lastOwner = nullptr;
};

class SaveTest : public MemoTest {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the Xs, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/velmora-save-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        fs::permissions(folder_, fs::perms::owner_all);
        fs::remove_all(folder_);
    }
    // A sorted set makes the comparison independent of the directory's order and shows any file
    // left beside the expected one.
    std::set<std::string> Names() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // Gives "ok" when nothing was raised, otherwise the exception's class and message, so that one
    // comparison covers both kinds of outcome.
    std::string Save(const fs::path& path) {
        dialog_.answer = QString::fromStdString(path.string());
        try {
            velmora::SaveResults(dialog_, *memo_);
            return "ok";
        } catch (const velmora::Exception& e) {
            return std::string(e.ClassName()) + ": " + e.Message();
        }
    }

    fs::path folder_;
    ScriptedSaveDialog dialog_;
};

TEST_F(SaveTest, WritesTheTextInCodePage936Exactly) {
    Add("116.5\t39.9\t1234.56");
    Add("经度\t纬度\t0.00");
    const fs::path path = folder_ / "results.txt";
    EXPECT_EQ(Save(path), "ok");
    // Each Chinese character takes two bytes here: 度 is B6 C8 in both words. Tabs and CR LF go
    // through as single bytes.
    EXPECT_EQ(Read(path), "116.5\t39.9\t1234.56\r\n\xBE\xAD\xB6\xC8\t\xCE\xB3\xB6\xC8\t0.00\r\n");
    // The owner is the window that holds the memo, not the edit itself.
    EXPECT_EQ(dialog_.lastOwner, &window_);

    // The user's edits, an open last line and an unrepresentable character, as they read.
    QTest::keyClicks(edit_, "note");
    QApplication::clipboard()->setText(QString::fromUtf8("\xF0\x9F\x98\x80"));
    edit_->paste();
    EXPECT_EQ(Save(path), "ok");
    // The pasted character is four bytes in UTF-8 and two units in a QString, but must come out as
    // one question mark. The open last line gets no break in the file.
    EXPECT_EQ(Read(path),
              "116.5\t39.9\t1234.56\r\n\xBE\xAD\xB6\xC8\t\xCE\xB3\xB6\xC8\t0.00\r\nnote?");
    EXPECT_EQ(Names(), std::set<std::string>{"results.txt"});
}

TEST_F(SaveTest, AnEmptyListSavesAsAnEmptyFile) {
    const fs::path path = folder_ / "results.txt";
    // The old content makes the size check meaningful. The unnamed stream closes at the end of the
    // statement, so the bytes are in the file before the save.
    std::ofstream(path, std::ios::binary) << "old lines\r\n";
    EXPECT_EQ(Save(path), "ok");
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(SaveTest, ALongWrappedLineIsOneLineInTheFile) {
    window_.resize(100, 240);
    const std::string line(300, 'w');
    // 300 letters without a space must wrap inside the word at this width, yet the file holds a
    // single CR LF.
    Add(line.c_str());
    QCoreApplication::processEvents();
    EXPECT_EQ(Save(folder_ / "wrapped.txt"), "ok");
    EXPECT_EQ(Read(folder_ / "wrapped.txt"), line + "\r\n");
}

TEST_F(SaveTest, CancellingWritesNothingAndChangesNothing) {
    Add("L1");
    // A name set beforehand shows that cancelling does not touch FileName. SaveResults is called
    // directly because Save would set an answer.
    dialog_.FileName = QStringLiteral("/somewhere/else.txt");
    dialog_.answer.clear();
    velmora::SaveResults(dialog_, *memo_);
    EXPECT_EQ(dialog_.shown, 1);
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(Text(), "L1\r\n");
    EXPECT_EQ(dialog_.FileName, QStringLiteral("/somewhere/else.txt"));
}

TEST_F(SaveTest, FailuresShowTheirTextsAndLeaveTheMemoAsItWas) {
    Add("L1");
    QTest::keyClicks(edit_, "typed");
    const fs::path missing = folder_ / "missing" / "results.txt";
    EXPECT_EQ(Save(missing), "EFCreateError: Cannot create file \"" + missing.string() +
                                 "\". No such file or directory");
    // The name that failed stays in the dialog.
    EXPECT_EQ(dialog_.FileName, QString::fromStdString(missing.string()));
    // /dev/full can be opened but refuses data, which gives the write failure in place of the
    // creation failure.
    if (fs::is_character_file("/dev/full")) {
        EXPECT_EQ(Save("/dev/full"), "EWriteError: Stream write error");
    }
    EXPECT_EQ(Text(), "L1\r\ntyped");
    // Unlike an append, a failed save must leave the undo steps of the typed text in place.
    EXPECT_TRUE(edit_->document()->isUndoAvailable());
    EXPECT_TRUE(Names().empty());

    // Saving again at once, to a good path, works.
    EXPECT_EQ(Save(folder_ / "results.txt"), "ok");
    EXPECT_EQ(Read(folder_ / "results.txt"), "L1\r\ntyped");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
