// The program's own message box and the confirmation box, built alike as one dialog: laid out in
// dialog units of the system's message font, fixed frame, centred on the screen of the active
// window (the primary screen when none is active), modal for the whole application.
#pragma once

#include <QDialog>
#include <QString>

#include <string_view>
#include <vector>

class QLabel;
class QPushButton;

namespace velmora {

// Shows the text unchanged with no icon and one "OK" under the application title; returns when
// the box is closed (OK, Enter, Escape or the close button).
void ShowPlainMessage(std::string_view text);

// Shows the text under "Confirm" with the question icon, "OK" (the default, Enter) and
// "Cancel". True only for OK; Cancel, Escape and the close button give false.
// Without a QApplication both write the text to standard error; the confirmation answers false.
bool ShowConfirmMessage(std::string_view text);

class TMessageForm : public QDialog {
public:
    enum class Kind { Plain, Confirm };

    TMessageForm(Kind kind, const QString& text, const QString& caption);

    // The box as plain text, as Ctrl+C copies it: lines of 27 hyphens around the caption, the
    // text and the button captions (each followed by three spaces), every line ending CR LF.
    QString ClipboardText() const;

    const QString& MessageText() const noexcept { return text_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString text_;
    std::vector<QPushButton*> buttons_;
};

} // namespace velmora
