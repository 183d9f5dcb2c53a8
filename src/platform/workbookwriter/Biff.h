// Inner parts of the workbook writer: bytes of BIFF8 records, the shared string table, the
// references inside formulas and the compound-file container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook::detail {

using Bytes = std::vector<std::uint8_t>;

// Record types that the rewrite reads or writes.
namespace rt {
inline constexpr std::uint16_t Formula = 0x0006;
inline constexpr std::uint16_t Eof = 0x000A;
inline constexpr std::uint16_t ExternSheet = 0x0017;
inline constexpr std::uint16_t Name = 0x0018;
inline constexpr std::uint16_t HorizontalPageBreaks = 0x001B;
inline constexpr std::uint16_t Note = 0x001C;
inline constexpr std::uint16_t DateMode = 0x0022;
inline constexpr std::uint16_t FilePass = 0x002F;
inline constexpr std::uint16_t Continue = 0x003C;
inline constexpr std::uint16_t DefColWidth = 0x0055;
inline constexpr std::uint16_t Obj = 0x005D;
inline constexpr std::uint16_t ColInfo = 0x007D;
inline constexpr std::uint16_t BoundSheet = 0x0085;
inline constexpr std::uint16_t MulRk = 0x00BD;
inline constexpr std::uint16_t MulBlank = 0x00BE;
inline constexpr std::uint16_t RString = 0x00D6;
inline constexpr std::uint16_t DbCell = 0x00D7;
inline constexpr std::uint16_t Xf = 0x00E0;
inline constexpr std::uint16_t MergeCells = 0x00E5;
inline constexpr std::uint16_t MsoDrawing = 0x00EC;
inline constexpr std::uint16_t Sst = 0x00FC;
inline constexpr std::uint16_t LabelSst = 0x00FD;
inline constexpr std::uint16_t ExtSst = 0x00FF;
inline constexpr std::uint16_t SupBook = 0x01AE;
inline constexpr std::uint16_t Dimensions = 0x0200;
inline constexpr std::uint16_t Blank = 0x0201;
inline constexpr std::uint16_t Number = 0x0203;
inline constexpr std::uint16_t Label = 0x0204;
inline constexpr std::uint16_t BoolErr = 0x0205;
inline constexpr std::uint16_t String = 0x0207;
inline constexpr std::uint16_t Row = 0x0208;
inline constexpr std::uint16_t Index = 0x020B;
inline constexpr std::uint16_t Array = 0x0221;
inline constexpr std::uint16_t DefaultRowHeight = 0x0225;
inline constexpr std::uint16_t Table = 0x0236;
inline constexpr std::uint16_t Rk = 0x027E;
inline constexpr std::uint16_t Format = 0x041E;
inline constexpr std::uint16_t SharedFormula = 0x04BC;
inline constexpr std::uint16_t Bof = 0x0809;
inline constexpr std::uint16_t ChartBrai = 0x1051;
} // namespace rt

// The most data bytes one record holds; longer data goes on in CONTINUE records.
inline constexpr std::size_t MaxRecordData = 8224;

inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Set16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Set32(std::uint8_t* p, std::uint32_t v) {
    Set16(p, v & 0xFFFF);
    Set16(p + 2, v >> 16);
}
inline void Put8(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void Put16(Bytes& out, std::uint32_t v) {
    Put8(out, v & 0xFF);
    Put8(out, (v >> 8) & 0xFF);
}
inline void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Appends one record; `data` must fit one record.
void PutRecord(Bytes& out, std::uint16_t type, std::span<const std::uint8_t> data);

// One record as it lies in a stream: the header at `offset`, `length` data bytes after it.
struct RecordView {
    std::size_t offset = 0;
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    std::size_t DataOffset() const { return offset + 4; }
    std::size_t End() const { return offset + 4 + length; }
};

// Reads the record at `offset`; nullopt when its header or data run past `end`.
std::optional<RecordView> ReadRecord(std::span<const std::uint8_t> stream, std::size_t offset,
                                     std::size_t end);

// Text conversions. Texts in BIFF8 are UTF-16; "compressed" texts hold only the low bytes.
std::u16string Utf8ToUtf16(std::string_view text); // throws std::invalid_argument when invalid
std::string Utf16ToUtf8(std::u16string_view text);

// ---- Shared string table ----

struct SharedString {
    std::u16string chars;
    Bytes runs; // formatting runs, 4 bytes each
    Bytes ext;  // extended (phonetic) data
    bool Plain() const { return runs.empty() && ext.empty(); }
};

struct SharedStringTable {
    std::uint32_t totalRefs = 0;
    std::vector<SharedString> strings;
};

// Parses the data of an SST record and its CONTINUE records (one chunk each). Throws
// std::runtime_error when the table is damaged.
SharedStringTable ParseSharedStrings(const std::vector<std::span<const std::uint8_t>>& chunks);

// Serialises the table as SST and CONTINUE records and the EXTSST record that indexes it, for a
// table whose SST record starts at stream position `streamPos`.
struct SerialisedStrings {
    Bytes sst;    // the SST record and its CONTINUE records
    Bytes extSst; // the EXTSST record
};
SerialisedStrings SerialiseSharedStrings(const SharedStringTable& table, std::size_t streamPos);

// ---- References inside formulas ----

// Maps an index into the EXTERNSHEET table to the sheets (by position in the workbook) that it
// covers; nullopt when the reference's target is not known.
struct SheetRange {
    int first = 0;
    int last = 0;
};
struct ExternSheets {
    bool known = false; // the workbook's own SUPBOOK and the EXTERNSHEET table were read
    int selfBook = -1;  // index of the workbook's own SUPBOOK
    struct Entry {
        int book = 0;
        int first = 0;
        int last = 0;
    };
    std::vector<Entry> entries;
    // True when the entry can stand for a sheet of this workbook in [first, last].
    bool MayReferTo(std::size_t ixti, int sheet) const;
};

enum class FormulaScope {
    Name,       // a defined name: 2D references name no fixed sheet
    OtherSheet, // a cell formula or chart of another sheet: 2D references are its own
};

// True when the parsed formula `rgce` may refer to cells of sheet `sheet` (so moving that sheet's
// rows would leave it pointing elsewhere), or when a token is not understood.
bool FormulaMayReferTo(std::span<const std::uint8_t> rgce, int sheet, const ExternSheets& externs,
                       FormulaScope scope);

// ---- Compound file ----

// Opens a compound file held in memory; nullopt when it is not one.
struct CompoundContents {
    std::string workbookStream; // name of the BIFF8 stream ("Workbook"), empty if none
    bool hasBookStream = false; // a BIFF5 "Book" stream
    Bytes workbook;
};
std::optional<CompoundContents> ReadCompound(const Bytes& file);
// Writes the same container with the workbook stream replaced.
Bytes WriteCompound(const Bytes& file, const std::string& streamName, const Bytes& workbook);

} // namespace velmora::workbook::detail
