#include "platform/workbook/WorkbookReader.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <freexl.h>
#include <unistd.h>

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/Provider.h"
#include "platform/workbook/TextFold.h"

namespace velmora::workbook {

namespace {

// Closes the FreeXL handle on every path; FreeXL wants that after a failed open too.
class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr) {
            freexl_close(handle_);
        }
    }
    const void** Out() { return &handle_; }
    const void* Get() const { return handle_; }

private:
    const void* handle_ = nullptr;
};

[[noreturn]] void Fail(std::string_view pattern, std::string_view what) {
    RaiseProviderFailure(FormatText(pattern, {what}));
}

bool IsPasswordProtected(const void* handle) {
    unsigned int info = 0;
    return freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
           info == FREEXL_BIFF_OBFUSCATED;
}

// Excel 97-2003 workbooks, and the Excel 5.0/95 ones FreeXL reads too, are compound files.
bool HasCompoundFileSignature(const std::string& path) {
    static constexpr unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, signature, sizeof head) == 0;
}

// Why FreeXL could not open a file that exists and can be read.
[[noreturn]] void FailOpen(int status, const std::string& path) {
    switch (status) {
    case FREEXL_FILE_NOT_FOUND:
        Fail(catalogue::ProviderFileUnreadable, path);
    case FREEXL_INSUFFICIENT_MEMORY:
        Fail(catalogue::ProviderOutOfMemory, path);
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        // A compound file of another program (a document, a presentation).
        Fail(catalogue::ProviderNotWorkbook, path);
    default: {
        // An encrypted workbook may fail the full read; its header still tells.
        Handle info;
        if (freexl_open_info(path.c_str(), info.Out()) == FREEXL_OK && info.Get() != nullptr &&
            IsPasswordProtected(info.Get())) {
            Fail(catalogue::ProviderPasswordProtected, path);
        }
        Fail(catalogue::ProviderDamagedWorkbook, path);
    }
    }
}

CellView FromFreeXL(const FreeXL_CellValue& cell) {
    CellView value;
    switch (cell.type) {
    case FREEXL_CELL_INT:
        value.type = CellType::Number;
        value.number = cell.value.int_value;
        break;
    case FREEXL_CELL_DOUBLE:
        value.type = CellType::Number;
        value.number = cell.value.double_value;
        break;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        value.type = CellType::Text;
        break;
    case FREEXL_CELL_DATE:
        value.type = CellType::Date;
        break;
    case FREEXL_CELL_DATETIME:
        value.type = CellType::DateTime;
        break;
    case FREEXL_CELL_TIME:
        value.type = CellType::Time;
        break;
    default:
        value.type = CellType::Empty;
        break;
    }
    if (value.type != CellType::Empty && value.type != CellType::Number) {
        value.text = cell.value.text_value != nullptr ? cell.value.text_value : "";
    }
    return value;
}

std::string NumberTitle(double v) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

std::string FieldName(const CellView& title, int column) {
    switch (title.type) {
    case CellType::Empty:
        return "F" + std::to_string(column + 1);
    case CellType::Number:
        return NumberTitle(title.number);
    default:
        return title.text.empty() ? "F" + std::to_string(column + 1) : std::string(title.text);
    }
}

// What the cells of a column hold, gathered while they are read.
struct ColumnKinds {
    bool number = false;
    bool dateTime = false;
    bool other = false;
    FieldType Type() const {
        if (!other && number && !dateTime) {
            return FieldType::Float;
        }
        if (!other && dateTime && !number) {
            return FieldType::DateTime;
        }
        return FieldType::Text;
    }
};

int DigitsAt(std::string_view text, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = pos + k < text.size() ? text[pos + k] : 'x';
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Cells that show one of the workbook's shared strings get the same stored text, so that a
// column repeating a few texts costs little. FreeXL gives each shared string one address;
// a small table keyed by it remembers the recent ones, in bounded memory and time.
class SharedTexts {
public:
    Table::TextHandle Handle(Table& table, std::string_view text) {
        const auto key = reinterpret_cast<std::uintptr_t>(text.data());
        Entry& e = entries_[(key >> 4) * 0x9E3779B97F4A7C15u >> (64 - Bits)];
        if (e.address != text.data()) {
            e.address = text.data();
            e.handle = table.StoreText(text);
        }
        return e.handle;
    }

private:
    static constexpr int Bits = 12;
    struct Entry {
        const char* address = nullptr;
        Table::TextHandle handle = 0;
    };
    std::vector<Entry> entries_ = std::vector<Entry>(std::size_t{1} << Bits);
};

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

double DateTimeSerial(CellType type, std::string_view text) {
    double days = 0.0;
    std::size_t timeAt = 0;
    if (type == CellType::Date || type == CellType::DateTime) {
        const int y = DigitsAt(text, 0, 4);
        const int m = DigitsAt(text, 5, 2);
        const int d = DigitsAt(text, 8, 2);
        if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) {
            return 0.0;
        }
        days = static_cast<double>(DaysFromCivil(y, m, d) - DaysFromCivil(1899, 12, 30));
        timeAt = 11;
    }
    if (type == CellType::DateTime || type == CellType::Time) {
        const int h = DigitsAt(text, timeAt, 2);
        const int mi = DigitsAt(text, timeAt + 3, 2);
        const int s = DigitsAt(text, timeAt + 6, 2);
        if (h < 0 || mi < 0 || s < 0) {
            return type == CellType::DateTime ? days : 0.0;
        }
        days += (h * 3600.0 + mi * 60.0 + s) / 86400.0;
    } else if (type != CellType::Date) {
        return 0.0;
    }
    return days;
}

