// Which sheets a parsed BIFF8 formula can point into. Moving a worksheet's rows would leave such
// formulas pointing at other cells, so any doubt counts as a reference.
#include "Biff.h"

namespace velmora::workbook::detail {

bool ExternSheets::MayReferTo(std::size_t ixti, int sheet) const {
    if (!known || ixti >= entries.size()) {
        return true;
    }
    const Entry& e = entries[ixti];
    if (e.book != selfBook) {
        return false; // another workbook
    }
    // 0xFFFE names the workbook itself and 0xFFFF a deleted sheet: neither holds cells.
    if (e.first >= 0xFFFE || e.last >= 0xFFFE) {
        return false;
    }
    return e.first <= sheet && sheet <= e.last;
}

bool FormulaMayReferTo(std::span<const std::uint8_t> rgce, int sheet, const ExternSheets& externs,
                       FormulaScope scope) {
    std::size_t p = 0;
    const std::size_t n = rgce.size();
    auto need = [&](std::size_t bytes) { return p + bytes <= n; };
    while (p < n) {
        const std::uint8_t token = rgce[p++];
        if (token >= 0x03 && token <= 0x16) {
            continue; // operators, parentheses, missing argument
        }
        std::size_t size = 0;
        bool reference2d = false;
        bool reference3d = false;
        switch (token) {
        case 0x01: // shared or array formula anchor
        case 0x02: // data table anchor
            size = 4;
            break;
        case 0x17: { // string constant
            if (!need(2)) {
                return true;
            }
            const std::size_t cch = rgce[p];
            size = 2 + cch * ((rgce[p + 1] & 0x01) ? 2 : 1);
            break;
        }
        case 0x19: { // attribute: choose carries a jump table
            if (!need(3)) {
                return true;
            }
            size = 3;
            if (rgce[p] & 0x04) {
                size += 2 * (std::size_t{Get16(&rgce[p + 1])} + 1);
            }
            break;
        }
        case 0x1C: // error
        case 0x1D: // boolean
            size = 1;
            break;
        case 0x1E: // integer
            size = 2;
            break;
        case 0x1F: // number
            size = 8;
            break;
        default: {
            if (token < 0x20 || token >= 0x80) {
                return true;
            }
            switch (token & 0x1F) {
            case 0x00: // array constant (its values follow the formula)
                size = 7;
                break;
            case 0x01: // function
                size = 2;
                break;
            case 0x02: // function with a variable argument count
                size = 3;
                break;
            case 0x03: // defined name: names are checked on their own
                size = 4;
                break;
            case 0x04: // cell
            case 0x0C: // cell relative to the formula
                size = 4;
                reference2d = true;
                break;
            case 0x05: // area
            case 0x0D: // area relative to the formula
                size = 8;
                reference2d = true;
                break;
            case 0x06: // precomputed area; the area's own tokens follow
            case 0x07: // precomputed area with an error
            case 0x08: // area that could not be computed
                size = 6;
                break;
            case 0x09: // precomputed function call
                size = 2;
                break;
            case 0x0A: // deleted cell
                size = 4;
                break;
            case 0x0B: // deleted area
                size = 8;
                break;
            case 0x19: // external name
                size = 6;
                break;
            case 0x1A: // cell in a sheet
                size = 6;
                reference3d = true;
                break;
            case 0x1B: // area in sheets
                size = 10;
                reference3d = true;
                break;
            case 0x1C: // deleted cell in a sheet
                size = 6;
                break;
            case 0x1D: // deleted area in sheets
                size = 10;
                break;
            default:
                return true;
            }
        }
        }
        if (!need(size)) {
            return true;
        }
        if (reference2d && scope == FormulaScope::Name) {
            return true;
        }
        if (reference3d && externs.MayReferTo(Get16(&rgce[p]), sheet)) {
            return true;
        }
        p += size;
    }
    return false;
}

} // namespace velmora::workbook::detail
