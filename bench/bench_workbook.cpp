// Opening a large workbook into the point list, against FreeXL's own read of it; the grid's
// first paint of it; and the memory the open takes beyond the process floor.
//
// The workbook (65,536 rows of 4 columns: three numbers and a text, one shared string a row)
// is written at start into a temporary folder by the small BIFF8 writer below.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTableView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <freexl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/workbook/ConnectionString.h"
#include "points/DBGrid.h"
#include "points/DataSource.h"
#include "points/DetailCore.h"
#include "points/OpenPointList.h"
#include "support/CompoundFileBuilder.h"

namespace {

constexpr std::uint32_t Rows = 65536; // the title row and 65,535 records: a full BIFF8 sheet
constexpr std::uint16_t Columns = 4;

// --- a minimal BIFF8 workbook in a compound file ---------------------------------------

class Bytes {
public:
    void U8(std::uint8_t v) { data.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void F64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        U32(static_cast<std::uint32_t>(bits));
        U32(static_cast<std::uint32_t>(bits >> 32));
    }
    void Append(const std::vector<std::uint8_t>& more) {
        data.insert(data.end(), more.begin(), more.end());
    }
    std::vector<std::uint8_t> data;
};

void Record(Bytes& out, std::uint16_t type, const Bytes& body) {
    out.U16(type);
    out.U16(static_cast<std::uint16_t>(body.data.size()));
    out.Append(body.data);
}

// A string of the shared table: UTF-16 when it holds a character beyond Latin-1.
Bytes SharedString(const std::u16string& s) {
    Bytes b;
    b.U16(static_cast<std::uint16_t>(s.size()));
    bool wide = false;
    for (char16_t c : s) {
        wide = wide || c > 0xFF;
    }
    b.U8(wide ? 1 : 0);
    for (char16_t c : s) {
        if (wide) {
            b.U16(c);
        } else {
            b.U8(static_cast<std::uint8_t>(c));
        }
    }
    return b;
}

std::u16string PointName(std::uint32_t r) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06u", r);
    std::u16string s = u"点";
    for (const char* p = digits; *p != '\0'; ++p) {
        s += static_cast<char16_t>(*p);
    }
    return s;
}

std::vector<std::uint8_t> WorkbookStream() {
    const std::vector<std::u16string> titles = {u"经度", u"纬度", u"名称", u"高程"};
    // Shared strings: the titles, then one name a record; never split across records.
    std::vector<Bytes> strings;
    for (const auto& t : titles) {
        strings.push_back(SharedString(t));
    }
    for (std::uint32_t r = 1; r < Rows; ++r) {
        strings.push_back(SharedString(PointName(r)));
    }
    Bytes sst;
    {
        Bytes body;
        body.U32(static_cast<std::uint32_t>(strings.size()));
        body.U32(static_cast<std::uint32_t>(strings.size()));
        std::uint16_t type = 0x00FC;
        for (const Bytes& s : strings) {
            if (body.data.size() + s.data.size() > 8224) {
                Record(sst, type, body);
                body = Bytes{};
                type = 0x003C; // CONTINUE
            }
            body.Append(s.data);
        }
        Record(sst, type, body);
    }

    const auto bof = [](std::uint16_t kind) {
        Bytes b;
        b.U16(0x0600);
        b.U16(kind);
        b.U16(0x0DBB);
        b.U16(0x07CC);
        b.U32(0);
        b.U32(0x06);
        return b;
    };
    Bytes globals;
    Record(globals, 0x0809, bof(0x0005));
    {
        Bytes b;
        b.U16(1200);
        Record(globals, 0x0042, b); // CODEPAGE: UTF-16
        Bytes d;
        d.U16(0);
        Record(globals, 0x0022, d); // DATEMODE: 1900
    }
    for (int i = 0; i < 16; ++i) { // XF: 15 style formats and the default cell format
        Bytes xf;
        xf.U16(0);                        // font
        xf.U16(0);                        // number format: General
        xf.U16(i < 15 ? 0xFFF5 : 0x0001); // style or cell, locked
        xf.U16(0x0020);                   // alignment
        xf.U16(0);                        // rotation, indent
        xf.U16(0);                        // borders
        xf.U32(0);                        // border colours
        xf.U32(0);                        // border colours, fill
        xf.U16(0x20C0);                   // fill colours
        Record(globals, 0x00E0, xf);
    }
    const std::size_t boundSheetAt = globals.data.size();
    {
        Bytes b;
        b.U32(0); // the worksheet's offset, filled in below
        b.U8(0);
        b.U8(0);
        b.U8(6);
        b.U8(0);
        for (char c : std::string("Sheet1")) {
            b.U8(static_cast<std::uint8_t>(c));
        }
        Record(globals, 0x0085, b);
    }
    globals.Append(sst.data);
    Record(globals, 0x000A, Bytes{});

    Bytes sheet;
    Record(sheet, 0x0809, bof(0x0010));
    {
        Bytes b;
        b.U32(0);
        b.U32(Rows);
        b.U16(0);
        b.U16(Columns);
        b.U16(0);
        Record(sheet, 0x0200, b); // DIMENSIONS
    }
    const auto label = [&](std::uint32_t row, std::uint16_t col, std::uint32_t index) {
        Bytes b;
        b.U16(static_cast<std::uint16_t>(row));
        b.U16(col);
        b.U16(15);
        b.U32(index);
        Record(sheet, 0x00FD, b);
    };
    const auto number = [&](std::uint32_t row, std::uint16_t col, double v) {
        Bytes b;
        b.U16(static_cast<std::uint16_t>(row));
        b.U16(col);
        b.U16(15);
        b.F64(v);
        Record(sheet, 0x0203, b);
    };
    for (std::uint16_t c = 0; c < Columns; ++c) {
        label(0, c, c);
    }
    for (std::uint32_t r = 1; r < Rows; ++r) {
        number(r, 0, 73.5 + r * 0.000731);
        number(r, 1, 18.25 + r * 0.000417);
        label(r, 2, 3 + r);
        number(r, 3, 100.0 + (r % 977) * 1.375);
    }
    Record(sheet, 0x000A, Bytes{});

    const auto offset = static_cast<std::uint32_t>(globals.data.size());
    std::memcpy(globals.data.data() + boundSheetAt + 4, &offset, 4);
    globals.Append(sheet.data);
    return globals.data;
}

