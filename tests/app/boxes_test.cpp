// The boxes on Qt's offscreen platform: each is found as the active modal widget, checked and
// answered with keys, as a user would.
#include "BoxWatcher.h"

#include "app/AnsiText.h"
#include "app/Application.h"
#include "app/FatalBoxes.h"
#include "app/Guard.h"
#include "app/MessageDialogs.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

using namespace velmora;
using boxes_test::Answer;
using boxes_test::SeenBox;
using boxes_test::Watch;

namespace {

// Well short of the 255 bytes at which captions are cut, so the tests can compare a caption with
// it whole.
const std::string Title = "Ostrevin------www.velmora.example";

// The length is passed on because a string_view need not end in a NUL.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Stands in for the start-up's exit sequence: the call that would end the program returns here.
struct ExitRequested {
    int code;
};

// Keeps the throwing hook in place for one scope. The destructor puts the old hook back even when
// an ASSERT leaves the test early, so later tests do not inherit it. Reports must run inside
// ExitCodeOf, which catches what the hook throws.
class ExitHookReplaced {
public:
    ExitHookReplaced() : previous_(SetExitHook([](int code) { throw ExitRequested{code}; })) {}
    ~ExitHookReplaced() { SetExitHook(previous_); }

private:
    ExitHook previous_;
};

// Runs a report that ends the program and answers the exit code it asked for, -1 for none.
int ExitCodeOf(const std::function<void()>& report) {
    try {
        report();
    } catch (const ExitRequested& exit) {
        return exit.code;
    }
    return -1;
}

// Each test gets a TApplication of its own, which is then the newest and the one that
// Application() answers. A title changed by one test is therefore gone in the next.
class Boxes : public ::testing::Test {
protected:
    void SetUp() override { app_.AppTitle(Title); }
    TApplication app_;
};

// ---- The catalogue: every text that reaches a box, with the box that shows it and its kind.

enum class Box { Error, Plain, Confirm, StartupFailure, RuntimeError };

// One text and how it must appear. An empty raise marks a row that is no failure, and its kind is
// then empty too. The test calls raise more than once, so it has to throw afresh each time.
struct Row {
    int number;
    // Raises the failure (or, for the rows that are no failure, gives the text).
    std::function<void()> raise;
    // The message as the exception carries it, before any full stop is added.
    std::string text;
    Box box;
    const char* kind;
    // What the user reads. For the start-up failure it is only the message part, as the line above
    // it holds an offset that varies.
    std::string shown;
};

// The text is captured by value because the returned function outlives the argument.
template <class Kind> std::function<void()> Raise(std::string text) {
    return [text] { throw Kind(text); };
}

// Puts the code in place of the four characters "%.8X" as eight upper-case digits, so 0x800401F3
// ends the text with "800401F3". If the catalogue text lost that placeholder, replace would throw
// std::out_of_range.
std::string OleErrorCodeText(std::uint32_t code) {
    // Eight digits and the closing NUL.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(code));
    std::string text(catalogue::OleErrorCode);
    return text.replace(text.find("%.8X"), 4, digits);
}

std::vector<Row> CatalogueRows() {
    // The inner text is formatted first and then becomes the second argument of the outer one,
    // giving "DetailCore: Field '经度' not found".
    const std::string noField =
        FormatText(catalogue::ComponentMessage,
                   {"DetailCore", FormatText(catalogue::FieldNotFound, {"经度"})});
    const std::string badWait = FormatText(catalogue::InvalidInteger, {"abc"});
    const std::string emptyCell = FormatText(catalogue::InvalidFloat, {""});
    const std::string badFormat = FormatText(catalogue::InvalidFormat, {"%.x"});
    const std::string oleCode = OleErrorCodeText(0x800401F3u);
    const std::string quoted = "Could not find file 'C:\\data\\points.xls'";
    // With no reason given the text ends in a space, which is why row 11 gets no further full
    // stop.
    const std::string noReason =
        FormatText(catalogue::CannotCreateFile, {"/tmp/velmora/结果.txt", ""});
    const std::string badFloatCell = FormatText(catalogue::InvalidFieldFloat, {"abc", "经度"});
    const std::string badDate = FormatText(catalogue::InvalidDateTime, {"31/02/2024"});
    const std::string badBoolean = FormatText(catalogue::InvalidFieldBoolean, {"maybe", "ok"});
    // This kind takes a code besides the text, so Raise does not fit. The cast is needed because
    // 0x800401F3 is beyond the positive range of 32 signed bits and becomes a negative number.
    const auto ole = [](std::string text) {
        return [text] { throw EOleSysError(text, static_cast<std::int32_t>(0x800401F3u)); };
    };
    const auto call = [](std::string text) {
        return [text] {
            throw EOleException(text, static_cast<std::int32_t>(0x80004005u), "Viewer", "v.hlp");
        };
    };
    // The last text of each error row applies the full stop rule by hand. Rows 13 and 15 end in a
    // quote and stay as they are, while row 4 ends in a letter and gets one. Rows 1 and 16 go to
    // message boxes, which leave their text alone.
    return {
        {1,
         {},
         std::string(catalogue::NoWorkbookOpen),
         Box::Plain,
         "",
         "数据库为空,请先打开一个EXCEL数据库"},
        {2, Raise<EDatabaseError>(noField), noField, Box::Error, "EDatabaseError",
         "DetailCore: Field '经度' not found."},
        {3, Raise<EConvertError>(emptyCell), emptyCell, Box::Error, "EConvertError",
         "'' is not a valid floating point value."},
        {4, Raise<EConvertError>(badWait), badWait, Box::Error, "EConvertError",
         "'abc' is not a valid integer value."},
        {5, Raise<EOverflow>(std::string(catalogue::FloatingPointOverflow)),
         std::string(catalogue::FloatingPointOverflow), Box::Error, "EOverflow",
         "Floating point overflow."},
        {6, Raise<EConvertError>(badFormat), badFormat, Box::Error, "EConvertError",
         "Format '%.x' invalid or incompatible with argument."},
        {7, ole(oleCode), oleCode, Box::Error, "EOleSysError", "OLE error 800401F3."},
        {8, Raise<EIntfCastError>(std::string(catalogue::InterfaceNotSupported)),
         std::string(catalogue::InterfaceNotSupported), Box::Error, "EIntfCastError",
         "Interface not supported."},
        {9, call(quoted), quoted, Box::Error, "EOleException", quoted},
        {10, Raise<EDatabaseError>("Unspecified error"), "Unspecified error", Box::Error,
         "EDatabaseError", "Unspecified error."},
        {11, Raise<EFCreateError>(noReason), noReason, Box::Error, "EFCreateError",
         "Cannot create file \"/tmp/velmora/结果.txt\". "},
        {12, Raise<EWriteError>(std::string(catalogue::StreamWriteError)),
         std::string(catalogue::StreamWriteError), Box::Error, "EWriteError",
         "Stream write error."},
        {13, Raise<EDatabaseError>(badFloatCell), badFloatCell, Box::Error, "EDatabaseError",
         "'abc' is not a valid floating point value for field '经度'"},
        {14, Raise<EConvertError>(badDate), badDate, Box::Error, "EConvertError",
         "'31/02/2024' is not a valid date and time."},
        {15, Raise<EDatabaseError>(badBoolean), badBoolean, Box::Error, "EDatabaseError",
         "'maybe' is not a valid boolean value for field 'ok'"},
        {16, {}, std::string(catalogue::DeleteRecordQuestion), Box::Confirm, "", "Delete record?"},
        {17, Raise<Exception>(std::string(catalogue::DataAccessMissing)),
         std::string(catalogue::DataAccessMissing), Box::StartupFailure, "Exception",
         "Error creating object.  Please verify that the Microsoft Data Access Components 2.1 "
         "(or later) have been properly installed."},
        {18,
         {},
         std::string(catalogue::RuntimeErrorTemplate),
         Box::RuntimeError,
         "",
         "Runtime error 217 at 00000000"},
    };
}

TEST_F(Boxes, EveryCatalogueRowShowsInItsBoxWithItsKind) {
    const std::vector<Row> rows = CatalogueRows();
    ASSERT_EQ(rows.size(), 18u);
    // Rows 17 and 18 end the program, so without the hook the loop would stop there and take the
    // test run with it.
    const ExitHookReplaced hook;
    for (const Row& row : rows) {
        SCOPED_TRACE("row " + std::to_string(row.number));
        // Raised once outside the guard, to check the class name and the raw message that the box
        // no longer shows apart.
        if (row.raise) {
            try {
                row.raise();
                ADD_FAILURE() << "raised nothing";
            } catch (const Exception& failure) {
                EXPECT_STREQ(failure.ClassName(), row.kind);
                EXPECT_EQ(failure.Message(), row.text);
            }
        }
        SeenBox seen;
        int exitCode = -1;
        switch (row.box) {
        case Box::Error:
            // The guard raises the failure again, shows the box and answers false once the box is
            // closed.
            seen = Watch([&] { EXPECT_FALSE(Guarded(row.raise)); });
            EXPECT_TRUE(seen.standardBox);
            EXPECT_EQ(seen.icon, QMessageBox::Critical);
            EXPECT_EQ(seen.caption, Q(Title));
            EXPECT_EQ(seen.text, Q(row.shown));
            break;
        case Box::Plain:
            seen = Watch([&] { ShowPlainMessage(row.text); });
            EXPECT_FALSE(seen.standardBox);
            EXPECT_EQ(seen.caption, Q(Title));
            break;
        case Box::Confirm:
            seen = Watch([&] { EXPECT_TRUE(ShowConfirmMessage(row.text)); });
            EXPECT_FALSE(seen.standardBox);
            EXPECT_EQ(seen.caption, QStringLiteral("Confirm"));
            break;
        case Box::StartupFailure:
            // The layers matter. Watch answers the box, ExitCodeOf catches what the hook throws,
            // and the report runs inside the handler, where the exception is still alive.
            seen = Watch([&] {
                exitCode = ExitCodeOf([&] {
                    try {
                        row.raise();
                    } catch (const std::exception& failure) {
                        ReportStartupFailure(failure);
                    }
                });
            });
            EXPECT_EQ(exitCode, 1);
            EXPECT_EQ(seen.caption, QStringLiteral("Application Error"));
            EXPECT_EQ(seen.icon, QMessageBox::Critical);
            EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Exception Exception in module ")));
            // The report separates its lines with "\r\n", but the box text has plain "\n". The
            // message already ends in a full stop, so none is added.
            EXPECT_TRUE(seen.text.endsWith(QStringLiteral(".\n") + Q(row.shown) + "\n"))
                << seen.text.toStdString();
            break;
        case Box::RuntimeError:
            seen = Watch([&] { exitCode = ExitCodeOf([] { ReportRuntimeError(217, nullptr); }); });
            EXPECT_EQ(exitCode, 217);
            EXPECT_EQ(seen.caption, QStringLiteral("Error"));
            EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
            EXPECT_EQ(seen.text, Q(row.shown));
            break;
        }
        // Checked after the switch for every kind of box. The button checks below mean nothing if
        // no box was found.
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        if (row.box == Box::Plain || row.box == Box::Confirm) {
            EXPECT_EQ(seen.text, Q(row.shown));
        }
        EXPECT_EQ(seen.buttons.size(), row.box == Box::Confirm ? 2 : 1);
        // A style may put a mnemonic sign into the caption, so it is removed before comparing. On
        // an empty list value(0) gives an empty string instead of reading past the end.
        EXPECT_EQ(seen.buttons.value(0).remove('&'), QStringLiteral("OK"));
    }
}

// ---- The error box and the default handler.

TEST_F(Boxes, FullStopRuleAsTheErrorBoxShowsIt) {
    // The same rule as WithFullStop, seen through the box. "a\r\n" ends in a control character and
    // gets no full stop, and its line break arrives as "\n".
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"abc", "abc."},       {"2024", "2024."},     {"a/b/", "a/b/."},  {"C:", "C:."},
        {"(x)", "(x)"},        {"'x'", "'x'"},        {"a,", "a,"},       {"a-", "a-"},
        {"a ", "a "},          {"a\r\n", "a\n"},      {"done.", "done."}, {"", ""},
        {"数据库", "数据库."}, {"结束。", "结束。."}, {"~", "~."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const SeenBox seen = Watch([&] { Guarded([&] { throw EConvertError(c.message); }); });
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.text, Q(c.shown));
    }
}

