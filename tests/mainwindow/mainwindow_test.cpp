// The main window as its description builds it: the window's own settings, every control, the
// keys and the focus, scrolling, and the four buttons reaching their handlers.
#include "WindowFixture.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>

#include <array>
#include <string>

namespace velmora::testing {
namespace {

using namespace std::string_literals;

// One expected control, looked up by objectName. The bounds are in window coordinates with nothing
// scrolled and at the design density. The text is UTF-8, so it has to be compared through
// QString::fromUtf8.
struct ControlRow {
    const char* name;
    QRect bounds;
    const char* text;
    bool ownFont; // "宋体" height 12, else the window font
};

// The controls in the order of the description.
const std::array<ControlRow, 10> Controls = {{
    {"Label5", {8, 40, 240, 12}, "采样时间      秒,高度     km  采样小数位", true},
    {"SpeedButton1", {288, 30, 65, 27}, "开始采集", true},
    {"Memo1", {200, 72, 297, 401}, "", false},
    {"DBGrid1", {0, 72, 193, 401}, "", false},
    {"Button1", {10, 6, 95, 25}, "打开Excel文件", false},
    {"sampleOffset", {63, 37, 26, 21}, "3", false},
    {"sampleHeight", {135, 36, 26, 21}, "2", false},
    {"Edit1", {251, 35, 26, 21}, "2", false},
    {"Button3", {200, 4, 97, 25}, "建议和帮助", false},
    {"Button2", {369, 29, 75, 25}, "保存结果", false},
}};

// Memo1 comes first because the window starts with the focus there. Label5 and SpeedButton1 are
// absent since their focus policy is NoFocus. The tests index this list modulo its size, so the
// order is a ring and has to match the real tab order from Memo1 onwards.
const std::array<const char*, 8> TabOrder = {"Memo1",        "DBGrid1", "Button1", "sampleOffset",
                                             "sampleHeight", "Edit1",   "Button3", "Button2"};

// The caption or content of a control, whichever Qt base class holds it. A widget that matches
// none of the casts, such as the grid's table view, gives an empty string, which is what the
// DBGrid1 row expects.
QString TextOf(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        return memo->toPlainText();
    }
    return {};
}

// QApplication::focusWidget() returns null while nothing in the application has the focus. Turning
// that into "(none)" makes such a case a readable mismatch instead of a crash.
std::string Name(QWidget* widget) {
    return widget != nullptr ? widget->objectName().toStdString() : "(none)"s;
}

using MainWindow = WindowFixture;

TEST_F(MainWindow, OwnSettingsAfterStartUp) {
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Velmora-------" VELMORA_PUBLISHER_ADDRESS));
    ShowActive();
    EXPECT_EQ(form->frameGeometry(), QRect(195, 134, 519, 508));

    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form->windowState(), Qt::WindowNoState);
    // Sizeable: no size of its own is fixed.
    EXPECT_NE(form->minimumSize(), form->maximumSize());

    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    EXPECT_EQ(form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form->font().pixelSize(), 11);
    // This height is what keeps the rows of Controls valid as plain pixels: edges scale by the
    // text height over 13, so at 13 Button1's left edge is 10 * 13 / 13 = 10. With another text
    // height the geometry checks below would fail as well.
    EXPECT_EQ(QFontMetrics(form->font()).height(), 13);
}

