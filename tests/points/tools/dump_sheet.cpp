// dump-sheet PATH: opens PATH exactly as the open button does and prints the point list.
// First line: the fields as NAME:KIND (float, text, datetime), TAB between. Then one line a
// record: per field FLOATVALUE|STRINGVALUE, TAB between, FLOATVALUE being the double's 16
// hex digits or the kind of the failure that reading it raised. TAB, CR, LF and backslash
// in texts are written \t, \r, \n and \\. When the open fails: the failure's kind and
// message, and exit status 1.
#include <QApplication>
#include <QTableView>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "platform/sysutils/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "points/DBGrid.h"
#include "points/DataSource.h"
#include "points/DetailCore.h"
#include "points/OpenPointList.h"

using namespace velmora;

namespace {

// The open dialog, confirmed with the path given on the command line.
class CommandLineDialog : public TOpenDialog {
public:
    explicit CommandLineDialog(QString path) : path_(std::move(path)) {}
    bool Execute(QWidget*) override {
        FileName = path_;
        return true;
    }

private:
    QString path_;
};

std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

const char* KindName(workbook::FieldType type) {
    switch (type) {
    case workbook::FieldType::Float:
        return "float";
    case workbook::FieldType::DateTime:
        return "datetime";
    case workbook::FieldType::Currency:
        return "currency";
    case workbook::FieldType::Boolean:
        return "boolean";
    case workbook::FieldType::Text:
        break;
    }
    return "text";
}

std::string FloatColumn(TRecordField& field) {
    try {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016" PRIx64,
                      std::bit_cast<std::uint64_t>(field.FloatValue()));
        return hex;
    } catch (const Exception& e) {
        return e.ClassName();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: dump-sheet PATH\n";
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTableView view;
    DetailCore detailCore;
    TDataSource dataSource;
    TDBGrid grid(view);
    dataSource.SetDataSet(&detailCore);
    grid.SetDataSource(&dataSource);
    CommandLineDialog dialog(QString::fromLocal8Bit(argv[1]));
    dialog.Filter = QStringLiteral("Excel 文件(*.XLS)|*.XLS");
    dialog.DefaultExt = QStringLiteral("XLS");
    try {
        OpenPointList(dialog, detailCore, grid);
    } catch (const Exception& e) {
        std::cout << e.ClassName() << ": " << e.Message() << "\n";
        return 1;
    }

    std::string line;
    for (std::int32_t f = 0; f < detailCore.FieldCount(); ++f) {
        TRecordField& field = detailCore.FieldByIndex(f);
        line += (f > 0 ? "\t" : "") + Escaped(field.FieldName()) + ":" + KindName(field.DataType());
    }
    std::cout << line << "\n";
    detailCore.MoveToFirst();
    const std::int32_t total = detailCore.RecordTotal();
    for (std::int32_t r = 0; r < total; ++r) {
        line.clear();
        for (std::int32_t f = 0; f < detailCore.FieldCount(); ++f) {
            TRecordField& field = detailCore.FieldByIndex(f);
            line += (f > 0 ? "\t" : "") + FloatColumn(field) + "|" + Escaped(field.StringValue());
        }
        std::cout << line << "\n";
        detailCore.MoveToNext();
    }
    return 0;
}
