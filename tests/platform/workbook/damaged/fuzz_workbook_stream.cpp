// Fuzzes the decoding of what the worksheet reader's child process sends: any bytes may be
// refused with the provider's failure, nothing else; no count or length in them may make the
// decoding read out of bounds, allocate beyond bounds or loop.
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/WorkbookReader.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        velmora::workbook::isolation::DecodeWorksheet(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.xls", "Sheet1");
    } catch (const velmora::Exception&) {
    }
    return 0;
}