// Each row is checked after the window is shown, so visibility and final geometry are the real
// ones. SCOPED_TRACE names the row in a failure, and a missing control ends the test before it is
// dereferenced.
TEST_F(MainWindow, EveryControlAsDescribed) {
    ShowActive();
    for (const ControlRow& row : Controls) {
        SCOPED_TRACE(row.name);
        auto* control = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), row.bounds);
        // geometry() is relative to the parent, mapTo to the window. Both agree only while the
        // scrolled content starts at the window's own corner, with no margin, frame or scroll
        // offset between them.
        EXPECT_EQ(control->mapTo(form.get(), QPoint(0, 0)), row.bounds.topLeft());
        EXPECT_EQ(TextOf(control), QString::fromUtf8(row.text));
        EXPECT_TRUE(control->isVisible());
        EXPECT_TRUE(control->isEnabled());
        const QFont font = control->font();
        if (row.ownFont) {
            EXPECT_EQ(font.family(), QString::fromUtf8("宋体"));
            // A positive height of 12 means the whole text cell, so the font's own pixel size is
            // not 12 and is not compared. The metrics must fit into the cell and may fall short of
            // it by at most 2 pixels.
            EXPECT_EQ(control->property("FontHeight").toInt(), 12);
            EXPECT_LE(QFontMetrics(font).height(), 12);
            EXPECT_GE(QFontMetrics(font).height(), 10);
            EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
        } else {
            EXPECT_EQ(font.family(), QStringLiteral("MS Sans Serif"));
            EXPECT_EQ(font.pixelSize(), 11);
            EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0);
            // font.family() gives the name asked for even when no such face is installed;
            // QFontInfo gives the face in use. The substitute is therefore checked only on a
            // machine that lacks the real one.
            if (!QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
                EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
            }
        }
    }
    // Without this setting a QPlainTextEdit types a tab character and keeps the focus, and the tab
    // order would stop at the memo.
    EXPECT_EQ(form->Memo1->Control().tabChangesFocus(), true);
    // The members are the description's controls.
    EXPECT_EQ(form->Edit1, form->findChild<TEdit*>("Edit1"));
    EXPECT_EQ(form->Label5, form->findChild<TLabel*>("Label5"));
    EXPECT_EQ(form->DBGrid1->View(), form->findChild<QTableView*>("DBGrid1"));
    EXPECT_EQ(&form->Memo1->Control(), form->findChild<QPlainTextEdit*>("Memo1"));
    // The fields, memo, grid and buttons lie above the label and the speed button.
    const QObjectList& siblings = form->Label5->parentWidget()->children();
    // Among sibling widgets a later child is stacked higher. Label5 spans x 8 to 248 and
    // sampleOffset 63 to 89 in overlapping rows, so a label on top would draw over the field and
    // take its mouse clicks.
    EXPECT_LT(siblings.indexOf(form->Label5), siblings.indexOf(form->sampleOffset));
    EXPECT_LT(siblings.indexOf(form->SpeedButton1), siblings.indexOf(form->Edit1));
}