Table ReadWorksheet(const std::string& path, std::string_view sheetName, std::string* foundName) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (path.empty() || ec || !std::filesystem::is_regular_file(status) ||
        access(path.c_str(), R_OK) != 0) {
        Fail(catalogue::ProviderFileUnreadable, path);
    }

    if (!HasCompoundFileSignature(path)) {
        Fail(catalogue::ProviderNotWorkbook, path);
    }

    Handle handle;
    const int opened = freexl_open(path.c_str(), handle.Out());
    if (opened != FREEXL_OK) {
        FailOpen(opened, path);
    }
    const void* xls = handle.Get();
    if (xls == nullptr) {
        // FreeXL 1.0.6 reports success without a handle for some workbooks it cannot read
        // (a shared-string table holding an empty text among them).
        Fail(catalogue::ProviderDamagedWorkbook, path);
    }
    if (IsPasswordProtected(xls)) {
        Fail(catalogue::ProviderPasswordProtected, path);
    }

    unsigned int sheetCount = 0;
    if (freexl_get_info(xls, FREEXL_BIFF_SHEET_COUNT, &sheetCount) != FREEXL_OK) {
        Fail(catalogue::ProviderDamagedWorkbook, path);
    }
    int chosen = -1;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (unsigned int i = 0; i < sheetCount && chosen < 0; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(xls, static_cast<unsigned short>(i), &name) !=
                    FREEXL_OK ||
                name == nullptr) {
                continue;
            }
            if (pass == 0 ? sheetName == name : SameTextIgnoringCase(sheetName, name)) {
                chosen = static_cast<int>(i);
                if (foundName != nullptr) {
                    *foundName = name;
                }
            }
        }
    }
    if (chosen < 0) {
        Fail(catalogue::ProviderNoWorksheet, sheetName);
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(xls, static_cast<unsigned short>(chosen)) != FREEXL_OK ||
        freexl_worksheet_dimensions(xls, &rows, &columns) != FREEXL_OK) {
        Fail(catalogue::ProviderDamagedWorkbook, path);
    }

    // First pass: how far the values reach, and how much text they hold.
    FreeXL_CellValue cell;
    const auto read = [&](unsigned int r, unsigned short c) {
        if (freexl_get_cell_value(xls, r, c, &cell) != FREEXL_OK) {
            Fail(catalogue::ProviderDamagedWorkbook, path);
        }
        return FromFreeXL(cell);
    };
    int lastRow = -1;
    int lastColumn = -1;
    std::size_t textBytes = 0;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            const CellView v = read(r, c);
            if (v.type != CellType::Empty) {
                lastRow = static_cast<int>(r);
                lastColumn = std::max(lastColumn, static_cast<int>(c));
                // Room for every text: pages that shared strings leave unused are never touched.
                textBytes += v.text.size();
            }
        }
    }

    const int fieldCount = lastColumn + 1;
    std::vector<Field> fields;
    fields.reserve(static_cast<std::size_t>(fieldCount));
    for (int c = 0; c < fieldCount; ++c) {
        fields.push_back({FieldName(read(0, static_cast<unsigned short>(c)), c), FieldType::Text});
    }
    Table table(std::move(fields));
    const int recordCount = std::max(lastRow, 0);
    table.Reserve(recordCount, textBytes);
    std::vector<ColumnKinds> kinds(static_cast<std::size_t>(fieldCount));
    SharedTexts shared;
    for (int r = 1; r <= lastRow; ++r) {
        table.AppendRecord();
        for (int c = 0; c < fieldCount; ++c) {
            const CellView v = read(static_cast<unsigned int>(r), static_cast<unsigned short>(c));
            ColumnKinds& k = kinds[static_cast<std::size_t>(c)];
            switch (v.type) {
            case CellType::Empty:
                continue;
            case CellType::Number:
                k.number = true;
                break;
            case CellType::Date:
            case CellType::DateTime:
            case CellType::Time:
                k.dateTime = true;
                break;
            case CellType::Text:
                k.other = true;
                break;
            }
            if (cell.type == FREEXL_CELL_SST_TEXT) {
                table.SetSharedText(r - 1, c, v.type, shared.Handle(table, v.text));
            } else {
                table.SetCell(r - 1, c, v);
            }
        }
    }
    for (int c = 0; c < fieldCount; ++c) {
        table.SetFieldType(c, kinds[static_cast<std::size_t>(c)].Type());
    }
    return table;
}

} // namespace velmora::workbook
