#include "app/Application.h"

#include "app/AnsiText.h"
#include "app/BoxPlacement.h"
#include "app/FocusKeeper.h"
#include "app/GuardedApplication.h"
#include "app/System.h"
#include "platform/sysutils/SysUtils.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace velmora {

namespace {

TApplication* current = nullptr;

// The caption limit of the title as it is read back from the application's window.
constexpr std::size_t TitleCaptionBytes = 255;

// Ends whatever holds the mouse, so that the box gets the mouse and a drag does not go on
// after it: an explicit grab, and an open pop-up, which holds the mouse while it is open.
void CancelMouseCapture() {
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) {
            break;
        }
    }
}

} // namespace

std::string WithFullStop(std::string_view message) {
    std::string text(message);
    // UTF-8: a last byte below 0x80 is the whole last character, one above belongs to a
    // character beyond ASCII, which always gets the full stop.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
        text += '.';
    }
    return text;
}

TApplication::TApplication() : previous_(current), self_(std::make_shared<TApplication*>(this)) {
    current = this;
}

TApplication::~TApplication() {
    *self_ = nullptr;
    DestroyAll();
    if (current == this) {
        current = previous_;
    }
}

void TApplication::AppTitle(std::string_view title) {
    title_ = title;
}

std::string TApplication::TitleCaption() const {
    return AnsiHead(title_, TitleCaptionBytes);
}

void TApplication::ReportError(const std::exception& failure) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        CancelMouseCapture();
    }
    if (dynamic_cast<const EAbort*>(&failure) != nullptr) {
        return;
    }
    const auto* own = dynamic_cast<const Exception*>(&failure);
    const std::string text = WithFullStop(own != nullptr ? own->Message() : failure.what());
    const std::string caption = TitleCaption();

    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }

    const FocusKeeper keeper;
    BoxOnScreen box(ActiveWindowScreen());
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::AddStartupHook(std::function<void()> hook) {
    startupHooks_.push_back(std::move(hook));
}

void TApplication::Startup() {
    for (const std::function<void()>& hook : startupHooks_) {
        if (hook) {
            hook();
        }
    }
}

void TApplication::SetSettingsChangedHook(std::function<void()> hook) {
    settingsChanged_ = std::move(hook);
}

void TApplication::SettingsChanged() {
    if (settingsChanged_) {
        settingsChanged_();
    }
}

void TApplication::AdoptForm(QWidget* form, std::function<void()> emptyReference) {
    components_.push_back(Component{std::unique_ptr<QWidget>(form), std::move(emptyReference)});
    try {
        // Events that the construction sent and that failed count as its failure.
        if (GuardedApplication* loop = GuardedApplication::Instance()) {
            loop->RethrowCapturedFailure();
        }
        if (mainForm_ == nullptr) {
            // The native window exists from now on, hidden until the loop shows it.
            (void)form->winId();
            mainForm_ = form;
            if (GuardedApplication* loop = GuardedApplication::Instance()) {
                loop->RethrowCapturedFailure();
            }
        }
    } catch (...) {
        Component failed = std::move(components_.back());
        components_.pop_back();
        if (mainForm_ == form) {
            mainForm_ = nullptr;
        }
        failed.emptyReference();
        failed.object.reset();
        throw;
    }
}

Qt::WindowState StartStateForShowCommand(int showCommand) noexcept {
    switch (showCommand) {
    case 3: // show maximised
        return Qt::WindowMaximized;
    case 7: // show minimised without activating
        return Qt::WindowMinimized;
    default:
        return Qt::WindowNoState;
    }
}

void TApplication::RunMessageLoop() {
    GuardedApplication* loop = GuardedApplication::Instance();
    if (loop == nullptr) {
        throw std::logic_error("the message loop needs the program's GuardedApplication");
    }
    running_ = true;
    struct Stop {
        bool& running;
        ~Stop() { running = false; }
    } stop{running_};
    AddExitStep([self = self_] {
        if (*self != nullptr) {
            (*self)->DestroyComponents();
        }
    });

    if (mainForm_ != nullptr) {
        const Qt::WindowState state = StartStateForShowCommand(showCommand_);
        if (state != Qt::WindowNoState) {
            // Minimised, the window shows in its normal state when the user restores it;
            // maximised although it offers no maximise command.
            mainForm_->setWindowState(state);
        }
        mainForm_->show();
        loop->RethrowCapturedFailure();
    }
    if (!terminated_) {
        loop->Turn();
    }
}

void TApplication::Terminate() {
    if (QCoreApplication* qt = QCoreApplication::instance()) {
        QCoreApplication::postEvent(qt, new QEvent(TerminateEventType()));
    }
}

void TApplication::DestroyAll() noexcept {
    destroying_ = true;
    while (!components_.empty()) {
        Component component = std::move(components_.back());
        components_.pop_back();
        if (component.object.get() == mainForm_) {
            mainForm_ = nullptr;
        }
        component.object.reset();
        component.emptyReference();
    }
}

void TApplication::DestroyComponents() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            if (!popup->close()) {
                break;
            }
        }
    }
    DestroyAll();
    if (GuardedApplication* loop = GuardedApplication::Instance()) {
        loop->RethrowCapturedFailure();
    }
}

TApplication& Application() {
    if (current == nullptr) {
        static TApplication made;
        return made;
    }
    return *current;
}

} // namespace velmora
