/*
 * Supplies the three parts of a workbook writer test: it builds small .xls files byte by byte,
 * reads files back through two independent readers, and checks the record layout of the result.
 * GridSheet turns rows of values into records and fills the string list that BuildStream later
 * stores in the globals, so the sheets must be made first; WrapCompound then puts the stream into
 * a compound file. FreeXL and xlrd results both become a Book of prefixed cell texts. Expected
 * applies a row edit to such a Book, and Compare reports the first cell that differs.
 * CheckStructure covers what a reader may tolerate: offsets, counts and ranges stored inside the
 * Workbook stream.
 */
#include "TestWorkbooks.h"

#include "platform/workbookwriter/Biff.h"

#include <freexl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace wbtest {

using velmora::workbook::CellValue;
using velmora::workbook::RowEdit;
using velmora::workbook::RowEditKind;
namespace d = velmora::workbook::detail;

// ---- Building ----

Bytes U16(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
Bytes U32(std::uint32_t v) {
    return Cat({U16(v & 0xFFFF), U16(v >> 16)});
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
// Every record is a 4 byte header, type then data length, followed by the data. Rec(0x0042,
// U16(1200)) gives 42 00 02 00 B0 04. The length field has 16 bits and nothing is split here, so
// the caller keeps the data short enough.
Bytes Rec(std::uint16_t type, const Bytes& data) {
    return Cat({U16(type), U16(data.size()), data});
}

// Copies the bit pattern and writes the low half first: 1.0 becomes six zero bytes, then F0 3F.
static Bytes Double(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    return Cat(
        {U32(static_cast<std::uint32_t>(bits)), U32(static_cast<std::uint32_t>(bits >> 32))});
}

Bytes NumberCell(std::uint16_t row, std::uint16_t col, double value, std::uint16_t xf) {
    return Rec(0x0203, Cat({U16(row), U16(col), U16(xf), Double(value)}));
}
// The string index sits at data offset 6, which is where CheckStructure reads it to compare it
// with the table size.
Bytes LabelSstCell(std::uint16_t row, std::uint16_t col, std::uint32_t isst, std::uint16_t xf) {
    return Rec(0x00FD, Cat({U16(row), U16(col), U16(xf), U32(isst)}));
}
Bytes BlankCell(std::uint16_t row, std::uint16_t col, std::uint16_t xf) {
    return Rec(0x0201, Cat({U16(row), U16(col), U16(xf)}));
}
// The data is 16 bytes, 20 with the header. CheckStructure steps from one ROW to the next by that
// size, so a field added here would break its DBCELL walk. The last column is exclusive: cells in
// columns 0 to 2 need 0 and 3.
Bytes RowRecord(std::uint16_t row, std::uint16_t firstCol, std::uint16_t lastColPlus1) {
    return Rec(0x0208, Cat({U16(row), U16(firstCol), U16(lastColPlus1), U16(0x00FF), U16(0), U16(0),
                            U32(0x000F0100)}));
}
// Both upper bounds are exclusive. Three rows of two columns are passed as 0, 3, 0, 2.
Bytes Dimensions(std::uint32_t firstRow, std::uint32_t lastRowPlus1, std::uint16_t firstCol,
                 std::uint16_t lastColPlus1) {
    return Rec(0x0200,
               Cat({U32(firstRow), U32(lastRowPlus1), U16(firstCol), U16(lastColPlus1), U16(0)}));
}
// The format index is fixed at 15, the cell format that BuildStream places after its 15 style
// formats. The token bytes follow their own 16-bit length; value is the stored result a reader can
// show without calculating.
Bytes FormulaCell(std::uint16_t row, std::uint16_t col, const Bytes& rgce, double value) {
    return Rec(0x0006, Cat({U16(row), U16(col), U16(15), Double(value), U16(0), U32(0),
                            U16(rgce.size()), rgce}));
}

// One length byte, one zero byte marking 8-bit characters, then the text. Because of the single
// length byte the text can have at most 255 characters, and it must be ASCII.
static Bytes ShortString(const std::string& ascii) {
    Bytes out(2 + ascii.size());
    out[0] = static_cast<std::uint8_t>(ascii.size());
    std::copy(ascii.begin(), ascii.end(), out.begin() + 2);
    return out;
}

// Both counts in the header are set to the number of strings given. Each string is a 16-bit length
// in UTF-16 units, a flag byte of 1 for 16-bit characters, and the units: "Ab" gives 02 00 01 41
// 00 62 00.
static Bytes SstRecord(const std::vector<std::string>& strings) {
    Bytes data = Cat({U32(strings.size()), U32(strings.size())});
    for (const std::string& s : strings) {
        const std::u16string u = d::Utf8ToUtf16(s);
        data = Cat({data, U16(u.size()), Bytes{1}});
        for (char16_t c : u) {
            data = Cat({data, U16(c)});
        }
    }
    // The table is written as a single record with no continuation, so a longer one is refused
    // here instead of getting a length that readers reject.
    if (data.size() > d::MaxRecordData) {
        throw std::logic_error("test strings too long for one record");
    }
    return Rec(0x00FC, data);
}

// Lays out the globals first and the sheets after them. The sheet positions are unknown while the
// globals are being written, so each BOUNDSHEET gets a zero offset that is patched once its sheet
// is about to be appended.
Bytes BuildStream(const BuiltBook& book) {
    Bytes globals;
    auto add = [&](const Bytes& r) { globals.insert(globals.end(), r.begin(), r.end()); };
    add(Rec(0x0809, Cat({U16(0x0600), U16(0x0005), U16(0x0DBB), U16(0x07CC), U32(0), U32(6)})));
    // These go directly behind the opening BOF, ahead of the fixed records; extraGlobals go at the
    // other end, just before the EOF.
    for (const Bytes& r : book.firstGlobals) {
        add(r);
    }
    add(Rec(0x0042, U16(1200)));
    if (book.date1904) {
        add(Rec(0x0022, U16(1)));
    }
    for (int i = 0; i < 4; ++i) {
        add(Rec(0x0031, Cat({U16(200), U16(0), U16(0x7FFF), U16(400), U16(0), Bytes{0, 0, 0, 0},
                             ShortString("Arial")})));
    }
    const Bytes styleXf = {0, 0, 0, 0, 0xF5, 0xFF, 0x20, 0, 0,    0xF4,
                           0, 0, 0, 0, 0,    0,    0,    0, 0xC0, 0x20};
    const Bytes cellXf = {0, 0, 0, 0, 0x01, 0x00, 0x20, 0, 0,    0x00,
                          0, 0, 0, 0, 0,    0,    0,    0, 0xC0, 0x20};
    // Order fixes the format indexes: styles take 0 to 14, the plain cell format is 15, and the
    // optional date format is 16.
    for (int i = 0; i < 15; ++i) {
        add(Rec(0x00E0, styleXf));
    }
    add(Rec(0x00E0, cellXf));
    if (book.dateXf) {
        Bytes dateXf = cellXf;
        dateXf[2] = 14;
        dateXf[9] = 0x04;
        add(Rec(0x00E0, dateXf));
    }
    add(Rec(0x0293, Bytes{0x00, 0x80, 0x00, 0xFF}));
    std::vector<std::size_t> sheetOffsetAt;
    for (const BuiltSheet& s : book.sheets) {
        // The offset field is the first thing in the record's data, so it lies 4 bytes past the
        // start of the record, behind the header. It must be noted before the record is added.
        sheetOffsetAt.push_back(globals.size() + 4);
        add(Rec(0x0085, Cat({U32(0), Bytes{0, s.kind}, ShortString(s.name)})));
    }
    // Without strings there is no SST at all. CheckStructure then counts zero strings and rejects
    // any LABELSST cell.
    if (!book.strings.empty()) {
        add(SstRecord(book.strings));
    }
    for (const Bytes& r : book.extraGlobals) {
        add(r);
    }
    add(Rec(0x000A, {}));
    Bytes stream = globals;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        // At this moment the stream ends exactly where the sheet's BOF will start. The globals are
        // at the front of the stream, so positions noted in them still hold.
        d::Set32(stream.data() + sheetOffsetAt[i], static_cast<std::uint32_t>(stream.size()));
        const BuiltSheet& s = book.sheets[i];
        const Bytes bof = Rec(
            0x0809, Cat({U16(0x0600), U16(s.bofKind), U16(0x0DBB), U16(0x07CC), U32(0), U32(6)}));
        stream.insert(stream.end(), bof.begin(), bof.end());
        for (const Bytes& r : s.records) {
            stream.insert(stream.end(), r.begin(), r.end());
        }
        const Bytes eof = Rec(0x000A, {});
        stream.insert(stream.end(), eof.begin(), eof.end());
    }
    return stream;
}

// Writes the main stream and the others side by side in the root of a new compound file and
// returns its bytes.
Bytes WrapCompound(const Bytes& stream, const std::string& streamName,
                   const std::map<std::string, Bytes>& otherStreams) {
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    auto put = [&](const std::string& name, const Bytes& data) {
        GsfOutput* child = gsf_outfile_new_child(ole, name.c_str(), FALSE);
        gsf_output_write(child, data.size(), data.data());
        // A child has to be closed before the container is, since closing the container is what
        // finishes the compound file in the sink.
        gsf_output_close(child);
        g_object_unref(child);
    };
    put(streamName, stream);
    for (const auto& [name, data] : otherStreams) {
        put(name, data);
    }
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
    // The byte pointer belongs to the sink, so the content is copied before the sink is released.
    Bytes out(bytes, bytes + gsf_output_size(sink));
    g_object_unref(sink);
    return out;
}

// Makes the records of a plain worksheet, without BOF and EOF, which BuildStream adds. The strings
// argument is shared by the sheets of one book: new texts are appended to it, and the cells hold
// positions in it, so it must end up as the book's string list in the same order.
BuiltSheet GridSheet(const std::string& name, const std::vector<std::vector<Value>>& rows,
                     std::vector<std::string>& strings, bool withIndex, std::vector<Bytes> extra) {
    BuiltSheet sheet;
    sheet.name = name;
    // The widest row sets the column bound in DIMENSIONS, while each ROW record below covers just
    // its own length.
    std::size_t cols = 0;
    for (const auto& r : rows) {
        cols = std::max(cols, r.size());
    }
    if (withIndex) {
        // Sixteen bytes of data are an INDEX with no DBCELL entries, as (16 - 16) / 4 = 0. Its row
        // range is zero too, which CheckStructure accepts for the edited sheet only if that sheet
        // has no rows.
        sheet.records.push_back(Rec(0x020B, Bytes(16, 0)));
    }
    sheet.records.push_back(Rec(0x0225, Cat({U16(0), U16(0x00FF)})));
    sheet.records.push_back(Rec(0x0055, U16(8)));
    sheet.records.push_back(Dimensions(0, rows.size(), 0, cols));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        sheet.records.push_back(RowRecord(r, 0, rows[r].size()));
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const Value& v = rows[r][c];
            // Other kinds write no record, leaving a gap in the row, although the ROW and
            // DIMENSIONS ranges still include that column.
            if (v.kind == Value::Num) {
                sheet.records.push_back(NumberCell(r, c, v.number));
            } else if (v.kind == Value::Str) {
                // Equal texts share one entry. With {"a"} in the list, the first "b" is added and
                // gets index 1, and a second "b" finds index 1 again.
                auto it = std::find(strings.begin(), strings.end(), v.text);
                if (it == strings.end()) {
                    strings.push_back(v.text);
                    // push_back may move the storage and invalidate the iterator, so it is taken
                    // anew.
                    it = strings.end() - 1;
                }
                sheet.records.push_back(LabelSstCell(r, c, it - strings.begin()));
            }
        }
    }
    sheet.records.push_back(
        Rec(0x023E, Bytes{0xB6, 0x06, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    for (Bytes& r : extra) {
        sheet.records.push_back(std::move(r));
    }
    return sheet;
}

// ---- Files ----

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, hence a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/velmora-writer-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    path_ = pattern;
}

// Removes the files directly inside and then the directory. unlink does not remove a subdirectory
// and rmdir needs an empty directory, so tests should keep to plain files here. Errors are
// ignored.
TempDir::~TempDir() {
    for (const std::string& e : Entries()) {
        ::unlink((path_ + "/" + e).c_str());
    }
    ::rmdir(path_.c_str());
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path_.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting lets tests compare the list directly. A directory that
    // cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    // The stream buffer iterator takes the bytes as they are, without skipping whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // One test covers both a failed open and a failed write, because writing to a stream that did
    // not open leaves it in a failed state.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string FixturePath(const std::string& name) {
    return std::string(WRITER_DATA_DIR) + "/" + name;
}

// ---- Reading back ----

static const std::string kNoCell;

// A position outside the grid reads as an empty cell, so grids of different size can be compared
// cell by cell. The shared empty string keeps the returned reference valid in that case.
const std::string& Grid::At(std::size_t r, std::size_t c) const {
    if (r < cells.size() && c < cells[r].size()) {
        return cells[r][c];
    }
    return kNoCell;
}

// Must give the same result as esc in the xlrd script, since expected and read texts are compared
// as strings. Going byte by byte works for UTF-8, where bytes of multi-byte characters never equal
// these ASCII ones.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

static std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string("n:") + buf;
}

