#include "platform/vcl/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace velmora {

namespace {

// "Description|patterns|Description|patterns" as the file dialog's name filters. Patterns are
// separated by ";" in the class library and by spaces in Qt; a description that already ends
// with its patterns in parentheses, as "Excel 文件(*.XLS)" does, is shown as it stands.
QStringList NameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(' ');
        const QString tail = QLatin1Char('(') + patterns + QLatin1Char(')');
        filters << (description.endsWith(tail) ? description
                                               : description + QLatin1Char(' ') + tail);
    }
    return filters;
}

// A confirmed name without an extension gets the default one; any other name keeps its own.
QString WithDefaultExt(const QString& path, const QString& defaultExt) {
    if (defaultExt.isEmpty() || path.isEmpty() || QFileInfo(path).fileName().contains('.')) {
        return path;
    }
    return path + QLatin1Char('.') + defaultExt;
}

bool Run(TFileDialog& settings, QFileDialog::AcceptMode mode, QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    // Any name may be confirmed: a missing file too, and an existing one without a question.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Patterns match whatever the letter case, as they do on the system the tool comes from.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    const QStringList filters = NameFilters(settings.Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.first());
    }
    dialog.setDefaultSuffix(settings.DefaultExt);
    if (!settings.FileName.isEmpty()) {
        const QFileInfo proposed(settings.FileName);
        dialog.setDirectory(proposed.absolutePath());
        dialog.selectFile(proposed.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) {
        return false;
    }
    settings.FileName = WithDefaultExt(chosen.first(), settings.DefaultExt);
    return true;
}

} // namespace

bool TOpenDialog::Execute(QWidget* owner) {
    return Run(*this, QFileDialog::AcceptOpen, owner);
}

bool TSaveDialog::Execute(QWidget* owner) {
    return Run(*this, QFileDialog::AcceptSave, owner);
}

} // namespace velmora
