#include "platform/workbook/Provider.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/ConnectionString.h"
#include "platform/workbook/Statement.h"
#include "platform/workbook/TextFold.h"
#include "platform/workbook/WorkbookReader.h"

namespace velmora::workbook {

void RaiseProviderFailure(std::string message) {
    throw EOleException(std::move(message), E_FAIL_STATUS, std::string(catalogue::ProviderSource),
                        std::string());
}

namespace {

constexpr std::string_view ProviderName = "Microsoft.Jet.OLEDB.4.0";
constexpr std::string_view ExcelProperties = "Excel 8.0";

// A worksheet read from its workbook. Writing back is not served: every change is refused,
// so that an edit in the grid stays pending rather than being lost.
class WorkbookRowset : public Rowset {
public:
    WorkbookRowset(std::string path, std::string sheet, Table table)
        : Rowset(std::move(path), std::move(sheet), std::move(table)) {}

    void PostUpdate(std::int32_t, const std::vector<CellView>&) override { Refuse(); }
    void PostInsert(std::int32_t, const std::vector<CellView>&) override { Refuse(); }
    void Delete(std::int32_t) override { Refuse(); }

private:
    [[noreturn]] void Refuse() const {
        RaiseProviderFailure(FormatText(catalogue::ProviderCannotWrite, {path_}));
    }
};

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::unique_ptr<Rowset> WorkbookProvider::Open(std::string_view connectionString,
                                               std::string_view commandText) {
    const std::vector<ConnectionSetting> settings = ParseConnectionString(connectionString);
    for (const ConnectionSetting& s : settings) {
        if (!SameTextIgnoringCase(s.keyword, "Provider") &&
            !SameTextIgnoringCase(s.keyword, "Data Source") &&
            !SameTextIgnoringCase(s.keyword, "Extended Properties")) {
            RaiseProviderFailure(FormatText(catalogue::ProviderUnknownSetting, {s.keyword}));
        }
    }
    const std::string provider = FindSetting(settings, "Provider").value_or("");
    if (!SameTextIgnoringCase(provider, ProviderName)) {
        RaiseProviderFailure(FormatText(catalogue::ProviderWrongProvider, {provider}));
    }
    const std::string properties = FindSetting(settings, "Extended Properties").value_or("");
    if (!SameTextIgnoringCase(TrimBlanks(properties), ExcelProperties)) {
        RaiseProviderFailure(FormatText(catalogue::ProviderWrongProperties, {properties}));
    }
    std::string path = FindSetting(settings, "Data Source").value_or("");
    const std::string sheet = WorksheetOfStatement(commandText);
    std::string found;
    Table table = ReadWorksheet(path, sheet, &found);
    return std::make_unique<WorkbookRowset>(std::move(path), std::move(found), std::move(table));
}

Provider& DefaultProvider() {
    static WorkbookProvider provider;
    return provider;
}

} // namespace velmora::workbook
