// The few rules that count a text in the system's ANSI code page (936) although the program
// holds its texts as UTF-8: captions and box texts are limited in bytes of that form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Bytes that the UTF-8 text takes in code page 936. A character that the code page cannot hold
// counts as the one byte of its replacement ("?"); a malformed byte counts as one.
std::size_t AnsiLength(std::string_view utf8);

// The longest head of the UTF-8 text whose code page 936 form takes at most maxBytes bytes;
// a double-byte character that would not fit whole is left out, never split.
std::string AnsiHead(std::string_view utf8, std::size_t maxBytes);

} // namespace velmora
