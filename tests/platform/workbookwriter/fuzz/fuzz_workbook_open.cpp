// Fuzzes opening a workbook through the provider's worksheet reader: any input may be refused with
// the provider's failure, nothing else.
#include "MemoryFile.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/WorkbookReader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    try {
        velmora::workbook::ReadWorksheet(file.Path(), "Sheet1");
    } catch (const velmora::Exception&) {
    }
    return 0;
}
