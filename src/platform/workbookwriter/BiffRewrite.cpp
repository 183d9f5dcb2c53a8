// The record rewrite of a BIFF8 workbook stream for one row edit.
//
// The stream is the workbook globals followed by one substream per sheet. Only the edited
// worksheet's substream is rebuilt: its cell table (ROW records, cells, DBCELL), DIMENSIONS and
// INDEX. The globals change only where the edit reaches them: the shared strings (SST, EXTSST),
// a cell format for a date (XF) and the sheets' stream offsets (BOUNDSHEET). Every other record
// and sheet is copied byte for byte.
#include "Biff.h"
#include "WorkbookWriter.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace velmora::workbook {

using namespace detail;

namespace {

constexpr std::int32_t E_FAIL_STATUS = static_cast<std::int32_t>(0x80004005u);
constexpr std::uint32_t MaxRows = 65536;
constexpr std::uint32_t MaxColumns = 256;
// Excel holds up to 32767 characters in a cell, but a shared string longer than one record
// must split more than once, which FreeXL does not read; 4096 two-byte characters never do.
constexpr std::size_t MaxTextLength = 4096;
constexpr std::size_t MaxCellFormats = 4050;
constexpr std::uint16_t DefaultCellXf = 15;
constexpr std::size_t SmallStreamLimit = 4096;
constexpr std::size_t PaddedStreamSize = 4608;

[[noreturn]] void Fail(std::string text) {
    throw EOleException(std::move(text), E_FAIL_STATUS, std::string(catalogue::ProviderSource), "");
}

std::string Hex4(std::uint16_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x0000";
    for (int i = 0; i < 4; ++i) {
        s[5 - i] = digits[(v >> (4 * i)) & 0xF];
    }
    return s;
}

bool IsCellRecord(std::uint16_t type) {
    switch (type) {
    case rt::Blank:
    case rt::MulBlank:
    case rt::Number:
    case rt::Rk:
    case rt::MulRk:
    case rt::LabelSst:
    case rt::Label:
    case rt::RString:
    case rt::BoolErr:
    case rt::Formula:
        return true;
    default:
        return false;
    }
}

// Records that belong to the formula cell before them.
bool IsFormulaAttachment(std::uint16_t type) {
    return type == rt::String || type == rt::SharedFormula || type == rt::Array ||
           type == rt::Table;
}

bool IsCellTableRecord(std::uint16_t type) {
    return type == rt::Row || type == rt::DbCell || IsCellRecord(type) || IsFormulaAttachment(type);
}

// Least data length of each cell record, so that row, column and format can be read.
std::size_t MinCellLength(std::uint16_t type) {
    switch (type) {
    case rt::Blank:
        return 6;
    case rt::BoolErr:
        return 8;
    case rt::Rk:
    case rt::LabelSst:
        return 10;
    case rt::Number:
        return 14;
    case rt::MulRk:
        return 12;
    case rt::MulBlank:
        return 8;
    case rt::Label:
    case rt::RString:
        return 9;
    case rt::Formula:
        return 22;
    default:
        return 6;
    }
}

// Sheet records whose meaning does not depend on where the rows are, so the rows can move under
// them. The cell table, INDEX, DIMENSIONS and page breaks are rebuilt or adjusted.
bool IsMovableSheetRecord(std::uint16_t type) {
    static const std::set<std::uint16_t> movable = {
        rt::Bof,   rt::Eof,      rt::Index,  0x000C,      0x000D,       0x000F,      0x0010,
        0x0011,    0x005F,       0x002A,     0x002B,      0x0082,       0x0080,      0x0225,
        0x0081,    0x001B,       0x001A,     0x0014,      0x0015,       0x0083,      0x0084,
        0x0026,    0x0027,       0x0028,     0x0029,      0x004D,       0x00A1,      0x0012,
        0x00DD,    0x0063,       0x0013,     0x0019,      0x0055,       0x007D,      0x0099,
        0x0200,    0x023E,       0x00A0,     0x0041,      0x001D,       0x0862,      0x0867,
        0x089C,    0x088B,       0x0033,     0x01BA,      0x00EF,       0x005E,      0x08A3,
        0x00E9,    rt::Row,      rt::DbCell, rt::Blank,   rt::MulBlank, rt::Number,  rt::Rk,
        rt::MulRk, rt::LabelSst, rt::Label,  rt::RString, rt::BoolErr,  rt::Continue};
    return movable.count(type) != 0;
}

// What a record that forbids moving rows stands for; empty when the record is not one of them.
std::string_view MoveBlocker(std::uint16_t type) {
    switch (type) {
    case rt::Formula:
    case rt::String:
    case rt::SharedFormula:
    case rt::Array:
    case rt::Table:
        return catalogue::WriterHoldsFormulas;
    case rt::MergeCells:
        return catalogue::WriterHoldsMergedCells;
    case rt::Note:
        return catalogue::WriterHoldsNotes;
    case 0x01B8: // HLINK
    case 0x0800: // HLINKTOOLTIP
        return catalogue::WriterHoldsHyperlinks;
    case 0x01B2: // DVAL
    case 0x01BE: // DV
        return catalogue::WriterHoldsValidation;
    case 0x01B0: // CONDFMT
    case 0x01B1: // CF
    case 0x0879: // CONDFMT12
    case 0x087A: // CF12
    case 0x087B: // CFEX
        return catalogue::WriterHoldsConditionalFormats;
    case rt::MsoDrawing:
    case rt::Obj:
    case 0x01B6:  // TXO
    case 0x007F:  // IMDATA
    case 0x00ED:  // MSODRAWINGSELECTION
    case rt::Bof: // an embedded chart
        return catalogue::WriterHoldsObjects;
    case 0x009B: // FILTERMODE
    case 0x009D: // AUTOFILTERINFO
    case 0x009E: // AUTOFILTER
    case 0x087E: // AUTOFILTER12
        return catalogue::WriterHoldsFilters;
    default:
        return {};
    }
}

// Built-in number formats that show a date or a time.
bool IsBuiltinDateFormat(std::uint16_t ifmt) {
    return (ifmt >= 14 && ifmt <= 22) || (ifmt >= 45 && ifmt <= 47);
}

// A format text shows a date or time when it holds y, m, d, h or s outside quoted text, escaped
// characters and bracketed colours or conditions.
bool IsDateFormatText(std::u16string_view text) {
    bool quoted = false;
    int bracket = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quoted) {
            quoted = c != u'"';
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            ++bracket;
        } else if (c == u']') {
            bracket = std::max(0, bracket - 1);
        } else if (bracket == 0) {
            switch (c) {
            case u'y':
            case u'Y':
            case u'm':
            case u'M':
            case u'd':
            case u'D':
            case u'h':
            case u'H':
            case u's':
            case u'S':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

std::u16string ReadXlString(const std::uint8_t* p, std::size_t avail, std::size_t lenBytes,
                            bool& ok) {
    ok = false;
    if (avail < lenBytes + 1) {
        return {};
    }
    const std::size_t cch = lenBytes == 1 ? p[0] : Get16(p);
    const bool wide = (p[lenBytes] & 0x01) != 0;
    const std::size_t start = lenBytes + 1;
    if (avail < start + cch * (wide ? 2 : 1)) {
        return {};
    }
    std::u16string s;
    for (std::size_t i = 0; i < cch; ++i) {
        s.push_back(wide ? static_cast<char16_t>(Get16(p + start + 2 * i))
                         : static_cast<char16_t>(p[start + i]));
    }
    ok = true;
    return s;
}

std::u16string AsciiFold(std::u16string s) {
    for (auto& c : s) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return s;
}

// One record of a substream as a byte range: the record with the CONTINUE records after it, or a
// whole embedded substream (BOF to EOF).
struct Item {
    std::uint16_t type = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool nested = false;
};

// A cell record as it lies in the cell table, with the records that belong to it.
struct Cell {
    std::uint16_t type = 0;
    std::uint16_t column = 0;
    std::uint16_t lastColumn = 0;
    Bytes raw; // header and data, with any STRING, SHRFMLA, ARRAY or TABLE after a formula
    std::uint16_t Xf() const { return Get16(raw.data() + 8); }
};

struct RowData {
    std::optional<Bytes> rowRecord; // the ROW record's data
    std::vector<Cell> cells;
    bool changed = false;
    bool HasFormula() const {
        return std::any_of(cells.begin(), cells.end(),
                           [](const Cell& c) { return c.type == rt::Formula; });
    }
};

struct Dimensions {
    std::uint32_t firstRow = 0;
    std::uint32_t lastRowPlus1 = 0;
    std::uint16_t firstColumn = 0;
    std::uint16_t lastColumnPlus1 = 0;
    bool Empty() const { return firstRow >= lastRowPlus1; }
};

struct Sheet {
    int position = 0; // in the BOUNDSHEET list
    std::string name;
    std::size_t begin = 0; // the span in the stream, up to the next sheet
    std::size_t end = 0;
    std::size_t recordIndex = 0; // its BOUNDSHEET in the globals' record list
    std::uint16_t kind = 0;      // BOUNDSHEET dt: 0 worksheet
};

class Rewriter {
public:
    Rewriter(std::span<const std::uint8_t> stream, std::string_view displayName)
        : s_(stream), name_(displayName) {}

    Bytes Apply(const RowEdit& edit, std::uint32_t& writtenRow);

private:
    [[noreturn]] void Damaged() const { Fail(FormatText(catalogue::WriterDamaged, {name_})); }
    RecordView Record(std::size_t offset, std::size_t end) const {
        auto r = ReadRecord(s_, offset, end);
        if (!r) {
            Damaged();
        }
        return *r;
    }
    const std::uint8_t* Data(const RecordView& r) const { return s_.data() + r.DataOffset(); }

    void ParseGlobals();
    void ParseSheets();
    std::vector<Item> ParseSubstream(std::size_t begin, std::size_t end,
                                     std::size_t& substreamEnd) const;
    void ParseTargetSheet(const Sheet& sheet);
    void CheckRowsMayMove(const Sheet& sheet) const;
    bool OtherSheetsReferTo(const Sheet& sheet) const;
    bool NamesReferTo(const Sheet& sheet) const;

    std::uint16_t XfFormat(std::uint16_t xf) const;
    bool IsDateXf(std::uint16_t xf) const;
    bool IsStyleXf(std::uint16_t xf) const;
    std::uint16_t DefaultXf() const;
    std::uint16_t NeighbourXf(std::uint32_t row, std::uint16_t column) const;
    std::uint16_t DateXf(std::uint16_t preferred);
    Cell MakeCell(std::uint32_t row, std::uint16_t column, const CellValue& value,
                  std::optional<std::uint16_t> keptXf);
    std::uint32_t AddString(const std::u16string& text);
    void ExpandMultiples(RowData& row, std::uint32_t rowIndex) const;
    void SetRowCells(std::uint32_t row, const std::vector<ColumnValue>& cells, bool fresh);
    void MoveRows(std::uint32_t from, int by);

    Bytes BuildGlobals(std::vector<std::size_t>& boundSheetAt);
    Bytes BuildSheet(std::size_t base) const;
    Bytes BuildCellTable(std::size_t base, std::size_t at, std::vector<std::uint32_t>& dbCells,
                         std::uint32_t& firstRow, std::uint32_t& lastRowPlus1) const;
    Bytes RowRecordFor(std::uint32_t rowIndex, const RowData& row) const;

    std::span<const std::uint8_t> s_;
    std::string name_;

    // Globals.
    std::vector<RecordView> globals_;
    std::size_t globalsEnd_ = 0; // after the globals' EOF
    std::vector<Sheet> sheets_;
    std::optional<std::size_t> sst_;    // index in globals_
    std::optional<std::size_t> extSst_; // index in globals_
    std::vector<std::size_t> xfs_;      // indices in globals_
    std::map<std::uint16_t, std::u16string> formats_;
    bool date1904_ = false;
    ExternSheets externs_;
    std::vector<std::size_t> names_;

    // Shared strings, read when a text is written.
    bool stringsLoaded_ = false;
    SharedStringTable strings_;
    std::size_t firstNewString_ = 0;
    std::map<std::u16string, std::uint32_t> plainStrings_;
    std::int64_t stringRefsDelta_ = 0;
    std::optional<Bytes> newXf_;

    // The edited worksheet.
    const Sheet* target_ = nullptr;
    std::vector<Item> items_;
    std::size_t sheetEofEnd_ = 0;
    std::optional<std::size_t> firstCellItem_;
    std::optional<std::size_t> lastCellItem_;
    std::optional<std::size_t> dimensionsItem_;
    std::optional<std::size_t> indexItem_;
    std::optional<std::size_t> defColWidthItem_;
    std::map<std::uint32_t, RowData> rows_;
    Dimensions dims_;
    bool writeDbCells_ = false;
    bool moved_ = false;
    std::uint32_t pageBreakRow_ = 0;
    int pageBreakShift_ = 0;
    std::uint16_t defaultRowHeight_ = 0x00FF;
};

// ---- Reading ----

void Rewriter::ParseGlobals() {
    if (s_.size() < 4) {
        Damaged();
    }
    const RecordView bof = Record(0, s_.size());
    if (bof.type != rt::Bof || bof.length < 4) {
        Fail(FormatText(catalogue::WriterNotWorkbook, {name_}));
    }
    const std::uint16_t version = Get16(Data(bof));
    if (version != 0x0600) {
        Fail(FormatText(catalogue::WriterOlderFormat, {name_}));
    }
    if (Get16(Data(bof) + 2) != 0x0005) {
        Damaged();
    }
    std::size_t offset = 0;
    std::vector<std::size_t> supBooks;
    std::optional<std::size_t> externSheet;
    while (true) {
        if (offset >= s_.size()) {
            Damaged();
        }
        const RecordView r = Record(offset, s_.size());
        const std::size_t index = globals_.size();
        globals_.push_back(r);
        offset = r.End();
        const std::uint8_t* d = Data(r);
        switch (r.type) {
        case rt::FilePass:
            Fail(FormatText(catalogue::WriterPasswordProtected, {name_}));
        case rt::BoundSheet: {
            if (r.length < 8) {
                Damaged();
            }
            Sheet sheet;
            sheet.position = static_cast<int>(sheets_.size());
            sheet.begin = Get32(d);
            sheet.kind = d[5];
            sheet.recordIndex = index;
            bool ok = false;
            sheet.name = Utf16ToUtf8(ReadXlString(d + 6, r.length - 6u, 1, ok));
            if (!ok) {
                Damaged();
            }
            sheets_.push_back(std::move(sheet));
            break;
        }
        case rt::Sst:
            if (!sst_) {
                sst_ = index;
            }
            break;
        case rt::ExtSst:
            if (!extSst_) {
                extSst_ = index;
            }
            break;
        case rt::Xf:
            if (r.length < 20) {
                Damaged();
            }
            xfs_.push_back(index);
            break;
        case rt::Format: {
            bool ok = false;
            if (r.length >= 2) {
                auto text = ReadXlString(d + 2, r.length - 2u, 2, ok);
                if (ok) {
                    formats_[Get16(d)] = std::move(text);
                }
            }
            break;
        }
        case rt::DateMode:
            date1904_ = r.length >= 2 && Get16(d) == 1;
            break;
        case rt::SupBook:
            supBooks.push_back(index);
            break;
        case rt::ExternSheet:
            if (!externSheet) {
                externSheet = index;
            }
            break;
        case rt::Name:
            names_.push_back(index);
            break;
        default:
            break;
        }
        if (r.type == rt::Eof) {
            break;
        }
    }
    globalsEnd_ = offset;

    // The EXTERNSHEET table, which 3D references go through, and the workbook's own SUPBOOK.
    for (std::size_t i = 0; i < supBooks.size(); ++i) {
        const RecordView& r = globals_[supBooks[i]];
        if (r.length == 4 && Get16(Data(r) + 2) == 0x0401) {
            externs_.selfBook = static_cast<int>(i);
        }
    }
    if (externSheet) {
        Bytes data;
        for (std::size_t i = *externSheet; i < globals_.size(); ++i) {
            const RecordView& r = globals_[i];
            if (i != *externSheet && r.type != rt::Continue) {
                break;
            }
            data.insert(data.end(), Data(r), Data(r) + r.length);
        }
        if (data.size() >= 2) {
            const std::size_t count = Get16(data.data());
            if (data.size() >= 2 + 6 * count && externs_.selfBook >= 0) {
                externs_.known = true;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint8_t* e = data.data() + 2 + 6 * i;
                    externs_.entries.push_back({Get16(e), Get16(e + 2), Get16(e + 4)});
                }
            }
        }
    } else {
        externs_.known = true; // no 3D reference can exist without the table
    }
}

void Rewriter::ParseSheets() {
    std::vector<Sheet*> ordered;
    for (auto& sheet : sheets_) {
        if (sheet.begin < globalsEnd_ || sheet.begin >= s_.size()) {
            Damaged();
        }
        ordered.push_back(&sheet);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const Sheet* a, const Sheet* b) { return a->begin < b->begin; });
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        ordered[i]->end = i + 1 < ordered.size() ? ordered[i + 1]->begin : s_.size();
        if (ordered[i]->end <= ordered[i]->begin) {
            Damaged(); // two sheets at one offset
        }
    }
}

