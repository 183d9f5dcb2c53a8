// The status rules of COM calls and the texts of their failures.
#pragma once

#include "platform/com/Com.h"

#include <string>

namespace velmora {

// The system's text for the status code, else "OLE error XXXXXXXX" (eight upper-case hex
// digits of the 32-bit code).
std::string OleErrorText(HRESULT status);

// Creating or finding an object: a negative status raises EOleSysError with OleErrorText.
void OleCheck(HRESULT status);
[[noreturn]] void RaiseOleSysError(HRESULT status);

// A call on an object: a negative status raises EOleException. Its message is the description
// of the thread's error information (taken with GetErrorInfo), trimmed by TrimPunctuation; when
// that leaves nothing, or the thread holds none, OleErrorText. The error information's source
// and help file are kept.
void SafeCallCheck(HRESULT status);
[[noreturn]] void RaiseOleException(HRESULT status);

// Asking an object for an interface: any answer but 0, or no object, raises EIntfCastError
// "Interface not supported". On success *target holds a counted reference.
void IntfCast(IUnknown* source, REFIID iid, void** target);

// Removes from the end of a UTF-8 text, one whole character at a time, characters of code 0x20
// or below and full stops.
std::string TrimPunctuation(std::string text);

} // namespace velmora
