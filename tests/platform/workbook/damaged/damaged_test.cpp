// The worksheet reader against damaged workbooks and against a child process that fails in
// every way it can: each gives the provider's own failure, and the process stays whole.
#include "DamagedWorkbooks.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/Provider.h"
#include "platform/workbook/WorkbookReader.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <freexl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace velmora::workbook;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::string Fixture(const std::string& name) {
    return std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
}

// Workbooks from this folder are read as untrusted input by the tests below; the sound ones come
// from Fixture instead.
std::string Finding(const std::string& name) {
    return std::string(VELMORA_FINDINGS_DIR) + "/" + name;
}

// Builds the expected message from the same catalogue pattern the provider uses, so a test
// compares the whole text, the path or sheet name in it included.
std::string Text(std::string_view pattern, const std::string& arg) {
    return FormatText(pattern, {arg});
}

// Runs f, which must fail as the provider does; gives the message.
std::string ProviderFailure(const std::function<void()>& f) {
    // The result can be compared with the expected text in one expression. Since this function
    // returns a value it cannot use the ASSERT macros, so a wrong code or source is noted with
    // EXPECT and the message still goes back to the caller.
    try {
        f();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), E_FAIL_STATUS);
        EXPECT_EQ(e.Source(), catalogue::ProviderSource);
        return e.Message();
    } catch (const std::exception& e) {
        // Any other standard exception marks the test as failed here and gives an empty message,
        // so the caller's loop can go on to its next case.
        ADD_FAILURE() << "other failure: " << e.what();
        return {};
    }
    // Reached only when f returned normally, which for these tests is itself the failure.
    ADD_FAILURE() << "no failure";
    return {};
}

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/damaged_test_XXXXXX";
        path_ = mkdtemp(name);
    }
    // Runs also when an ASSERT leaves the test early, so the folder and the files in it go away
    // either way.
    ~TempDir() { fs::remove_all(path_); }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Every byte the reader's child sends for a workbook, recorded from a real read.
std::string RecordedStream(const std::string& path, std::string_view sheet = "Sheet1") {
    std::string received;
    isolation::Options options;
    // The option holds a pointer into this function's own string, which therefore has to live
    // until ReadInChild has returned. The table itself is dropped; a failing read throws through
    // to the test.
    options.received = &received;
    isolation::ReadInChild(path, sheet, nullptr, options);
    return received;
}

// Each cell as FreeXL itself gives it, read in this process (only for sound workbooks).
struct Direct {
    unsigned int rows = 0;
    unsigned short columns = 0;
    std::vector<FreeXL_CellValue> cells;
    std::vector<std::string> texts;
};

Direct ReadDirectly(const std::string& path) {
    const void* handle = nullptr;
    Direct d;
    unsigned int sheets = 0;
    // Stays 0, the first worksheet, when no name matches.
    unsigned short sheet1 = 0;
    if (freexl_open(path.c_str(), &handle) == FREEXL_OK && handle != nullptr &&
        freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) == FREEXL_OK) {
        for (unsigned short i = 0; i < sheets; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle, i, &name) == FREEXL_OK && name != nullptr &&
                std::string_view(name) == "Sheet1") {
                sheet1 = i;
            }
        }
    }
    // The open and the worksheet count are not reported where they fail; a null handle is caught
    // here, before it is used to select a worksheet or ask for its size.
    if (handle == nullptr || freexl_select_active_worksheet(handle, sheet1) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &d.rows, &d.columns) != FREEXL_OK) {
        ADD_FAILURE() << "FreeXL cannot read " << path;
        freexl_close(handle);
        return d;
    }
    for (unsigned int r = 0; r < d.rows; ++r) {
        for (unsigned short c = 0; c < d.columns; ++c) {
            FreeXL_CellValue cell{};
            freexl_get_cell_value(handle, r, c, &cell);
            // FreeXL hands dates and times over as text too. The value is a union, so the type has
            // to be tested before text_value is read; for a number those bytes are no pointer.
            const bool text = cell.type == FREEXL_CELL_TEXT || cell.type == FREEXL_CELL_SST_TEXT ||
                              cell.type == FREEXL_CELL_DATE || cell.type == FREEXL_CELL_DATETIME ||
                              cell.type == FREEXL_CELL_TIME;
            // A cell without text still adds an empty string, which keeps texts and cells at the
            // same index.
            d.texts.push_back(text && cell.value.text_value ? cell.value.text_value : "");
            d.cells.push_back(cell);
        }
    }
    freexl_close(handle);
    return d;
}

