// The program's QApplication, in the role of the application object's own window: it guards each
// turn of the event loop, passes the main window's close on as the application's end, and tells
// the application object of changed system settings.
#pragma once

#include <QApplication>

#include <exception>

namespace velmora {

class GuardedApplication : public QApplication {
public:
    // Qt keeps a reference to argc: it must outlive the object.
    GuardedApplication(int& argc, char** argv);
    ~GuardedApplication() override;

    // The program's GuardedApplication, or null when the QApplication is another or none.
    static GuardedApplication* Instance();

    // Runs the event loop. While it runs, a failure that leaves the handling of an event goes
    // to Application().ReportError and the loop goes on. Returns when the loop is left.
    int Turn();
    bool Turning() const noexcept { return turning_; }

    // Outside the loop (before it starts and after it ends) the first failure that leaves the
    // handling of an event is kept instead: the entry step that caused the event raises it
    // here, so that it ends that step as its own failure would.
    void RethrowCapturedFailure();

    // Before each of these reaches its receiver, the application object is told that system
    // settings changed: the locale announcement and the application's palette, font and theme
    // changes, each as the application itself gets it (not again for every window).
    static bool IsSettingsAnnouncement(const QObject* receiver, const QEvent* event);

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool event(QEvent* event) override;

private:
    bool Dispatch(QObject* receiver, QEvent* event);

    bool turning_ = false;
    std::exception_ptr captured_;
};

// The event that TApplication::Terminate posts: the program's quit message.
QEvent::Type TerminateEventType();

} // namespace velmora