// The generated workbook, written once, removed at exit.
struct LargeWorkbook {
    std::filesystem::path dir;
    std::string path;
    std::uintmax_t size = 0;
    LargeWorkbook() {
        char name[] = "/tmp/bench_workbook_XXXXXX";
        dir = mkdtemp(name);
        path = (dir / "points.xls").string();
        const std::vector<std::uint8_t> file =
            velmora::testsupport::SingleStreamCompoundFile(WorkbookStream());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        size = std::filesystem::file_size(path);
    }
    ~LargeWorkbook() { std::filesystem::remove_all(dir); }
};

const LargeWorkbook& Workbook() {
    static const LargeWorkbook workbook;
    return workbook;
}

// FreeXL's own read: every cell of the sheet fetched once.
std::size_t ReadWithFreeXL(const std::string& path) {
    const void* handle = nullptr;
    if (freexl_open(path.c_str(), &handle) != FREEXL_OK || handle == nullptr) {
        throw std::runtime_error("FreeXL cannot open the generated workbook");
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    freexl_select_active_worksheet(handle, 0);
    freexl_worksheet_dimensions(handle, &rows, &columns);
    std::size_t filled = 0;
    FreeXL_CellValue cell;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            if (freexl_get_cell_value(handle, r, c, &cell) == FREEXL_OK &&
                cell.type != FREEXL_CELL_NULL) {
                ++filled;
            }
        }
    }
    freexl_close(handle);
    return filled;
}

void OpenQuery(velmora::DetailCore& query, const std::string& path) {
    query.Close();
    query.ConnectionString = velmora::PointListConnectionString(path);
    query.SQL.DeleteAll();
    query.SQL.AddLine(velmora::PointListStatement);
    query.Open();
}

void BM_FreeXLRead(benchmark::State& state) {
    const LargeWorkbook& workbook = Workbook();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadWithFreeXL(workbook.path));
    }
    state.counters["file_MB"] = static_cast<double>(workbook.size) / 1e6;
}
BENCHMARK(BM_FreeXLRead)->Unit(benchmark::kMillisecond);

