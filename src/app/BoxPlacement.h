// Where the boxes show: on the screen of the active window, else on the primary screen.
#pragma once

#include <QMessageBox>
#include <QString>

#include <string_view>

class QScreen;
class QWidget;

namespace velmora {

// The screen that holds the active window; the primary screen when no window is active.
QScreen* ActiveWindowScreen();

// Moves a top-level widget so that its frame is centred on the screen (primary when null).
void CentreOnScreen(QWidget& window, QScreen* screen);

// A standard message box centred on a chosen screen (else the one of the active window) instead
// of where Qt would put a box without a parent (the screen under the mouse pointer).
class BoxOnScreen : public QMessageBox {
public:
    explicit BoxOnScreen(QScreen* screen = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QScreen* screen_;
};

} // namespace velmora

namespace velmora {

// A box text for a label: the UTF-8 text with each CR LF as one line break, as the window
// system's boxes show it (Qt would make two breaks of it).
QString BoxText(std::string_view utf8);

} // namespace velmora
