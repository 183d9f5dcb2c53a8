// Fuzzes posting into a workbook: each input is a file that gets every kind of row edit. An edit
// may be refused with the provider's failure; anything else is a fault. A workbook that took an
// edit must take another one: the writer never writes what it cannot read. (Opening through the
// reader is fuzzed on its own: FreeXL's own faults would hide the writer's here.)
#include "platform/sysutils/SysUtils.h"
#include "platform/workbookwriter/WorkbookWriter.h"

#include <cstdint>
#include <vector>

using namespace velmora::workbook;

namespace {

const std::vector<RowEdit>& Edits() {
    static const std::vector<RowEdit> edits = {
        {RowEditKind::Replace,
         "Sheet1",
         1,
         {{0, CellValue::Number(116.5)}, {1, CellValue::Empty()}, {2, CellValue::Text("新点")}}},
        {RowEditKind::Replace, "Sheet1", 2, {{3, CellValue::DateTime(45418.5)}}},
        {RowEditKind::Append,
         "Sheet1",
         0,
         {{0, CellValue::Number(1)}, {4, CellValue::Boolean(true)}}},
        {RowEditKind::InsertBefore, "Sheet1", 1, {{1, CellValue::Text("inserted")}}},
        {RowEditKind::Delete, "Sheet1", 1, {}},
    };
    return edits;
}

void TakesAnotherEdit(const std::vector<std::uint8_t>& file) {
    try {
        RewriteWorkbook(file, "again.xls", {RowEditKind::Replace, "Sheet1", 0, {}});
    } catch (const velmora::EOleException&) {
        __builtin_trap(); // the writer refused a workbook it wrote itself
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    for (const RowEdit& edit : Edits()) {
        RewriteResult result;
        try {
            result = RewriteWorkbook(file, "fuzz.xls", edit);
        } catch (const velmora::EOleException&) {
            continue;
        }
        TakesAnotherEdit(result.file);
    }
    return 0;
}