std::vector<Item> Rewriter::ParseSubstream(std::size_t begin, std::size_t end,
                                           std::size_t& substreamEnd) const {
    std::vector<Item> items;
    const RecordView bof = Record(begin, end);
    if (bof.type != rt::Bof) {
        Damaged();
    }
    items.push_back({bof.type, bof.offset, bof.End(), false});
    std::size_t offset = bof.End();
    while (true) {
        if (offset >= end) {
            Damaged();
        }
        const RecordView r = Record(offset, end);
        offset = r.End();
        if (r.type == rt::Continue) {
            if (items.size() < 2) {
                Damaged();
            }
            items.back().end = r.End();
            continue;
        }
        if (r.type == rt::Bof) {
            // An embedded substream (a chart): kept whole, up to its own EOF.
            std::size_t depth = 1;
            std::size_t p = r.End();
            while (depth > 0) {
                if (p >= end) {
                    Damaged();
                }
                const RecordView n = Record(p, end);
                p = n.End();
                if (n.type == rt::Bof) {
                    ++depth;
                } else if (n.type == rt::Eof) {
                    --depth;
                }
            }
            items.push_back({rt::Bof, r.offset, p, true});
            offset = p;
            continue;
        }
        items.push_back({r.type, r.offset, r.End(), false});
        if (r.type == rt::Eof) {
            break;
        }
    }
    substreamEnd = offset;
    return items;
}

