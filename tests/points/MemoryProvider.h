// A provider over a table held in memory, for the point list's editing: it keeps the table in
// step with each post and delete as the workbook provider does, writes down what it was
// handed, and refuses when told to.
#pragma once

#include "platform/workbook/Provider.h"
#include "platform/workbook/Table.h"
#include "points/Fields.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pointstest {

using velmora::workbook::CellType;
using velmora::workbook::CellView;
using velmora::workbook::Field;
using velmora::workbook::FieldType;
using velmora::workbook::Table;

inline CellView Num(double v) {
    return {CellType::Number, v, {}};
}
inline CellView Str(std::string_view s) {
    return {CellType::Text, 0, s};
}

// A cell as text: "" empty, "n<general text>", "s<text>", "d<date text>".
inline std::string CellString(const CellView& c) {
    switch (c.type) {
    case CellType::Empty:
        return "";
    case CellType::Number:
        return "n" + velmora::TRecordField::CellText(c);
    case CellType::Text:
        return "s" + std::string(c.text);
    default:
        return "d" + std::string(c.text);
    }
}

class MemoryProvider : public velmora::workbook::Provider {
public:
    // What the provider was handed, one line each: "update 1: n2|s", "insert 0: ...",
    // "delete 3".
    std::vector<std::string> calls;
    // When set, every post and delete is refused with this text.
    std::optional<std::string> refusal;
    Table table;

    explicit MemoryProvider(std::vector<Field> fields) : table(std::move(fields)) {}
    void AddRecord(const std::vector<CellView>& values) {
        table.InsertRecord(table.RecordCount(), values);
    }

    std::unique_ptr<velmora::workbook::Rowset> Open(std::string_view, std::string_view) override {
        return std::make_unique<MemoryRowset>(*this);
    }

    // The provider's table as it stands after the posts, one line a record.
    std::vector<std::string> Records() const { return Lines(*current); }

private:
    static std::string Values(const std::vector<CellView>& values) {
        std::string text;
        for (std::size_t i = 0; i < values.size(); ++i) {
            text += (i ? "|" : "") + CellString(values[i]);
        }
        return text;
    }
    static std::vector<std::string> Lines(const Table& t) {
        std::vector<std::string> out;
        for (int r = 0; r < t.RecordCount(); ++r) {
            std::vector<CellView> cells;
            for (int f = 0; f < t.FieldCount(); ++f) {
                cells.push_back(t.Cell(r, f));
            }
            out.push_back(Values(cells));
        }
        return out;
    }

    class MemoryRowset : public velmora::workbook::Rowset {
    public:
        explicit MemoryRowset(MemoryProvider& p) : Rowset("memory.xls", "Sheet1", p.table), p_(p) {
            p_.current = &table_;
        }
        // What was posted stays for the next open, as in a file.
        ~MemoryRowset() override {
            p_.table = table_;
            if (p_.current == &table_) {
                p_.current = &p_.table;
            }
        }
        void PostUpdate(std::int32_t record, const std::vector<CellView>& values) override {
            Refuse();
            p_.calls.push_back("update " + std::to_string(record) + ": " + Values(values));
            table_.ReplaceRecord(record, values);
        }
        void PostInsert(std::int32_t before, const std::vector<CellView>& values) override {
            Refuse();
            p_.calls.push_back("insert " + std::to_string(before) + ": " + Values(values));
            table_.InsertRecord(before, values);
        }
        void Delete(std::int32_t record) override {
            Refuse();
            p_.calls.push_back("delete " + std::to_string(record));
            table_.EraseRecord(record);
        }

    private:
        void Refuse() const {
            if (p_.refusal) {
                velmora::workbook::RaiseProviderFailure(*p_.refusal);
            }
        }
        MemoryProvider& p_;
    };

    const Table* current = &table;
};

} // namespace pointstest
