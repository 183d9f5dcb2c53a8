// The rules of the boxes that need no window, and the two reports that end the program where no
// QApplication exists: with no window system named their texts go to standard error; with one
// named they make a QApplication for their box.
#include "app/AnsiText.h"
#include "app/Application.h"
#include "app/FatalBoxes.h"
#include "app/Guard.h"
#include "app/MessageDialogs.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <stdexcept>
#include <string>

using namespace velmora;

namespace {

// No window system is named for this program unless a test names one.
const bool windowSystemCleared = [] {
    // Static initialisation comes ahead of main, so the environment the program is started with
    // cannot decide where the reports go. The tests that name a platform set it inside
    // EXPECT_EXIT, in a child process, so the setting does not reach the other tests.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

// Runs when a QApplication is made: answers the box that shows, and tells what it showed.
void AnswerTheBoxWhenShown() {
    // The application instance owns the timer, so it lives as long as the application and nobody
    // has to keep the pointer.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    // The box opens later, in a modal loop of its own where timers still fire. Until then there is
    // no active modal widget and a tick does nothing.
    QObject::connect(poll, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // EXPECT_EXIT matches its pattern against the child's standard error, so this line is
            // how the parent learns the caption and text.
            std::fprintf(stderr, "shown: %s: %s\n", qPrintable(box->windowTitle()),
                         qPrintable(box->text()));
            box->done(0);
        }
    });
    poll->start();
}

