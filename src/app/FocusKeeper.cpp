/*
 * Activates the window before restoring the focus, and skips a widget that was destroyed (its
 * QPointer is then null), hidden or, for focus, disabled.
 */
#include "app/FocusKeeper.h"

#include <QApplication>

namespace velmora {

FocusKeeper::FocusKeeper()
    : active_(QApplication::activeWindow()), focused_(QApplication::focusWidget()) {}

FocusKeeper::~FocusKeeper() {
    if (active_ && active_->isVisible()) {
        active_->activateWindow();
    }
    if (focused_ && focused_->isVisible() && focused_->isEnabled()) {
        focused_->setFocus(Qt::ActiveWindowFocusReason);
    }
}

} // namespace velmora
