// Helpers for tests on the system's run time, on Windows and under Wine alike.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace wintest {

// Wine's version when the tests run under Wine, else empty.
std::string WineVersion();
inline bool UnderWine() {
    return !WineVersion().empty();
}

// What the system holds as text for a status code, worked out apart from the code under test:
// the wide text (FormatMessageW, system messages, default language) in UTF-8, with trailing
// characters of code 0x20 or below and full stops removed; none when the system has none or
// when the text takes more than 255 bytes in the ANSI code page.
std::optional<std::string> SystemText(HRESULT status);
// "OLE error " and the code as eight upper-case hexadecimal digits.
std::string OleErrorFallback(HRESULT status);
// The system's text when it has one, else the fallback.
std::string StatusText(HRESULT status);

// UTF-8 from UTF-16, for comparing texts that came through the system's wide functions.
std::string Utf8(const std::wstring& text);

// Replaces the program's import of the system's Sleep while it lives: the calls are recorded
// with their milliseconds and return at once.
class SleepRecorder {
public:
    SleepRecorder();
    ~SleepRecorder();
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;

    // Whether the program imports Sleep at all, and so could be watched.
    bool Installed() const { return slot_ != nullptr; }
    const std::vector<DWORD>& Calls() const { return calls_; }

private:
    static void WINAPI Record(DWORD milliseconds);
    static SleepRecorder* current_;
    void** slot_ = nullptr;
    void* original_ = nullptr;
    std::vector<DWORD> calls_;
};

} // namespace wintest
