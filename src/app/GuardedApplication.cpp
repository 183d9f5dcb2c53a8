#include "app/GuardedApplication.h"

#include "app/Application.h"
#include "app/Guard.h"

#include <QEvent>
#include <QWidget>

namespace velmora {

QEvent::Type TerminateEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Only the main window's close ends the program, whatever other windows are open.
    setQuitOnLastWindowClosed(false);
    // Qt leaves the loop on the system's quit and at the end of the desktop session (after
    // the session manager's question, which nothing here answers, so it is agreed to).
    connect(this, &QCoreApplication::aboutToQuit, this, [] { Application().SetTerminated(); });
}

GuardedApplication::~GuardedApplication() = default;

GuardedApplication* GuardedApplication::Instance() {
    return dynamic_cast<GuardedApplication*>(QCoreApplication::instance());
}

int GuardedApplication::Turn() {
    turning_ = true;
    struct Stop {
        bool& turning;
        ~Stop() { turning = false; }
    } stop{turning_};
    return exec();
}

void GuardedApplication::RethrowCapturedFailure() {
    if (captured_) {
        std::exception_ptr failure = captured_;
        captured_ = nullptr;
        std::rethrow_exception(failure);
    }
}

bool GuardedApplication::IsSettingsAnnouncement(const QObject* receiver, const QEvent* event) {
    if (receiver != QCoreApplication::instance()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::LocaleChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ThemeChange:
        return true;
    default:
        return false;
    }
}

bool GuardedApplication::Dispatch(QObject* receiver, QEvent* event) {
    if (IsSettingsAnnouncement(receiver, event)) {
        Application().SettingsChanged();
    }
    const bool handled = QApplication::notify(receiver, event);
    // The main window granted a close request (it has no handler that refuses one): as the
    // main window it ends the program.
    if (event->type() == QEvent::Close && event->isAccepted()) {
        QWidget* main = Application().MainForm();
        if (main != nullptr && receiver == main) {
            Application().Terminate();
        }
    }
    return handled;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    if (!turning_) {
        try {
            return Dispatch(receiver, event);
        } catch (...) {
            if (!captured_) {
                captured_ = std::current_exception();
            }
            return false;
        }
    }
    bool handled = false;
    Guarded([&] { handled = Dispatch(receiver, event); });
    return handled;
}

bool GuardedApplication::event(QEvent* event) {
    if (event->type() == TerminateEventType()) {
        Application().SetTerminated();
        exit(0);
        return true;
    }
    if (event->type() == QEvent::Quit) {
        Application().SetTerminated();
    }
    return QApplication::event(event);
}

} // namespace velmora
