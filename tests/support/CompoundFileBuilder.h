// Wraps one stream as the "Workbook" stream of a compound file (version 3, 512-byte sectors,
// the FAT listed in the header), for tests and benchmarks that make their own workbooks. The
// stream starts at byte 512 and fills whole sectors; the directory and the FAT follow it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testsupport {

// The stream is taken by value because it is padded in place. For 5000 bytes: 10 data sectors (0
// to 9), the directory in sector 10, one FAT sector as number 11, and with the header 13 x 512 =
// 6656 bytes in all.
inline std::vector<std::uint8_t> SingleStreamCompoundFile(std::vector<std::uint8_t> stream) {
    constexpr std::uint32_t Sector = 512, End = 0xFFFFFFFE, Free = 0xFFFFFFFF, Fat = 0xFFFFFFFD,
                            None = 0xFFFFFFFF;
    std::vector<std::uint8_t> file;
    const auto u8 = [&file](std::uint8_t v) { file.push_back(v); };
    const auto u16 = [&u8](std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    };
    const auto u32 = [&u16](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    };

    // Taken before the padding, so that the directory entry gives the true length and not the
    // rounded one.
    const auto streamSize = static_cast<std::uint32_t>(stream.size());
    stream.resize((stream.size() + Sector - 1) / Sector * Sector, 0);
    const auto dataSectors = static_cast<std::uint32_t>(stream.size() / Sector);
    const std::uint32_t dirSector = dataSectors;
    // A FAT sector has 128 entries and spends one on itself, which leaves 127 for the data and
    // directory sectors. With 126 data sectors this gives 253 / 127 = 1, with 127 it gives 254 /
    // 127 = 2.
    const std::uint32_t fatSectors = (dataSectors + 1 + 126) / 127;
    // The header has room for 109 FAT sector numbers, and no sectors that extend this list are
    // written.
    if (fatSectors > 109) {
        throw std::length_error("stream too large for a header-only FAT");
    }

    for (std::uint8_t b : {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) {
        u8(b);
    }
    for (int i = 0; i < 16; ++i) {
        u8(0);
    }
    u16(0x003E);
    u16(0x0003);
    u16(0xFFFE);
    u16(9);
    u16(6);
    for (int i = 0; i < 6; ++i) {
        u8(0);
    }
    u32(0);
    u32(fatSectors);
    u32(dirSector);
    u32(0);
    u32(4096);
    u32(End);
    u32(0);
    u32(End);
    u32(0);
    // The fields so far take 76 bytes; these 109 numbers add 436 and complete the 512-byte header.
    for (std::uint32_t i = 0; i < 109; ++i) {
        u32(i < fatSectors ? dirSector + 1 + i : Free);
    }

    file.insert(file.end(), stream.begin(), stream.end());

    // Writes one directory entry of 128 bytes, so the four entries below fill exactly one sector.
    // A name may have at most 31 units, which leaves room for its terminating zero.
    const auto entry = [&](const std::u16string& name, std::uint8_t type, std::uint32_t child,
                           std::uint32_t start, std::uint32_t size) {
        for (std::size_t i = 0; i < 32; ++i) {
            u16(i < name.size() ? name[i] : 0);
        }
        // The length is in bytes and counts the terminator: "Workbook" gives (8 + 1) x 2 = 18. An
        // unused entry has 0.
        u16(name.empty() ? 0 : static_cast<std::uint16_t>((name.size() + 1) * 2));
        u8(type);
        u8(1);
        u32(None);
        u32(None);
        u32(child);
        for (int i = 0; i < 16 + 4 + 16; ++i) {
            u8(0);
        }
        u32(start);
        u32(size);
        u32(0);
    };
    // Child 1 is the index of the Workbook entry that follows.
    entry(u"Root Entry", 5, 1, End, 0);
    entry(u"Workbook", 2, None, 0, streamSize);
    entry(u"", 0, None, 0, 0);
    entry(u"", 0, None, 0, 0);

    const std::size_t fatStart = file.size();
    // Each FAT entry names the sector that follows its own in the chain: three data sectors give
    // 1, 2, End. The directory is a chain of one sector, and the FAT's own sectors carry a special
    // mark.
    for (std::uint32_t s = 0; s < dataSectors; ++s) {
        u32(s + 1 < dataSectors ? s + 1 : End);
    }
    u32(End);
    for (std::uint32_t s = 0; s < fatSectors; ++s) {
        u32(Fat);
    }
    while (file.size() - fatStart < fatSectors * Sector) {
        u32(Free);
    }
    return file;
}

} // namespace velmora::testsupport
