// The open and save dialogs of the class library, over Qt's file dialog.
// Execute is virtual so that tests can answer a dialog without showing one.
#pragma once

#include <QString>

class QWidget;

namespace velmora {

class TFileDialog {
public:
    virtual ~TFileDialog() = default;

    // "Description|pattern", e.g. "Excel 文件(*.XLS)|*.XLS"; patterns match ignoring case.
    QString Filter;
    // Added, with a dot, to a confirmed name that has no extension.
    QString DefaultExt;
    // The path last confirmed; proposed when the dialog opens.
    QString FileName;

    // Shows the dialog modally; true when the user confirmed a name, which FileName then holds.
    virtual bool Execute(QWidget* owner = nullptr) = 0;
};

// Accepts a typed name of a file that does not exist.
class TOpenDialog : public TFileDialog {
public:
    bool Execute(QWidget* owner = nullptr) override;
};

// Replaces an existing file without asking.
class TSaveDialog : public TFileDialog {
public:
    bool Execute(QWidget* owner = nullptr) override;
};

} // namespace velmora