// Reads each sheet into text cells. The format lists stay empty, which tells Expected and Compare
// that this Book carries no formats. The handle is closed on every way out, including before each
// throw.
Book ReadWithFreexl(const std::string& path) {
    const void* handle = nullptr;
    if (freexl_open(path.c_str(), &handle) != FREEXL_OK) {
        freexl_close(handle);
        throw std::runtime_error("FreeXL cannot open " + path);
    }
    Book book;
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
        freexl_close(handle);
        throw std::runtime_error("FreeXL cannot read " + path);
    }
    for (unsigned int s = 0; s < count; ++s) {
        Grid g;
        const char* name = nullptr;
        freexl_get_worksheet_name(handle, static_cast<unsigned short>(s), &name);
        g.name = name ? name : "";
        if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(s)) != FREEXL_OK) {
            freexl_close(handle);
            throw std::runtime_error("FreeXL cannot select sheet " + g.name);
        }
        unsigned int rows = 0;
        unsigned short cols = 0;
        freexl_worksheet_dimensions(handle, &rows, &cols);
        g.rows = rows;
        g.cols = cols;
        // All cells start as "", and a cell type that the switch does not handle stays that way.
        g.cells.assign(rows, std::vector<std::string>(cols));
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) {
                    freexl_close(handle);
                    throw std::runtime_error("FreeXL cannot read a cell of " + g.name);
                }
                std::string& t = g.cells[r][c];
                switch (v.type) {
                case FREEXL_CELL_INT:
                    // Integers and doubles get the same prefix, so it does not matter in which of
                    // the two forms a number was stored.
                    t = Num(v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    t = Num(v.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    t = "s:" + Escape(v.value.text_value);
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    t = std::string("t:") + v.value.text_value;
                    break;
                default:
                    break;
                }
            }
        }
        book.push_back(std::move(g));
    }
    freexl_close(handle);
    return book;
}

