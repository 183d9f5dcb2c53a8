/*
 * Centres boxes on a screen, counting the window frame, and prepares their text. BoxOnScreen
 * centres itself in its show event, and looks up the active window's screen only then if it was
 * given none.
 */
#include "app/BoxPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace velmora {

QScreen* ActiveWindowScreen() {
    if (QWidget* active = QApplication::activeWindow()) {
        if (QScreen* screen = active->screen()) {
            return screen;
        }
    }
    return QGuiApplication::primaryScreen();
}

void CentreOnScreen(QWidget& window, QScreen* screen) {
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QMargins frame;
    // Without a native window there are no frame margins to ask for: they stay 0 and the client
    // area alone is centred.
    if (window.windowHandle() != nullptr) {
        frame = window.windowHandle()->frameMargins();
    }
    const QRect area = screen->geometry();
    // With a screen 1920 wide whose left edge is 1920 and a box 400 wide with 2-pixel sides, this
    // is 404 and the box moves to x = 1920 + 758 = 2678.
    const int outerWidth = window.width() + frame.left() + frame.right();
    const int outerHeight = window.height() + frame.top() + frame.bottom();
    // A window's position is that of its frame.
    window.move(area.left() + (area.width() - outerWidth) / 2,
                area.top() + (area.height() - outerHeight) / 2);
}

BoxOnScreen::BoxOnScreen(QScreen* screen) : screen_(screen) {}

void BoxOnScreen::showEvent(QShowEvent* event) {
    // The message box settles its size while it is being shown, before its window appears.
    QMessageBox::showEvent(event);
    CentreOnScreen(*this, screen_ != nullptr ? screen_ : ActiveWindowScreen());
}

} // namespace velmora

namespace velmora {

QString BoxText(std::string_view utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

} // namespace velmora
