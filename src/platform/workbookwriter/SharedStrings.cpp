// The shared string table (SST) of a BIFF8 workbook: one string list spread over an SST record and
// its CONTINUE records. A string's characters may be split between records, and each piece then
// starts with a byte telling whether its characters are one or two bytes wide.
#include "Biff.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::workbook::detail {
namespace {

class ChunkReader {
public:
    explicit ChunkReader(const std::vector<std::span<const std::uint8_t>>& chunks)
        : chunks_(chunks) {}

    bool AtEnd() {
        while (chunk_ < chunks_.size() && pos_ >= chunks_[chunk_].size()) {
            if (chunk_ + 1 >= chunks_.size()) {
                return true;
            }
            ++chunk_;
            pos_ = 0;
        }
        return chunk_ >= chunks_.size();
    }
    bool ChunkExhausted() const { return pos_ >= chunks_[chunk_].size(); }
    std::size_t LeftInChunk() const { return chunks_[chunk_].size() - pos_; }
    void NextChunk() {
        if (chunk_ + 1 >= chunks_.size()) {
            throw std::runtime_error("shared strings end inside a string");
        }
        ++chunk_;
        pos_ = 0;
    }
    std::uint8_t Byte() {
        while (ChunkExhausted()) {
            NextChunk();
        }
        return chunks_[chunk_][pos_++];
    }
    std::uint16_t U16() {
        const std::uint8_t lo = Byte();
        return static_cast<std::uint16_t>(lo | (Byte() << 8));
    }
    std::uint32_t U32() {
        const std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }
    // Bytes that may run across records without a marker (formatting runs, extended data).
    void Raw(Bytes& out, std::size_t count) {
        out.reserve(out.size() + count);
        while (count > 0) {
            while (ChunkExhausted()) {
                NextChunk();
            }
            const std::size_t take = std::min(count, LeftInChunk());
            const auto* p = chunks_[chunk_].data() + pos_;
            out.insert(out.end(), p, p + take);
            pos_ += take;
            count -= take;
        }
    }
    // `count` characters that begin `wide` or not; each new record repeats the width byte.
    void Chars(std::u16string& out, std::size_t count, bool wide) {
        out.reserve(count);
        while (count > 0) {
            if (ChunkExhausted()) {
                NextChunk();
                wide = (Byte() & 0x01) != 0;
            }
            const std::size_t width = wide ? 2 : 1;
            const std::size_t fit = std::min(count, LeftInChunk() / width);
            if (fit == 0) {
                throw std::runtime_error("a character is split between records");
            }
            const auto* p = chunks_[chunk_].data() + pos_;
            for (std::size_t i = 0; i < fit; ++i) {
                out.push_back(wide ? static_cast<char16_t>(Get16(p + 2 * i))
                                   : static_cast<char16_t>(p[i]));
            }
            pos_ += fit * width;
            count -= fit;
        }
    }

private:
    const std::vector<std::span<const std::uint8_t>>& chunks_;
    std::size_t chunk_ = 0;
    std::size_t pos_ = 0;
};

} // namespace

SharedStringTable ParseSharedStrings(const std::vector<std::span<const std::uint8_t>>& chunks) {
    if (chunks.empty() || chunks.front().size() < 8) {
        throw std::runtime_error("shared string table too short");
    }
    ChunkReader in(chunks);
    SharedStringTable table;
    table.totalRefs = in.U32();
    const std::uint32_t unique = in.U32();
    // Each string takes at least three bytes, which bounds what a damaged count can ask for.
    std::size_t capacity = 0;
    for (const auto& c : chunks) {
        capacity += c.size();
    }
    table.strings.reserve(std::min<std::size_t>(unique, capacity / 3));
    for (std::uint32_t i = 0; i < unique && !in.AtEnd(); ++i) {
        SharedString s;
        const std::uint16_t cch = in.U16();
        const std::uint8_t flags = in.Byte();
        std::uint16_t runs = 0;
        std::uint32_t ext = 0;
        if (flags & 0x08) {
            runs = in.U16();
        }
        if (flags & 0x04) {
            ext = in.U32();
        }
        in.Chars(s.chars, cch, (flags & 0x01) != 0);
        in.Raw(s.runs, std::size_t{runs} * 4);
        if (ext > capacity) {
            throw std::runtime_error("extended string data longer than the table");
        }
        in.Raw(s.ext, ext);
        table.strings.push_back(std::move(s));
    }
    return table;
}