void Rewriter::ParseTargetSheet(const Sheet& sheet) {
    items_ = ParseSubstream(sheet.begin, sheet.end, sheetEofEnd_);
    const RecordView bof = Record(items_[0].begin, sheet.end);
    if (bof.length < 4 || Get16(Data(bof)) != 0x0600 || Get16(Data(bof) + 2) != 0x0010) {
        Fail(FormatText(catalogue::WriterNoWorksheet, {name_, sheet.name}));
    }
    Cell* lastCell = nullptr;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (item.nested) {
            continue;
        }
        const RecordView r = Record(item.begin, item.end);
        const std::uint8_t* d = Data(r);
        if (IsCellTableRecord(item.type)) {
            if (!firstCellItem_) {
                firstCellItem_ = i;
            } else if (*lastCellItem_ + 1 != i) {
                Damaged(); // other records inside the cell table
            }
            lastCellItem_ = i;
        }
        switch (item.type) {
        case rt::Dimensions:
            if (r.length < 14 || dimensionsItem_) {
                Damaged();
            }
            dimensionsItem_ = i;
            dims_ = {Get32(d), Get32(d + 4), Get16(d + 8), Get16(d + 10)};
            break;
        case rt::Index:
            if (r.length < 16 || indexItem_) {
                Damaged();
            }
            indexItem_ = i;
            break;
        case rt::DefColWidth:
            defColWidthItem_ = i;
            break;
        case rt::DefaultRowHeight:
            if (r.length >= 4) {
                defaultRowHeight_ = Get16(d + 2);
            }
            break;
        case rt::Row: {
            if (r.length < 16 || item.end != r.End()) {
                Damaged();
            }
            rows_[Get16(d)].rowRecord = Bytes(d, d + r.length);
            lastCell = nullptr;
            break;
        }
        case rt::DbCell:
            writeDbCells_ = true;
            lastCell = nullptr;
            break;
        default:
            if (IsCellRecord(item.type)) {
                if (r.length < MinCellLength(item.type)) {
                    Damaged();
                }
                Cell cell;
                cell.type = item.type;
                cell.column = Get16(d + 2);
                cell.lastColumn = cell.column;
                if (item.type == rt::MulRk || item.type == rt::MulBlank) {
                    const std::size_t width = item.type == rt::MulRk ? 6 : 2;
                    cell.lastColumn = Get16(d + r.length - 2);
                    if (cell.lastColumn < cell.column ||
                        (r.length - 6u) != width * (cell.lastColumn - cell.column + 1u) ||
                        item.end != r.End()) {
                        Damaged();
                    }
                }
                if (cell.lastColumn >= MaxColumns) {
                    Damaged();
                }
                cell.raw.assign(s_.begin() + static_cast<std::ptrdiff_t>(item.begin),
                                s_.begin() + static_cast<std::ptrdiff_t>(item.end));
                auto& row = rows_[Get16(d)];
                row.cells.push_back(std::move(cell));
                lastCell = &row.cells.back();
            } else if (IsFormulaAttachment(item.type)) {
                if (lastCell == nullptr || lastCell->type != rt::Formula) {
                    Damaged();
                }
                lastCell->raw.insert(lastCell->raw.end(),
                                     s_.begin() + static_cast<std::ptrdiff_t>(item.begin),
                                     s_.begin() + static_cast<std::ptrdiff_t>(item.end));
            }
            break;
        }
        if (item.type != rt::Row && !IsCellRecord(item.type) && !IsFormulaAttachment(item.type)) {
            lastCell = nullptr;
        }
    }
    if (!dimensionsItem_) {
        Damaged();
    }
    if (indexItem_) {
        writeDbCells_ = true;
    }
}

