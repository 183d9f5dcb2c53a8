#include "results/ResultText.h"

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <stdexcept>

namespace velmora::results {

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// Length of the UTF-8 sequence that starts with this byte; 1 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    if (lead >= 0xC2) {
        return 2;
    }
    return 1;
}

class Converter {
public:
    Converter() : cd_(iconv_open("CP936", "UTF-8")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv cannot convert from UTF-8 to CP936");
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Appends the code page form of a run of non-ASCII UTF-8 text.
    void Convert(std::string_view run, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(run.data());
        std::size_t inLeft = run.size();
        while (inLeft > 0) {
            // A character never takes more bytes in code page 936 than in UTF-8.
            const std::size_t start = out.size();
            out.resize(start + inLeft);
            char* to = out.data() + start;
            std::size_t toLeft = inLeft;
            const std::size_t done = iconv(cd_, &in, &inLeft, &to, &toLeft);
            out.resize(out.size() - toLeft);
            if (done != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                continue;
            }
            // A character the code page lacks (EILSEQ) or a sequence cut short (EINVAL): one
            // "?" for the whole character, or for the single byte when it starts none.
            std::size_t skip = SequenceLength(static_cast<unsigned char>(*in));
            for (std::size_t i = 1; i < skip; ++i) {
                if (i >= inLeft || (static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
                    skip = 1;
                    break;
                }
            }
            out += '?';
            in += skip;
            inLeft -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t cd_;
};

} // namespace

bool NeedsBreakBefore(std::string_view text) {
    return !text.empty() && !text.ends_with(kLineBreak);
}

std::string AppendedPiece(std::string_view text, std::string_view line) {
    std::string piece;
    piece.reserve(line.size() + kLineBreak.size());
    if (NeedsBreakBefore(text)) {
        piece += kLineBreak;
        piece += line;
    } else {
        piece += line;
        piece += kLineBreak;
    }
    return piece;
}

void AppendLine(std::string& text, std::string_view line) {
    text += AppendedPiece(text, line);
}

std::string ToAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    std::unique_ptr<Converter> converter;
    while (i < utf8.size()) {
        std::size_t ascii = i;
        while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) {
            ++ascii;
        }
        out.append(utf8.data() + i, ascii - i);
        std::size_t other = ascii;
        while (other < utf8.size() && static_cast<unsigned char>(utf8[other]) >= 0x80) {
            ++other;
        }
        if (other > ascii) {
            if (!converter) {
                converter = std::make_unique<Converter>();
            }
            converter->Convert(utf8.substr(ascii, other - ascii), out);
        }
        i = other;
    }
    return out;
}

} // namespace velmora::results