// In a Qt dialog a default or auto-default button can be clicked by Enter pressed in another
// control. Both properties have to be off; EnterInAFieldAndEscapeAnywhereClickNothing checks the
// same rule with real keys.
TEST_F(MainWindow, NoButtonIsDefault) {
    for (TButton* button : {form->Button1, form->Button2, form->Button3}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
}

// Reads the settings as stored values, by component and property name. A reference to another
// component is stored as its name, so DataSet is the text "DetailCore" here and not a pointer.
TEST_F(MainWindow, ComponentSettingsComeFromTheDescription) {
    EXPECT_EQ(form->ComponentSetting("OpenDialog1", "Filter").toString(),
              QString::fromUtf8("Excel 文件(*.XLS)|*.XLS"));
    EXPECT_EQ(form->ComponentSetting("OpenDialog1", "DefaultExt").toString(), "XLS");
    EXPECT_EQ(form->ComponentSetting("SaveDialog1", "Filter").toString(),
              QString::fromUtf8("文本文件(*.txt)|*.txt"));
    EXPECT_EQ(form->ComponentSetting("SaveDialog1", "DefaultExt").toString(), "txt");
    EXPECT_EQ(form->ComponentSetting("DataSource1", "DataSet").toString(), "DetailCore");
    for (const char* wrapper : {"GlobeView1", "GlobeApplication1"}) {
        EXPECT_EQ(form->ComponentSetting(wrapper, "AutoConnect"), QVariant(false));
        EXPECT_EQ(form->ComponentSetting(wrapper, "ConnectKind").toString(), "ckRunningOrNew");
    }
    // A property that the description does not set gives an invalid QVariant, which tells it apart
    // from one set to an empty string.
    EXPECT_FALSE(form->ComponentSetting("OpenDialog1", "Title").isValid());
}

// The test sets no focus itself, so the memo must get it from showing the window. Typing then
// proves that the focused widget really takes input.
TEST_F(MainWindow, FirstFocusGoesToTheMemo) {
    ShowActive();
    EXPECT_EQ(Name(QApplication::focusWidget()), "Memo1");
    QTest::keyClicks(QApplication::focusWidget(), "ab");
    EXPECT_EQ(form->Memo1->Control().toPlainText(), "ab");
}

TEST_F(MainWindow, TabAndShiftTabFollowTheOrderAndWrap) {
    ShowActive();
    ASSERT_EQ(Name(QApplication::focusWidget()), "Memo1");
    for (int lap = 0; lap < 2; ++lap) {
        // Starting at 1 names the control that each Tab should reach. At i = 8 the index is 8 % 8
        // = 0, back at Memo1, so every lap ends where it began and the next loop can start from
        // there.
        for (std::size_t i = 1; i <= TabOrder.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(Name(QApplication::focusWidget()), TabOrder[i % TabOrder.size()]);
        }
    }
    // Backwards from Memo1: the first Shift+Tab has i = 8 and expects index 7, Button2; the last
    // has i = 1 and expects Memo1 again.
    for (std::size_t i = TabOrder.size(); i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(Name(QApplication::focusWidget()), TabOrder[(i - 1) % TabOrder.size()])
            << "after Shift+Tab number " << TabOrder.size() - i + 1;
    }
    // Tab in the memo moves on and types nothing.
    EXPECT_TRUE(form->Memo1->Control().toPlainText().isEmpty());

    // With scroll bars showing, the order is the same: the bars take no focus.
    form->resize(300, 200);
    // Lets the resize take effect, so that the bars' visibility is up to date when it is read.
    QApplication::processEvents();
    ASSERT_TRUE(ScrollArea()->verticalScrollBar()->isVisible());
    for (std::size_t i = 1; i <= TabOrder.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(Name(QApplication::focusWidget()), TabOrder[i % TabOrder.size()]);
    }
}

TEST_F(MainWindow, FieldsSelectTheirTextWhenReachedByKeyboardOnly) {
    ShowActive();
    form->sampleHeight->setText("12.5");
    // Focus given with a mouse reason only sets the starting point. The Tab that follows is the
    // keyboard step whose selection is tested.
    form->sampleOffset->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(form->sampleOffset, Qt::Key_Tab);
    ASSERT_TRUE(form->sampleHeight->hasFocus());
    EXPECT_EQ(form->sampleHeight->selectedText(), "12.5");
    // Typing replaces selected text, so the field ends as "7". Had the text not been selected, the
    // old "12.5" would still be part of the result.
    QTest::keyClicks(form->sampleHeight, "7");
    EXPECT_EQ(form->sampleHeight->text(), "7");
    EXPECT_EQ(form->sampleHeight->Text(), "7");

    QTest::keyClick(form->sampleHeight, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(form->sampleOffset->hasFocus());
    EXPECT_EQ(form->sampleOffset->selectedText(), "3");

    form->Edit1->setText("18");
    QTest::mouseClick(form->Edit1, Qt::LeftButton, {}, QPoint(4, 10));
    ASSERT_TRUE(form->Edit1->hasFocus());
    EXPECT_FALSE(form->Edit1->hasSelectedText());
    // Leaving and coming back by the keyboard selects again.
    QTest::keyClick(form->Edit1, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(form->Edit1->hasFocus());
    EXPECT_EQ(form->Edit1->selectedText(), "18");
}

TEST_F(MainWindow, SettingFieldsGiveTheirTextAsUtf8) {
    form->sampleOffset->setText(QString::fromUtf8("３秒"));
    // Read through the SettingField base to check the text as a caller sees it who knows only that
    // type. Both characters lie outside ASCII and take three bytes each in UTF-8, six in all.
    const SettingField& field = *form->sampleOffset;
    EXPECT_EQ(field.Text(), "３秒");
    // A QLineEdit cuts its text at 32767 characters by default. 40000 is above that, so the
    // comparison fails if the default limit is in force.
    const std::string longText(40000, '9');
    form->Edit1->setText(QString::fromStdString(longText));
    EXPECT_EQ(form->Edit1->Text(), longText);
}

// SamplingRunsStarted counts the message shown when no workbook is open, so the list must stay
// closed throughout this test. Edit1 gets the focus first to show that pressing the speed button
// does not take it.
TEST_F(MainWindow, SpeedButtonFiresOnReleaseAndLeavesTheFocus) {
    ShowActive();
    form->Edit1->setFocus(Qt::TabFocusReason);
    const QPoint centre = form->SpeedButton1->rect().center();

    QTest::mousePress(form->SpeedButton1, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(form->SpeedButton1->isDown());
    EXPECT_EQ(SamplingRunsStarted(), 0);
    QTest::mouseRelease(form->SpeedButton1, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(form->SpeedButton1->isDown());
    EXPECT_EQ(SamplingRunsStarted(), 1);
    // The run's message box took the focus for its time; the window gets it back when the box
    // has gone, once the window system has activated it again.
    EXPECT_TRUE(QTest::qWaitFor([] { return Name(QApplication::focusWidget()) == "Edit1"; }))
        << Name(QApplication::focusWidget());

    // Released away from it: no click.
    QTest::mousePress(form->SpeedButton1, Qt::LeftButton, {}, centre);
    // Moving off the button while it is held, then releasing outside its rectangle, is how a user
    // takes back a press. The count must stay at the 1 from the earlier click.
    QTest::mouseMove(form->SpeedButton1, QPoint(-20, -20));
    QTest::mouseRelease(form->SpeedButton1, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(SamplingRunsStarted(), 1);
    // Only the left button.
    QTest::mouseClick(form->SpeedButton1, Qt::RightButton, {}, centre);
    EXPECT_EQ(SamplingRunsStarted(), 1);
    EXPECT_EQ(Name(QApplication::focusWidget()), "Edit1");
    EXPECT_EQ(openDialog->Shown + saveDialog->Shown, 0);
}

// grab() draws the widget in its current state at once, so no wait for a repaint is needed. The
// release is a full click and starts a run, whose message box the fixture answers before the last
// picture is taken.
TEST_F(MainWindow, SpeedButtonIsDrawnPressedWhileHeld) {
    ShowActive();
    const QImage raised = form->SpeedButton1->grab().toImage();
    QTest::mousePress(form->SpeedButton1, Qt::LeftButton, {}, form->SpeedButton1->rect().center());
    const QImage pressed = form->SpeedButton1->grab().toImage();
    QTest::mouseRelease(form->SpeedButton1, Qt::LeftButton, {},
                        form->SpeedButton1->rect().center());
    EXPECT_NE(raised, pressed);
    EXPECT_EQ(form->SpeedButton1->grab().toImage(), raised);
}

TEST_F(MainWindow, EachButtonReachesItsHandler) {
    ShowActive();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(openDialog->Shown, 1);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(saveDialog->Shown, 1);
    // Both dialogs show over the window.
    EXPECT_EQ(openDialog->Owners, std::vector<QWidget*>{form.get()});
    EXPECT_EQ(saveDialog->Owners, std::vector<QWidget*>{form.get()});
    // With no workbook open the run shows its message and stops.
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(SamplingRunsStarted(), 1);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    ASSERT_EQ(browser.Urls.size(), 1u);
    EXPECT_EQ(browser.Urls[0], QUrl(QString::fromUtf8(VELMORA_HELP_ADDRESS)));
    // One open dialog, one save dialog, one message box and one address make 4. A larger sum would
    // mean that some click had also set off something else.
    EXPECT_EQ(ClicksOfAnyKind(), 4);
}

// The scripted dialogs have no answers here, so each Execute returns false as a cancel does. The
// memo gets a text beforehand so that a handler clearing it would be noticed.
TEST_F(MainWindow, CancelledDialogsChangeNothing) {
    ShowActive();
    form->Memo1->Control().setPlainText("kept");
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(openDialog->Shown, 1);
    EXPECT_EQ(saveDialog->Shown, 1);
    EXPECT_FALSE(form->DetailCore->Active());
    EXPECT_EQ(form->DBGrid1->Columns().ItemCount(), 0);
    EXPECT_EQ(form->Memo1->Control().toPlainText(), "kept");
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(MainWindow, EnterAndSpaceClickTheFocusedButton) {
    ShowActive();
    form->Button3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Button3, Qt::Key_Return);
    EXPECT_EQ(browser.Urls.size(), 1u);
    QTest::keyClick(form->Button3, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(browser.Urls.size(), 2u);
    form->Button1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Button1, Qt::Key_Space);
    EXPECT_EQ(openDialog->Shown, 1);
    form->Button2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Button2, Qt::Key_Return);
    EXPECT_EQ(saveDialog->Shown, 1);
    // Two addresses from Button3 and one dialog each from Button1 and Button2 make 4, so no key
    // press clicked twice or showed a box.
    EXPECT_EQ(ClicksOfAnyKind(), 4);
}

TEST_F(MainWindow, EnterInAFieldAndEscapeAnywhereClickNothing) {
    ShowActive();
    for (TEdit* field : {form->sampleOffset, form->sampleHeight, form->Edit1}) {
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    }
    for (const char* name : TabOrder) {
        auto* control = form->findChild<QWidget*>(QString::fromLatin1(name));
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, Qt::Key_Escape);
    }
    // Also sent to the window itself, since Escape closes a plain QDialog; the window must still
    // be visible afterwards.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(ClicksOfAnyKind(), 0);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindow, HelpClickWithNoBrowserShowsNothing) {
    QDesktopServices::unsetUrlHandler(helpScheme);
    ShowActive();
    // With no handler the platform's opener is asked; under the offscreen platform it refuses.
    // Either way the window stays as it was and no other window opens.
    form->Button3->setFocus(Qt::TabFocusReason);
    // The handler is called directly, so the result does not depend on how a click is delivered.
    // The second call shows that a failed attempt leaves nothing behind that changes the next one.
    form->Button3Click();
    form->Button3Click();
    EXPECT_EQ(QApplication::topLevelWidgets().count(form.get()), 1);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != form.get()) {
            EXPECT_FALSE(window->isVisible()) << Name(window);
        }
    }
    EXPECT_EQ(Name(QApplication::focusWidget()), "Button3");
}

TEST_F(MainWindow, ScrollBarsOnlyWhenTheClientAreaIsSmallerThanTheControls) {
    ShowActive();
    QScrollArea* area = ScrollArea();
    ASSERT_NE(area, nullptr);
    struct Case {
        QSize client;
        bool horizontal;
        bool vertical;
    };
    // The controls reach x = 200 + 297 = 497 and y = 72 + 401 = 473, both from Memo1. A client
    // area of exactly 497 by 473 needs no bars, and one pixel less in a direction brings up that
    // bar. The other side is roomy in those cases, so the space that one bar takes does not call
    // up the second.
    const Case cases[] = {
        {{519, 508}, false, false}, {{497, 473}, false, false}, {{496, 600}, true, false},
        {{600, 472}, false, true},  {{400, 300}, true, true},   {{900, 800}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.client.width()).arg(c.client.height()).toStdString());
        form->resize(c.client);
        QApplication::processEvents();
        EXPECT_EQ(area->horizontalScrollBar()->isVisible(), c.horizontal);
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), c.vertical);
        // Nothing moves or grows with the frame.
        for (const ControlRow& row : Controls) {
            auto* control = form->findChild<QWidget*>(QString::fromLatin1(row.name));
            // Adding the bars' values undoes any scroll offset, so the sum is the control's place
            // in the unscrolled content and can be compared with the row directly.
            EXPECT_EQ(control->mapTo(form.get(), QPoint(0, 0)) +
                          QPoint(area->horizontalScrollBar()->value(),
                                 area->verticalScrollBar()->value()),
                      row.bounds.topLeft())
                << row.name;
            EXPECT_EQ(control->size(), row.bounds.size()) << row.name;
        }
    }
}

