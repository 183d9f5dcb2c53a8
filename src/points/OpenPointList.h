// Opening a workbook's "Sheet1" as the point list, from the click on the open button.
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace velmora {

class TOpenDialog;
class DetailCore;
class TDBGrid;

inline constexpr std::string_view PointListStatement = "Select * from [Sheet1$]";
// The width every grid column gets after an open, in pixels.
inline constexpr int PointListColumnWidth = 80;

// The three settings in their order: the provider, the path as data source in double
// quotation marks (each one inside doubled), the extended properties.
std::string PointListConnectionString(std::string_view path);

// Shows the dialog; when it is cancelled nothing changes. Otherwise closes the list (a
// pending edit is dropped), sets its connection settings from the confirmed path, makes the
// statement the one line "Select * from [Sheet1$]", opens the list and sets every grid
// column to 80 pixels. A failed open leaves the list closed and the grid empty, and goes on
// as the provider's failure. The dialog's filter and default extension are the caller's.
void OpenPointList(TOpenDialog& OpenDialog1, DetailCore& DetailCore, TDBGrid& DBGrid1,
                   QWidget* owner = nullptr);

} // namespace velmora