void BM_DetailCoreOpen(benchmark::State& state) {
    const LargeWorkbook& workbook = Workbook();
    velmora::DetailCore query;
    for (auto _ : state) {
        OpenQuery(query, workbook.path);
        benchmark::DoNotOptimize(query.RecordTotal());
        query.Close();
    }
    OpenQuery(query, workbook.path);
    if (query.RecordTotal() != static_cast<std::int32_t>(Rows - 1) ||
        query.FieldCount() != Columns) {
        state.SkipWithError("the generated workbook did not open whole");
    }
}
BENCHMARK(BM_DetailCoreOpen)->Unit(benchmark::kMillisecond);

// --- memory ----------------------------------------------------------------------------

std::uint64_t StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stoull(line.substr(std::strlen(key)));
        }
    }
    return 0;
}

struct MemoryFigures {
    double peakMB = 0;     // the highest resident size during the work, beyond the floor
    double retainedMB = 0; // resident after it, beyond the floor
};

// The work measured in a fresh process: this program again, started with the work's name in
// the environment, which runs it before anything else (see MemoryChild) so that no heap of
// earlier work is there to be reused.
constexpr const char* MemoryWorkVariable = "VELMORA_BENCH_MEMORY_WORK";
constexpr const char* MemoryPathVariable = "VELMORA_BENCH_MEMORY_PATH";

MemoryFigures MeasureInFreshProcess(const char* work, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], 3);
        setenv(MemoryWorkVariable, work, 1);
        setenv(MemoryPathVariable, path.c_str(), 1);
        execl("/proc/self/exe", "bench", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    MemoryFigures figures;
    const ssize_t got = read(fds[0], &figures, sizeof figures);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof figures) {
        throw std::runtime_error("the measuring process failed");
    }
    return figures;
}

// In the measuring process: floor, work, peak and retained size, to descriptor 3, then exit.
[[maybe_unused]] const bool MemoryChild = [] {
    const char* work = std::getenv(MemoryWorkVariable);
    const char* path = std::getenv(MemoryPathVariable);
    if (work == nullptr || path == nullptr) {
        return false;
    }
    MemoryFigures figures;
    const std::uint64_t floor = StatusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark starts from here
    const auto measure = [&] {
        const std::uint64_t peak = StatusKiB("VmHWM:");
        const std::uint64_t now = StatusKiB("VmRSS:");
        figures.peakMB = (static_cast<double>(peak) - static_cast<double>(floor)) * 1024 / 1e6;
        figures.retainedMB = (static_cast<double>(now) - static_cast<double>(floor)) * 1024 / 1e6;
    };
    if (std::strcmp(work, "freexl") == 0) {
        benchmark::DoNotOptimize(ReadWithFreeXL(path));
        measure();
    } else {
        velmora::DetailCore query;
        OpenQuery(query, path);
        measure();
    }
    const ssize_t written = write(3, &figures, sizeof figures);
    _exit(written == sizeof figures ? 0 : 1);
}();

void BM_OpenMemory(benchmark::State& state) {
    const LargeWorkbook& workbook = Workbook();
    MemoryFigures freexl, ours;
    for (auto _ : state) {
        freexl = MeasureInFreshProcess("freexl", workbook.path);
        ours = MeasureInFreshProcess("open", workbook.path);
    }
    const double fileMB = static_cast<double>(workbook.size) / 1e6;
    state.counters["file_MB"] = fileMB;
    state.counters["freexl_peak_MB"] = freexl.peakMB;
    state.counters["open_peak_MB"] = ours.peakMB;
    state.counters["open_retained_MB"] = ours.retainedMB;
    state.counters["peak_per_file"] = ours.peakMB / fileMB;
}
BENCHMARK(BM_OpenMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Registered after the memory figures, whose children are forked before Qt starts threads.
QApplication& Application() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *app;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The grid's first paint after each open, as the window shows it (193 by 401 pixels).
void BM_GridFirstPaintAfterOpen(benchmark::State& state) {
    Application();
    const LargeWorkbook& workbook = Workbook();
    QTableView view;
    view.resize(193, 401);
    velmora::DetailCore query;
    velmora::TDataSource source;
    velmora::TDBGrid grid(view);
    source.SetDataSet(&query);
    grid.SetDataSource(&source);
    view.show();
    for (auto _ : state) {
        state.PauseTiming();
        OpenQuery(query, workbook.path);
        state.ResumeTiming();
        const QImage shot = view.grab().toImage();
        benchmark::DoNotOptimize(shot.constBits());
    }
}
BENCHMARK(BM_GridFirstPaintAfterOpen)->Unit(benchmark::kMillisecond);

} // namespace
