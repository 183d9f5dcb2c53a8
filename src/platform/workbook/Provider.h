// The data provider that the point list opens its worksheet through, in the role of the
// Jet OLE DB provider: given the connection settings and the statement, it gives the table,
// and it takes the records that the list posts back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workbook/Table.h"
#include "platform/workbookwriter/WorkbookWriter.h"

namespace velmora::workbook {

// The provider's failure: EOleException with the text, E_FAIL and the provider as source.
[[noreturn]] void RaiseProviderFailure(std::string message);

inline constexpr std::int32_t E_FAIL_STATUS = static_cast<std::int32_t>(0x80004005u);

// An open result: the table and the write-back of changed records. Each write changes the
// workbook first and then the table; a refusal raises the provider's failure and changes
// neither.
class Rowset {
public:
    virtual ~Rowset() = default;

    const Table& Data() const { return table_; }
    // The workbook file and the worksheet, as found.
    const std::string& Path() const { return path_; }
    const std::string& Sheet() const { return sheet_; }

    // A changed record, all its cells.
    virtual void PostUpdate(std::int32_t record, const std::vector<CellView>& values) = 0;
    // A new record, placed before the given one (RecordCount() appends).
    virtual void PostInsert(std::int32_t before, const std::vector<CellView>& values) = 0;
    virtual void Delete(std::int32_t record) = 0;

protected:
    Rowset(std::string path, std::string sheet, Table table)
        : path_(std::move(path)), sheet_(std::move(sheet)), table_(std::move(table)) {}
    std::string path_;
    std::string sheet_;
    // Records are the worksheet's rows from its second on; field i is column i (A = 0).
    Table table_;
};

// Where the workbook provider's rows are written: the workbook writer, or a test's stand-in.
// Apply changes the file at the path by the edit and gives the worksheet row it wrote (for an
// append, the new row); a refusal raises the provider's failure and leaves the file as it was.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual std::uint32_t Apply(const std::string& path, const RowEdit& edit) = 0;
};

// The workbook writer: the worksheet's records rewritten, the file replaced whole.
RowWriter& WorkbookRowWriter();

class Provider {
public:
    virtual ~Provider() = default;
    // Reads the settings and the statement (its lines each followed by CR LF) and gives the
    // result; raises the provider's failure when it cannot.
    virtual std::unique_ptr<Rowset> Open(std::string_view connectionString,
                                         std::string_view commandText) = 0;
};

// Serves "Microsoft.Jet.OLEDB.4.0" with the extended properties "Excel 8.0" over FreeXL:
// the Data Source setting names the .xls file, the statement the worksheet. Posted, added and
// deleted records go through the row writer to the file at once, one record at a time; the
// table then changes as a fresh read of the file would show it.
class WorkbookProvider : public Provider {
public:
    WorkbookProvider() : writer_(WorkbookRowWriter()) {}
    explicit WorkbookProvider(RowWriter& writer) : writer_(writer) {}
    std::unique_ptr<Rowset> Open(std::string_view connectionString,
                                 std::string_view commandText) override;

private:
    RowWriter& writer_;
};

// The provider a point list uses unless it is given another.
Provider& DefaultProvider();

} // namespace velmora::workbook