// Prints one S line per sheet (name, rows, columns) and, after it, one C line per cell that is not
// empty (row, column, text, format index). Text "A1" in the first cell with format 15 gives the
// fields C, 0, 0, s:A1, 15. Escaping keeps tabs and line breaks out of the fields, which the
// parser relies on. Formatting info is requested because the format indexes and rich text runs
// depend on it.
static const char* kXlrdScript = R"PY(
import sys, xlrd
def esc(t):
    return t.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = []
for sh in b.sheets():
    out.append("S\t%s\t%d\t%d" % (esc(sh.name), sh.nrows, sh.ncols))
    for r in range(sh.nrows):
        for c in range(sh.row_len(r)):
            cell = sh.cell(r, c)
            t = cell.ctype
            if t == xlrd.XL_CELL_EMPTY:
                continue
            if t == xlrd.XL_CELL_TEXT:
                text = "s:" + esc(cell.value)
            elif t == xlrd.XL_CELL_NUMBER:
                text = "n:%.17g" % cell.value
            elif t == xlrd.XL_CELL_DATE:
                text = "d:%.17g" % cell.value
            elif t == xlrd.XL_CELL_BOOLEAN:
                text = "b:%d" % cell.value
            elif t == xlrd.XL_CELL_ERROR:
                text = "e:%d" % cell.value
            else:
                text = "blank"
            runs = sh.rich_text_runlist_map.get((r, c))
            if runs:
                text += " runs:" + ",".join("%d/%d" % (p, f) for p, f in runs)
            out.append("C\t%d\t%d\t%s\t%d" % (r, c, text, sh.cell_xf_index(r, c)))
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
)PY";

