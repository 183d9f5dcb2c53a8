/*
 * Builds a small BIFF8 workbook in memory and reports where certain records lie, so that a test
 * can damage chosen bytes. MakeWorkbook writes the globals and the worksheet as separate record
 * streams, enters the worksheet's offset in the globals, joins the two and wraps them in a
 * compound file. The offsets it returns count from the start of that file and suit PutU16 and
 * PutU32. ReadFile and WriteFile move whole files to and from disk.
 */
#include "DamagedWorkbooks.h"

#include "support/CompoundFileBuilder.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace damaged {

namespace {

// Collects values in little-endian order: U32(0x12345678) appends 78 56 34 12.
class Bytes {
public:
    void U8(std::uint8_t v) { data.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void F64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        U32(static_cast<std::uint32_t>(bits));
        U32(static_cast<std::uint32_t>(bits >> 32));
    }
    void Append(const Bytes& more) { data.insert(data.end(), more.data.begin(), more.data.end()); }
    std::vector<std::uint8_t> data;
};

// Appends a record; gives the offset of its header in out.
std::size_t Record(Bytes& out, std::uint16_t type, const Bytes& body) {
    // Taken before the header is written. The header is 4 bytes, type and length, so the body
    // starts at this offset plus 4.
    const std::size_t at = out.data.size();
    out.U16(type);
    out.U16(static_cast<std::uint16_t>(body.data.size()));
    out.Append(body);
    return at;
}

// A shared string in UTF-16.
Bytes SharedString(const std::u16string& s) {
    Bytes b;
    // The length counts UTF-16 units, not bytes; the 1 after it marks two-byte characters.
    b.U16(static_cast<std::uint16_t>(s.size()));
    b.U8(1);
    for (char16_t c : s) {
        b.U16(c);
    }
    return b;
}

// Has to spell the same name as PointName does in UTF-8, so the two must change together. The
// digits are ASCII and can be widened one by one.
std::u16string Utf16Name(std::uint32_t r) {
    std::u16string s = u"点";
    for (char c : std::to_string(r)) {
        s += static_cast<char16_t>(c);
    }
    return s;
}

Bytes Bof(std::uint16_t kind) {
    Bytes b;
    b.U16(0x0600);
    b.U16(kind);
    b.U16(0x0DBB);
    b.U16(0x07CC);
    b.U32(0);
    b.U32(0x06);
    return b;
}

} // namespace

// Quarter steps are exact in binary: row 1 gives 73.75 with no rounding.
double Longitude(std::uint32_t r) {
    return 73.5 + r * 0.25;
}

std::string PointName(std::uint32_t r) {
    return "点" + std::to_string(r);
}