void Rewriter::CheckRowsMayMove(const Sheet& sheet) const {
    // The first blocker in this order is the one reported.
    static const std::string_view order[] = {
        catalogue::WriterHoldsFormulas,   catalogue::WriterHoldsMergedCells,
        catalogue::WriterHoldsNotes,      catalogue::WriterHoldsHyperlinks,
        catalogue::WriterHoldsValidation, catalogue::WriterHoldsConditionalFormats,
        catalogue::WriterHoldsObjects,    catalogue::WriterHoldsFilters};
    std::set<std::string_view> found;
    std::optional<std::uint16_t> unknown;
    for (const Item& item : items_) {
        const std::string_view blocker = MoveBlocker(item.type);
        if (!blocker.empty() && (item.type != rt::Bof || item.nested)) {
            found.insert(blocker);
        } else if (!IsMovableSheetRecord(item.type) && !unknown) {
            unknown = item.type;
        }
    }
    for (std::string_view what : order) {
        if (found.count(what)) {
            Fail(FormatText(catalogue::WriterRowsCannotMove, {sheet.name, what}));
        }
    }
    if (unknown) {
        const std::string what = FormatText(catalogue::WriterHoldsUnknownRecord, {Hex4(*unknown)});
        Fail(FormatText(catalogue::WriterRowsCannotMove, {sheet.name, what}));
    }
    if (NamesReferTo(sheet)) {
        Fail(FormatText(catalogue::WriterRowsCannotMove,
                        {sheet.name, catalogue::WriterHoldsNamedCells}));
    }
    if (OtherSheetsReferTo(sheet)) {
        Fail(FormatText(catalogue::WriterRowsCannotMove,
                        {sheet.name, catalogue::WriterHoldsReferencedCells}));
    }
}

bool Rewriter::NamesReferTo(const Sheet& sheet) const {
    for (std::size_t index : names_) {
        const RecordView& r = globals_[index];
        const std::uint8_t* d = Data(r);
        if (r.length < 15) {
            return true;
        }
        const std::size_t cch = d[3];
        const std::size_t cce = Get16(d + 4);
        const std::size_t nameBytes = 1 + cch * ((d[14] & 0x01) ? 2 : 1);
        if (14 + nameBytes + cce > r.length) {
            return true;
        }
        const std::span<const std::uint8_t> rgce(d + 14 + nameBytes, cce);
        if (FormulaMayReferTo(rgce, sheet.position, externs_, FormulaScope::Name)) {
            return true;
        }
    }
    return false;
}

bool Rewriter::OtherSheetsReferTo(const Sheet& sheet) const {
    for (const Sheet& other : sheets_) {
        if (&other == &sheet) {
            continue;
        }
        std::size_t offset = other.begin;
        std::size_t depth = 0;
        const auto first = ReadRecord(s_, offset, other.end);
        if (!first || first->type != rt::Bof) {
            return true;
        }
        do {
            if (offset >= other.end) {
                return true;
            }
            const auto r = ReadRecord(s_, offset, other.end);
            if (!r) {
                return true;
            }
            offset = r->End();
            const std::uint8_t* d = Data(*r);
            std::size_t at = 0;
            switch (r->type) {
            case rt::Bof:
                ++depth;
                continue;
            case rt::Eof:
                --depth;
                continue;
            case 0x0051: // DCONREF: a pivot table's source range
            case 0x0052: // DCONNAME
            case 0x01B5: // DCONBIN
                return true;
            case rt::Formula:
                at = 20;
                break;
            case rt::SharedFormula:
                at = 8;
                break;
            case rt::Array:
                at = 12;
                break;
            case rt::ChartBrai:
                at = 6;
                break;
            default:
                continue;
            }
            if (r->length < at + 2) {
                return true;
            }
            const std::size_t cce = Get16(d + at);
            if (at + 2 + cce > r->length) {
                return true;
            }
            const std::span<const std::uint8_t> rgce(d + at + 2, cce);
            if (FormulaMayReferTo(rgce, sheet.position, externs_, FormulaScope::OtherSheet)) {
                return true;
            }
        } while (depth > 0);
    }
    return false;
}

// ---- Formats ----

std::uint16_t Rewriter::XfFormat(std::uint16_t xf) const {
    if (xf >= xfs_.size()) {
        return 0;
    }
    return Get16(Data(globals_[xfs_[xf]]) + 2);
}

bool Rewriter::IsDateXf(std::uint16_t xf) const {
    if (xf >= xfs_.size()) {
        return false;
    }
    const std::uint16_t ifmt = XfFormat(xf);
    if (IsBuiltinDateFormat(ifmt)) {
        return true;
    }
    const auto f = formats_.find(ifmt);
    return ifmt >= 164 && f != formats_.end() && IsDateFormatText(f->second);
}

std::uint16_t Rewriter::NeighbourXf(std::uint32_t row, std::uint16_t column) const {
    auto xfIn = [&](const RowData& r) -> std::optional<std::uint16_t> {
        for (const Cell& c : r.cells) {
            if (column < c.column || column > c.lastColumn) {
                continue;
            }
            const std::uint8_t* d = c.raw.data() + 4;
            if (c.type == rt::MulRk) {
                return Get16(d + 4 + 6 * (column - c.column));
            }
            if (c.type == rt::MulBlank) {
                return Get16(d + 4 + 2 * (column - c.column));
            }
            return c.Xf();
        }
        return std::nullopt;
    };
    // The nearest record above, then below; the title row's format is its own.
    for (auto it = rows_.lower_bound(row); it != rows_.begin();) {
        --it;
        if (it->first == 0) {
            break;
        }
        if (auto xf = xfIn(it->second)) {
            return *xf;
        }
    }
    for (auto it = rows_.upper_bound(row); it != rows_.end(); ++it) {
        if (auto xf = xfIn(it->second)) {
            return *xf;
        }
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].type != rt::ColInfo || items_[i].nested) {
            continue;
        }
        const RecordView r = Record(items_[i].begin, items_[i].end);
        if (r.length >= 8) {
            const std::uint8_t* d = Data(r);
            if (column >= Get16(d) && column <= Get16(d + 2)) {
                return Get16(d + 6);
            }
        }
    }
    return DefaultXf();
}

bool Rewriter::IsStyleXf(std::uint16_t xf) const {
    return xf >= xfs_.size() || (Get16(Data(globals_[xfs_[xf]]) + 4) & 0x0004) != 0;
}

// Excel's default cell format is the sixteenth; other writers put their first cell format
// elsewhere.
std::uint16_t Rewriter::DefaultXf() const {
    if (!IsStyleXf(DefaultCellXf)) {
        return DefaultCellXf;
    }
    for (std::size_t i = 0; i < xfs_.size(); ++i) {
        if (!IsStyleXf(static_cast<std::uint16_t>(i))) {
            return static_cast<std::uint16_t>(i);
        }
    }
    return 0;
}