// The cell as the reader must give it, from FreeXL's own.
CellView Expected(const FreeXL_CellValue& cell, const std::string& text) {
    switch (cell.type) {
    case FREEXL_CELL_INT:
        // The reader has a single number kind, so FreeXL's integers are expected as doubles: 117
        // becomes 117.0.
        return {CellType::Number, static_cast<double>(cell.value.int_value), {}};
    case FREEXL_CELL_DOUBLE:
        return {CellType::Number, cell.value.double_value, {}};
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return {CellType::Text, 0, text};
    case FREEXL_CELL_DATE:
        return {CellType::Date, 0, text};
    case FREEXL_CELL_DATETIME:
        return {CellType::DateTime, 0, text};
    case FREEXL_CELL_TIME:
        return {CellType::Time, 0, text};
    default:
        return {};
    }
}

// Reads the file twice, once through the child process and once with FreeXL in this process, and
// compares cell by cell. Row 0 holds the titles, so row r of the worksheet is record r - 1 of the
// table.
void ExpectSameAsFreeXL(const std::string& path) {
    SCOPED_TRACE(path);
    const Table t = ReadWorksheet(path, "Sheet1");
    const Direct d = ReadDirectly(path);
    // The table may be smaller than the worksheet, since empty rows and columns at its edges are
    // left out, but never larger. The loops below walk the worksheet's size and so meet each cell
    // the table might have dropped.
    ASSERT_LE(static_cast<unsigned int>(t.RecordCount()), d.rows);
    ASSERT_LE(static_cast<unsigned int>(t.FieldCount()), d.columns);
    // Every cell of the worksheet: inside the table as FreeXL gives it, outside it empty.
    for (unsigned int r = 0; r < d.rows; ++r) {
        for (unsigned int c = 0; c < d.columns; ++c) {
            // With three columns, row 2 and column 1 give 2 * 3 + 1 = 7. One factor is widened
            // first so that the product is made in size_t.
            const std::size_t at = std::size_t{r} * d.columns + c;
            const CellView want = Expected(d.cells[at], d.texts[at]);
            // With five records, rows 1 to 5 are inside; row 0 and rows from 6 on are not.
            const bool inside = r >= 1 && static_cast<int>(r) <= t.RecordCount() &&
                                static_cast<int>(c) < t.FieldCount();
            if (!inside) {
                // The title row is skipped because its cells became field names. In the rows below
                // it, a value outside the table would be one the reader lost.
                if (r > 0) {
                    EXPECT_EQ(want.type, CellType::Empty) << r << "," << c;
                }
                continue;
            }
            const CellView got =
                t.Cell(static_cast<std::int32_t>(r - 1), static_cast<std::int32_t>(c));
            // A wrong kind ends the comparison here, as the number or text of two different kinds
            // says nothing more.
            ASSERT_EQ(got.type, want.type) << r << "," << c;
            // Numbers must be equal exactly, with no tolerance. Empty cells take the other branch,
            // where both texts are empty.
            if (got.type == CellType::Number) {
                EXPECT_EQ(got.number, want.number) << r << "," << c;
            } else {
                EXPECT_EQ(got.text, want.text) << r << "," << c;
            }
        }
    }
}