// Access through at throws for an offset outside the file instead of writing past its end.
void Workbook::PutU16(std::size_t at, std::uint16_t v) {
    bytes.at(at) = static_cast<std::uint8_t>(v);
    bytes.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void Workbook::PutU32(std::size_t at, std::uint32_t v) {
    PutU16(at, static_cast<std::uint16_t>(v));
    PutU16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Row counts from 60 to 764 work. With 59 the stream has 4050 bytes, below the 4096 needed; with
// 765 the string table has 8228 bytes, above the 8224 that one record may hold. Both cases throw
// length_error.
Workbook MakeWorkbook(std::uint32_t rows) {
    const std::vector<std::u16string> titles = {u"经度", u"纬度", u"名称"};
    Bytes sst;
    // Total uses and distinct strings are the same number, because each string is used by exactly
    // one cell.
    sst.U32(static_cast<std::uint32_t>(titles.size() + rows));
    sst.U32(static_cast<std::uint32_t>(titles.size() + rows));
    for (const auto& t : titles) {
        sst.Append(SharedString(t));
    }
    for (std::uint32_t r = 1; r <= rows; ++r) {
        sst.Append(SharedString(Utf16Name(r)));
    }
    if (sst.data.size() > 8224) {
        throw std::length_error("the shared strings need a CONTINUE record");
    }

    Bytes globals;
    Record(globals, 0x0809, Bof(0x0005));
    {
        Bytes codepage;
        codepage.U16(1200);
        Record(globals, 0x0042, codepage);
        Bytes datemode;
        datemode.U16(0);
        Record(globals, 0x0022, datemode);
    }
    for (int i = 0; i < 16; ++i) { // 15 style formats and the default cell format
        Bytes xf;
        xf.U16(0);
        xf.U16(0);
        xf.U16(i < 15 ? 0xFFF5 : 0x0001);
        xf.U16(0x0020);
        xf.U16(0);
        xf.U16(0);
        xf.U32(0);
        xf.U32(0);
        xf.U16(0x20C0);
        Record(globals, 0x00E0, xf);
    }
    std::size_t boundSheetAt = 0;
    {
        Bytes b;
        b.U32(0); // the worksheet's offset, filled in below
        b.U8(0);
        b.U8(0);
        b.U8(6);
        b.U8(0);
        for (char c : std::string("Sheet1")) {
            b.U8(static_cast<std::uint8_t>(c));
        }
        // The 4 skips the record header, so this points at the body's first field, the offset to
        // be filled in.
        boundSheetAt = Record(globals, 0x0085, b) + 4;
    }
    const std::size_t sstAt = Record(globals, 0x00FC, sst);
    Record(globals, 0x000A, Bytes{});

    Bytes sheet;
    Record(sheet, 0x0809, Bof(0x0010));
    std::size_t dimensionsAt = 0;
    {
        Bytes b;
        b.U32(0);
        // The end row is exclusive: the title row plus the data rows.
        b.U32(rows + 1);
        b.U16(0);
        b.U16(3);
        b.U16(0);
        dimensionsAt = Record(sheet, 0x0200, b) + 4;
    }
    std::size_t lastCell = 0;
    const auto label = [&](std::uint32_t row, std::uint16_t col, std::uint32_t index) {
        Bytes b;
        b.U16(static_cast<std::uint16_t>(row));
        b.U16(col);
        // Index 15 is the last of the sixteen formats written above, the default cell format.
        b.U16(15);
        b.U32(index);
        // Overwritten by each label. The name is the last cell of a row, so in the end this is the
        // header of the sheet's last cell.
        lastCell = Record(sheet, 0x00FD, b);
    };
    const auto number = [&](std::uint32_t row, std::uint16_t col, double v) {
        Bytes b;
        b.U16(static_cast<std::uint16_t>(row));
        b.U16(col);
        b.U16(15);
        b.F64(v);
        Record(sheet, 0x0203, b);
    };
    for (std::uint16_t c = 0; c < 3; ++c) {
        label(0, c, c);
    }
    for (std::uint32_t r = 1; r <= rows; ++r) {
        number(r, 0, Longitude(r));
        number(r, 1, 18.25 + r * 0.5);
        // Strings 0 to 2 are the titles, so the name of row 1 has index 3.
        label(r, 2, 2 + r);
    }
    Record(sheet, 0x000A, Bytes{});

    // The worksheet is appended directly behind the globals, so their length is its offset. It
    // must be entered before the two are copied into stream.
    const auto sheetOffset = static_cast<std::uint32_t>(globals.data.size());
    std::memcpy(globals.data.data() + boundSheetAt, &sheetOffset, 4);
    globals.Append(sheet);
    std::vector<std::uint8_t> stream = globals.data;
    if (stream.size() < 4096) {
        throw std::length_error("a stream below 4096 bytes belongs in the mini stream");
    }

    Workbook w;
    // Rounded up to whole sectors of 512 bytes: 4109 bytes take 9.
    w.streamSectors = static_cast<std::uint32_t>((stream.size() + 511) / 512);
    w.bytes = velmora::testsupport::SingleStreamCompoundFile(stream);
    // The 512 is the compound file's header, with the stream following it directly. This offset
    // points at the record's body, the two below at record headers.
    w.dimensionsAt = 512 + sheetOffset + dimensionsAt;
    w.lastCellAt = 512 + sheetOffset + lastCell;
    w.sstAt = 512 + sstAt;
    return w;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the data has left its buffer
    // before the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace damaged