// A cell format that shows a date and time: the preferred one when it does, else one of the
// workbook's cell formats with the date-and-time format, then a date format, else a new one.
std::uint16_t Rewriter::DateXf(std::uint16_t preferred) {
    if (IsDateXf(preferred)) {
        return preferred;
    }
    std::optional<std::uint16_t> date;
    for (std::size_t i = 0; i < xfs_.size(); ++i) {
        const auto xf = static_cast<std::uint16_t>(i);
        if (IsStyleXf(xf)) {
            continue;
        }
        if (XfFormat(xf) == 22) {
            return xf;
        }
        if (!date && IsDateXf(xf)) {
            date = xf;
        }
    }
    if (date) {
        return *date;
    }
    if (newXf_) {
        return static_cast<std::uint16_t>(xfs_.size());
    }
    if (xfs_.size() >= MaxCellFormats || xfs_.empty()) {
        Fail(FormatText(catalogue::WriterNoRoomForFormat, {name_}));
    }
    // A copy of the preferred cell format with the built-in date-and-time format.
    const std::uint16_t base = IsStyleXf(preferred) ? DefaultXf() : preferred;
    const RecordView& r = globals_[xfs_[base]];
    Bytes xf(Data(r), Data(r) + r.length);
    Set16(xf.data() + 2, 22);
    xf[9] |= 0x04; // the number format differs from the parent style's
    newXf_ = std::move(xf);
    return static_cast<std::uint16_t>(xfs_.size());
}

// ---- Shared strings ----

std::uint32_t Rewriter::AddString(const std::u16string& text) {
    if (!stringsLoaded_) {
        stringsLoaded_ = true;
        if (sst_) {
            std::vector<std::span<const std::uint8_t>> chunks;
            for (std::size_t i = *sst_; i < globals_.size(); ++i) {
                const RecordView& r = globals_[i];
                if (i != *sst_ && r.type != rt::Continue) {
                    break;
                }
                chunks.emplace_back(Data(r), r.length);
            }
            try {
                strings_ = ParseSharedStrings(chunks);
            } catch (const std::runtime_error&) {
                Damaged();
            }
            if (extSst_ && *extSst_ < *sst_) {
                Damaged();
            }
        }
        firstNewString_ = strings_.strings.size();
        for (std::size_t i = 0; i < strings_.strings.size(); ++i) {
            const SharedString& s = strings_.strings[i];
            if (s.Plain()) {
                plainStrings_.emplace(s.chars, static_cast<std::uint32_t>(i));
            }
        }
    }
    ++stringRefsDelta_;
    const auto found = plainStrings_.find(text);
    if (found != plainStrings_.end()) {
        return found->second;
    }
    const auto index = static_cast<std::uint32_t>(strings_.strings.size());
    strings_.strings.push_back({text, {}, {}});
    plainStrings_.emplace(text, index);
    return index;
}

// ---- Cells ----

Cell Rewriter::MakeCell(std::uint32_t row, std::uint16_t column, const CellValue& value,
                        std::optional<std::uint16_t> keptXf) {
    std::uint16_t xf = keptXf ? *keptXf : NeighbourXf(row, column);
    Bytes data;
    Put16(data, row);
    Put16(data, column);
    Cell cell;
    cell.column = column;
    cell.lastColumn = column;
    auto putNumber = [&](double v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        Put32(data, static_cast<std::uint32_t>(bits));
        Put32(data, static_cast<std::uint32_t>(bits >> 32));
    };
    switch (value.GetKind()) {
    case CellValue::Kind::Number:
        Put16(data, xf);
        putNumber(value.GetNumber());
        cell.type = rt::Number;
        break;
    case CellValue::Kind::DateTime: {
        // Days since 1899-12-30 to the workbook's date system; the 1900 system counts a
        // 29 February 1900 that never was, so days before March 1900 are one less.
        double serial = value.GetNumber();
        if (date1904_) {
            serial -= 1462.0;
        } else if (serial >= 1.0 && serial < 61.0) {
            serial -= 1.0;
        }
        Put16(data, DateXf(xf));
        putNumber(serial);
        cell.type = rt::Number;
        break;
    }
    case CellValue::Kind::Boolean:
        Put16(data, xf);
        Put8(data, value.GetBoolean() ? 1 : 0);
        Put8(data, 0);
        cell.type = rt::BoolErr;
        break;
    case CellValue::Kind::Text: {
        std::u16string text;
        try {
            text = Utf8ToUtf16(value.GetText());
        } catch (const std::invalid_argument&) {
            Fail(std::string(catalogue::WriterTextInvalid));
        }
        if (text.size() > MaxTextLength) {
            Fail(std::string(catalogue::WriterTextTooLong));
        }
        Put16(data, xf);
        Put32(data, AddString(text));
        cell.type = rt::LabelSst;
        break;
    }
    case CellValue::Kind::Empty:
        break;
    }
    PutRecord(cell.raw, cell.type, data);
    return cell;
}

void Rewriter::ExpandMultiples(RowData& row, std::uint32_t rowIndex) const {
    std::vector<Cell> cells;
    for (Cell& c : row.cells) {
        if (c.type != rt::MulRk && c.type != rt::MulBlank) {
            cells.push_back(std::move(c));
            continue;
        }
        const std::uint8_t* d = c.raw.data() + 4;
        for (std::uint16_t col = c.column; col <= c.lastColumn; ++col) {
            Bytes data;
            Put16(data, rowIndex);
            Put16(data, col);
            Cell single;
            single.column = col;
            single.lastColumn = col;
            if (c.type == rt::MulRk) {
                const std::uint8_t* e = d + 4 + 6 * (col - c.column);
                data.insert(data.end(), e, e + 6);
                single.type = rt::Rk;
            } else {
                const std::uint8_t* e = d + 4 + 2 * (col - c.column);
                data.insert(data.end(), e, e + 2);
                single.type = rt::Blank;
            }
            PutRecord(single.raw, single.type, data);
            cells.push_back(std::move(single));
        }
    }
    row.cells = std::move(cells);
}

void Rewriter::SetRowCells(std::uint32_t rowIndex, const std::vector<ColumnValue>& values,
                           bool fresh) {
    for (const ColumnValue& v : values) {
        if (v.column >= MaxColumns) {
            Fail(std::string(catalogue::WriterOutsideWorksheet));
        }
        const auto kind = v.value.GetKind();
        if ((kind == CellValue::Kind::Number || kind == CellValue::Kind::DateTime) &&
            !std::isfinite(v.value.GetNumber())) {
            Fail(std::string(catalogue::WriterNotFinite));
        }
    }
    RowData& row = rows_[rowIndex];
    if (fresh) {
        row = RowData{};
    }
    ExpandMultiples(row, rowIndex);
    for (const ColumnValue& v : values) {
        std::optional<std::uint16_t> keptXf;
        for (auto it = row.cells.begin(); it != row.cells.end();) {
            if (it->column == v.column) {
                keptXf = it->Xf();
                if (it->type == rt::LabelSst) {
                    --stringRefsDelta_;
                }
                it = row.cells.erase(it);
            } else {
                ++it;
            }
        }
        // An empty text is no value: FreeXL cannot read a workbook whose shared strings hold an
        // empty one.
        const bool value =
            v.value.GetKind() != CellValue::Kind::Empty &&
            !(v.value.GetKind() == CellValue::Kind::Text && v.value.GetText().empty());
        if (value) {
            row.cells.push_back(MakeCell(rowIndex, v.column, v.value, keptXf));
        }
    }
    std::stable_sort(row.cells.begin(), row.cells.end(),
                     [](const Cell& a, const Cell& b) { return a.column < b.column; });
    row.changed = true;
}

void Rewriter::MoveRows(std::uint32_t from, int by) {
    std::map<std::uint32_t, RowData> moved;
    for (auto& [index, row] : rows_) {
        if (index < from) {
            moved.emplace(index, std::move(row));
            continue;
        }
        const auto to = static_cast<std::uint32_t>(static_cast<std::int64_t>(index) + by);
        if (row.rowRecord) {
            Set16(row.rowRecord->data(), to);
        }
        for (Cell& c : row.cells) {
            Set16(c.raw.data() + 4, to);
        }
        moved.emplace(to, std::move(row));
    }
    rows_ = std::move(moved);
    moved_ = true;
    pageBreakRow_ = from;
    pageBreakShift_ = by;
}