// The children of this process (from /proc), once the read has let them go.
std::size_t ChildProcesses() {
    // Linux lists children under the thread that made them, so the lists of all threads of the
    // process are added up. Each is a line of process ids parted by blanks, counted here as words.
    std::size_t count = 0;
    const std::string tasks = "/proc/self/task";
    for (const auto& task : fs::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid) {
            ++count;
        }
    }
    return count;
}

// Walking the folder opens a descriptor of its own, which is counted as well. The number is
// therefore good for comparing with another call, where the same extra one appears, and not as an
// absolute count.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Waits a little for what the reader lets go in the background.
bool Eventually(const std::function<bool()>& condition) {
    // 500 tries with 10 ms between them give about five seconds; the check after the loop covers
    // the last pause.
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return condition();
}

} // namespace

// --- damaged files ---------------------------------------------------------------------

TEST(DamagedWorkbooks, FuzzFindingsThatCrashedFreeXLGiveTheDamagedText) {
    for (const std::string name : {"freexl-open-crash-1.bin", "freexl-open-crash-2.bin"}) {
        const std::string path = Finding(name);
        // The message carries the path of the workbook, so each file has its own expected text.
        EXPECT_EQ(ProviderFailure([&] { ReadWorksheet(path, "Sheet1"); }),
                  Text(catalogue::ProviderDamagedWorkbook, path));
        // Through the provider too, as the point list opens it.
        EXPECT_EQ(ProviderFailure([&] {
                      // The path stands in double quotes so that a semicolon in it would not end
                      // the Data Source setting.
                      DefaultProvider().Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" +
                                                 path + "\";Extended Properties=Excel 8.0",
                                             "Select * from [Sheet1$]");
                  }),
                  Text(catalogue::ProviderDamagedWorkbook, path));
    }
}

