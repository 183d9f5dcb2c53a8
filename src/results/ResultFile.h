// Writing the result file: the text's bytes replace the file's content, or make a new file.
#pragma once

#include <string>
#include <string_view>

namespace velmora::results {

// Writes the bytes as the file's whole content, replacing an existing file without a question.
// A regular file (or a new one) is written beside the target and moved over it only once all
// bytes are on disk, so that a failed write leaves the previous file whole; its permissions
// carry over. Anything else at the path (a device, a pipe) is written to directly.
// EFCreateError "Cannot create file "<full path>". <reason>" when the file cannot be created
// or opened for reading and writing: nothing is created or changed.
// EWriteError "Stream write error" when fewer bytes reach the file than were written.
void WriteFile(const std::string& path, std::string_view bytes);

// The system's description of an error number; empty when the system has none.
std::string SystemReason(int errorNumber);

// The creation failure's message for the path (made absolute) and the error number.
std::string CannotCreateMessage(const std::string& path, int errorNumber);

} // namespace velmora::results