// Runs a program and returns its standard output; status receives the raw wait status, which the
// caller has to take apart. execv does not search PATH, so the first argument must be a usable
// path.
static std::string RunCapture(const std::vector<std::string>& argv, int& status) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = ::fork();
    // The child sends its output into the pipe. If the program cannot be started it ends with 127
    // through _exit, which skips the exit handlers and buffered output copied from the test
    // process.
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    // Reads to the end before waiting. A child with more output than the pipe holds would block,
    // and waiting for it first would never finish. The end is seen only because the parent's own
    // write end was closed above.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    ::waitpid(pid, &status, 0);
    return out;
}

// Runs the script on the file and rebuilds a Book from its lines. Any failure of the interpreter,
// the import or the workbook shows as a nonzero exit and becomes one exception.
Book ReadWithXlrd(const std::string& path) {
    const std::string python = XLRD_PYTHON;
    if (python.empty()) {
        throw std::runtime_error("no python3 with xlrd was found when the tests were configured");
    }
    int status = 0;
    const std::string out = RunCapture({python, "-c", kXlrdScript, path}, status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("xlrd cannot read " + path);
    }
    Book book;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        // Splits by hand so that empty fields survive: a sheet without a name still yields four
        // fields. In the last round tab is npos, and the huge count makes substr take the rest of
        // the line.
        while (true) {
            const auto tab = line.find('\t', start);
            f.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        if (f[0] == "S" && f.size() == 4) {
            Grid g;
            g.name = f[1];
            g.rows = std::stoul(f[2]);
            g.cols = std::stoul(f[3]);
            g.cells.assign(g.rows, std::vector<std::string>(g.cols));
            // -1 stands for a cell without a format, which is how cells without a C line remain.
            g.xfs.assign(g.rows, std::vector<int>(g.cols, -1));
            book.push_back(std::move(g));
        } else if (f[0] == "C" && f.size() == 5 && !book.empty()) {
            const std::size_t r = std::stoul(f[1]);
            const std::size_t c = std::stoul(f[2]);
            // A C line belongs to the latest S line. at() throws if the cell lies outside the size
            // that line announced.
            book.back().cells.at(r).at(c) = f[3];
            book.back().xfs.at(r).at(c) = std::stoi(f[4]);
        }
    }
    return book;
}

// Gives the text ReadWithFreexl should produce for a value. Empty text counts as no cell, and a
// boolean is expected as the number 1 or 0, since that reader has no boolean form.
std::string FreexlText(const CellValue& v) {
    if (v.GetKind() == CellValue::Kind::Text && v.GetText().empty()) {
        return "";
    }
    switch (v.GetKind()) {
    case CellValue::Kind::Number:
        return Num(v.GetNumber());
    case CellValue::Kind::Text:
        return "s:" + Escape(v.GetText());
    case CellValue::Kind::Boolean:
        return Num(v.GetBoolean() ? 1 : 0);
    default:
        return "";
    }
}

