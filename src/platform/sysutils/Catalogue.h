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

// The workbook provider's failures, in place of the Jet provider's own texts. Each comes as
// EOleException with E_FAIL and ProviderSource; %s is the path, name or value concerned.
inline constexpr std::string_view ProviderSource = "Velmora workbook provider";
inline constexpr std::string_view ProviderFileUnreadable =
    "The workbook '%s' does not exist or cannot be read";
inline constexpr std::string_view ProviderNotWorkbook =
    "The file '%s' is not an Excel 97-2003 workbook";
inline constexpr std::string_view ProviderDamagedWorkbook =
    "The workbook '%s' is damaged and cannot be read";
inline constexpr std::string_view ProviderOutOfMemory =
    "There is not enough memory to read the workbook '%s'";
inline constexpr std::string_view ProviderPasswordProtected =
    "The workbook '%s' is password-protected and cannot be read";
inline constexpr std::string_view ProviderNoWorksheet = "The workbook has no worksheet named '%s'";
inline constexpr std::string_view ProviderBadSettings =
    "The connection settings are not well formed";
inline constexpr std::string_view ProviderWrongProvider =
    "The workbook provider serves the provider Microsoft.Jet.OLEDB.4.0, not '%s'";
inline constexpr std::string_view ProviderWrongProperties =
    "The workbook provider takes the extended properties Excel 8.0, not '%s'";
inline constexpr std::string_view ProviderUnknownSetting =
    "The workbook provider does not take the setting '%s'";
inline constexpr std::string_view ProviderBadStatement =
    "The statement '%s' is not supported: the workbook provider reads Select * from [NAME$]";

// The workbook writer's failures when a posted, added or deleted record is written back. Each
// comes as EOleException with E_FAIL and ProviderSource; %s is the path, name or value concerned.
inline constexpr std::string_view WriterCannotOpen =
    "The workbook '%s' cannot be opened for writing: %s";
inline constexpr std::string_view WriterReadOnly =
    "The workbook '%s' is read-only and cannot be changed";
inline constexpr std::string_view WriterLocked =
    "The workbook '%s' is in use by another program and cannot be changed";
inline constexpr std::string_view WriterCannotWrite = "The workbook '%s' cannot be written: %s";
inline constexpr std::string_view WriterNotWorkbook =
    "The file '%s' is not an Excel workbook and cannot be changed";
inline constexpr std::string_view WriterOlderFormat =
    "The workbook '%s' is in a format older than Excel 97-2003 and cannot be changed";
inline constexpr std::string_view WriterPasswordProtected =
    "The workbook '%s' is password-protected and cannot be changed";
inline constexpr std::string_view WriterDamaged =
    "The workbook '%s' is damaged or holds records that cannot be changed safely";
inline constexpr std::string_view WriterNoWorksheet =
    "The workbook '%s' has no worksheet named '%s'";
inline constexpr std::string_view WriterRowHoldsFormula =
    "The row cannot be changed because it holds a formula";
// Behind WriterRowsCannotMove, what the worksheet holds.
inline constexpr std::string_view WriterRowsCannotMove =
    "Rows cannot be inserted into or deleted from the worksheet '%s' because it holds %s";
inline constexpr std::string_view WriterHoldsFormulas = "formulas";
inline constexpr std::string_view WriterHoldsMergedCells = "merged cells";
inline constexpr std::string_view WriterHoldsNotes = "notes";
inline constexpr std::string_view WriterHoldsHyperlinks = "hyperlinks";
inline constexpr std::string_view WriterHoldsValidation = "data validation";
inline constexpr std::string_view WriterHoldsConditionalFormats = "conditional formats";
inline constexpr std::string_view WriterHoldsObjects = "drawings, charts or other objects";
inline constexpr std::string_view WriterHoldsFilters = "filters";
inline constexpr std::string_view WriterHoldsNamedCells = "cells that defined names refer to";
inline constexpr std::string_view WriterHoldsReferencedCells =
    "cells that formulas, charts or pivot tables elsewhere refer to";
inline constexpr std::string_view WriterHoldsUnknownRecord =
    "a record of type %s that cannot be moved";
inline constexpr std::string_view WriterWorksheetFull =
    "The worksheet '%s' is full: no row can be added";
inline constexpr std::string_view WriterNoSuchRow =
    "The row to be deleted is not in the worksheet '%s'";
inline constexpr std::string_view WriterOutsideWorksheet =
    "The row or column is outside the worksheet";
inline constexpr std::string_view WriterTextTooLong =
    "A text of more than 4096 characters cannot be stored in a cell";
inline constexpr std::string_view WriterTextInvalid =
    "The text is not valid UTF-8 and cannot be stored in a cell";
inline constexpr std::string_view WriterNotFinite =
    "The value is not a finite number and cannot be stored in a cell";
inline constexpr std::string_view WriterNoRoomForFormat =
    "The workbook '%s' has no room for another cell format";
} // namespace velmora::catalogue