TEST_F(Boxes, AbortAndItsDescendantsShowNothing) {
    // A local descendant shows that the guard goes by the base class and not by the exact kind.
    struct EQuietAbort : EAbort {
        using EAbort::EAbort;
    };
    // Set after both calls, so it proves that neither failure left the guard. A missing box alone
    // would not show that.
    bool afterwards = false;
    SeenBox seen = Watch([&] {
        EXPECT_FALSE(Guarded([] { throw EAbort("stop"); }));
        EXPECT_FALSE(Guarded([] { throw EQuietAbort("quiet"); }));
        afterwards = true;
    });
    EXPECT_TRUE(afterwards);
    EXPECT_FALSE(seen.seen);
}

TEST_F(Boxes, CaptionIsTheTitlesFirst255BytesWithoutSplittingACharacter) {
    std::string longTitle = "a";
    for (int i = 0; i < 200; ++i) {
        longTitle += "测";
    }
    app_.AppTitle(longTitle);
    // The title itself is kept whole, and the cut is made only for the caption.
    EXPECT_EQ(Application().Title(), longTitle);
    // One byte and 127 two-byte characters fill 255; the 128th would split.
    std::string expected = "a";
    // The limit counts code page 936 bytes. As UTF-8 the expected caption is 1 + 127 * 3 = 382
    // bytes, so a cut by string size would come out much shorter.
    for (int i = 0; i < 127; ++i) {
        expected += "测";
    }
    const SeenBox error = Watch([] { Guarded([] { throw EConvertError("x"); }); });
    EXPECT_EQ(error.caption, Q(expected));
    const SeenBox plain = Watch([] { ShowPlainMessage("x"); });
    EXPECT_EQ(plain.caption, Q(expected));
}