// As FreexlText, but booleans have their own prefix here, as in the script's output.
std::string XlrdText(const CellValue& v) {
    if (v.GetKind() == CellValue::Kind::Text && v.GetText().empty()) {
        return "";
    }
    switch (v.GetKind()) {
    case CellValue::Kind::Number:
        return Num(v.GetNumber());
    case CellValue::Kind::Text:
        return "s:" + Escape(v.GetText());
    case CellValue::Kind::Boolean:
        return v.GetBoolean() ? "b:1" : "b:0";
    default:
        return "";
    }
}

// Applies the edit to a copy of what was read before, giving the Book a correct writer should lead
// to. Sheets with another name stay as they were. The rows and cols fields are not updated;
// Compare looks at the cells alone. appendedRow is used for Append only, and xlrd picks the text
// form.
Book Expected(const Book& before, const RowEdit& edit, std::uint32_t appendedRow, bool xlrd) {
    Book book = before;
    for (Grid& g : book) {
        if (g.name != edit.sheet) {
            continue;
        }
        const bool withXf = !g.xfs.empty();
        // Grows the grid where needed and never shrinks it. Cells and formats must keep the same
        // shape, because the format rows are widened only when the cell row beside them is too
        // short.
        auto ensure = [&](std::size_t rows, std::size_t cols) {
            if (g.cells.size() < rows) {
                g.cells.resize(rows);
                if (withXf) {
                    g.xfs.resize(rows);
                }
            }
            for (std::size_t r = 0; r < g.cells.size(); ++r) {
                if (g.cells[r].size() < cols) {
                    g.cells[r].resize(cols);
                    if (withXf) {
                        g.xfs[r].resize(cols, -1);
                    }
                }
            }
        };
        auto setRow = [&](std::size_t row, bool fresh) {
            for (const auto& cv : edit.cells) {
                ensure(row + 1, cv.column + 1u);
                g.cells[row][cv.column] = xlrd ? XlrdText(cv.value) : FreexlText(cv.value);
                if (withXf) {
                    // A replaced cell keeps its format; a new one gets any.
                    int& xf = g.xfs[row][cv.column];
                    const bool none =
                        cv.value.GetKind() == CellValue::Kind::Empty ||
                        (cv.value.GetKind() == CellValue::Kind::Text && cv.value.GetText().empty());
                    // -1 is no format and -2 means any format will do. A replaced cell with format
                    // 16 must keep 16; one that had -1, or any filled cell in a fresh row, becomes
                    // -2.
                    xf = none ? -1 : (fresh || xf < 0) ? -2 : xf;
                }
            }
        };
        switch (edit.kind) {
        case RowEditKind::Replace:
            // Touches just the columns named in the edit; the other cells of the row keep text and
            // format.
            setRow(edit.row, false);
            break;
        case RowEditKind::Append:
            // Makes the row exist even when the edit has no cells.
            ensure(appendedRow + 1, 0);
            setRow(appendedRow, true);
            break;
        case RowEditKind::InsertBefore:
            // Pads first so that the insert position is valid past the end: with 3 rows and an
            // insert at 5, the grid grows to 5 rows and the new one becomes index 5. Otherwise the
            // rows from this position on move down by one.
            ensure(edit.row, 0);
            g.cells.insert(g.cells.begin() + edit.row, std::vector<std::string>());
            if (withXf) {
                g.xfs.insert(g.xfs.begin() + edit.row, std::vector<int>());
            }
            setRow(edit.row, true);
            break;
        case RowEditKind::Delete:
            // Deleting a row beyond the grid changes nothing; otherwise the rows below move up by
            // one.
            if (edit.row < g.cells.size()) {
                g.cells.erase(g.cells.begin() + edit.row);
                if (withXf) {
                    g.xfs.erase(g.xfs.begin() + edit.row);
                }
            }
            break;
        }
    }
    return book;
}

// Drops empty cells at row ends and empty rows at the bottom, so {"n:1", "", ""} becomes {"n:1"}.
// Gaps in the middle stay, and remaining positions do not move, so they still match the untouched
// format lists.
static void Trim(Grid& g) {
    for (std::size_t r = 0; r < g.cells.size(); ++r) {
        while (!g.cells[r].empty() && g.cells[r].back().empty()) {
            g.cells[r].pop_back();
        }
    }
    while (!g.cells.empty() && g.cells.back().empty()) {
        g.cells.pop_back();
    }
}

