/*
 * Checks a statement against one fixed pattern and takes the worksheet name out of its brackets. A
 * small cursor over the text offers match steps that move on only when they succeed;
 * WorksheetOfStatement chains them, each running only if those before it held, and one failure
 * exit at the end serves them all.
 */
#include "platform/workbook/Statement.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/Provider.h"

namespace velmora::workbook {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) {
            ++pos_;
        }
    }
    // A keyword, letter case ignored; it must not run on into a letter or digit.
    bool Keyword(std::string_view word) {
        // pos_ never passes the end, so this subtraction cannot wrap. Only the text is lowered, so
        // word must be given in lower case.
        if (text_.size() - pos_ < word.size()) {
            return false;
        }
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (AsciiLower(text_[pos_ + k]) != word[k]) {
                return false;
            }
        }
        const std::size_t after = pos_ + word.size();
        // "Select*" passes because "*" ends the word, while "selection" does not match "select".
        if (after < text_.size()) {
            const char c = AsciiLower(text_[after]);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
                return false;
            }
        }
        pos_ = after;
        return true;
    }
    bool Char(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // The text up to the next "]", which is taken too.
    bool Bracketed(std::string& out) {
        // There is no escape for the bracket: the name ends at the first "]".
        const std::size_t close = text_.find(']', pos_);
        if (close == std::string_view::npos) {
            return false;
        }
        out = std::string(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
        return true;
    }
    bool AtEnd() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::string WorksheetOfStatement(std::string_view statement) {
    Reader r(statement);
    std::string table;
    r.SkipBlanks();
    bool ok = r.Keyword("select");
    if (ok) {
        r.SkipBlanks();
        ok = r.Char('*');
    }
    if (ok) {
        r.SkipBlanks();
        ok = r.Keyword("from");
    }
    if (ok) {
        r.SkipBlanks();
        // The emptiness test must come before back(), which needs at least one character.
        ok = r.Char('[') && r.Bracketed(table) && !table.empty() && table.back() == '$';
    }
    if (ok) {
        r.SkipBlanks();
        ok = r.AtEnd();
    }
    if (!ok) {
        // The statement is trimmed only for the message, so a closing line break does not show in
        // it.
        RaiseProviderFailure(FormatText(catalogue::ProviderBadStatement, {Trimmed(statement)}));
    }
    // Drops just the last dollar sign: "[A$B$]" gives "A$B".
    table.pop_back();
    return table;
}

} // namespace velmora::workbook