// The count is of pieces, not bytes: 测 is three bytes in the UTF-8 string and two in code page
// 936. Zero gives an empty string.
std::string Repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The last character decides. ASCII codes up to the full stop, 0x2E, get nothing, while the slash,
// 0x2F, is the first that does: "a/" becomes "a/.". The case ending in a NUL gives its length, as
// the string would otherwise stop before it.
TEST(FullStop, AddedUnlessEmptyOrEndingInControlSpaceOrPunctuationUpToFullStop) {
    const struct {
        std::string message;
        bool added;
    } cases[] = {
        {"abc", true},
        {"wait 3", true},
        {"a/", true},
        {"C:", true},
        {"~", true},
        {"(x)", false},
        {"'x'", false},
        {"\"x\"", false},
        {"a,", false},
        {"a-", false},
        {"a ", false},
        {"a\n", false},
        {"a\r\n", false},
        {"a\t", false},
        {"a!", false},
        {"a.", false},
        {"", false},
        {std::string("a\0", 2), false},
        // A character beyond ASCII is two bytes in code page 936 and always gets it, the
        // two-byte full stop included.
        {"数据库", true},
        {"结束。", true},
        {"é", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(WithFullStop(c.message), c.added ? c.message + "." : c.message);
    }
}

TEST(AnsiText, CountsAndCutsCodePage936Bytes) {
    EXPECT_EQ(AnsiLength("abc"), 3u);
    // Six bytes as UTF-8, but two for each character in code page 936.
    EXPECT_EQ(AnsiLength("经度"), 4u);
    EXPECT_EQ(AnsiLength("a。b"), 4u);
    // Characters that the code page cannot hold count as their one replacement byte.
    EXPECT_EQ(AnsiLength("😀"), 1u);
    EXPECT_EQ(AnsiLength(std::string("\xff\xfe", 2)), 2u);

    EXPECT_EQ(AnsiHead("abc", 2), "ab");
    // After the "a" one byte is left, half of what 经 needs, so the whole character is dropped. A
    // limit of 3 holds it.
    EXPECT_EQ(AnsiHead("a经度", 2), "a");
    EXPECT_EQ(AnsiHead("a经度", 3), "a经");
    EXPECT_EQ(AnsiHead("经度", 0), "");
    const std::string title = "a" + Repeat("测", 200);
    // 1 + 127 * 2 fills 255 exactly. Without the leading "a", as in the next check, 127 characters
    // take 254 bytes and the last byte stays unused.
    EXPECT_EQ(AnsiHead(title, 255), "a" + Repeat("测", 127));
    EXPECT_EQ(AnsiHead(Repeat("测", 200), 255), Repeat("测", 127));
    EXPECT_EQ(AnsiHead("short", 255), "short");
}

TEST(Application, TheNewestObjectAnswersAndTitleCaptionIsCut) {
    TApplication outer;
    EXPECT_EQ(&Application(), &outer);
    {
        TApplication inner;
        EXPECT_EQ(&Application(), &inner);
        inner.AppTitle(Repeat("b", 300));
        EXPECT_EQ(inner.Title().size(), 300u);
        EXPECT_EQ(inner.TitleCaption(), Repeat("b", 255));
    }
    // The end of the inner object's scope makes the outer one answer again.
    EXPECT_EQ(&Application(), &outer);
}

TEST(StartupFailureText, FrameMessageAndByteRule) {
    const std::string module = ProgramFileName();
    EXPECT_EQ(module, "boxes_console_test");
    // This rule differs from WithFullStop: a closing quote or a space still gets the full stop
    // here, and only a text that is empty or already ends in one is left alone.
    const struct {
        std::string message;
        std::string body;
    } cases[] = {
        {"gone", "gone."}, {"gone.", "gone."}, {"'C:\\a.xls'", "'C:\\a.xls'."},
        {"a ", "a ."},     {"", ""},           {"结束", "结束."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(StartupFailureText(std::runtime_error(c.message)),
                  "Exception Exception in module " + module + " at 00000000.\r\n" + c.body +
                      "\r\n");
    }
    // This kind brings its own class name and an address. The offset depends on the build, so the
    // test checks only the text before it and that it is not zero.
    const std::string text = StartupFailureText(EOleSysError("x", 1));
    EXPECT_EQ(text.rfind("Exception EOleSysError in module " + module + " at ", 0), 0u);
    EXPECT_EQ(text.find(" at 00000000."), std::string::npos);
}

TEST(StartupFailureText, AtMost1023BytesNeverSplittingACharacter) {
    const std::string head = StartupFailureText(std::runtime_error(""));
    // An odd number of single bytes before the message, so the cut falls inside a character.
    const std::string padding(head.size() % 2 == 0 ? 1 : 2, 'x');
    const std::string text = StartupFailureText(std::runtime_error(padding + Repeat("测", 600)));
    EXPECT_LE(AnsiLength(text), 1023u);
    // The bounds allow one unused byte, for when a two-byte character would pass the limit.
    EXPECT_GE(AnsiLength(text), 1022u);
    EXPECT_EQ(text.rfind("Exception Exception in module ", 0), 0u);
    // The last three bytes are one whole UTF-8 character, so the closing full stop and line break
    // were cut off too.
    EXPECT_EQ(text.substr(text.size() - 3), "测");
}

TEST(RuntimeErrorText, CodeRightAlignedAndImageOffset) {
    EXPECT_EQ(RuntimeErrorText(217, nullptr), "Runtime error 217 at 00000000");
    EXPECT_EQ(RuntimeErrorText(5, nullptr), "Runtime error   5 at 00000000");
    const std::string text =
        RuntimeErrorText(217, reinterpret_cast<const void*>(&RuntimeErrorText));
    // The code takes three places and the offset eight, so the length stays that of the template:
    // 21 characters up to the offset, then 8.
    EXPECT_EQ(text.size(), catalogue::RuntimeErrorTemplate.size());
    EXPECT_EQ(text.substr(0, 21), "Runtime error 217 at ");
    EXPECT_EQ(text.substr(21), ImageOffsetText(reinterpret_cast<const void*>(&RuntimeErrorText)));
    EXPECT_NE(text.substr(21), "00000000");
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 21), std::string::npos);
}