SerialisedStrings SerialiseSharedStrings(const SharedStringTable& table, std::size_t streamPos) {
    SerialisedStrings result;
    const std::size_t count = table.strings.size();
    // Excel's bucket size: at least 8 strings, and no more than 128 buckets.
    const std::size_t perBucket = std::max<std::size_t>(8, (count + 127) / 128);

    Bytes records;
    Bytes current;
    std::uint16_t currentType = rt::Sst;
    auto flush = [&] {
        PutRecord(records, currentType, current);
        current.clear();
        currentType = rt::Continue;
    };
    Put32(current, table.totalRefs);
    Put32(current, static_cast<std::uint32_t>(count));

    Bytes ext;
    Put16(ext, static_cast<std::uint32_t>(perBucket));
    for (std::size_t i = 0; i < count; ++i) {
        const SharedString& s = table.strings[i];
        const bool wide =
            std::any_of(s.chars.begin(), s.chars.end(), [](char16_t c) { return c > 0xFF; });
        const std::size_t width = wide ? 2 : 1;
        const std::size_t header = 3 + (s.runs.empty() ? 0 : 2) + (s.ext.empty() ? 0 : 4);
        const std::size_t whole = header + s.chars.size() * width + s.runs.size() + s.ext.size();
        // A string that fits one record starts a new one rather than split: some readers
        // (FreeXL among them) follow a string over one record boundary at most, and not with its
        // formatting runs. A longer string splits, but never in its header and never before its
        // first character.
        if (current.size() + whole > MaxRecordData &&
            (whole <= MaxRecordData ||
             current.size() + header + (s.chars.empty() ? 0 : width) > MaxRecordData)) {
            flush();
        }
        if (i % perBucket == 0) {
            const std::size_t inRecord = 4 + current.size();
            Put32(ext, static_cast<std::uint32_t>(streamPos + records.size() + inRecord));
            Put16(ext, static_cast<std::uint32_t>(inRecord));
            Put16(ext, 0);
        }
        Put16(current, static_cast<std::uint32_t>(s.chars.size()));
        Put8(current,
             (wide ? 0x01 : 0x00) | (s.runs.empty() ? 0 : 0x08) | (s.ext.empty() ? 0 : 0x04));
        if (!s.runs.empty()) {
            Put16(current, static_cast<std::uint32_t>(s.runs.size() / 4));
        }
        if (!s.ext.empty()) {
            Put32(current, static_cast<std::uint32_t>(s.ext.size()));
        }
        std::size_t done = 0;
        while (done < s.chars.size()) {
            std::size_t room = (MaxRecordData - current.size()) / width;
            if (room == 0) {
                flush();
                Put8(current, wide ? 0x01 : 0x00);
                room = (MaxRecordData - current.size()) / width;
            }
            const std::size_t take = std::min(room, s.chars.size() - done);
            for (std::size_t k = 0; k < take; ++k) {
                const char16_t c = s.chars[done + k];
                if (wide) {
                    Put16(current, c);
                } else {
                    Put8(current, c);
                }
            }
            done += take;
        }
        for (std::size_t r = 0; r + 4 <= s.runs.size(); r += 4) {
            if (current.size() + 4 > MaxRecordData) {
                flush();
            }
            current.insert(current.end(), s.runs.begin() + static_cast<std::ptrdiff_t>(r),
                           s.runs.begin() + static_cast<std::ptrdiff_t>(r + 4));
        }
        std::size_t extDone = 0;
        while (extDone < s.ext.size()) {
            if (current.size() >= MaxRecordData) {
                flush();
            }
            const std::size_t take =
                std::min(MaxRecordData - current.size(), s.ext.size() - extDone);
            current.insert(current.end(), s.ext.begin() + static_cast<std::ptrdiff_t>(extDone),
                           s.ext.begin() + static_cast<std::ptrdiff_t>(extDone + take));
            extDone += take;
        }
    }
    flush();
    result.sst = std::move(records);
    PutRecord(result.extSst, rt::ExtSst, ext);
    return result;
}

} // namespace velmora::workbook::detail
