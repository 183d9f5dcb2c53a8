#include "platform/workbook/Provider.h"

#include <bit>
#include <optional>

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/ConnectionString.h"
#include "platform/workbook/Statement.h"
#include "platform/workbook/TextFold.h"
#include "platform/workbook/WorkbookReader.h"

namespace velmora::workbook {

void RaiseProviderFailure(std::string message) {
    throw EOleException(std::move(message), E_FAIL_STATUS, std::string(catalogue::ProviderSource),
                        std::string());
}

namespace {

constexpr std::string_view ProviderName = "Microsoft.Jet.OLEDB.4.0";
constexpr std::string_view ExcelProperties = "Excel 8.0";

// A worksheet read from its workbook, written back through the row writer. The file changes
// first; only when the writer has finished does the table change, so a refusal leaves both as
// they were.
class WorkbookRowset : public Rowset {
public:
    WorkbookRowset(std::string path, std::string sheet, Table table, RowWriter& writer)
        : Rowset(std::move(path), std::move(sheet), std::move(table)), writer_(writer) {}

    void PostUpdate(std::int32_t record, const std::vector<CellView>& values) override {
        CheckRecord(record, table_.RecordCount());
        // Only the cells that changed are written, so a cell's format and any cell the table
        // reads as empty but the sheet holds (a formatted blank) stay as they are.
        std::vector<ColumnValue> cells;
        for (std::int32_t f = 0; f < table_.FieldCount(); ++f) {
            const CellView value = ValueAt(values, f);
            if (!SameCell(value, table_.Cell(record, f))) {
                cells.push_back({static_cast<std::uint16_t>(f), ToCellValue(value, f)});
            }
        }
        if (cells.empty()) {
            return;
        }
        writer_.Apply(path_, {RowEditKind::Replace, sheet_, RowOf(record), std::move(cells)});
        const std::optional<Table> fresh = ReadBack();
        table_.ReplaceRecord(record, RecordAsWritten(fresh, record, values));
    }

    void PostInsert(std::int32_t before, const std::vector<CellView>& values) override {
        CheckRecord(before, table_.RecordCount() + 1);
        std::vector<ColumnValue> cells;
        for (std::int32_t f = 0; f < table_.FieldCount(); ++f) {
            const CellView value = ValueAt(values, f);
            if (value.type != CellType::Empty) {
                cells.push_back({static_cast<std::uint16_t>(f), ToCellValue(value, f)});
            }
        }
        const bool written = before < table_.RecordCount() || !cells.empty();
        if (before < table_.RecordCount()) {
            writer_.Apply(path_,
                          {RowEditKind::InsertBefore, sheet_, RowOf(before), std::move(cells)});
        } else if (written) {
            // After the last record: the row below it holds no value (else it would be a
            // record), so the new record's cells go into it and no row has to move. Cells
            // there without a value, formatted blanks, stay.
            writer_.Apply(path_, {RowEditKind::Replace, sheet_, RowOf(before), std::move(cells)});
        }
        const std::optional<Table> fresh = written ? ReadBack() : std::nullopt;
        table_.InsertRecord(before, RecordAsWritten(fresh, before, values));
    }

    void Delete(std::int32_t record) override {
        CheckRecord(record, table_.RecordCount());
        writer_.Apply(path_, {RowEditKind::Delete, sheet_, RowOf(record), {}});
        table_.EraseRecord(record);
    }

private:
    // The worksheet as a fresh read gives it now: a cell written into a cell format of a date
    // and time reads back as one even where a date alone was given. When the file cannot be
    // read back, the record still reached it, and the values given stand in the table.
    std::optional<Table> ReadBack() const {
        try {
            return ReadWorksheet(path_, sheet_);
        } catch (const EOleException&) {
            return std::nullopt;
        }
    }
    // Each cell as read back where it holds the value given, else as given.
    std::vector<CellView> RecordAsWritten(const std::optional<Table>& fresh, std::int32_t record,
                                          const std::vector<CellView>& given) const {
        std::vector<CellView> cells;
        for (std::int32_t f = 0; f < table_.FieldCount(); ++f) {
            const CellView value = ValueAt(given, f);
            if (fresh && record < fresh->RecordCount() && f < fresh->FieldCount() &&
                SameValue(fresh->Cell(record, f), value)) {
                cells.push_back(fresh->Cell(record, f));
            } else {
                cells.push_back(value);
            }
        }
        return cells;
    }
    static bool IsDateKind(CellType type) {
        return type == CellType::Date || type == CellType::DateTime || type == CellType::Time;
    }
    static bool SameValue(const CellView& read, const CellView& given) {
        if (IsDateKind(read.type) && IsDateKind(given.type)) {
            return DateTimeSerial(read.type, read.text) == DateTimeSerial(given.type, given.text);
        }
        return SameCell(read, given);
    }

