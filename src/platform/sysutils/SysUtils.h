// The failure kinds of the class library, in their tree under Exception.
// A failure carries its message complete when it is raised; only the boxes add to it.
// The kinds' constructors are always inlined so that the root's captured return address is
// the code that raises the failure, not a constructor of the kind.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

class Exception : public std::exception {
public:
    explicit Exception(std::string message);
    ~Exception() override;

    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // The kind's name, as the start-up failure box shows it.
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // Where the failure was raised: the return address of the constructing code.
    const void* RaiseAddress() const noexcept { return raiseAddress_; }

private:
    std::string message_;
    const void* raiseAddress_;
};

#define VELMORA_EXCEPTION_KIND(Kind, Base)                                                         \
    class Kind : public Base {                                                                     \
    public:                                                                                        \
        [[gnu::always_inline]] explicit Kind(std::string message) : Base(std::move(message)) {}    \
        const char* ClassName() const noexcept override { return #Kind; }                          \
    }

VELMORA_EXCEPTION_KIND(EAbort, Exception);
VELMORA_EXCEPTION_KIND(EConvertError, Exception);
VELMORA_EXCEPTION_KIND(EDatabaseError, Exception);
VELMORA_EXCEPTION_KIND(EIntfCastError, Exception);
VELMORA_EXCEPTION_KIND(EExternal, Exception);
VELMORA_EXCEPTION_KIND(EMathError, EExternal);
VELMORA_EXCEPTION_KIND(EOverflow, EMathError);
VELMORA_EXCEPTION_KIND(EOleError, Exception);
VELMORA_EXCEPTION_KIND(EStreamError, Exception);
VELMORA_EXCEPTION_KIND(EFileStreamError, EStreamError);
VELMORA_EXCEPTION_KIND(EFCreateError, EFileStreamError);
VELMORA_EXCEPTION_KIND(EFilerError, EStreamError);
VELMORA_EXCEPTION_KIND(EWriteError, EFilerError);

#undef VELMORA_EXCEPTION_KIND

// A COM object can be neither found nor created; carries the 32-bit status code.
class EOleSysError : public EOleError {
public:
    [[gnu::always_inline]] EOleSysError(std::string message, std::int32_t errorCode)
        : EOleError(std::move(message)), errorCode_(errorCode) {}
    const char* ClassName() const noexcept override { return "EOleSysError"; }
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// A call on a COM or data-provider object reported failure. The source and help file of
// the call's error information are kept, never shown.
class EOleException : public EOleSysError {
public:
    [[gnu::always_inline]] EOleException(std::string message, std::int32_t errorCode,
                                         std::string source, std::string helpFile)
        : EOleSysError(std::move(message), errorCode), source_(std::move(source)),
          helpFile_(std::move(helpFile)) {}
    const char* ClassName() const noexcept override { return "EOleException"; }
    const std::string& Source() const noexcept { return source_; }
    const std::string& HelpFile() const noexcept { return helpFile_; }

private:
    std::string source_;
    std::string helpFile_;
};

// Fills each "%s" of a catalogue template, in order, with the given texts unchanged.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

} // namespace velmora
