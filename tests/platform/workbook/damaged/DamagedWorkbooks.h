// Small BIFF8 workbooks made in memory, whole or with one fault put in at a known place, for
// the damaged-workbook tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace damaged {

// A workbook of one worksheet "Sheet1": a title row (经度, 纬度, 名称) and `rows` records of
// two numbers and a shared string each. Its Workbook stream fills whole 512-byte sectors of
// a version 3 compound file, laid out as header, stream sectors, directory sector, FAT.
struct Workbook {
    std::vector<std::uint8_t> bytes;
    std::uint32_t streamSectors = 0;
    std::size_t dimensionsAt = 0; // offset in the file of the DIMENSIONS record's body
    std::size_t lastCellAt = 0;   // offset in the file of the last cell's record
    std::size_t sstAt = 0;        // offset in the file of the shared-string table's record

    std::size_t SectorAt(std::uint32_t sector) const { return 512 + std::size_t{sector} * 512; }
    // Where the FAT entry of a sector lies in the file.
    std::size_t FatEntryAt(std::uint32_t sector) const {
        return SectorAt(streamSectors + 1) + std::size_t{sector} * 4;
    }
    void PutU16(std::size_t at, std::uint16_t v);
    void PutU32(std::size_t at, std::uint32_t v);
};

Workbook MakeWorkbook(std::uint32_t rows);

// The number and the name of record r (from 1) of a made workbook.
double Longitude(std::uint32_t r);
std::string PointName(std::uint32_t r);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace damaged
