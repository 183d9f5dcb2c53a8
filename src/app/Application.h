// The application object: one per process, holding the application title and the default
// handling of a failure that ends the handling of a user action.
#pragma once

#include <exception>
#include <string>
#include <string_view>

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

private:
    std::string title_;
    TApplication* previous_;
};

// The one application object: the newest that exists; while start-up has made none, one made
// on first use that lives until the process ends.
TApplication& Application();

} // namespace velmora
