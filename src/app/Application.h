// The application object: one per process, holding the application title and the default
// handling of a failure that ends the handling of a user action.
#pragma once

#include <Qt>

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class QWidget;

namespace velmora {

// The full-stop rule of the error box: "." is appended unless the message is empty or its last
// character is U+0000 to U+002E (control characters, space, "!" to "-", and "." itself). A
// message that ends with any character beyond ASCII gets it, as does one ending in "/" or ":".
std::string WithFullStop(std::string_view message);

class TApplication {
public:
    // Cheap and independent of Qt: the application object may exist before the GUI does.
    // The newest application object is the one that Application() answers.
    TApplication();
    virtual ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Sets the application title, kept whole.
    void AppTitle(std::string_view title);
    const std::string& Title() const noexcept { return title_; }
    // The title as the boxes' captions read it back: its first 255 bytes in code page 936.
    std::string TitleCaption() const;

    // The default handling of a failure: ends a mouse capture, shows nothing for EAbort and its
    // descendants, otherwise shows the message with its full stop in the error box (error icon,
    // one OK, the title caption, modal for the whole application, on the screen of the active
    // window) and returns when the box is closed; then the window that was active is activated
    // again and the widget that had the keyboard focus gets it back. Without a QApplication the
    // text goes to standard error. A std::exception of another kind shows its what() text.
    virtual void ReportError(const std::exception& failure);

    // ---- Start-up and the message loop (the program's QApplication is a GuardedApplication).

    // A hook that a module installs for Startup; Startup runs the hooks in the order installed.
    void AddStartupHook(std::function<void()> hook);
    void Startup();

    // Called before an announcement of changed system settings is passed on.
    void SetSettingsChangedHook(std::function<void()> hook);
    void SettingsChanged();

    // Allocates the form, stores it in reference and constructs it with the application as its
    // owner. When construction fails, reference is emptied and the failure goes on. The first
    // form becomes the main window: its native window is created now, still hidden. The
    // application destroys the form with its other components; reference is emptied then.
    template <class Form, class Reference> void InstantiateForm(Reference*& reference);
    QWidget* MainForm() const noexcept { return mainForm_; }

    // The show command that the launching process handed over (StartupShowCommand).
    void SetShowCommand(int command) noexcept { showCommand_ = command; }
    int ShowCommand() const noexcept { return showCommand_; }

    // Registers the application's exit step, shows the main window by the show command and
    // turns the loop until the terminated flag is set; a failure that leaves a turn goes to
    // ReportError and the loop goes on. A failure while the window is shown leaves this call.
    void RunMessageLoop();
    bool Running() const noexcept { return running_; }
    bool Terminated() const noexcept { return terminated_; }
    // Posts the quit: the loop handles what already waits, then ends.
    void Terminate();
    // Sets the terminated flag at once (the system's quit, the end of the desktop session).
    void SetTerminated() noexcept { terminated_ = true; }

    // The application's exit step: hides open pop-ups and destroys the components that it
    // owns, the newest first. A failure that arises while they are destroyed leaves this call.
    void DestroyComponents();
    bool Destroying() const noexcept { return destroying_; }

private:
    struct Component {
        std::unique_ptr<QWidget> object;
        std::function<void()> emptyReference;
    };
    // Takes the constructed form into the components; makes it the main window when none is.
    void AdoptForm(QWidget* form, std::function<void()> emptyReference);
    void DestroyAll() noexcept;

    std::string title_;
    TApplication* previous_;
    std::vector<std::function<void()>> startupHooks_;
    std::function<void()> settingsChanged_;
    std::vector<Component> components_;
    QWidget* mainForm_ = nullptr;
    int showCommand_ = 10;
    bool running_ = false;
    bool terminated_ = false;
    bool destroying_ = false;
    // Lets the registered exit step know whether the application still exists.
    std::shared_ptr<TApplication*> self_;
};

// The window state that a start-up show command asks for: 3 (show maximised) maximised, 7
// (show minimised without activating) minimised, any other the normal state.
Qt::WindowState StartStateForShowCommand(int showCommand) noexcept;

template <class Form, class Reference> void TApplication::InstantiateForm(Reference*& reference) {
    static_assert(std::is_base_of_v<Reference, Form>);
    static_assert(std::is_base_of_v<QWidget, Form>);
    void* storage = ::operator new(sizeof(Form));
    reference = static_cast<Form*>(storage);
    Form* form = nullptr;
    try {
        form = ::new (storage) Form();
    } catch (...) {
        reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    AdoptForm(form, [&reference] { reference = nullptr; });
}

// The one application object: the newest that exists; while start-up has made none, one made
// on first use that lives until the process ends.
TApplication& Application();

} // namespace velmora
