#include "app/AnsiText.h"

#include <cerrno>
#include <iconv.h>

namespace velmora {

namespace {

// Length in bytes of the UTF-8 sequence that starts with this byte; 1 for a malformed one.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC2) {
        length = 2;
    }
    if (at + length > text.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

class Cp936Counter {
public:
    Cp936Counter() : cd_(iconv_open("CP936", "UTF-8")) {}
    ~Cp936Counter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd_);
        }
    }
    Cp936Counter(const Cp936Counter&) = delete;
    Cp936Counter& operator=(const Cp936Counter&) = delete;

    // Bytes of one character (a whole UTF-8 sequence) in code page 936.
    std::size_t Bytes(std::string_view sequence) {
        if (sequence.size() == 1) {
            return 1;
        }
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            // No converter: every character of the Basic Multilingual Plane that is not ASCII
            // is taken as double-byte, which the code page does for the Chinese texts.
            return sequence.size() == 4 ? 1 : 2;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[8];
        char* in = const_cast<char*>(sequence.data());
        std::size_t inLeft = sequence.size();
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            return 1;
        }
        return sizeof out - outLeft;
    }

private:
    iconv_t cd_;
};

} // namespace

std::size_t AnsiLength(std::string_view utf8) {
    Cp936Counter counter;
    std::size_t total = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = SequenceLength(utf8, at);
        total += counter.Bytes(utf8.substr(at, length));
        at += length;
    }
    return total;
}

std::string AnsiHead(std::string_view utf8, std::size_t maxBytes) {
    Cp936Counter counter;
    std::size_t total = 0;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const std::size_t length = SequenceLength(utf8, at);
        const std::size_t bytes = counter.Bytes(utf8.substr(at, length));
        if (total + bytes > maxBytes) {
            break;
        }
        total += bytes;
        at += length;
    }
    return std::string(utf8.substr(0, at));
}

} // namespace velmora
