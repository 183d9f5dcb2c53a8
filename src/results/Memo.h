// The result memo: the class library's memo over a plain text field of the window, and the
// save operation that writes its text to the file the save dialog confirms.
#pragma once

#include "platform/vcl/Dialogs.h"
#include "sampling/Roles.h"

#include <QString>
#include <memory>
#include <string>
#include <string_view>

class QPlainTextEdit;

namespace velmora {

// The memo's text as the result list: line breaks are CR LF (each paragraph break of the
// field, and each line separator that Shift+Enter inserts, is one). Nothing is held beside
// the field: every call works on the text of the moment, the user's edits included.
class TMemoStrings final : public TStrings {
public:
    explicit TMemoStrings(QPlainTextEdit& edit);
    ~TMemoStrings() override;
    TMemoStrings(const TMemoStrings&) = delete;
    TMemoStrings& operator=(const TMemoStrings&) = delete;

    // Adds the line at the end: "line CR LF" when the text is empty or ends with CR LF, else
    // "CR LF line". Any selection is dropped, the caret ends after the insertion, and the
    // insertion is not undoable (the field's undo history is emptied, as the memo's is).
    // The text changes at once; the field's view (layout, scrolling to the caret, its change
    // signals) catches up once for all lines appended before the event loop next runs.
    void AddLine(std::string_view line) override;

    // The whole text, UTF-8, with CR LF line breaks; on-screen wrapping adds none.
    std::string Text() const;

    // Writes the text in code page 936 as the file's whole content (see results::WriteFile):
    // EFCreateError or EWriteError on failure. The text is not changed.
    void WriteToFile(const QString& fileName) const;

private:
    struct ViewSync;
    void ScheduleViewSync(int from, int added);

    QPlainTextEdit& edit_;
    std::shared_ptr<ViewSync> sync_;
};

// Attaches to an existing field and gives it the memo's class defaults: editable, Enter makes
// a line break, Tab moves the focus on, wrapping at word boundaries on screen only, no scroll
// bars (the view follows the caret), left aligned, the selection shown only while focused.
class TMemo {
public:
    explicit TMemo(QPlainTextEdit& edit);
    TMemo(const TMemo&) = delete;
    TMemo& operator=(const TMemo&) = delete;

    QPlainTextEdit& Control() const { return edit_; }
    TMemoStrings& Lines() { return lines_; }

private:
    QPlainTextEdit& edit_;
    TMemoStrings lines_;
};

// The save button's work: shows the dialog over the memo's window; when a name is confirmed,
// writes the memo's text to it. Cancelling writes and shows nothing.
void SaveResults(TSaveDialog& SaveDialog1, TMemo& Memo1);

} // namespace velmora
