/*
 * Lets the user pick a workbook, points the dataset at it through the Jet provider, reopens it and
 * evens out the grid's columns.
 */
#include "points/OpenPointList.h"

#include "platform/vcl/Dialogs.h"
#include "platform/workbook/ConnectionString.h"
#include "points/DBGrid.h"
#include "points/DetailCore.h"

namespace velmora {

std::string PointListConnectionString(std::string_view path) {
    // Quoting keeps a semicolon in the path from ending the Data Source value early.
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + workbook::QuotedConnectionValue(path) +
           ";Extended Properties=Excel 8.0";
}

void OpenPointList(TOpenDialog& OpenDialog1, DetailCore& DetailCore, TDBGrid& DBGrid1,
                   QWidget* owner) {
    if (!OpenDialog1.Execute(owner)) {
        return;
    }
    const std::string path = OpenDialog1.FileName.toStdString();
    DetailCore.Close();
    DetailCore.ConnectionString = PointListConnectionString(path);
    // Cleared first, so a second open does not leave the earlier statement in front of the new
    // one.
    DetailCore.SQL.DeleteAll();
    DetailCore.SQL.AddLine(PointListStatement);
    DetailCore.Open();
    TDBGridColumns& columns = DBGrid1.Columns();
    for (std::int32_t i = 0; i < columns.ItemCount(); ++i) {
        columns.ColumnByIndex(i).SetWidth(PointListColumnWidth);
    }
}

} // namespace velmora