// Returns the first difference as a message, or an empty string if there is none. Sheets are
// matched by position and must also agree in name.
std::string Compare(const Book& expected, const Book& actual, bool compareXf) {
    if (expected.size() != actual.size()) {
        return "sheet count " + std::to_string(expected.size()) +
               " != " + std::to_string(actual.size());
    }
    for (std::size_t s = 0; s < expected.size(); ++s) {
        // Copies, because Trim changes them.
        Grid e = expected[s];
        Grid a = actual[s];
        if (e.name != a.name) {
            return "sheet name " + e.name + " != " + a.name;
        }
        Trim(e);
        Trim(a);
        const std::size_t rows = std::max(e.cells.size(), a.cells.size());
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t cols = std::max(r < e.cells.size() ? e.cells[r].size() : 0,
                                              r < a.cells.size() ? a.cells[r].size() : 0);
            for (std::size_t c = 0; c < cols; ++c) {
                const std::string where =
                    e.name + "!" + std::to_string(r) + "," + std::to_string(c);
                if (e.At(r, c) != a.At(r, c)) {
                    return where + ": expected '" + e.At(r, c) + "', read '" + a.At(r, c) + "'";
                }
                // Formats are compared only where a value is expected. A position missing from the
                // format lists counts as -1, so two books without formats agree, and an expected
                // -2 accepts whatever was read.
                if (compareXf && !e.At(r, c).empty()) {
                    const int ex = r < e.xfs.size() && c < e.xfs[r].size() ? e.xfs[r][c] : -1;
                    const int ax = r < a.xfs.size() && c < a.xfs[r].size() ? a.xfs[r][c] : -1;
                    if (ex != -2 && ex != ax) {
                        return where + ": expected xf " + std::to_string(ex) + ", read " +
                               std::to_string(ax);
                    }
                }
            }
        }
    }
    return {};
}

// ---- Structure ----

namespace {

// Releases a GObject reference for unique_ptr. Taking void* lets the same deleter serve GsfInput
// and GsfInfile.
struct Ref {
    void operator()(void* o) const {
        if (o) {
            g_object_unref(o);
        }
    }
};

void CollectStreams(GsfInfile* dir, const std::string& prefix, std::map<std::string, Bytes>& out) {
    for (int i = 0; i < gsf_infile_num_children(dir); ++i) {
        std::unique_ptr<GsfInput, Ref> child(gsf_infile_child_by_index(dir, i));
        const std::string name = prefix + gsf_infile_name_by_index(dir, i);
        // The type alone does not settle it, as a plain stream can also be a GsfInfile; a negative
        // child count marks those.
        if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
            // Storages get an entry of their own with a trailing slash, so an empty one is not
            // lost from the map. Storage A holding stream B gives "A/" and "A/B".
            out[name + "/"] = {};
            CollectStreams(GSF_INFILE(child.get()), name + "/", out);
        } else {
            const auto size = gsf_input_size(child.get());
            Bytes data(static_cast<std::size_t>(size));
            if (size > 0) {
                gsf_input_read(child.get(), data.size(), data.data());
            }
            out[name] = std::move(data);
        }
    }
}

std::map<std::string, Bytes> AllStreams(const Bytes& file) {
    // FALSE leaves the buffer owned by the caller, so file must outlive the reader. A file that is
    // no compound file gives an empty map.
    std::unique_ptr<GsfInput, Ref> in(gsf_input_memory_new(file.data(), file.size(), FALSE));
    std::unique_ptr<GsfInfile, Ref> ole(gsf_infile_msole_new(in.get(), nullptr));
    std::map<std::string, Bytes> out;
    if (ole) {
        CollectStreams(ole.get(), "", out);
    }
    return out;
}

} // namespace

// Everything except the main stream, for checking that an edit leaves the rest of the container
// alone.
std::map<std::string, Bytes> OtherStreams(const Bytes& file) {
    auto all = AllStreams(file);
    all.erase("Workbook");
    return all;
}