TEST(ImageOffset, CountsFromTheImageThatHoldsTheAddress) {
    EXPECT_EQ(ImageOffsetText(nullptr), "00000000");
    // A stack address lies in no loaded image and gives the same zeros as a null address.
    int onTheStack = 0;
    EXPECT_EQ(ImageOffsetText(&onTheStack), "00000000");
}

TEST(ExitHook, ReplacedHookGetsTheCode) {
    struct Ended {
        int code;
    };
    // Throwing from the hook leaves the report before the program can end. The old hook is put
    // back at the end of the test, as it is shared by the whole process.
    const ExitHook previous = SetExitHook([](int code) { throw Ended{code}; });
    int code = -1;
    testing::internal::CaptureStderr();
    try {
        ReportRuntimeError(217, nullptr);
    } catch (const Ended& ended) {
        code = ended.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime error 217 at 00000000\n");
    EXPECT_EQ(code, 217);
    SetExitHook(previous);
}

TEST(WithoutWindows, ErrorReportAndMessagesGoToStandardError) {
    TApplication app;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Guarded([] { throw EConvertError("'abc' is not a valid integer value"); }));
    // An abort writes nothing, so the captured text holds the first failure alone.
    EXPECT_FALSE(Guarded([] { throw EAbort("quiet"); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "'abc' is not a valid integer value.\n");
    testing::internal::CaptureStderr();
    ShowPlainMessage(catalogue::NoWorkbookOpen);
    // With nobody to answer, the question counts as declined. Both messages are written as they
    // stand: the full stop rule would have made "Delete record?.".
    EXPECT_FALSE(ShowConfirmMessage(catalogue::DeleteRecordQuestion));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(catalogue::NoWorkbookOpen) + "\nDelete record?\n");
}

TEST(WithoutWindows, StartupFailureWritesItsTextAndExitsWithOne) {
    EXPECT_EXIT(ReportStartupFailure(Exception(std::string(catalogue::DataAccessMissing))),
                ::testing::ExitedWithCode(1),
                "^Exception Exception in module boxes_console_test at [0-9A-F]{8}\\.\r\n"
                "Error creating object\\.  Please verify that the Microsoft Data Access "
                "Components 2\\.1 \\(or later\\) have been properly installed\\.\r\n$");
}

TEST(WithoutWindows, RuntimeErrorWritesItsTextAndExitsWith217) {
    EXPECT_EXIT(ReportRuntimeError(217, nullptr), ::testing::ExitedWithCode(217),
                "^Runtime error 217 at 00000000\n$");
}

TEST(WithAWindowSystemNamed, RuntimeErrorMakesAnApplicationForItsBox) {
    ASSERT_TRUE(windowSystemCleared);
    // The platform and the routine must be set before the report, because the QApplication it
    // makes reads the one and runs the other while it is constructed.
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            qAddPreRoutine(AnswerTheBoxWhenShown);
            ReportRuntimeError(217, nullptr);
        },
        ::testing::ExitedWithCode(217), "shown: Error: Runtime error 217 at 00000000\n");
}

TEST(WithAWindowSystemNamed, StartupFailureMakesAnApplicationForItsBox) {
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            qAddPreRoutine(AnswerTheBoxWhenShown);
            ReportStartupFailure(EOleSysError("OLE error 80040154", -2147221164));
        },
        ::testing::ExitedWithCode(1),
        "shown: Application Error: Exception EOleSysError in module boxes_console_test at "
        "[0-9A-F]{8}\\.\n"
        "OLE error 80040154\\.\n");
}

TEST(WithAWindowSystemNamed, ThatCannotStartTheTextGoesToStandardError) {
    // Qt aborts the process when a QApplication finds no usable platform, and that would not give
    // code 217. The pattern has no opening anchor, so other lines may precede the text.
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", ":9999", 1);
            ReportRuntimeError(217, nullptr);
        },
        ::testing::ExitedWithCode(217), "Runtime error 217 at 00000000\n$");
}

} // namespace