    static void CheckRecord(std::int32_t record, std::int32_t limit) {
        if (record < 0 || record >= limit) {
            RaiseProviderFailure(std::string(catalogue::WriterOutsideWorksheet));
        }
    }
    // Record r is the worksheet's row r + 1, below the title row.
    static std::uint32_t RowOf(std::int32_t record) {
        return static_cast<std::uint32_t>(record) + 1;
    }
    static CellView ValueAt(const std::vector<CellView>& values, std::int32_t field) {
        return static_cast<std::size_t>(field) < values.size() ? values[field] : CellView{};
    }
    static bool SameCell(const CellView& a, const CellView& b) {
        if (a.type != b.type) {
            return false;
        }
        switch (a.type) {
        case CellType::Empty:
            return true;
        case CellType::Number:
            return std::bit_cast<std::uint64_t>(a.number) == std::bit_cast<std::uint64_t>(b.number);
        default:
            return a.text == b.text;
        }
    }
    // A cell as the writer stores it: by its own kind, true-or-false fields as such.
    CellValue ToCellValue(const CellView& value, std::int32_t field) const {
        switch (value.type) {
        case CellType::Empty:
            return CellValue::Empty();
        case CellType::Number:
            return table_.FieldAt(field).type == FieldType::Boolean
                       ? CellValue::Boolean(value.number != 0.0)
                       : CellValue::Number(value.number);
        case CellType::Text:
            return CellValue::Text(std::string(value.text));
        case CellType::Date:
        case CellType::DateTime:
        case CellType::Time:
            return CellValue::DateTime(DateTimeSerial(value.type, value.text));
        }
        return CellValue::Empty();
    }

    RowWriter& writer_;
};

class FileRowWriter : public RowWriter {
public:
    std::uint32_t Apply(const std::string& path, const RowEdit& edit) override {
        return ApplyRowEdit(path, edit);
    }
};

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::unique_ptr<Rowset> WorkbookProvider::Open(std::string_view connectionString,
                                               std::string_view commandText) {
    const std::vector<ConnectionSetting> settings = ParseConnectionString(connectionString);
    for (const ConnectionSetting& s : settings) {
        if (!SameTextIgnoringCase(s.keyword, "Provider") &&
            !SameTextIgnoringCase(s.keyword, "Data Source") &&
            !SameTextIgnoringCase(s.keyword, "Extended Properties")) {
            RaiseProviderFailure(FormatText(catalogue::ProviderUnknownSetting, {s.keyword}));
        }
    }
    const std::string provider = FindSetting(settings, "Provider").value_or("");
    if (!SameTextIgnoringCase(provider, ProviderName)) {
        RaiseProviderFailure(FormatText(catalogue::ProviderWrongProvider, {provider}));
    }
    const std::string properties = FindSetting(settings, "Extended Properties").value_or("");
    if (!SameTextIgnoringCase(TrimBlanks(properties), ExcelProperties)) {
        RaiseProviderFailure(FormatText(catalogue::ProviderWrongProperties, {properties}));
    }
    std::string path = FindSetting(settings, "Data Source").value_or("");
    const std::string sheet = WorksheetOfStatement(commandText);
    std::string found;
    Table table = ReadWorksheet(path, sheet, &found);
    return std::make_unique<WorkbookRowset>(std::move(path), std::move(found), std::move(table),
                                            writer_);
}

RowWriter& WorkbookRowWriter() {
    static FileRowWriter writer;
    return writer;
}

Provider& DefaultProvider() {
    static WorkbookProvider provider;
    return provider;
}

} // namespace velmora::workbook