// ---- Writing ----

Bytes Rewriter::RowRecordFor(std::uint32_t rowIndex, const RowData& row) const {
    Bytes data;
    if (row.rowRecord) {
        data = *row.rowRecord;
    } else {
        // A row of the default height and format, like Excel's.
        Put16(data, rowIndex);
        Put16(data, 0);
        Put16(data, 0);
        Put16(data, defaultRowHeight_);
        Put16(data, 0);
        Put16(data, 0);
        Put32(data, 0x000F0100);
    }
    if (row.changed || !row.rowRecord) {
        std::uint16_t first = 0;
        std::uint16_t lastPlus1 = 0;
        if (!row.cells.empty()) {
            first = row.cells.front().column;
            for (const Cell& c : row.cells) {
                first = std::min(first, c.column);
                lastPlus1 = std::max<std::uint16_t>(lastPlus1, c.lastColumn + 1);
            }
        }
        Set16(data.data() + 2, first);
        Set16(data.data() + 4, lastPlus1);
    }
    Bytes out;
    PutRecord(out, rt::Row, data);
    return out;
}

// The cell table in Excel's layout: blocks of up to 32 rows, each its ROW records, then the
// rows' cells, then (where the workbook keeps them) a DBCELL pointing back at them.
Bytes Rewriter::BuildCellTable(std::size_t base, std::size_t at,
                               std::vector<std::uint32_t>& dbCells, std::uint32_t& firstRow,
                               std::uint32_t& lastRowPlus1) const {
    Bytes out;
    firstRow = 0;
    lastRowPlus1 = 0;
    std::vector<std::uint32_t> block;
    auto flush = [&] {
        if (block.empty()) {
            return;
        }
        const std::size_t blockStart = at + out.size();
        std::optional<std::size_t> firstRowEnd;
        for (std::uint32_t r : block) {
            const RowData& row = rows_.at(r);
            if (row.rowRecord || writeDbCells_ || row.changed) {
                const Bytes record = RowRecordFor(r, row);
                out.insert(out.end(), record.begin(), record.end());
                if (!firstRowEnd) {
                    firstRowEnd = at + out.size();
                }
            }
        }
        std::vector<std::size_t> cellStarts;
        for (std::uint32_t r : block) {
            cellStarts.push_back(at + out.size());
            for (const Cell& c : rows_.at(r).cells) {
                out.insert(out.end(), c.raw.begin(), c.raw.end());
            }
        }
        if (writeDbCells_) {
            const std::size_t dbCell = at + out.size();
            Bytes data;
            Put32(data, static_cast<std::uint32_t>(dbCell - blockStart));
            for (std::size_t i = 0; i < cellStarts.size(); ++i) {
                const std::size_t from = i == 0 ? *firstRowEnd : cellStarts[i - 1];
                Put16(data, static_cast<std::uint32_t>(cellStarts[i] - from));
            }
            PutRecord(out, rt::DbCell, data);
            dbCells.push_back(static_cast<std::uint32_t>(base + dbCell));
        }
        block.clear();
    };
    for (const auto& [index, row] : rows_) {
        if (!row.rowRecord && row.cells.empty() && !row.changed) {
            continue;
        }
        if (lastRowPlus1 == 0) {
            firstRow = index;
        }
        lastRowPlus1 = index + 1;
        if (!block.empty() && block.front() / 32 != index / 32) {
            flush();
        }
        block.push_back(index);
    }
    flush();
    return out;
}

Bytes Rewriter::BuildSheet(std::size_t base) const {
    Bytes out;
    std::optional<std::size_t> indexAt;
    std::optional<std::uint32_t> defColWidthAt;
    std::vector<std::uint32_t> dbCells;
    std::uint32_t firstRow = 0;
    std::uint32_t lastRowPlus1 = 0;
    auto copy = [&](const Item& item) {
        out.insert(out.end(), s_.begin() + static_cast<std::ptrdiff_t>(item.begin),
                   s_.begin() + static_cast<std::ptrdiff_t>(item.end));
    };
    auto cellTable = [&] {
        const Bytes table = BuildCellTable(base, out.size(), dbCells, firstRow, lastRowPlus1);
        out.insert(out.end(), table.begin(), table.end());
    };
    // The INDEX holds one entry per row block; count them first to know its size.
    std::set<std::uint32_t> blocks;
    for (const auto& [index, row] : rows_) {
        if (row.rowRecord || !row.cells.empty() || row.changed) {
            blocks.insert(index / 32);
        }
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (firstCellItem_ && i >= *firstCellItem_ && i <= *lastCellItem_) {
            if (i == *firstCellItem_) {
                cellTable();
            }
            continue;
        }
        switch (item.nested ? 0 : item.type) {
        case rt::Index: {
            indexAt = out.size();
            const RecordView r = Record(item.begin, item.end);
            Bytes data(Data(r), Data(r) + 16);
            data.resize(16 + 4 * blocks.size());
            PutRecord(out, rt::Index, data);
            break;
        }
        case rt::Dimensions: {
            Bytes data;
            Put32(data, dims_.firstRow);
            Put32(data, dims_.lastRowPlus1);
            Put16(data, dims_.firstColumn);
            Put16(data, dims_.lastColumnPlus1);
            Put16(data, 0);
            PutRecord(out, rt::Dimensions, data);
            if (!firstCellItem_) {
                cellTable();
            }
            break;
        }
        case rt::DefColWidth:
            defColWidthAt = static_cast<std::uint32_t>(base + out.size());
            copy(item);
            break;
        case rt::HorizontalPageBreaks: {
            const RecordView r = Record(item.begin, item.end);
            if (!moved_ || r.length < 2 || item.end != r.End() ||
                r.length < 2 + 6u * Get16(Data(r))) {
                copy(item);
                break;
            }
            // A break before a moved row moves with it.
            const std::uint8_t* d = Data(r);
            std::map<std::uint32_t, Bytes> breaks;
            for (std::size_t k = 0; k < Get16(d); ++k) {
                const std::uint8_t* e = d + 2 + 6 * k;
                std::int64_t row = Get16(e);
                if (row >= pageBreakRow_) {
                    row += pageBreakShift_;
                }
                if (row <= 0 || row >= static_cast<std::int64_t>(MaxRows)) {
                    continue;
                }
                Bytes entry(e, e + 6);
                Set16(entry.data(), static_cast<std::uint32_t>(row));
                breaks.emplace(static_cast<std::uint32_t>(row), std::move(entry));
            }
            Bytes data;
            Put16(data, static_cast<std::uint32_t>(breaks.size()));
            for (const auto& [row, entry] : breaks) {
                data.insert(data.end(), entry.begin(), entry.end());
            }
            PutRecord(out, rt::HorizontalPageBreaks, data);
            break;
        }
        default:
            copy(item);
            break;
        }
    }
    out.insert(out.end(), s_.begin() + static_cast<std::ptrdiff_t>(sheetEofEnd_),
               s_.begin() + static_cast<std::ptrdiff_t>(target_->end));
    if (indexAt) {
        std::uint8_t* d = out.data() + *indexAt + 4;
        Set32(d + 4, firstRow);
        Set32(d + 8, lastRowPlus1);
        // The DEFCOLWIDTH pointer follows the record where it pointed at it before.
        const RecordView old = Record(items_[*indexItem_].begin, items_[*indexItem_].end);
        if (defColWidthItem_ && defColWidthAt &&
            Get32(Data(old) + 12) == items_[*defColWidthItem_].begin) {
            Set32(d + 12, *defColWidthAt);
        }
        for (std::size_t k = 0; k < dbCells.size() && k < blocks.size(); ++k) {
            Set32(d + 16 + 4 * k, dbCells[k]);
        }
    }
    return out;
}