// The x range of the gap in Label5's caption that holds x, in window coordinates.
std::pair<double, double> GapAround(const TLabel& label, int x) {
    const int left = label.mapTo(label.window(), QPoint(0, 0)).x();
    double gapStart = left;
    // Relies on the pieces running from left to right. Unscrolled, x = 63 passes the piece 8 to 56
    // and stops at the one starting at 92, giving the gap 56 to 92. An x inside a piece gets a
    // start beyond itself, 56 for x = 50, so the caller's lower bound check fails as it should.
    for (const TLabel::Piece& piece : label.Pieces()) {
        if (piece.Left + left > x) {
            return {gapStart, piece.Left + left};
        }
        gapStart = piece.Right + left;
    }
    // Right of the last piece nothing limits the gap, so the end is simply a number larger than
    // any coordinate.
    return {gapStart, 1e9};
}

TEST_F(MainWindow, ScrollingMovesEverythingTogetherAndKeepsTheFieldsInTheGaps) {
    ShowActive();
    form->resize(300, 200);
    QApplication::processEvents();
    QScrollArea* area = ScrollArea();
    area->horizontalScrollBar()->setValue(37);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const QPoint shift(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    // A scroll bar clamps values outside its range. This makes sure that 37 was really reached,
    // since the checks below would prove little with no shift.
    ASSERT_EQ(shift.x(), 37);
    ASSERT_GT(shift.y(), 0);
    // The furthest scroll position shows the last row of the content at the bottom of the
    // viewport: content height 473 less the height in view.
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 473 - area->viewport()->height());
    for (const ControlRow& row : Controls) {
        auto* control = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        EXPECT_EQ(control->mapTo(form.get(), QPoint(0, 0)), row.bounds.topLeft() - shift)
            << row.name;
    }
    area->verticalScrollBar()->setValue(10);
    QApplication::processEvents();
    for (TEdit* field : {form->sampleOffset, form->sampleHeight}) {
        const int left = field->mapTo(form.get(), QPoint(0, 0)).x();
        // Label and field are both measured after scrolling. With a shift of 37 sampleOffset
        // stands at 63 - 37 = 26 and its gap runs from 19 to 55, so its right edge at 52 still
        // fits.
        const auto [gapStart, gapEnd] = GapAround(*form->Label5, left);
        EXPECT_GE(left, gapStart) << Name(field);
        EXPECT_LE(left + field->width(), gapEnd) << Name(field);
    }
    // Edit1 follows the whole caption, so it is compared with the label's right edge: 251 against
    // 248 unscrolled, 214 against 211 after the shift.
    EXPECT_GE(form->Edit1->mapTo(form.get(), QPoint(0, 0)).x(),
              form->Label5->mapTo(form.get(), QPoint(0, 0)).x() + form->Label5->width());
}

} // namespace
} // namespace velmora::testing
