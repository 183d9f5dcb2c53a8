// Every text that the program's roads can bring to a box, each in one place.
// Placeholders are "%s", filled unchanged by FormatText; "%.8x" is formed by OleErrorText.
#pragma once

#include <string_view>

namespace velmora::catalogue {

// 1: the program's own message, in the plain message box.
inline constexpr std::string_view NoWorkbookOpen = "数据库为空,请先打开一个EXCEL数据库";
// 2: behind the component's name, by ComponentMessage.
inline constexpr std::string_view FieldNotFound = "Field '%s' not found";
inline constexpr std::string_view ComponentMessage = "%s: %s";
// 3, 4, 5, 6: number texts.
inline constexpr std::string_view InvalidFloat = "'%s' is not a valid floating point value";
inline constexpr std::string_view InvalidInteger = "'%s' is not a valid integer value";
inline constexpr std::string_view FloatingPointOverflow = "Floating point overflow";
inline constexpr std::string_view InvalidFormat =
    "Format '%s' invalid or incompatible with argument";
// 7, 9: the system's text for a status code, else this (eight upper-case hex digits).
inline constexpr std::string_view OleErrorCode = "OLE error %.8X";
// 8
inline constexpr std::string_view InterfaceNotSupported = "Interface not supported";
// 11, 12: the result file.
inline constexpr std::string_view CannotCreateFile = "Cannot create file \"%s\". %s";
inline constexpr std::string_view StreamWriteError = "Stream write error";
// 13, 14, 15: a typed cell text that its column's kind refuses.
inline constexpr std::string_view InvalidFieldFloat =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr std::string_view InvalidDateTime = "'%s' is not a valid date and time";
inline constexpr std::string_view InvalidFieldBoolean =
    "'%s' is not a valid boolean value for field '%s'";
// 16: the confirmation box.
inline constexpr std::string_view DeleteRecordQuestion = "Delete record?";
// 17: the start-up failure box, when the data-access command class is missing.
inline constexpr std::string_view DataAccessMissing =
    "Error creating object.  Please verify that the Microsoft Data Access Components 2.1 (or "
    "later) have been properly installed";
// 18: the run-time error box; 217 right-aligned after "Runtime error ", the address last.
inline constexpr std::string_view RuntimeErrorTemplate = "Runtime error     at 00000000";

// Our choices where the run's texts are left open: a point query that succeeds without an
// object, and a wait whose milliseconds do not fit the system's unsigned 32-bit count.
inline constexpr std::string_view PointQueryGaveNoObject =
    "The globe viewer answered the point query without a point object";
inline constexpr std::string_view WaitOutOfRange =
    "'%s' is not a valid wait: it must be 0 to 4294967 seconds";

// Texts of the data set that the run guards against by testing Active first.
inline constexpr std::string_view ClosedDataset =
    "Cannot perform this operation on a closed dataset";

// Captions of the boxes that do not show the application title.
inline constexpr std::string_view ConfirmCaption = "Confirm";
inline constexpr std::string_view StartupFailureCaption = "Application Error";
inline constexpr std::string_view StartupFailureText = "Exception %s in module %s at %s.";
inline constexpr std::string_view RuntimeErrorCaption = "Error";

// Buttons of the program's own message box and of the confirmation box.
inline constexpr std::string_view OkCaption = "OK";
inline constexpr std::string_view CancelCaption = "Cancel";

} // namespace velmora::catalogue
