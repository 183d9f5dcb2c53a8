#include "results/Memo.h"

#include "results/ResultFile.h"
#include "results/ResultText.h"

#include <QAbstractTextDocumentLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

bool IsLineBreak(QChar c) {
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// The text's last character in its CR LF form, all that the append rule looks at.
std::string TextEnd(const QTextDocument& document) {
    const int count = document.characterCount(); // counts the final paragraph end too
    if (count <= 1) {
        return {};
    }
    const QChar last = document.characterAt(count - 2);
    return IsLineBreak(last) ? std::string("\r\n") : QString(last).toStdString();
}

} // namespace

// What the field would have been told line by line, told once: its reactions to a change
// (laying out the new lines, the scroll range, the caret's and the text's signals) cost far
// more than the insertion itself, and nothing is shown before the event loop runs anyway.
struct TMemoStrings::ViewSync {
    QPlainTextEdit* edit = nullptr;
    bool scheduled = false;
    int from = 0;
    int added = 0;
    bool wasModified = false;

    void Run() {
        if (!scheduled) {
            return;
        }
        scheduled = false;
        QTextDocument& document = *edit->document();
        QAbstractTextDocumentLayout& layout = *document.documentLayout();
        emit document.contentsChange(from, 0, added);
        emit document.contentsChanged();
        if (!wasModified && document.isModified()) {
            emit document.modificationChanged(true);
        }
        emit document.blockCountChanged(document.blockCount());
        emit layout.documentSizeChanged(layout.documentSize());
        emit layout.update(QRectF(0., -document.documentMargin(), 1e9, 1e9));
        emit document.cursorPositionChanged(edit->textCursor());
        edit->ensureCursorVisible();
    }
};

TMemoStrings::TMemoStrings(QPlainTextEdit& edit)
    : edit_(edit), sync_(std::make_shared<ViewSync>()) {
    sync_->edit = &edit;
}

TMemoStrings::~TMemoStrings() = default;

void TMemoStrings::ScheduleViewSync(int from, int added) {
    ViewSync& sync = *sync_;
    if (sync.scheduled) {
        sync.from = std::min(sync.from, from);
        sync.added += added;
        return;
    }
    sync.scheduled = true;
    sync.from = from;
    sync.added = added;
    // Dropped with the field; does nothing once this list is gone.
    QMetaObject::invokeMethod(
        &edit_,
        [weak = std::weak_ptr<ViewSync>(sync_)] {
            if (const auto sync = weak.lock()) {
                sync->Run();
            }
        },
        Qt::QueuedConnection);
}

void TMemoStrings::AddLine(std::string_view line) {
    QTextDocument& document = *edit_.document();
    const bool breakFirst = results::NeedsBreakBefore(TextEnd(document));
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));

    // The selection goes first; the caret, now at the insertion point, moves on with it.
    QTextCursor caret = edit_.textCursor();
    if (caret.hasSelection() || !caret.atEnd()) {
        caret.movePosition(QTextCursor::End);
        edit_.setTextCursor(caret);
    }
    if (!sync_->scheduled) {
        sync_->wasModified = document.isModified();
    }

    // Turning undo off keeps the insertion out of the history, and empties the history.
    document.setUndoRedoEnabled(false);
    QAbstractTextDocumentLayout& layout = *document.documentLayout();
    const bool layoutBlocked = layout.blockSignals(true);
    const bool documentBlocked = document.blockSignals(true);
    QTextCursor end(&document);
    end.beginEditBlock();
    end.movePosition(QTextCursor::End);
    const int from = end.position();
    const QTextCharFormat charFormat = end.charFormat();
    const QTextBlockFormat blockFormat = end.blockFormat();
    if (breakFirst) {
        end.insertBlock(blockFormat, charFormat);
        end.insertText(text, charFormat);
    } else {
        end.insertText(text, charFormat);
        end.insertBlock(blockFormat, charFormat);
    }
    end.endEditBlock();
    const int added = end.position() - from;
    document.blockSignals(documentBlocked);
    layout.blockSignals(layoutBlocked);
    document.setUndoRedoEnabled(true);

    ScheduleViewSync(from, added);
}

std::string TMemoStrings::Text() const {
    // Paragraph ends and line separators (U+2029, U+2028: E2 80 A9, E2 80 A8) become CR LF.
    const QByteArray utf8 = edit_.document()->toRawText().toUtf8();
    std::string text;
    text.reserve(static_cast<std::size_t>(utf8.size()));
    const char* at = utf8.constData();
    const char* const stop = at + utf8.size();
    while (at < stop) {
        const char* lead = static_cast<const char*>(std::memchr(at, '\xE2', stop - at));
        if (lead == nullptr) {
            text.append(at, stop);
            break;
        }
        text.append(at, lead);
        if (stop - lead >= 3 && lead[1] == '\x80' && (lead[2] == '\xA9' || lead[2] == '\xA8')) {
            text += "\r\n";
        } else {
            text.append(lead, std::min<std::ptrdiff_t>(3, stop - lead));
        }
        at = lead + std::min<std::ptrdiff_t>(3, stop - lead);
    }
    return text;
}

void TMemoStrings::WriteToFile(const QString& fileName) const {
    results::WriteFile(fileName.toStdString(), results::ToAnsi(Text()));
}

TMemo::TMemo(QPlainTextEdit& edit) : edit_(edit), lines_(edit) {
    edit.setReadOnly(false);
    edit.setTextInteractionFlags(Qt::TextEditorInteraction);
    edit.setTabChangesFocus(true);
    edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.setContextMenuPolicy(Qt::DefaultContextMenu);
    // No length limit of its own; a block limit would also switch undo off.
    edit.setUndoRedoEnabled(true);

    QTextDocument& document = *edit.document();
    QTextOption option = document.defaultTextOption();
    option.setAlignment(Qt::AlignLeft);
    document.setDefaultTextOption(option);

    // The field draws its selection in the inactive colours while it lacks the focus: make
    // those the plain text colours, so that the selection shows only while it has the focus.
    QPalette palette = edit.palette();
    palette.setBrush(QPalette::Inactive, QPalette::Highlight,
                     palette.brush(QPalette::Inactive, QPalette::Base));
    palette.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                     palette.brush(QPalette::Inactive, QPalette::Text));
    edit.setPalette(palette);
}

void SaveResults(TSaveDialog& SaveDialog1, TMemo& Memo1) {
    if (!SaveDialog1.Execute(Memo1.Control().window())) {
        return;
    }
    Memo1.Lines().WriteToFile(SaveDialog1.FileName);
}

} // namespace velmora