TEST_F(Boxes, ErrorBoxAnswersEveryWayOfClosingIt) {
    for (const Answer answer : {Answer::Enter, Answer::Escape, Answer::Close}) {
        const SeenBox seen = Watch([] { Guarded([] { throw EConvertError("x"); }); }, answer);
        EXPECT_TRUE(seen.seen);
        // The box must be gone by the time the guard returns, whichever way it was closed.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(Boxes, ErrorBoxEndsAMouseGrabAndGivesBackActivationAndFocus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    window.activateWindow();
    // The window must be active first, because focusWidget() answers only for the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    second->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), second);
    // While a widget grabs the mouse it receives every mouse event, so the box could not be
    // clicked unless the grab ended.
    second->grabMouse();
    ASSERT_EQ(QWidget::mouseGrabber(), second);

    // Starts as the grabber, so a null pointer later can come only from the callback, which reads
    // it while the box is open.
    QWidget* grabberDuringBox = second;
    const SeenBox seen =
        Watch([] { Guarded([] { throw EConvertError("x"); }); }, Answer::Enter, Qt::NoModifier,
              [&](QWidget&) { grabberDuringBox = QWidget::mouseGrabber(); });
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(grabberDuringBox, nullptr);
    EXPECT_FALSE(seen.hasParent);
    // Centred on the screen of the window that was active.
    EXPECT_LE((seen.centre - window.screen()->geometry().center()).manhattanLength(), 2);
    // Activation comes back through the event loop, so the test waits for it before it looks at
    // the focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST_F(Boxes, ErrorBoxClosesAnOpenPopUp) {
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Makes sure that the menu is really the open pop-up, or its being hidden later would prove
    // nothing.
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    const SeenBox seen = Watch([] { Guarded([] { throw EConvertError("x"); }); });
    EXPECT_TRUE(seen.seen);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(Boxes, EveryBoxShowsOnTheScreenOfTheActiveWindow) {
    // Relies on the two screens that main sets up. On another platform the next check stops the
    // test.
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* second = screens[1];
    ASSERT_NE(second, QGuiApplication::primaryScreen());
    QWidget window;
    window.resize(200, 100);
    window.move(second->geometry().topLeft() + QPoint(50, 50));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(window.screen(), second);

    // With main's screens this is (1399, 449), against (399, 299) on the primary screen, so the
    // tolerance of 2 pixels cannot confuse the two. It only absorbs rounding.
    const QPoint centre = second->geometry().center();
    const SeenBox error = Watch([] { Guarded([] { throw EConvertError("x"); }); });
    EXPECT_LE((error.frame.center() - centre).manhattanLength(), 2) << error.frame.x();
    // Placement follows the active window, so the window has to be active again before the next
    // box opens.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const SeenBox plain = Watch([] { ShowPlainMessage("x"); });
    EXPECT_LE((plain.frame.center() - centre).manhattanLength(), 2) << plain.frame.x();
    int messageWidth = 0;
    std::string text;
    // 800 characters, far more than fit on one line.
    for (int i = 0; i < 80; ++i) {
        text += "elevation ";
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const SeenBox confirm =
        Watch([&] { ShowConfirmMessage(text); }, Answer::Escape, Qt::NoModifier,
              [&](QWidget& box) {
                  // Read while the box is open, as the label does not outlast it.
                  messageWidth = box.findChild<QLabel*>(QStringLiteral("Message"))->width();
              });
    EXPECT_LE((confirm.frame.center() - centre).manhattanLength(), 2) << confirm.frame.x();
    // Wrapped at half the primary screen, wherever the box shows.
    EXPECT_LE(messageWidth, QGuiApplication::primaryScreen()->geometry().width() / 2);
    // The primary screen is 800 wide, so the width must lie above 200 and at most 400. Half of the
    // second screen would allow 600. The lower bound rules out a box wrapped far too narrow.
    EXPECT_GT(messageWidth, QGuiApplication::primaryScreen()->geometry().width() / 4);
}

// ---- The guard.

TEST_F(Boxes, GuardReportsAClickHandlersFailureAndTheLoopGoesOn) {
    QPushButton button(QStringLiteral("开始采集"));
    int started = 0;
    int finished = 0;
    // Guard makes a slot from the action, so a failure is reported inside the slot and does not
    // travel through Qt's event dispatch.
    QObject::connect(&button, &QPushButton::clicked, &button, Guard([&] {
        ++started;
        throw EConvertError(FormatText(catalogue::InvalidInteger, {"abc"}));
        ++finished;
    }));
    button.show();
    for (int click = 1; click <= 2; ++click) {
        // The box runs its own loop inside the click, so mouseClick returns only after the box was
        // answered. The second round shows that the button still works after a failure.
        const SeenBox seen = Watch([&] { QTest::mouseClick(&button, Qt::LeftButton); });
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.text, QStringLiteral("'abc' is not a valid integer value."));
        EXPECT_EQ(started, click);
    }
    // The throw leaves the rest of the handler undone, and the guard does not resume it.
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(button.isEnabled());
}

TEST_F(Boxes, GuardKeepsFailuresOutOfQueuedEvents) {
    QEventLoop loop;
    bool laterEventRan = false;
    const SeenBox seen = Watch([&] {
        // Thrown from the event loop, where no caller of the test's own could catch it. This kind
        // gets the full stop as well: "disk gone" shows as "disk gone.".
        QTimer::singleShot(0, Guard([] { throw std::runtime_error("disk gone"); }));
        // This later event is what ends the loop, so the test gets past exec() only if the failure
        // did not stop event handling.
        QTimer::singleShot(20, [&] {
            laterEventRan = true;
            loop.quit();
        });
        loop.exec();
    });
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.text, QStringLiteral("disk gone."));
    EXPECT_TRUE(laterEventRan);
}

TEST_F(Boxes, GuardAnswersWhetherTheActionCompleted) {
    int ran = 0;
    EXPECT_TRUE(Guarded([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    // An int is no std::exception and has no message, so the box comes up with an empty text and,
    // by the rule for empty texts, no full stop.
    const SeenBox seen = Watch([] { EXPECT_FALSE(Guarded([] { throw 42; })); });
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(seen.text, QString());
}

// ---- The plain message box and the confirmation box.

struct DialogUnits {
    int horzMargin, vertMargin, horzSpacing, vertSpacing, buttonWidth, buttonHeight, buttonSpacing;
};

// Halves go away from zero: 17.5 becomes 18.
int Round(double value) {
    return static_cast<int>(std::lround(value));
}

// A horizontal unit is a quarter of the average letter width and a vertical unit an eighth of the
// font height. With a width of 7 and a height of 16 the margins are 14 and 16, the spacings 18 and
// 20, a button is 88 by 28, and buttons stand 7 apart.
DialogUnits UnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    // Both operands are integers, so the average loses its fraction before it becomes a double: an
    // advance of 380 gives 7, not 7.3.
    const double x =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
    const double y = metrics.height();
    return {Round(8 * x / 4),  Round(8 * y / 8),  Round(10 * x / 4), Round(10 * y / 8),
            Round(50 * x / 4), Round(14 * y / 8), Round(4 * x / 4)};
}

// Copies of values and no pointers, because the tests examine them after the box has closed.
struct DialogLayout {
    QRect client;
    QRect message;
    QRect icon;
    bool iconShown = false;
    QList<QRect> buttons;
    QFont font;
    Qt::WindowFlags flags;
};

// Must be called while the box is open, from the callback given to Watch. The labels are found by
// object name. One that is missing leaves its rectangle null, and without an icon iconShown stays
// false.
DialogLayout LayoutOf(QWidget& box) {
    DialogLayout layout;
    // The geometry without the window frame. The rectangles of labels and buttons are relative to
    // their parent, so the two can be combined in sums of widths and heights.
    layout.client = box.geometry();
    layout.font = box.font();
    layout.flags = box.windowFlags();
    if (auto* message = box.findChild<QLabel*>(QStringLiteral("Message"))) {
        layout.message = message->geometry();
    }
    if (auto* icon = box.findChild<QLabel*>(QStringLiteral("Image"))) {
        layout.icon = icon->geometry();
        layout.iconShown = !icon->pixmap().isNull();
    }
    for (QPushButton* button : box.findChildren<QPushButton*>()) {
        layout.buttons << button->geometry();
    }
    return layout;
}

TEST_F(Boxes, ConfirmationBoxLayoutInDialogUnits) {
    DialogLayout layout;
    const SeenBox seen =
        Watch([] { ShowConfirmMessage(catalogue::DeleteRecordQuestion); }, Answer::Escape,
              Qt::NoModifier, [&](QWidget& box) { layout = LayoutOf(box); });
    ASSERT_TRUE(seen.seen);
    const DialogUnits u = UnitsOf(layout.font);
    EXPECT_EQ(layout.font, QApplication::font("QMessageBox"));
    EXPECT_TRUE(layout.iconShown);
    EXPECT_EQ(layout.icon, QRect(u.horzMargin, u.vertMargin, 32, 32));
    EXPECT_EQ(layout.message.topLeft(), QPoint(u.horzMargin + 32 + u.horzSpacing, u.vertMargin));
    const int textHeight = QFontMetrics(layout.font).height();
    EXPECT_EQ(layout.message.height(), textHeight);
    // The icon and the text share a row, and the taller of them decides where the buttons begin.
    const int iconTextHeight = std::max(textHeight, 32);

    ASSERT_EQ(layout.buttons.size(), 2);
    // A button has its width in dialog units unless the longest caption with 8 pixels to spare
    // needs more. Both buttons then get the same width.
    const int buttonWidth = std::max(
        u.buttonWidth, QFontMetrics(layout.font).horizontalAdvance(QStringLiteral("Cancel")) + 8);
    for (const QRect& button : layout.buttons) {
        EXPECT_EQ(button.size(), QSize(buttonWidth, u.buttonHeight));
        EXPECT_EQ(button.top(), u.vertMargin + iconTextHeight + u.vertSpacing);
    }
    // QRect::right() is the last pixel inside, not the edge, hence the 1. Buttons at 10 and 105
    // with a width of 88 give 105 - 97 - 1 = 7.
    EXPECT_EQ(layout.buttons[1].left() - layout.buttons[0].right() - 1, u.buttonSpacing);
    const int groupWidth = 2 * buttonWidth + u.buttonSpacing;
    const int iconTextWidth = 32 + u.horzSpacing + layout.message.width();
    // The wider of the button group and the icon with its text sets the width, with a margin on
    // both sides.
    EXPECT_EQ(layout.client.width(), std::max(groupWidth, iconTextWidth) + 2 * u.horzMargin);
    EXPECT_EQ(layout.client.height(),
              iconTextHeight + u.vertSpacing + u.buttonHeight + 2 * u.vertMargin);
    // The group is centred as a whole. The integer division leaves an odd pixel on the right.
    EXPECT_EQ(layout.buttons[0].left(), (layout.client.width() - groupWidth) / 2);

    EXPECT_FALSE(seen.resizable);
    EXPECT_TRUE(layout.flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(layout.flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(layout.flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(layout.flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(layout.flags.testFlag(Qt::WindowContextHelpButtonHint));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LE((seen.frame.center() - screen.center()).manhattanLength(), 2);
}

TEST_F(Boxes, PlainBoxWrapsLongTextAtHalfThePrimaryScreen) {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "elevation ";
    }
    text += "\tend";
    DialogLayout layout;
    const SeenBox seen = Watch([&] { ShowPlainMessage(text); }, Answer::Enter, Qt::NoModifier,
                               [&](QWidget& box) { layout = LayoutOf(box); });
    ASSERT_TRUE(seen.seen);
    const DialogUnits u = UnitsOf(layout.font);
    const int halfScreen = QGuiApplication::primaryScreen()->geometry().width() / 2;
    EXPECT_FALSE(layout.iconShown);
    EXPECT_EQ(layout.message.topLeft(), QPoint(u.horzMargin, u.vertMargin));
    EXPECT_LE(layout.message.width(), halfScreen);
    // Shows that the text was wrapped near the limit and not much earlier.
    EXPECT_GT(layout.message.width(), halfScreen / 2);
    EXPECT_GE(layout.message.height(), 3 * QFontMetrics(layout.font).height());
    EXPECT_EQ(layout.client.width(), layout.message.width() + 2 * u.horzMargin);
    ASSERT_EQ(layout.buttons.size(), 1);
    // "OK" fits into the plain width in dialog units, so the width is not stretched here.
    EXPECT_EQ(layout.buttons[0].size(), QSize(u.buttonWidth, u.buttonHeight));
    EXPECT_EQ(layout.buttons[0].left(), (layout.client.width() - u.buttonWidth) / 2);
}

TEST_F(Boxes, PlainBoxShowsItsTextUnchangedAndCopiesItself) {
    std::string shown;
    const SeenBox seen = Watch(
        [] { ShowPlainMessage(catalogue::NoWorkbookOpen); }, Answer::Enter, Qt::ControlModifier,
        [&](QWidget& box) {
            // The cast is to a reference, so a box of another class throws std::bad_cast.
            // MessageText() gives the message without the line breaks of the wrapping.
            shown = dynamic_cast<TMessageForm&>(box).MessageText().toStdString();
        });
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(shown, catalogue::NoWorkbookOpen);
    const QString rule = QString(27, '-') + "\r\n";
    // The copy holds caption, message and buttons between rules of 27 hyphens. Each button caption
    // is followed by three spaces, and each line ends in "\r\n".
    EXPECT_EQ(seen.clipboard, rule + Q(Title) + "\r\n" + rule + Q(catalogue::NoWorkbookOpen) +
                                  "\r\n" + rule + "OK   \r\n" + rule);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
}

TEST_F(Boxes, ConfirmationBoxCopiesItselfOnlyForCtrlAlone) {
    const QString rule = QString(27, '-') + "\r\n";
    const SeenBox copied = Watch([] { ShowConfirmMessage(catalogue::DeleteRecordQuestion); },
                                 Answer::Escape, Qt::ControlModifier);
    EXPECT_EQ(copied.clipboard, rule + "Confirm\r\n" + rule + "Delete record?\r\n" + rule +
                                    "OK   Cancel   \r\n" + rule);
    // With Shift or Alt held as well the box must not copy, so the clipboard still holds
    // "untouched".
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)}) {
        const SeenBox untouched = Watch([] { ShowConfirmMessage(catalogue::DeleteRecordQuestion); },
                                        Answer::Escape, modifiers);
        EXPECT_EQ(untouched.clipboard, QStringLiteral("untouched"));
    }
}

TEST_F(Boxes, ConfirmationBoxAnswers) {
    const struct {
        Answer answer;
        bool result;
    } cases[] = {{Answer::Enter, true},
                 {Answer::Escape, false},
                 {Answer::Close, false},
                 {Answer::ClickCancel, false}};
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so a call that never assigned it would fail
        // the check.
        bool result = !c.result;
        const SeenBox seen =
            Watch([&] { result = ShowConfirmMessage(catalogue::DeleteRecordQuestion); }, c.answer);
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(result, c.result) << static_cast<int>(c.answer);
    }
}

TEST_F(Boxes, PlainBoxClosesEveryWay) {
    for (const Answer answer : {Answer::Enter, Answer::Escape, Answer::Close}) {
        const SeenBox seen = Watch([] { ShowPlainMessage("x"); }, answer);
        EXPECT_TRUE(seen.seen);
    }
}

// ---- The two boxes after which the program ends.

TEST_F(Boxes, StartupFailureBoxNamesKindModuleAndImageOffset) {
    const ExitHookReplaced hook;
    SeenBox seen;
    int exitCode = -1;
    try {
        // Really thrown, not just constructed, because the test goes on to check where the raise
        // happened.
        throw EConvertError("'abc' is not a valid integer value");
    } catch (const Exception& failure) {
        seen = Watch([&] { exitCode = ExitCodeOf([&] { ReportStartupFailure(failure); }); });
    }
    EXPECT_EQ(exitCode, 1);
    ASSERT_TRUE(seen.seen);
    EXPECT_FALSE(seen.hasParent);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    const QRegularExpression form(
        QStringLiteral("^Exception EConvertError in module boxes_test at ([0-9A-F]{8})\\.\n"
                       "'abc' is not a valid integer value\\.\n$"));
    const QRegularExpressionMatch match = form.match(seen.text);
    ASSERT_TRUE(match.hasMatch()) << seen.text.toStdString();
    // The offset counts from the start of this test program's image, where the raise is.
    Dl_info self{};
    // A function of this file serves to find the start of the program's image in memory. dladdr
    // answers 0 on failure.
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&CatalogueRows), &self), 0);
    const auto offset = match.captured(1).toULongLong(nullptr, 16);
    EXPECT_NE(offset, 0u);
    Dl_info raised{};
    // Adding the offset to the image's start must lead back into the same file. An offset counted
    // from another library's start would not be sure to.
    ASSERT_NE(dladdr(static_cast<const char*>(self.dli_fbase) + offset, &raised), 0);
    EXPECT_STREQ(raised.dli_fname, self.dli_fname);
}