TEST(DamagedWorkbooks, EachMadeFaultGivesTheDamagedText) {
    TempDir dir;
    const damaged::Workbook good = damaged::MakeWorkbook(200);
    // The stream's sectors are numbered from 0, so this is the one that ends it.
    const std::uint32_t last = good.streamSectors - 1;
    // Each fault is placed by the file's layout. A cut at 512 * 4 + 100 bytes ends 100 bytes into
    // sector 3, which starts at 2048. Directory entries take 128 bytes and the workbook's is the
    // second; its name length lies at 0x40, where 0x0100 claims 256 bytes for a field of 64. A
    // record is two bytes of type and two of length before its body, so lastCellAt + 2 is a length
    // and sstAt + 4 + 4 the count of distinct strings, after the total.
    const struct {
        std::string name;
        std::function<void(damaged::Workbook&)> damage;
    } cases[] = {
        {"container cut after its header", [](auto& w) { w.bytes.resize(512); }},
        {"container cut inside the stream", [](auto& w) { w.bytes.resize(512 * 4 + 100); }},
        {"container without its FAT", [](auto& w) { w.bytes.resize(w.bytes.size() - 512); }},
        {"sector chain running off the file",
         [](auto& w) { w.PutU32(w.FatEntryAt(1), 0x00FFFFF0); }},
        {"sector chain looping on itself", [](auto& w) { w.PutU32(w.FatEntryAt(2), 2); }},
        {"sector chain looping back to its start",
         [last](auto& w) { w.PutU32(w.FatEntryAt(last / 2), 0); }},
        {"last cell's record running past the stream",
         [](auto& w) { w.PutU16(w.lastCellAt + 2, 0xFFFF); }},
        {"directory name longer than its room",
         [](auto& w) { w.PutU16(w.SectorAt(w.streamSectors) + 128 + 0x40, 0x0100); }},
        {"shared strings running past their record",
         [](auto& w) { w.PutU32(w.sstAt + 4 + 4, 0x00FFFFFF); }},
        {"dimensions beyond any worksheet",
         [](auto& w) {
             // The body of DIMENSIONS holds the first row at 0, the row after the last at 4, the
             // first column at 8 and the column after the last at 10.
             w.PutU32(w.dimensionsAt + 4, 0x7FFFFFFF);
             w.PutU16(w.dimensionsAt + 10, 0xFFFF);
         }},
        {"dimensions a row beyond the format",
         [](auto& w) {
             // One row more than the 65,536 a BIFF8 worksheet can have. The column count stays at
             // its permitted 256, so the row alone causes the refusal.
             w.PutU32(w.dimensionsAt + 4, 65537);
             w.PutU16(w.dimensionsAt + 10, 256);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that the faults do not add up.
        damaged::Workbook w = good;
        c.damage(w);
        const std::string path = dir.Path("damaged.xls");
        damaged::WriteFile(path, w.bytes);
        EXPECT_EQ(ProviderFailure([&] { ReadWorksheet(path, "Sheet1"); }),
                  Text(catalogue::ProviderDamagedWorkbook, path));
    }
}

TEST(DamagedWorkbooks, ACompoundFileWithoutAWorkbookStreamIsNoWorkbook) {
    TempDir dir;
    damaged::Workbook w = damaged::MakeWorkbook(200);
    // Directory names are stored as UTF-16 with two bytes a letter, so offset 2 of the entry is
    // the second letter. The container itself stays whole, which is why the failure is "no
    // workbook" and not "damaged".
    w.PutU16(w.SectorAt(w.streamSectors) + 128 + 2, 'x'); // "Wxrkbook"
    const std::string path = dir.Path("document.xls");
    damaged::WriteFile(path, w.bytes);
    EXPECT_EQ(ProviderFailure([&] { ReadWorksheet(path, "Sheet1"); }),
              Text(catalogue::ProviderNotWorkbook, path));
}

TEST(DamagedWorkbooks, TheLargestWorksheetOfTheFormatIsStillRead) {
    // 65,536 rows of 256 columns claimed, three columns used: the claim is no damage.
    TempDir dir;
    damaged::Workbook w = damaged::MakeWorkbook(200);
    w.PutU32(w.dimensionsAt + 4, 65536);
    w.PutU16(w.dimensionsAt + 10, 256);
    const std::string path = dir.Path("wide.xls");
    damaged::WriteFile(path, w.bytes);
    const Table t = ReadWorksheet(path, "Sheet1");
    EXPECT_EQ(t.FieldCount(), 3);
    EXPECT_EQ(t.RecordCount(), 200);
    // Records count from 0 in the table and from 1 in PointName, so record 199 carries name 200.
    EXPECT_EQ(t.Cell(199, 2).text, damaged::PointName(200));
}

// --- sound files -----------------------------------------------------------------------

TEST(SoundWorkbooks, EveryCellComesAsFreeXLReadsIt) {
    for (const std::string name :
         {"xlwt_points.xls", "writeexcel_text_coords.xls", "gnumeric_points.xls",
          "gnumeric_biff5.xls", "gnumeric_titles_only.xls", "gnumeric_empty_sheet.xls",
          "gnumeric_no_latitude.xls"}) {
        ExpectSameAsFreeXL(Fixture(name));
    }
    TempDir dir;
    const std::string made = dir.Path("made.xls");
    damaged::WriteFile(made, damaged::MakeWorkbook(600).bytes);
    ExpectSameAsFreeXL(made);
}

TEST(SoundWorkbooks, FieldsNamesAndSharedTextsAsBefore) {
    std::string found;
    // Asked for in lower case; the third argument receives the name as the workbook spells it.
    const Table t = ReadWorksheet(Fixture("xlwt_points.xls"), "sheet1", &found);
    EXPECT_EQ(found, "Sheet1");
    ASSERT_EQ(t.FieldCount(), 6);
    const std::vector<std::pair<std::string, FieldType>> fields = {
        {"名称", FieldType::Text}, {"经度", FieldType::Float},    {"纬度", FieldType::Float},
        {"F4", FieldType::Float},  {"日期", FieldType::DateTime}, {"备注", FieldType::Text}};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(t.FieldAt(f).name, fields[f].first);
        EXPECT_EQ(t.FieldAt(f).type, fields[f].second);
    }
    // Cells showing one shared string share its stored text.
    const Table mixed = ReadWorksheet(Fixture("writeexcel_text_coords.xls"), "Sheet1");
    EXPECT_EQ(mixed.Cell(1, 0).text, "abc");
    // Compares the addresses, not the letters: equal text stored twice would fail here.
    EXPECT_EQ(mixed.Cell(1, 0).text.data(), mixed.Cell(1, 2).text.data());
    EXPECT_EQ(ProviderFailure([&] { ReadWorksheet(Fixture("xlwt_points.xls"), "Nothing"); }),
              Text(catalogue::ProviderNoWorksheet, "Nothing"));
}

// --- the child process -----------------------------------------------------------------

namespace {

// What the children below send, set before each read (a child has its own copy).
std::string g_childSends;

// The child ends by a signal and has sent nothing, so the parent has just the closed socket to go
// by.
void Crash(int, const std::string&) {
    std::raise(SIGSEGV);
}
void Abort(int, const std::string&) {
    std::abort();
}
// Exit status 0 with nothing sent: a clean end alone must not pass for a worksheet. _exit skips
// the exit handlers and stream buffers the child copied from the test process.
void LeaveAtOnce(int, const std::string&) {
    _exit(0);
}
// pause returns after each handled signal, hence the loop. The socket stays open, so the parent
// sees silence and not an end of stream; the child goes when it is killed.
void Hang(int, const std::string&) {
    for (;;) {
        pause();
    }
}
void Send(int socket) {
    std::size_t done = 0;
    // send may take fewer bytes than offered, so the rest is offered again until nothing is left.
    while (done < g_childSends.size()) {
        const ssize_t n =
            send(socket, g_childSends.data() + done, g_childSends.size() - done, MSG_NOSIGNAL);
        // The parent may refuse the bytes early and close its end. MSG_NOSIGNAL turns that into an
        // error return, and the child leaves quietly.
        if (n <= 0) {
            _exit(1);
        }
        done += static_cast<std::size_t>(n);
    }
}
// Sends and ends without reading the worksheet chosen: a parent that answers meets a closed
// socket (no SIGPIPE may end it).
void SendAndLeave(int socket, const std::string&) {
    Send(socket);
    shutdown(socket, SHUT_RDWR);
    _exit(0);
}
// Sends the answer it is given before it is asked, then stays.
void SendAndStay(int socket, const std::string&) {
    Send(socket);
    Hang(socket, {});
}
// Sends slowly, in small pieces with pauses, so that signals meet the parent waiting.
void SendSlowly(int socket, const std::string&) {
    for (std::size_t at = 0; at < g_childSends.size(); at += 512) {
        // The last piece takes what remains: 1200 bytes go as 512, 512 and 176.
        const std::size_t size = std::min<std::size_t>(512, g_childSends.size() - at);
        if (send(socket, g_childSends.data() + at, size, MSG_NOSIGNAL) != ssize_t(size)) {
            _exit(1);
        }
        usleep(2000);
    }
    Hang(socket, {});
}

// The workbook named is sound, so a failure comes from what the given work does in the child. The
// silence limit bounds how long a mute child can hold the test up.
Table ReadWith(isolation::ChildWork work, milliseconds silence = milliseconds(2000)) {
    isolation::Options options;
    options.work = work;
    options.silenceLimit = silence;
    return isolation::ReadInChild(Fixture("xlwt_points.xls"), "Sheet1", nullptr, options);
}

} // namespace

TEST(ChildFailures, DeathSilenceOrGarbageGiveTheDamagedText) {
    const std::string damagedText =
        Text(catalogue::ProviderDamagedWorkbook, Fixture("xlwt_points.xls"));
    EXPECT_EQ(ProviderFailure([] { ReadWith(Crash); }), damagedText);
    EXPECT_EQ(ProviderFailure([] { ReadWith(Abort); }), damagedText);
    EXPECT_EQ(ProviderFailure([] { ReadWith(LeaveAtOnce); }), damagedText);
    // The string of zeros needs its length given, as it would otherwise end at its first byte.
    for (const std::string& garbage : {std::string("\0\0\0\0", 4), std::string(70000, '\xFF'),
                                       std::string("SSSS\xFF\xFF\xFF\xFF")}) {
        g_childSends = garbage;
        EXPECT_EQ(ProviderFailure([] { ReadWith(SendAndLeave); }), damagedText);
    }
    // A child that says nothing is killed once the limit has passed, not waited for.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProviderFailure([] { ReadWith(Hang, milliseconds(300)); }), damagedText);
    // The bound lies far above the 300 ms limit, so a busy machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ChildFailures, AChildCutShortAnywhereGivesTheDamagedText) {
    const std::string path = Fixture("xlwt_points.xls");
    const std::string whole = RecordedStream(path);
    const std::string damagedText = Text(catalogue::ProviderDamagedWorkbook, path);
    // Through a real child for the first bytes, where the worksheet list and the answer to it
    // lie; the whole stream decoded in place for the rest.
    for (std::size_t keep = 0; keep < std::min<std::size_t>(whole.size(), 64); ++keep) {
        // Has to be set before the read, since the child gets its copy of the variable when it is
        // forked.
        g_childSends = whole.substr(0, keep);
        // The same cut is tried in two ways: a child that leaves gives an end of stream, one that
        // stays gives silence until the 50 ms limit.
        EXPECT_EQ(ProviderFailure([] { ReadWith(SendAndLeave); }), damagedText) << keep;
        EXPECT_EQ(ProviderFailure([] { ReadWith(SendAndStay, milliseconds(50)); }), damagedText)
            << keep;
    }
    // Stops one short of the full length, because the whole stream is valid and would not fail.
    for (std::size_t keep = 0; keep < whole.size(); ++keep) {
        EXPECT_EQ(ProviderFailure([&] {
                      isolation::DecodeWorksheet(std::string_view(whole).substr(0, keep), path,
                                                 "Sheet1");
                  }),
                  damagedText)
            << keep;
    }
    // The whole of it is the worksheet, even from a child that stays.
    g_childSends = whole;
    // The child never closes its end here, so the parent has to know from the bytes themselves
    // that the worksheet is complete.
    EXPECT_EQ(ReadWith(SendAndStay).RecordCount(), 5);
}

TEST(ChildFailures, AnyChangedByteGivesAWorksheetOrAProviderFailure) {
    for (const std::string name : {"xlwt_points.xls", "gnumeric_points.xls"}) {
        const std::string path = Fixture(name);
        const std::string whole = RecordedStream(path);
        for (std::size_t at = 0; at < whole.size(); ++at) {
            for (const unsigned char put : {0x00, 0x01, 0x7F, 0xFF}) {
                std::string changed = whole;
                changed[at] = static_cast<char>(put);
                for (int wide = 0; wide < 2; ++wide) {
                    if (wide == 1) { // a count or length of four bytes at its largest
                        // Four bytes of 0xFF read as 0xFFFFFFFF. Near the end fewer than four are
                        // replaced but four are still put in, so a change two bytes before the end
                        // also makes the stream two bytes longer.
                        changed.replace(at, std::min<std::size_t>(4, whole.size() - at),
                                        std::string(4, static_cast<char>(put)));
                    }
                    // Either outcome passes, as a changed byte may be plain cell content. An
                    // exception of another type leaves the test and fails it.
                    try {
                        const Table t = isolation::DecodeWorksheet(changed, path, "Sheet1");
                        // A worksheet that is accepted must still keep to the format's number of
                        // rows.
                        EXPECT_LE(t.RecordCount(), 65536);
                    } catch (const EOleException& e) {
                        EXPECT_EQ(e.Source(), catalogue::ProviderSource);
                    }
                }
            }
        }
    }
}

TEST(ChildFailures, SignalsWhileWaitingAreNoFailure) {
    TempDir dir;
    const std::string path = dir.Path("made.xls");
    damaged::WriteFile(path, damaged::MakeWorkbook(600).bytes);
    const std::string whole = RecordedStream(path);

    // A signal every millisecond, its handler installed without SA_RESTART.
    struct sigaction action {};
    // The handler does nothing but has to exist: the default action of SIGALRM ends the process.
    // With no flags set, a blocked call returns with EINTR.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    // The first pair is the interval and the second the first delay, each in seconds and
    // microseconds. A first delay of zero would leave the timer off. A forked child does not
    // inherit the timer, so the signals meet the parent.
    itimerval every{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    isolation::Options options;
    options.work = SendSlowly;
    g_childSends = whole;
    const Table slow = isolation::ReadInChild(path, "Sheet1", nullptr, options);
    const Table real = ReadWorksheet(path, "Sheet1");
    itimerval stop{};
    // The timer stops before the old handler comes back, as a late SIGALRM under the default
    // action would end the test process.
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    for (const Table* t : {&slow, &real}) {
        ASSERT_EQ(t->RecordCount(), 600);
        EXPECT_EQ(t->Cell(599, 0).number, damaged::Longitude(600));
        EXPECT_EQ(t->Cell(599, 2).text, damaged::PointName(600));
    }
}

TEST(ChildFailures, NoProcessDescriptorOrThreadOutlivesARead) {
    const std::string good = Fixture("xlwt_points.xls");
    const std::size_t descriptors = OpenDescriptors();
    // Children of earlier tests may still be on their way out; counting starts once they are gone.
    ASSERT_TRUE(Eventually([] { return ChildProcesses() == 0; }));
    for (int i = 0; i < 5; ++i) {
        ReadWorksheet(good, "Sheet1");
        ProviderFailure([] { ReadWith(Crash); });
        ProviderFailure([] { ReadWith(Hang, milliseconds(50)); });
        ProviderFailure([&] { ReadWorksheet(Finding("freexl-open-crash-2.bin"), "Sheet1"); });
        ProviderFailure([&] { ReadWorksheet(good, "Nothing"); });
    }
    // Checked at once and without waiting, so the descriptors must be closed by the time each read
    // returns, while the children may be collected a little later.
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(Eventually([] { return ChildProcesses() == 0; }));
}

TEST(ChildFailures, ReadsWhileOtherThreadsAllocate) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator takes no lock around fork: a child forked while another thread
    // allocates can stall in it. The C library's allocator, which the program uses, is safe.
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe";
#endif
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i) {
        busy.emplace_back([&stop] {
            std::vector<std::string> keep(64);
            for (std::size_t n = 0; !stop; ++n) {
                // Sizes run from 16 to 4,111 bytes, and each new string frees the one it replaces,
                // so the three threads keep allocating and freeing while the reads fork.
                keep[n % keep.size()] = std::string(16 + n % 4096, 'x');
            }
        });
    }
    // An exception is kept here and checked after the joins. Leaving the test with the threads
    // still running would destroy joinable threads, which ends the process.
    std::string failure;
    for (int i = 0; i < 30 && failure.empty(); ++i) {
        try {
            EXPECT_EQ(ReadWorksheet(Fixture("xlwt_points.xls"), "Sheet1").RecordCount(), 5);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // Has to come before the joins, since the threads loop until they see it.
    stop = true;
    for (auto& t : busy) {
        t.join();
    }
    EXPECT_EQ(failure, "");
}