Bytes Rewriter::BuildGlobals(std::vector<std::size_t>& boundSheetAt) {
    const bool rewriteStrings = stringsLoaded_ && strings_.strings.size() > firstNewString_;
    const bool countsChange = stringRefsDelta_ != 0;
    const std::size_t lastXf = xfs_.empty() ? 0 : xfs_.back();
    Bytes out;
    std::optional<std::size_t> oldSstAt;
    std::optional<std::size_t> newSstAt;
    std::optional<SerialisedStrings> serialised;
    auto totalRefs = [&](std::uint32_t old) {
        const std::int64_t total = std::int64_t{old} + stringRefsDelta_;
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, 0xFFFFFFFF));
    };
    auto writeStrings = [&] {
        if (sst_) {
            strings_.totalRefs = totalRefs(strings_.totalRefs);
        } else {
            strings_.totalRefs =
                static_cast<std::uint32_t>(std::max<std::int64_t>(0, stringRefsDelta_));
        }
        newSstAt = out.size();
        serialised = SerialiseSharedStrings(strings_, out.size());
        out.insert(out.end(), serialised->sst.begin(), serialised->sst.end());
    };
    for (std::size_t i = 0; i < globals_.size(); ++i) {
        const RecordView& r = globals_[i];
        auto copy = [&] { out.insert(out.end(), s_.begin() + r.offset, s_.begin() + r.End()); };
        if (sst_ && i == *sst_) {
            oldSstAt = r.offset;
            if (rewriteStrings) {
                writeStrings();
                while (i + 1 < globals_.size() && globals_[i + 1].type == rt::Continue) {
                    ++i;
                }
                continue;
            }
            newSstAt = out.size();
            copy();
            if (countsChange && r.length >= 4) {
                Set32(out.data() + *newSstAt + 4, totalRefs(Get32(Data(r))));
            }
            continue;
        }
        if (extSst_ && i == *extSst_) {
            if (rewriteStrings) {
                // An index without its table is dropped: the new table comes with its own.
                if (serialised) {
                    out.insert(out.end(), serialised->extSst.begin(), serialised->extSst.end());
                }
                continue;
            }
            const std::size_t at = out.size();
            copy();
            // The strings kept their layout; only their place in the stream may have moved.
            if (oldSstAt && newSstAt && *oldSstAt != *newSstAt && r.length >= 2) {
                const std::int64_t delta =
                    static_cast<std::int64_t>(*newSstAt) - static_cast<std::int64_t>(*oldSstAt);
                for (std::size_t k = 2; k + 8 <= r.length; k += 8) {
                    std::uint8_t* e = out.data() + at + 4 + k;
                    Set32(e, static_cast<std::uint32_t>(Get32(e) + delta));
                }
            }
            continue;
        }
        if (r.type == rt::Eof && !sst_ && rewriteStrings) {
            writeStrings();
            out.insert(out.end(), serialised->extSst.begin(), serialised->extSst.end());
        }
        if (r.type == rt::BoundSheet) {
            boundSheetAt.push_back(out.size());
        }
        copy();
        if (newXf_ && i == lastXf) {
            PutRecord(out, rt::Xf, *newXf_);
        }
    }
    // Anything between the globals and the first sheet stays.
    const std::size_t firstSheet =
        sheets_.empty()
            ? s_.size()
            : std::min_element(sheets_.begin(), sheets_.end(), [](const Sheet& a, const Sheet& b) {
                  return a.begin < b.begin;
              })->begin;
    out.insert(out.end(), s_.begin() + static_cast<std::ptrdiff_t>(globalsEnd_),
               s_.begin() + static_cast<std::ptrdiff_t>(firstSheet));
    return out;
}