TEST_F(Boxes, StartupFailureOfAnotherKindHasNoAddress) {
    // This kind carries no raise address, so the offset is all zeros and the kind reads
    // "Exception". The message ends in a full stop already and does not get a second.
    const ExitHookReplaced hook;
    const SeenBox seen =
        Watch([] { ExitCodeOf([] { ReportStartupFailure(std::runtime_error("bad_alloc.")); }); });
    EXPECT_EQ(seen.text, QStringLiteral("Exception Exception in module boxes_test at 00000000.\n"
                                        "bad_alloc.\n"));
}

TEST(BoxesEndTheProgram, StartupFailureExitsWithCodeOne) {
    // No hook is replaced here, so the child process really ends. The boxes must be answered from
    // before the report starts, as it waits in its box. The empty pattern accepts any output.
    EXPECT_EXIT(
        {
            boxes_test::AnswerEveryBox();
            ReportStartupFailure(Exception(std::string(catalogue::DataAccessMissing)));
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(BoxesEndTheProgram, RuntimeErrorExitsWithCode217) {
    EXPECT_EXIT(
        {
            boxes_test::AnswerEveryBox();
            ReportRuntimeError(217, nullptr);
        },
        ::testing::ExitedWithCode(217), "");
}

} // namespace

int main(int argc, char** argv) {
    // Two offscreen screens of different widths, side by side, with window frames: the boxes'
    // placement can then be told apart from the primary screen's. Also when the test list is
    // taken at build time, where no display need exist.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // Removed from disk when the object dies, so it is declared outside the if and lasts until
    // main returns.
    QTemporaryFile screens;
    // A platform named by the caller is left alone. A death test's child inherits the longer value
    // set below, which equals neither case, so it uses the parent's file again instead of writing
    // its own.
    if (platform.isEmpty() || platform == QStringLiteral("offscreen")) {
        screens.open();
        screens.write(R"({"windowFrameMargins": true, "screens": [
            {"name": "primary", "x": 0, "y": 0, "width": 800, "height": 600},
            {"name": "second", "x": 800, "y": 0, "width": 1200, "height": 900}]})");
        // Closing writes the buffered text out, so Qt finds the complete file.
        screens.close();
        // Has to precede the QApplication, which reads the variable once while it is constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests start the program afresh, as Qt has threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
