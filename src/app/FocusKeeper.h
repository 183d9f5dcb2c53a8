// Notes the active window and the widget with the keyboard focus while a modal box is up, and
// gives both back when the box has gone: Qt would otherwise leave the activation to the window
// system, which may pick another window.
#pragma once

#include <QPointer>
#include <QWidget>

namespace velmora {

class FocusKeeper {
public:
    FocusKeeper();
    ~FocusKeeper();
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

private:
    QPointer<QWidget> active_;
    QPointer<QWidget> focused_;
};

} // namespace velmora