Bytes Rewriter::Apply(const RowEdit& edit, std::uint32_t& writtenRow) {
    ParseGlobals();
    ParseSheets();

    // The worksheet: its exact name, else the one name that matches ignoring ASCII case.
    for (const Sheet& sheet : sheets_) {
        if (sheet.name == edit.sheet) {
            target_ = &sheet;
            break;
        }
    }
    if (target_ == nullptr) {
        std::u16string wanted;
        try {
            wanted = AsciiFold(Utf8ToUtf16(edit.sheet));
        } catch (const std::invalid_argument&) {
        }
        for (const Sheet& sheet : sheets_) {
            if (!wanted.empty() && AsciiFold(Utf8ToUtf16(sheet.name)) == wanted) {
                target_ = &sheet;
                break;
            }
        }
    }
    if (target_ == nullptr || target_->kind != 0) {
        Fail(FormatText(catalogue::WriterNoWorksheet, {name_, edit.sheet}));
    }
    ParseTargetSheet(*target_);

    // Where the rows end: the used range, or further where rows lie outside it. The records
    // end after the last row holding a value: rows of formatted blank cells after it are none.
    std::uint32_t valueRowsEnd = 0;
    std::uint32_t anyRowsEnd = 0;
    for (const auto& [index, row] : rows_) {
        if (std::any_of(row.cells.begin(), row.cells.end(), [](const Cell& c) {
                return c.type != rt::Blank && c.type != rt::MulBlank;
            })) {
            valueRowsEnd = index + 1;
        }
        anyRowsEnd = index + 1;
    }
    const std::uint32_t usedEnd = dims_.Empty() ? 0 : dims_.lastRowPlus1;

    std::optional<std::uint32_t> newRow;
    switch (edit.kind) {
    case RowEditKind::Replace:
        if (edit.row >= MaxRows) {
            Fail(std::string(catalogue::WriterOutsideWorksheet));
        }
        if (rows_.count(edit.row) && rows_[edit.row].HasFormula()) {
            Fail(std::string(catalogue::WriterRowHoldsFormula));
        }
        SetRowCells(edit.row, edit.cells, false);
        writtenRow = edit.row;
        break;
    case RowEditKind::Append: {
        // Right after the last record, below the title row; formatted blanks there keep their
        // formats where no value replaces them.
        const std::uint32_t row = std::max<std::uint32_t>(valueRowsEnd, 1);
        if (row >= MaxRows) {
            Fail(FormatText(catalogue::WriterWorksheetFull, {target_->name}));
        }
        SetRowCells(row, edit.cells, false);
        newRow = row;
        writtenRow = row;
        break;
    }
    case RowEditKind::InsertBefore: {
        if (edit.row >= MaxRows) {
            Fail(std::string(catalogue::WriterOutsideWorksheet));
        }
        CheckRowsMayMove(*target_);
        if (std::max({usedEnd, anyRowsEnd}) >= MaxRows) {
            Fail(FormatText(catalogue::WriterWorksheetFull, {target_->name}));
        }
        MoveRows(edit.row, +1);
        SetRowCells(edit.row, edit.cells, true);
        if (!dims_.Empty()) {
            if (dims_.firstRow >= edit.row) {
                ++dims_.firstRow;
            }
            if (dims_.lastRowPlus1 > edit.row) {
                ++dims_.lastRowPlus1;
            }
        }
        newRow = edit.row;
        writtenRow = edit.row;
        break;
    }
    case RowEditKind::Delete: {
        if (edit.row >= std::max({usedEnd, anyRowsEnd})) {
            Fail(FormatText(catalogue::WriterNoSuchRow, {target_->name}));
        }
        CheckRowsMayMove(*target_);
        if (auto it = rows_.find(edit.row); it != rows_.end()) {
            for (const Cell& c : it->second.cells) {
                if (c.type == rt::LabelSst) {
                    --stringRefsDelta_;
                }
            }
            rows_.erase(it);
        }
        MoveRows(edit.row + 1, -1);
        if (!dims_.Empty()) {
            if (dims_.firstRow > edit.row) {
                --dims_.firstRow;
            }
            if (dims_.lastRowPlus1 > edit.row) {
                --dims_.lastRowPlus1;
            }
        }
        writtenRow = edit.row;
        break;
    }
    }

    // The used range covers every cell, and a new row even without cells.
    std::optional<Dimensions> extent;
    auto cover = [&](std::uint32_t row, std::uint16_t first, std::uint16_t lastPlus1) {
        if (!extent) {
            extent = Dimensions{row, row + 1, first, lastPlus1};
            return;
        }
        extent->firstRow = std::min(extent->firstRow, row);
        extent->lastRowPlus1 = std::max(extent->lastRowPlus1, row + 1);
        if (first < lastPlus1) {
            if (extent->firstColumn >= extent->lastColumnPlus1) {
                extent->firstColumn = first;
                extent->lastColumnPlus1 = lastPlus1;
            } else {
                extent->firstColumn = std::min(extent->firstColumn, first);
                extent->lastColumnPlus1 = std::max(extent->lastColumnPlus1, lastPlus1);
            }
        }
    };
    if (!dims_.Empty()) {
        cover(dims_.firstRow, dims_.firstColumn, dims_.lastColumnPlus1);
        cover(dims_.lastRowPlus1 - 1, dims_.firstColumn, dims_.lastColumnPlus1);
    }
    for (const auto& [index, row] : rows_) {
        for (const Cell& c : row.cells) {
            cover(index, c.column, static_cast<std::uint16_t>(c.lastColumn + 1));
        }
    }
    if (newRow) {
        cover(*newRow, 0, 0);
    }
    dims_ = extent.value_or(Dimensions{});

    // Lay the stream out: the globals' size does not depend on the sheets' offsets, nor the
    // sheet's size on where it starts.
    std::vector<std::size_t> boundSheetAt;
    Bytes globals = BuildGlobals(boundSheetAt);
    if (boundSheetAt.size() != sheets_.size()) {
        Damaged();
    }
    std::vector<const Sheet*> ordered;
    for (const Sheet& sheet : sheets_) {
        ordered.push_back(&sheet);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const Sheet* a, const Sheet* b) { return a->begin < b->begin; });
    const std::size_t sheetSize = BuildSheet(0).size();
    std::map<const Sheet*, std::size_t> newBegin;
    std::size_t at = globals.size();
    for (const Sheet* sheet : ordered) {
        newBegin[sheet] = at;
        at += sheet == target_ ? sheetSize : sheet->end - sheet->begin;
    }
    if (at > 0xFFFFFFFFu) {
        Damaged();
    }
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        Set32(globals.data() + boundSheetAt[i] + 4,
              static_cast<std::uint32_t>(newBegin[&sheets_[i]]));
    }
    Bytes stream = std::move(globals);
    stream.reserve(at);
    for (const Sheet* sheet : ordered) {
        if (sheet == target_) {
            const Bytes rebuilt = BuildSheet(newBegin[sheet]);
            stream.insert(stream.end(), rebuilt.begin(), rebuilt.end());
        } else {
            stream.insert(stream.end(), s_.begin() + static_cast<std::ptrdiff_t>(sheet->begin),
                          s_.begin() + static_cast<std::ptrdiff_t>(sheet->end));
        }
    }
    // A stream of 4096 bytes or less goes into the container's small-block stream (FreeXL takes
    // exactly 4096 for one too), which FreeXL does not read reliably; zeros after the last EOF,
    // as other writers pad, keep it in whole sectors of its own.
    if (stream.size() <= SmallStreamLimit) {
        stream.resize(PaddedStreamSize, 0);
    }
    return stream;
}

// The first bytes of a file that is not a compound file but an older workbook: a BIFF2, BIFF3 or
// BIFF4 BOF record.
bool LooksLikeOldBiff(const std::vector<std::uint8_t>& file) {
    if (file.size() < 8) {
        return false;
    }
    const std::uint16_t type = Get16(file.data());
    const std::uint16_t length = Get16(file.data() + 2);
    return (type == 0x0009 || type == 0x0209 || type == 0x0409) && length >= 4 && length <= 16;
}

} // namespace

namespace detail {

void PutRecord(Bytes& out, std::uint16_t type, std::span<const std::uint8_t> data) {
    Put16(out, type);
    Put16(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

std::optional<RecordView> ReadRecord(std::span<const std::uint8_t> stream, std::size_t offset,
                                     std::size_t end) {
    end = std::min(end, stream.size());
    if (offset > end || end - offset < 4) {
        return std::nullopt;
    }
    RecordView r;
    r.offset = offset;
    r.type = Get16(stream.data() + offset);
    r.length = Get16(stream.data() + offset + 2);
    if (end - offset - 4 < r.length) {
        return std::nullopt;
    }
    return r;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            throw std::invalid_argument("invalid UTF-8");
        }
        if (i + extra >= text.size() && extra > 0) {
            throw std::invalid_argument("truncated UTF-8");
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<std::uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                throw std::invalid_argument("invalid UTF-8");
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            throw std::invalid_argument("invalid UTF-8");
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace detail

CellValue CellValue::Number(double value) {
    CellValue v;
    v.kind_ = Kind::Number;
    v.number_ = value;
    return v;
}

CellValue CellValue::Text(std::string value) {
    CellValue v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(value);
    return v;
}

CellValue CellValue::Boolean(bool value) {
    CellValue v;
    v.kind_ = Kind::Boolean;
    v.number_ = value ? 1.0 : 0.0;
    return v;
}

CellValue CellValue::DateTime(double days) {
    CellValue v;
    v.kind_ = Kind::DateTime;
    v.number_ = days;
    return v;
}

RewriteResult RewriteWorkbook(const std::vector<std::uint8_t>& file, std::string_view displayName,
                              const RowEdit& edit) {
    const std::string name(displayName);
    std::optional<CompoundContents> contents;
    try {
        contents = ReadCompound(file);
    } catch (const std::runtime_error&) {
        Fail(FormatText(catalogue::WriterDamaged, {name}));
    }
    if (!contents) {
        if (LooksLikeOldBiff(file)) {
            Fail(FormatText(catalogue::WriterOlderFormat, {name}));
        }
        Fail(FormatText(catalogue::WriterNotWorkbook, {name}));
    }
    if (contents->workbookStream.empty()) {
        if (contents->hasBookStream) {
            Fail(FormatText(catalogue::WriterOlderFormat, {name}));
        }
        Fail(FormatText(catalogue::WriterNotWorkbook, {name}));
    }
    RewriteResult result;
    Rewriter rewriter(contents->workbook, name);
    const Bytes stream = rewriter.Apply(edit, result.row);
    try {
        result.file = WriteCompound(file, contents->workbookStream, stream);
    } catch (const std::runtime_error&) {
        Fail(FormatText(catalogue::WriterDamaged, {name}));
    }
    return result;
}

} // namespace velmora::workbook
