// The narrow roles through which a sampling run reads its points, its settings and hands on
// its lines, so that it runs the same over the workbook query and the memo as over test fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// One column of the current record.
class TField {
public:
    virtual ~TField() = default;
    // The cell as a number; 0.0 for an empty cell of a numeric column.
    virtual double FloatValue() = 0;
    // The cell as text; a number cell as its general text with 15 digits, empty for no value.
    virtual std::string StringValue() = 0;
};

// The point source: an open list of records with a current one.
class TDataSet {
public:
    virtual ~TDataSet() = default;
    virtual bool Active() const = 0;
    // Settles a pending edit, then makes the first record current.
    virtual void MoveToFirst() = 0;
    virtual std::int32_t RecordTotal() = 0;
    // Settles a pending edit, then makes the next record current; stays on the last record.
    virtual void MoveToNext() = 0;
    // The first field whose name matches, letter case ignored; EDatabaseError when none does.
    virtual TField& FieldNamed(std::string_view name) = 0;
};

// The result list: takes lines appended at its end.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual void AddLine(std::string_view line) = 0;
};

// A settings field of the window (an edit field), read for its current text.
class SettingField {
public:
    virtual ~SettingField() = default;
    virtual std::string Text() const = 0;
};

} // namespace velmora
