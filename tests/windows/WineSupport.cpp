/*
 * Helpers for tests that run on Windows or Wine: they tell which of the two it is, turn status
 * codes into UTF-8 text and record calls of Sleep. StatusText prefers the system's message and
 * falls back to a hexadecimal form. SleepRecorder redirects an import slot for its lifetime and
 * reaches its instance through a static pointer, so only one may exist at a time.
 */
#include "WineSupport.h"

#include <cstdio>
#include <cstring>

namespace wintest {

std::string WineVersion() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) {
        return {};
    }
    using Version = const char*(CDECL*)();
    // Wine's ntdll exports this function and that of Windows does not, so an empty result means
    // Windows.
    auto version = reinterpret_cast<Version>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    return version ? std::string(version()) : std::string();
}

std::string Utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The first call only measures and the second converts. As the length is passed explicitly, no
    // terminator is counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::optional<std::string> SystemText(HRESULT status) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to memory it allocates, hence the cast
    // and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 in the text, as there are no
    // arguments for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) {
        return std::nullopt;
    }
    std::wstring text(buffer, length);
    LocalFree(buffer);
    // Measured before trimming: a message of 255 ANSI bytes is still used, one of 256 counts as
    // having no text.
    const int ansiBytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                              nullptr, 0, nullptr, nullptr);
    if (ansiBytes > 255) {
        return std::nullopt;
    }
    // A trail byte of a two-byte character is never 0x20 or below nor a full stop, so trimming
    // characters here removes exactly the bytes that trimming the ANSI text would.
    while (!text.empty() && (text.back() <= 0x20 || text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return Utf8(text);
}

std::string OleErrorFallback(HRESULT status) {
    char text[32];
    // 0x80004005 gives "OLE error 80004005", 18 characters, which fits the buffer with its
    // terminator.
    std::snprintf(text, sizeof text, "OLE error %08lX", static_cast<unsigned long>(status));
    return text;
}

std::string StatusText(HRESULT status) {
    return SystemText(status).value_or(OleErrorFallback(status));
}

SleepRecorder* SleepRecorder::current_ = nullptr;

// Returns at once, so the tested code does not really wait. It needs Sleep's signature and calling
// convention, because callers reach it through Sleep's import slot.
void WINAPI SleepRecorder::Record(DWORD milliseconds) {
    if (current_) {
        current_->calls_.push_back(milliseconds);
    }
}

// Only calls through the program's own import table are caught, not those made inside other
// modules.
SleepRecorder::SleepRecorder() {
    // Walk the program's import table for kernel32's Sleep (by name) and point its slot here.
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return;
    }
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        if (_stricmp(reinterpret_cast<const char*>(base + module->Name), "kernel32.dll") != 0 ||
            module->OriginalFirstThunk == 0) {
            continue;
        }
        // Two parallel arrays: the first still holds the imported names after loading, the second
        // the addresses that calls go through. They must advance together.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "Sleep") == 0) {
                slot_ = reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    if (!slot_) {
        return;
    }
    DWORD protection = 0;
    // The import table may be read-only, so the page is made writable for the change and then gets
    // its old protection back.
    VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
    original_ = *slot_;
    *slot_ = reinterpret_cast<void*>(&Record);
    VirtualProtect(slot_, sizeof(void*), protection, &protection);
    current_ = this;
}

SleepRecorder::~SleepRecorder() {
    // No slot was found, so nothing was changed and there is nothing to restore.
    if (!slot_) {
        return;
    }
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
    *slot_ = original_;
    VirtualProtect(slot_, sizeof(void*), protection, &protection);
    current_ = nullptr;
}

} // namespace wintest
