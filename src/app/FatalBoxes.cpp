/*
 * Builds the text of a last report, shows it in a box or writes it to standard error, then ends
 * the program. Both report functions take one path: the text, ShowFatalBox, standard error if that
 * answers false, and EndProgram. ShowFatalBox may make a QApplication of its own; while that
 * starts, fallbackText and fallbackExitCode feed the message handler, so they must be set before
 * it is installed. The exit hook lives in one static that SetExitHook swaps and EndProgram reads.
 */
#include "app/FatalBoxes.h"

#include "app/AnsiText.h"
#include "app/BoxPlacement.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace velmora {

namespace {

// The static is built on first use, so a hook can be installed even while other static objects are
// still being initialised.
ExitHook& CurrentExitHook() {
    static ExitHook hook;
    return hook;
}

// The start-up failure box holds at most this many bytes of text.
constexpr std::size_t StartupFailureTextBytes = 1023;

// The code's place in the template is this prefix's length; the assertion stops the build if the
// catalogue text no longer starts with it.
constexpr std::string_view RuntimeErrorPrefix = "Runtime error ";
static_assert(catalogue::RuntimeErrorTemplate.substr(0, RuntimeErrorPrefix.size()) ==
              RuntimeErrorPrefix);
constexpr std::size_t RuntimeErrorCodePlaces = 3;
constexpr std::size_t AddressDigits = 8;

bool HaveWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// What a failed start of a window system writes and ends with, in place of Qt's fatal message.
const std::string* fallbackText = nullptr;
int fallbackExitCode = 0;

// A fatal message means that the window system did not start: the report is written out and _exit
// ends the process here, without the exit hook or static destructors. Other messages are printed
// and the start goes on.
void FallbackOnFatal(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fputs(fallbackText->c_str(), stderr);
        std::fflush(stderr);
        _exit(fallbackExitCode);
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool WindowSystemNamed() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void ShowBox(QMessageBox::Icon icon, std::string_view caption, const std::string& text) {
    QMessageBox box(icon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString(), QMessageBox::Ok);
    // Set before the text, so that characters that look like markup are shown as they stand.
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(text));
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// Shows the box in the program's QApplication. Without one (a failure before it was made, or
// after it went), makes one for the box when a window system is named; when that cannot start,
// Qt's fatal end is turned into the console text and the exit code. False when no box can show.
bool ShowFatalBox(QMessageBox::Icon icon, std::string_view caption, const std::string& text,
                  const std::string& consoleText, int exitCode) {
    if (HaveWidgets()) {
        ShowBox(icon, caption, text);
        return true;
    }
    // Qt allows one application object, so an existing one without widgets rules out making a
    // QApplication here.
    if (QCoreApplication::instance() != nullptr || !WindowSystemNamed()) {
        return false;
    }
    // QApplication keeps using argc and argv for as long as it lives, so they are static.
    static int argc = 1;
    static char name[] = "velmora";
    static char* argv[] = {name, nullptr};
    fallbackText = &consoleText;
    fallbackExitCode = exitCode;
    const QtMessageHandler previous = qInstallMessageHandler(FallbackOnFatal);
    QApplication application(argc, argv);
    // From here on nothing reads fallbackText, which points at the caller's string.
    qInstallMessageHandler(previous);
    ShowBox(icon, caption, text);
    return true;
}

} // namespace

ExitHook SetExitHook(ExitHook hook) {
    ExitHook previous = std::move(CurrentExitHook());
    CurrentExitHook() = std::move(hook);
    return previous;
}

void EndProgram(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Runs a copy, so the hook stays alive even if it installs another one through SetExitHook.
    if (const ExitHook hook = CurrentExitHook()) {
        hook(exitCode);
    }
    std::exit(exitCode);
}

// Subtracts the image's load address: 0x7F0000012AB0 in an image loaded at 0x7F0000000000 gives
// "00012AB0". Only the low 32 bits are kept, which holds the text to eight digits.
std::string ImageOffsetText(const void* address) {
    std::uintptr_t offset = 0;
    Dl_info info{};
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
        offset = reinterpret_cast<std::uintptr_t>(address) -
                 reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    char digits[AddressDigits + 1];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(offset & 0xFFFFFFFFu));
    return digits;
}

std::string ProgramFileName() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string file;
    if (length > 0) {
        file.assign(path, static_cast<std::size_t>(length));
    } else if (QCoreApplication::instance() != nullptr) {
        file = QCoreApplication::applicationFilePath().toStdString();
    }
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string StartupFailureText(const std::exception& failure) {
    const auto* own = dynamic_cast<const Exception*>(&failure);
    const std::string kind = own != nullptr ? own->ClassName() : "Exception";
    const std::string message = own != nullptr ? own->Message() : failure.what();
    const std::string address = ImageOffsetText(own != nullptr ? own->RaiseAddress() : nullptr);

    std::string text =
        FormatText(catalogue::StartupFailureText, {kind, ProgramFileName(), address});
    text += "\r\n";
    text += message;
    // This box's own rule: only a final "." keeps it from adding one.
    if (!message.empty() && message.back() != '.') {
        text += '.';
    }
    text += "\r\n";
    // The cut comes last, so an overlong message can lose its own end, the added full stop and the
    // final CR LF.
    return AnsiHead(text, StartupFailureTextBytes);
}

// Overwrites two fixed-width fields, so the template's length never changes. Code 5 becomes "  5"
// and 216 becomes "216"; the mask keeps the low eight bits, so the number always fits its three
// places.
std::string RuntimeErrorText(int code, const void* address) {
    std::string text(catalogue::RuntimeErrorTemplate);
    char number[RuntimeErrorCodePlaces + 1];
    std::snprintf(number, sizeof number, "%3u", static_cast<unsigned>(code) & 0xFFu);
    text.replace(RuntimeErrorPrefix.size(), RuntimeErrorCodePlaces, number);
    text.replace(text.size() - AddressDigits, AddressDigits, ImageOffsetText(address));
    return text;
}

void ReportStartupFailure(const std::exception& failure) {
    const std::string text = StartupFailureText(failure);
    if (!ShowFatalBox(QMessageBox::Critical, catalogue::StartupFailureCaption, text, text, 1)) {
        std::fputs(text.c_str(), stderr);
    }
    EndProgram(1);
}

void ReportRuntimeError(int code, const void* address) {
    const std::string text = RuntimeErrorText(code, address);
    const std::string consoleText = text + "\n";
    if (!ShowFatalBox(QMessageBox::NoIcon, catalogue::RuntimeErrorCaption, text, consoleText,
                      code)) {
        std::fputs(consoleText.c_str(), stderr);
    }
    EndProgram(code);
}

} // namespace velmora