// Walks the Workbook stream and returns the first inconsistency, or an empty string. The globals
// come first because the sheet checks need the sheet offsets and the string count. Only the sheet
// named by the argument gets the INDEX and DBCELL checks.
std::string CheckStructure(const Bytes& file, const std::string& sheet) {
    const auto streams = AllStreams(file);
    const auto found = streams.find("Workbook");
    if (found == streams.end()) {
        return "no Workbook stream";
    }
    const Bytes& s = found->second;
    auto rec = [&](std::size_t at) { return d::ReadRecord(s, at, s.size()); };
    std::ostringstream problem;

    // Globals.
    std::vector<std::uint32_t> sheetOffsets;
    std::vector<std::string> sheetNames;
    std::size_t p = 0;
    std::optional<std::size_t> sst;
    std::optional<std::size_t> extsst;
    std::vector<d::RecordView> globals;
    while (true) {
        auto r = rec(p);
        if (!r) {
            return "globals run past the stream";
        }
        globals.push_back(*r);
        if (r->type == 0x0085) {
            sheetOffsets.push_back(d::Get32(s.data() + r->DataOffset()));
            const std::uint8_t* dd = s.data() + r->DataOffset();
            // Behind the 4 byte offset and two more bytes come the length at 6, a flag at 7 and
            // the characters from 8, as ShortString writes them. This reads names stored with one
            // byte per character.
            sheetNames.emplace_back(reinterpret_cast<const char*>(dd + 8), dd[6]);
        } else if (r->type == 0x00FC) {
            sst = globals.size() - 1;
        } else if (r->type == 0x00FF) {
            extsst = globals.size() - 1;
        }
        p = r->End();
        if (r->type == 0x000A) {
            break;
        }
    }
    std::size_t uniqueStrings = 0;
    if (sst) {
        std::vector<std::span<const std::uint8_t>> chunks;
        // The table is the SST record plus the 0x003C records directly behind it. They are passed
        // as separate pieces so that the parser knows the record boundaries.
        for (std::size_t i = *sst; i < globals.size() && (i == *sst || globals[i].type == 0x003C);
             ++i) {
            chunks.emplace_back(s.data() + globals[i].DataOffset(), globals[i].length);
        }
        d::SharedStringTable table;
        try {
            table = d::ParseSharedStrings(chunks);
        } catch (const std::exception& e) {
            return std::string("SST: ") + e.what();
        }
        uniqueStrings = table.strings.size();
        if (d::Get32(s.data() + globals[*sst].DataOffset() + 4) != uniqueStrings) {
            return "SST unique count differs from its strings";
        }
        if (extsst) {
            const auto& r = globals[*extsst];
            const std::uint8_t* e = s.data() + r.DataOffset();
            const std::size_t perBucket = d::Get16(e);
            const std::size_t buckets = (r.length - 2u) / 8;
            // The bucket count is the string count divided by the bucket size, rounded up: 17
            // strings in buckets of 8 need 3. Zero is tested first to avoid dividing by it. The
            // match also keeps k * perBucket below within the table.
            if (perBucket == 0 || (uniqueStrings + perBucket - 1) / perBucket != buckets) {
                return "EXTSST bucket count does not fit the strings";
            }
            for (std::size_t k = 0; k < buckets; ++k) {
                const std::uint32_t ib = d::Get32(e + 2 + 8 * k);
                const std::uint16_t cb = d::Get16(e + 6 + 8 * k);
                bool inside = false;
                for (std::size_t i = *sst;
                     i < globals.size() && (i == *sst || globals[i].type == 0x003C); ++i) {
                    if (ib >= globals[i].offset && ib < globals[i].End()) {
                        // ib counts from the start of the stream, cb from the start of the record
                        // that holds the string, header included. The first string of an SST at
                        // 1000 has ib 1012 and cb 12: 4 header bytes and two 4 byte counts.
                        inside = ib - globals[i].offset == cb;
                    }
                }
                if (!inside ||
                    d::Get16(s.data() + ib) != table.strings[k * perBucket].chars.size()) {
                    return "EXTSST bucket " + std::to_string(k) + " does not point at its string";
                }
            }
        }
    }

    // Sheets.
    for (std::size_t sheetIndex = 0; sheetIndex < sheetOffsets.size(); ++sheetIndex) {
        const std::uint32_t offset = sheetOffsets[sheetIndex];
        const bool edited = sheetNames[sheetIndex] == sheet;
        auto bof = rec(offset);
        if (!bof || bof->type != 0x0809) {
            return "BOUNDSHEET offset " + std::to_string(offset) + " is not a BOF";
        }
        // Substreams of another kind need just a BOF at their offset; their records are not
        // walked.
        if (d::Get16(s.data() + bof->DataOffset() + 2) != 0x0010) {
            continue;
        }
        std::optional<d::RecordView> index;
        std::optional<std::size_t> defColWidth;
        std::vector<std::uint32_t> dbcells;
        std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> rowCols; // row -> cols
        std::map<std::uint32_t, std::size_t> rowRecordAt;
        std::map<std::uint32_t, std::size_t> firstCellAt;
        // Starting from zero bounds means a cell that comes before any DIMENSIONS record is
        // reported as outside.
        std::uint32_t dims[4] = {0, 0, 0, 0};
        std::size_t q = bof->End();
        // Substreams can be nested inside a sheet. A BOF raises the depth and an EOF lowers it,
        // records at depth 2 or more are skipped, and the sheet's own EOF brings it to 0.
        int depth = 1;
        while (depth > 0) {
            auto r = rec(q);
            if (!r) {
                return "sheet runs past the stream";
            }
            const std::uint8_t* dd = s.data() + r->DataOffset();
            if (r->type == 0x0809) {
                ++depth;
            } else if (r->type == 0x000A) {
                --depth;
            } else if (depth == 1) {
                switch (r->type) {
                case 0x020B:
                    index = *r;
                    break;
                case 0x0055:
                    defColWidth = r->offset;
                    break;
                case 0x00D7:
                    dbcells.push_back(static_cast<std::uint32_t>(r->offset));
                    break;
                case 0x0200:
                    dims[0] = d::Get32(dd);
                    dims[1] = d::Get32(dd + 4);
                    dims[2] = d::Get16(dd + 8);
                    dims[3] = d::Get16(dd + 10);
                    break;
                case 0x0208:
                    rowRecordAt[d::Get16(dd)] = r->offset;
                    break;
                case 0x0201:
                case 0x0203:
                case 0x027E:
                case 0x00FD:
                case 0x0204:
                case 0x00D6:
                case 0x0205:
                case 0x0006:
                case 0x00BD:
                case 0x00BE: {
                    const std::uint32_t row = d::Get16(dd);
                    std::uint32_t first = d::Get16(dd + 2);
                    // These two types cover a run of columns and store the last one in their final
                    // two bytes; the others hold a single cell.
                    std::uint32_t last = (r->type == 0x00BD || r->type == 0x00BE)
                                             ? d::Get16(dd + r->length - 2)
                                             : first;
                    if (row < dims[0] || row >= dims[1] || first < dims[2] || last >= dims[3]) {
                        problem << "cell " << row << "," << first << " outside DIMENSIONS";
                        return problem.str();
                    }
                    if (r->type == 0x00FD && d::Get32(dd + 6) >= uniqueStrings) {
                        return "LABELSST index past the SST";
                    }
                    // Keeps a half-open column range per row: cells in columns 1 and 4 give 1 to
                    // 5. try_emplace returns the existing entry if the row was seen before.
                    auto& rc = rowCols.try_emplace(row, first, last + 1).first->second;
                    rc.first = std::min(rc.first, first);
                    rc.second = std::max(rc.second, last + 1);
                    // Keeps the earliest record, because a later try_emplace for the same row has
                    // no effect.
                    firstCellAt.try_emplace(row, r->offset);
                    break;
                }
                default:
                    break;
                }
            }
            q = r->End();
        }
        for (const auto& [row, at] : rowRecordAt) {
            const std::uint8_t* dd = s.data() + at + 4;
            const auto cols = rowCols.find(row);
            // The ROW range may be wider than the cells but not narrower. Rows without cells pass.
            if (cols != rowCols.end() &&
                (d::Get16(dd + 2) > cols->second.first || d::Get16(dd + 4) < cols->second.second)) {
                problem << "ROW " << row << " does not cover its cells";
                return problem.str();
            }
        }
        if (!edited) {
            continue;
        }
        if (index) {
            const std::uint8_t* dd = s.data() + index->DataOffset();
            // After 16 fixed bytes there is one 4 byte stream offset per DBCELL, so 24 bytes of
            // data mean 2 entries. They must appear in stream order.
            const std::size_t entries = (index->length - 16u) / 4;
            if (entries != dbcells.size()) {
                return "INDEX lists " + std::to_string(entries) + " DBCELL records of " +
                       std::to_string(dbcells.size());
            }
            for (std::size_t k = 0; k < entries; ++k) {
                if (d::Get32(dd + 16 + 4 * k) != dbcells[k]) {
                    return "INDEX entry " + std::to_string(k) + " does not point at its DBCELL";
                }
            }
            // A zero here is accepted as not set.
            if (defColWidth && d::Get32(dd + 12) != 0 && d::Get32(dd + 12) != *defColWidth) {
                return "INDEX does not point at DEFCOLWIDTH";
            }
            // A row counts if it has a ROW record or a cell. Rows 2 and 5 give the range 2 to 6,
            // the end being exclusive; no rows give 0 and 0.
            std::set<std::uint32_t> rows;
            for (const auto& [row, at] : rowRecordAt) {
                rows.insert(row);
            }
            for (const auto& [row, at] : firstCellAt) {
                rows.insert(row);
            }
            const std::uint32_t mic = rows.empty() ? 0 : *rows.begin();
            const std::uint32_t mac = rows.empty() ? 0 : *rows.rbegin() + 1;
            if (d::Get32(dd + 4) != mic || d::Get32(dd + 8) != mac) {
                return "INDEX row range is not the rows'";
            }
        }
        for (std::uint32_t at : dbcells) {
            auto r = rec(at);
            const std::uint8_t* dd = s.data() + r->DataOffset();
            // The first field is a distance backwards: a DBCELL at 5000 holding 300 points to a
            // ROW at 4700.
            const std::size_t firstRow = at - d::Get32(dd);
            auto rowRec = rec(firstRow);
            if (!rowRec || rowRec->type != 0x0208) {
                return "DBCELL does not point back at a ROW record";
            }
            // The offsets form a chain that starts at the end of the block's first ROW. With ROW
            // records at 100 and 120, first cells at 140 and 158 are stored as 20 and 18.
            std::size_t cellPos = rowRec->End();
            for (std::size_t k = 0; (k + 1) * 2 + 4 <= r->length; ++k) {
                // Relies on the block's ROW records lying back to back, 20 bytes each with the
                // header.
                auto row = rec(firstRow + 20 * k);
                if (!row || row->type != 0x0208) {
                    return "DBCELL lists more rows than its block's ROW records";
                }
                const std::uint32_t rowIndex = d::Get16(s.data() + row->DataOffset());
                cellPos += d::Get16(dd + 4 + 2 * k);
                const auto first = firstCellAt.find(rowIndex);
                // A row without cells has nothing to compare, but its offset was still added, as
                // later ones build on it.
                if (first != firstCellAt.end() && first->second != cellPos) {
                    problem << "DBCELL offset of row " << rowIndex << " is not its first cell";
                    return problem.str();
                }
            }
        }
    }
    return {};
}

} // namespace wbtest
