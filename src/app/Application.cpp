#include "app/Application.h"

#include "app/AnsiText.h"
#include "app/BoxPlacement.h"
#include "app/FocusKeeper.h"
#include "platform/sysutils/SysUtils.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>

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

TApplication::TApplication() : previous_(current) {
    current = this;
}

TApplication::~TApplication() {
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

TApplication& Application() {
    if (current == nullptr) {
        static TApplication made;
        return made;
    }
    return *current;
}

} // namespace velmora
