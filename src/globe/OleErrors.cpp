/*
 * Turns failed COM statuses into exceptions along two routes. OleCheck words the failure from the
 * status alone, while SafeCallCheck first asks for the thread's error information and falls back
 * to the status. GetErrorInfo hands that information over and clears it, so SafeCallCheck belongs
 * directly after the failed call, on the same thread. Both let a non-negative status pass, S_FALSE
 * included, whereas IntfCast accepts nothing but S_OK with a non-null pointer.
 */
#include "globe/OleErrors.h"

#include "platform/com/ComPtr.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <cstdint>

namespace velmora {

namespace {

// A getter that fails counts as empty text, so one missing field does not cost the others.
std::string BstrText(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
    BSTR text = nullptr;
    if (FAILED((info->*get)(&text))) {
        SysFreeString(text);
        return {};
    }
    std::string utf8 = com::Utf8FromBstr(text);
    SysFreeString(text);
    return utf8;
}

} // namespace

std::string OleErrorText(HRESULT status) {
    if (auto text = com::SystemErrorText(status)) {
        return *std::move(text);
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto code = static_cast<std::uint32_t>(status);
    std::string hex(8, '0');
    for (int i = 0; i < 8; ++i) {
        // Digit i counts from the low end: for 0x80004005 the 5 lands in hex[7] and the 8 in
        // hex[0].
        hex[7 - i] = digits[(code >> (4 * i)) & 0xF];
    }
    std::string text(catalogue::OleErrorCode);
    const std::string_view placeholder = "%.8X";
    if (const auto at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, placeholder.size(), hex);
    }
    return text;
}

void OleCheck(HRESULT status) {
    if (FAILED(status)) {
        RaiseOleSysError(status);
    }
}

void RaiseOleSysError(HRESULT status) {
    throw EOleSysError(OleErrorText(status), status);
}

void SafeCallCheck(HRESULT status) {
    if (FAILED(status)) {
        RaiseOleException(status);
    }
}

void RaiseOleException(HRESULT status) {
    std::string description;
    std::string source;
    std::string helpFile;
    com::ComPtr<IErrorInfo> info;
    // S_FALSE means that the thread holds nothing, yet it would pass a FAILED test, hence the
    // comparison with S_OK.
    if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK && info) {
        source = BstrText(info.Get(), &IErrorInfo::GetSource);
        description = BstrText(info.Get(), &IErrorInfo::GetDescription);
        helpFile = BstrText(info.Get(), &IErrorInfo::GetHelpFile);
    }
    description = TrimPunctuation(std::move(description));
    std::string message = description.empty() ? OleErrorText(status) : std::move(description);
    throw EOleException(std::move(message), status, std::move(source), std::move(helpFile));
}

void IntfCast(IUnknown* source, REFIID iid, void** target) {
    *target = nullptr;
    if (source && source->QueryInterface(iid, target) == S_OK && *target) {
        return;
    }
    if (*target) {
        // An object that answered with a failure and still handed out a reference.
        static_cast<IUnknown*>(*target)->Release();
        *target = nullptr;
    }
    throw EIntfCastError(std::string(catalogue::InterfaceNotSupported));
}

std::string TrimPunctuation(std::string text) {
    while (!text.empty()) {
        // The last whole character begins at the last byte that is not a continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto first = static_cast<unsigned char>(text[start]);
        // "Failed. " loses the space, then the stop, and ends as "Failed". The lead byte of a
        // multi-byte character is above 0x20, so such a character ends the loop and stays whole.
        if (first > 0x20 && first != '.') {
            break;
        }
        text.erase(start);
    }
    return text;
}

} // namespace velmora
