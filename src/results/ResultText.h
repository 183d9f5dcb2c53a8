// The result list's text without a widget: where an appended line goes, and the bytes that the
// text takes in the system's ANSI code page (936), which is what the result file holds.
#pragma once

#include <string>
#include <string_view>

namespace velmora::results {

// True when a line appended to this text goes on after a CR LF of its own: the text is not
// empty and does not end with CR LF. Only the text's last two characters matter.
bool NeedsBreakBefore(std::string_view text);

// What appending the line inserts at the end of the text: "line CR LF" or "CR LF line".
std::string AppendedPiece(std::string_view text, std::string_view line);

// Appends the line to a text whose line breaks are CR LF.
void AppendLine(std::string& text, std::string_view line);

// The UTF-8 text in code page 936: ASCII as it is, every other character as its one or two
// bytes. A character that the code page lacks becomes "?", as does each malformed byte.
std::string ToAnsi(std::string_view utf8);

} // namespace velmora::results
