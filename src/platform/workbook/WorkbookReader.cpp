#include "platform/workbook/WorkbookReader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <freexl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbook/Provider.h"
#include "platform/workbook/TextFold.h"

namespace velmora::workbook {

namespace {

[[noreturn]] void Fail(std::string_view pattern, std::string_view what) {
    RaiseProviderFailure(FormatText(pattern, {what}));
}

// Excel 97-2003 workbooks, and the Excel 5.0/95 ones FreeXL reads too, are compound files.
bool HasCompoundFileSignature(const std::string& path) {
    static constexpr unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, signature, sizeof head) == 0;
}

CellView FromFreeXL(const FreeXL_CellValue& cell) {
    CellView value;
    switch (cell.type) {
    case FREEXL_CELL_INT:
        value.type = CellType::Number;
        value.number = cell.value.int_value;
        break;
    case FREEXL_CELL_DOUBLE:
        value.type = CellType::Number;
        value.number = cell.value.double_value;
        break;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        value.type = CellType::Text;
        break;
    case FREEXL_CELL_DATE:
        value.type = CellType::Date;
        break;
    case FREEXL_CELL_DATETIME:
        value.type = CellType::DateTime;
        break;
    case FREEXL_CELL_TIME:
        value.type = CellType::Time;
        break;
    default:
        value.type = CellType::Empty;
        break;
    }
    if (value.type != CellType::Empty && value.type != CellType::Number) {
        value.text = cell.value.text_value != nullptr ? cell.value.text_value : "";
    }
    return value;
}

std::string NumberTitle(double v) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

std::string FieldName(const CellView& title, int column) {
    switch (title.type) {
    case CellType::Empty:
        return "F" + std::to_string(column + 1);
    case CellType::Number:
        return NumberTitle(title.number);
    default:
        return title.text.empty() ? "F" + std::to_string(column + 1) : std::string(title.text);
    }
}

// What the cells of a column hold, gathered while they are read.
struct ColumnKinds {
    bool number = false;
    bool dateTime = false;
    bool other = false;
    FieldType Type() const {
        if (!other && number && !dateTime) {
            return FieldType::Float;
        }
        if (!other && dateTime && !number) {
            return FieldType::DateTime;
        }
        return FieldType::Text;
    }
};

int DigitsAt(std::string_view text, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = pos + k < text.size() ? text[pos + k] : 'x';
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// --- what the child sends ------------------------------------------------------------------
//
// Every message begins with a tag byte; numbers go in this machine's byte order, both ends
// being the same program. The child sends the worksheet list, the parent answers with the
// number of the worksheet it chose (a u32), and the child sends that worksheet's extent and
// its cells row by row, the title row first, then End. A Failure may come in place of any
// message or cell and ends the stream.
namespace wire {
constexpr std::uint8_t Failure = 'F';  // u8 Reason
constexpr std::uint8_t Sheets = 'S';   // u32 count, then each: u8 named (0, 1) [u32 length, bytes]
constexpr std::uint8_t Progress = 'P'; // still reading: nothing follows
// u32 rows, u32 columns; then, to reserve room by, u32 shared strings and u64 their bytes
constexpr std::uint8_t Extent = 'X';
constexpr std::uint8_t End = 'E';
// A cell: its CellType in the low four bits, how its text comes in the high four. A number
// follows as f64, a text as u32 length and bytes, a shared text sent before as its u32 number
// (shared texts are numbered from 0 as they come). Title cells are plain.
constexpr std::uint8_t Plain = 0x00;
constexpr std::uint8_t NewShared = 0x10;
constexpr std::uint8_t SharedRef = 0x20;
} // namespace wire

enum class Reason : std::uint8_t {
    FileUnreadable,
    OutOfMemory,
    NotWorkbook,
    Damaged,
    PasswordProtected,
};

// A worksheet of the format holds at most 65,536 rows of 256 columns; a workbook that claims
// more is damaged, and the claim never sizes the work or the memory.
constexpr std::uint64_t MaxCells = std::uint64_t{65536} * 256;
constexpr std::uint32_t SixteenBits = 65536;   // FreeXL numbers worksheets in 16 bits
constexpr std::uint32_t ProgressEvery = 65536; // cells scanned between two Progress messages
constexpr std::uint32_t MaxProgress = static_cast<std::uint32_t>(MaxCells / ProgressEvery) + 1;
constexpr std::uint64_t MaxTextReserve = std::uint64_t{64} << 20; // bytes reserved at most

bool IsTextType(CellType type) {
    return type == CellType::Text || type == CellType::Date || type == CellType::DateTime ||
           type == CellType::Time;
}

// --- the child ---------------------------------------------------------------------------
//
// The child is a copy of this process made by fork, maybe of a process with threads: it uses
// FreeXL, plain memory and its socket, writes nothing else and ends with _exit, so that no
// handler, buffer or lock of the parent's libraries runs or flushes there.

// Collects the messages and sends them in large writes; a parent that has gone ends the child.
class ChildWriter {
public:
    explicit ChildWriter(int socket) : socket_(socket), buffer_(new char[Capacity]) {}
    void U8(std::uint8_t v) {
        if (used_ == Capacity) {
            Flush();
        }
        buffer_[used_++] = static_cast<char>(v);
    }
    void U32(std::uint32_t v) { Put(&v, sizeof v); }
    void U64(std::uint64_t v) { Put(&v, sizeof v); }
    void F64(double v) { Put(&v, sizeof v); }
    void Text(std::string_view text) {
        const std::size_t size = std::min<std::size_t>(text.size(), UINT32_MAX);
        U32(static_cast<std::uint32_t>(size));
        Put(text.data(), size);
    }
    void Put(const void* data, std::size_t size) {
        if (Capacity - used_ < size) {
            Flush();
            if (size > Capacity) {
                return Send(static_cast<const char*>(data), size);
            }
        }
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
    }
    void Flush() {
        Send(buffer_.get(), used_);
        used_ = 0;
    }
    void Failure(Reason reason) {
        U8(wire::Failure);
        U8(static_cast<std::uint8_t>(reason));
        Flush();
    }

private:
    static constexpr std::size_t Capacity = 64 * 1024;
    void Send(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                _exit(3);
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    int socket_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

bool ReadExactly(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool IsPasswordProtected(const void* handle) {
    unsigned int info = 0;
    return freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
           info == FREEXL_BIFF_OBFUSCATED;
}

// Why FreeXL could not open a file that exists and can be read.
Reason OpenFailure(int status, const std::string& path) {
    switch (status) {
    case FREEXL_FILE_NOT_FOUND:
        return Reason::FileUnreadable;
    case FREEXL_INSUFFICIENT_MEMORY:
        return Reason::OutOfMemory;
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        // A compound file of another program (a document, a presentation).
        return Reason::NotWorkbook;
    default: {
        // An encrypted workbook may fail the full read; its header still tells. The handle
        // goes with the process.
        const void* info = nullptr;
        if (freexl_open_info(path.c_str(), &info) == FREEXL_OK && info != nullptr &&
            IsPasswordProtected(info)) {
            return Reason::PasswordProtected;
        }
        return Reason::Damaged;
    }
    }
}

// Numbers the shared strings as they are first sent, so that cells showing one share its
// stored text and a column repeating a few texts costs little. FreeXL gives each shared
// string one address; a small table keyed by it remembers the recent ones, in bounded memory
// and time (a string it has forgotten is sent again under a new number).
class SharedNumbers {
public:
    // The string's number, and whether it is new.
    std::pair<std::uint32_t, bool> Find(const char* address) {
        const auto key = reinterpret_cast<std::uintptr_t>(address);
        Entry& e = entries_[(key >> 4) * 0x9E3779B97F4A7C15u >> (64 - Bits)];
        if (e.address == address) {
            return {e.number, false};
        }
        e.address = address;
        e.number = next_++;
        return {e.number, true};
    }

private:
    static constexpr int Bits = 12;
    struct Entry {
        const char* address = nullptr;
        std::uint32_t number = 0;
    };
    std::vector<Entry> entries_ = std::vector<Entry>(std::size_t{1} << Bits);
    std::uint32_t next_ = 0;
};

// FreeXL's read of the workbook, sent through the socket.
void ServeWorksheet(int socket, const std::string& path) {
    ChildWriter out(socket);
    const void* xls = nullptr;
    const int opened = freexl_open(path.c_str(), &xls);
    if (opened != FREEXL_OK) {
        return out.Failure(OpenFailure(opened, path));
    }
    if (xls == nullptr) {
        // FreeXL 1.0.6 reports success without a handle for some workbooks it cannot read
        // (a shared-string table holding an empty text among them).
        return out.Failure(Reason::Damaged);
    }
    if (IsPasswordProtected(xls)) {
        return out.Failure(Reason::PasswordProtected);
    }
    unsigned int sheetCount = 0;
    if (freexl_get_info(xls, FREEXL_BIFF_SHEET_COUNT, &sheetCount) != FREEXL_OK) {
        return out.Failure(Reason::Damaged);
    }
    sheetCount = std::min(sheetCount, SixteenBits);
    out.U8(wire::Sheets);
    out.U32(sheetCount);
    for (unsigned int i = 0; i < sheetCount; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xls, static_cast<unsigned short>(i), &name) != FREEXL_OK ||
            name == nullptr) {
            out.U8(0);
        } else {
            out.U8(1);
            out.Text(name);
        }
    }
    out.Flush();
    std::uint32_t chosen = 0;
    if (!ReadExactly(socket, &chosen, sizeof chosen) || chosen >= sheetCount) {
        return;
    }

    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(xls, static_cast<unsigned short>(chosen)) != FREEXL_OK ||
        freexl_worksheet_dimensions(xls, &rows, &columns) != FREEXL_OK ||
        std::uint64_t{rows} * columns > MaxCells) {
        return out.Failure(Reason::Damaged);
    }
    FreeXL_CellValue cell;
    const auto read = [&](unsigned int r, unsigned short c) {
        return freexl_get_cell_value(xls, r, c, &cell) == FREEXL_OK;
    };

    // How far the values reach, searched from the far end: the last row that holds one, then
    // the last column that holds one in the rows above. A worksheet whose dimensions fit its
    // values costs a few cells here; a sparse one at most one read of every cell.
    std::uint32_t scanned = 0;
    bool failed = false;
    const auto holdsValue = [&](unsigned int r, unsigned short c) {
        if (++scanned == ProgressEvery) {
            scanned = 0;
            out.U8(wire::Progress);
            out.Flush();
        }
        failed = failed || !read(r, c);
        return !failed && cell.type != FREEXL_CELL_NULL && FromFreeXL(cell).type != CellType::Empty;
    };
    int lastRow = -1;
    for (unsigned int r = rows; r-- > 0 && lastRow < 0 && !failed;) {
        for (unsigned short c = 0; c < columns && lastRow < 0 && !failed; ++c) {
            if (holdsValue(r, c)) {
                lastRow = static_cast<int>(r);
            }
        }
    }
    int lastColumn = -1;
    for (unsigned short c = columns; c-- > 0 && lastColumn < 0 && !failed;) {
        for (int r = 0; r <= lastRow && lastColumn < 0 && !failed; ++r) {
            if (holdsValue(static_cast<unsigned int>(r), c)) {
                lastColumn = c;
            }
        }
    }
    if (failed) {
        return out.Failure(Reason::Damaged);
    }
    // The shared strings, which hold most of a worksheet's texts, to reserve room by.
    unsigned int stringCount = 0;
    std::uint64_t stringBytes = 0;
    if (freexl_get_info(xls, FREEXL_BIFF_STRING_COUNT, &stringCount) != FREEXL_OK) {
        stringCount = 0;
    }
    // FreeXL numbers them in 16 bits here: the first 65,536 tell enough.
    stringCount = std::min(stringCount, SixteenBits);
    for (unsigned int i = 0; i < stringCount; ++i) {
        const char* text = nullptr;
        if (freexl_get_SST_string(xls, static_cast<unsigned short>(i), &text) == FREEXL_OK &&
            text != nullptr) {
            stringBytes += std::strlen(text);
        }
    }
    out.U8(wire::Extent);
    out.U32(static_cast<std::uint32_t>(lastRow + 1));
    out.U32(static_cast<std::uint32_t>(lastColumn + 1));
    out.U32(stringCount);
    out.U64(stringBytes);

    SharedNumbers shared;
    for (int r = 0; r <= lastRow; ++r) {
        for (int c = 0; c <= lastColumn; ++c) {
            if (!read(static_cast<unsigned int>(r), static_cast<unsigned short>(c))) {
                return out.Failure(Reason::Damaged);
            }
            const CellView v = FromFreeXL(cell);
            const auto type = static_cast<std::uint8_t>(v.type);
            if (r > 0 && cell.type == FREEXL_CELL_SST_TEXT) {
                const auto [number, isNew] = shared.Find(v.text.data());
                if (isNew) {
                    out.U8(wire::NewShared | type);
                    out.Text(v.text);
                } else {
                    out.U8(wire::SharedRef | type);
                    out.U32(number);
                }
                continue;
            }
            out.U8(wire::Plain | type);
            if (v.type == CellType::Number) {
                out.F64(v.number);
            } else if (v.type != CellType::Empty) {
                out.Text(v.text);
            }
        }
    }
    out.U8(wire::End);
    out.Flush();
}

// Handlers that the parent's libraries installed (a crash reporter, a signal-to-socket
// bridge of the event loop) must not run in the child: a fault there ends the child plainly.
void RestoreDefaultSignals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL &&
            old.sa_handler != SIG_IGN) {
            signal(sig, SIG_DFL);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void RunChild(int socket, const std::string& path, isolation::ChildWork work) {
    RestoreDefaultSignals();
    int status = 0;
    try {
        (work != nullptr ? work : ServeWorksheet)(socket, path);
    } catch (...) {
        status = 2;
    }
    _exit(status);
}

// --- the parent ----------------------------------------------------------------------------

// What the child sent is not a worksheet: it died, went silent, or sent something malformed.
struct BrokenStream {};

// The bytes that come from the child, each read checked against what has arrived.
class Source {
public:
    virtual ~Source() = default;
    // The next size bytes, valid until the next call.
    const char* Take(std::size_t size) {
        if (static_cast<std::size_t>(end_ - next_) < size) {
            Refill(size);
        }
        const char* at = next_;
        next_ += size;
        return at;
    }
    std::uint8_t U8() { return static_cast<std::uint8_t>(*Take(1)); }
    std::uint32_t U32() { return Get<std::uint32_t>(); }
    std::uint64_t U64() { return Get<std::uint64_t>(); }
    double F64() { return Get<double>(); }
    std::string_view Text() {
        const std::uint32_t size = U32();
        if (size > Table::MaxTextBytes) {
            throw BrokenStream{};
        }
        return {Take(size), size};
    }
    // Tells the child which worksheet to send.
    virtual void Answer(std::uint32_t chosen) = 0;

protected:
    // Makes at least size bytes available from next_, else throws BrokenStream.
    virtual void Refill(std::size_t size) = 0;
    const char* next_ = nullptr;
    const char* end_ = nullptr;

private:
    template <typename T> T Get() {
        T v;
        std::memcpy(&v, Take(sizeof v), sizeof v);
        return v;
    }
};

class BytesSource : public Source {
public:
    explicit BytesSource(std::string_view bytes) {
        next_ = bytes.data();
        end_ = bytes.data() + bytes.size();
    }
    void Answer(std::uint32_t) override {}

private:
    void Refill(std::size_t) override { throw BrokenStream{}; }
};

// The parent's end of the socket: waits for each chunk at most the silence limit.
class SocketSource : public Source {
public:
    SocketSource(int socket, std::chrono::milliseconds silenceLimit, std::string* received)
        : socket_(socket), silenceLimit_(silenceLimit), received_(received), buffer_(Capacity) {
        next_ = end_ = buffer_.data();
    }
    void Answer(std::uint32_t chosen) override {
        const char* data = reinterpret_cast<const char*>(&chosen);
        std::size_t size = sizeof chosen;
        while (size > 0) {
            // No SIGPIPE when the child has gone: the failed send says so.
            const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw BrokenStream{};
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

private:
    // Room for the largest single read, a text of the most bytes, and more.
    static constexpr std::size_t Capacity = 1 << 19;
    static_assert(Capacity > Table::MaxTextBytes + 16);

    void Refill(std::size_t size) override {
        if (size > Capacity) {
            throw BrokenStream{};
        }
        char* base = buffer_.data();
        std::size_t have = static_cast<std::size_t>(end_ - next_);
        std::memmove(base, next_, have);
        while (have < size) {
            have += ReadSome(base + have, Capacity - have);
        }
        next_ = base;
        end_ = base + have;
    }

    std::size_t ReadSome(char* into, std::size_t room) {
        for (;;) {
            const ssize_t n = ::recv(socket_, into, room, MSG_DONTWAIT);
            if (n > 0) {
                if (received_ != nullptr) {
                    received_->append(into, static_cast<std::size_t>(n));
                }
                return static_cast<std::size_t>(n);
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                throw BrokenStream{}; // the child has ended, or the socket failed
            }
            if (errno != EINTR) {
                WaitForData();
            }
        }
    }

    void WaitForData() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + silenceLimit_;
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                throw BrokenStream{}; // silent too long: stuck, or looping
            }
            pollfd p{socket_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready > 0) {
                return;
            }
            if (ready < 0 && errno != EINTR) {
                throw BrokenStream{};
            }
        }
    }

    int socket_;
    std::chrono::milliseconds silenceLimit_;
    std::string* received_;
    std::vector<char> buffer_;
};

// The child process and the parent's end of its socket. However the read ends, the child is
// killed and waited for, and the socket closed: no process, zombie or descriptor stays.
class Child {
public:
    Child(const std::string& path, isolation::ChildWork work) {
        int sockets[2];
        // Close-on-exec, so that a program that another thread starts meanwhile holds neither.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            Fail(catalogue::ProviderOutOfMemory, path);
        }
        // Room for the child to send ahead of the decoding here (as much as the system
        // grants), so that it waits less and ends sooner.
        const int room = 8 << 20;
        ::setsockopt(sockets[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(sockets[0]);
            RunChild(sockets[1], path, work);
        }
        ::close(sockets[1]);
        if (pid_ < 0) {
            ::close(sockets[0]);
            Fail(catalogue::ProviderOutOfMemory, path);
        }
        socket_ = sockets[0];
        // Signalled through its descriptor, the child cannot be mistaken for another process
        // that got its number, should it have been reaped elsewhere (SIGCHLD ignored).
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        ::close(socket_);
        if (pidfd_ >= 0) {
            ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
            ::close(pidfd_);
        } else {
            ::kill(pid_, SIGKILL);
        }
        // Its end takes a while (a large address space to tear down): a thread of its own
        // waits for it, so that the caller need not.
        const pid_t pid = pid_;
        const auto reap = [pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        };
        try {
            std::thread(reap).detach();
        } catch (const std::system_error&) {
            reap();
        }
    }
    int Socket() const { return socket_; }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
    int pidfd_ = -1;
};

[[noreturn]] void RaiseReason(std::uint8_t reason, const std::string& path) {
    switch (static_cast<Reason>(reason)) {
    case Reason::FileUnreadable:
        Fail(catalogue::ProviderFileUnreadable, path);
    case Reason::OutOfMemory:
        Fail(catalogue::ProviderOutOfMemory, path);
    case Reason::NotWorkbook:
        Fail(catalogue::ProviderNotWorkbook, path);
    case Reason::PasswordProtected:
        Fail(catalogue::ProviderPasswordProtected, path);
    case Reason::Damaged:
        break;
    }
    Fail(catalogue::ProviderDamagedWorkbook, path);
}

// The worksheet from what the child sends; raises the provider's failure for a failure it
// reports, throws BrokenStream for anything else that is not a worksheet.
Table Decode(Source& in, const std::string& path, std::string_view sheetName,
             std::string* foundName) {
    std::uint32_t progress = 0;
    const auto nextMessage = [&] {
        for (;;) {
            const std::uint8_t tag = in.U8();
            if (tag == wire::Failure) {
                RaiseReason(in.U8(), path);
            }
            if (tag != wire::Progress) {
                return tag;
            }
            if (++progress > MaxProgress) {
                throw BrokenStream{};
            }
        }
    };

    if (nextMessage() != wire::Sheets) {
        throw BrokenStream{};
    }
    const std::uint32_t sheetCount = in.U32();
    if (sheetCount > SixteenBits) {
        throw BrokenStream{};
    }
    std::vector<std::string> names;
    std::vector<bool> named;
    for (std::uint32_t i = 0; i < sheetCount; ++i) {
        const std::uint8_t has = in.U8();
        if (has > 1) {
            throw BrokenStream{};
        }
        named.push_back(has == 1);
        names.emplace_back(has == 1 ? in.Text() : std::string_view());
    }
    int chosen = -1;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (std::uint32_t i = 0; i < sheetCount && chosen < 0; ++i) {
            if (named[i] &&
                (pass == 0 ? sheetName == names[i] : SameTextIgnoringCase(sheetName, names[i]))) {
                chosen = static_cast<int>(i);
            }
        }
    }
    if (chosen < 0) {
        Fail(catalogue::ProviderNoWorksheet, sheetName);
    }
    if (foundName != nullptr) {
        *foundName = names[static_cast<std::size_t>(chosen)];
    }
    in.Answer(static_cast<std::uint32_t>(chosen));

    if (nextMessage() != wire::Extent) {
        throw BrokenStream{};
    }
    const std::uint32_t rows = in.U32();
    const std::uint32_t fieldCount = in.U32();
    const std::uint32_t stringCount = in.U32();
    const std::uint64_t stringBytes = in.U64();
    if ((rows == 0) != (fieldCount == 0) || std::uint64_t{rows} * fieldCount > MaxCells) {
        throw BrokenStream{};
    }

    // A cell's tag, checked: its type and how its text comes.
    const auto cellTag = [&](std::uint8_t tag) {
        if (tag == wire::Failure) {
            RaiseReason(in.U8(), path);
        }
        const auto type = static_cast<CellType>(tag & 0x0F);
        const std::uint8_t how = tag & 0xF0;
        const bool known = type == CellType::Empty || type == CellType::Number || IsTextType(type);
        if (!known || (how != wire::Plain && (how > wire::SharedRef || !IsTextType(type)))) {
            throw BrokenStream{};
        }
        return std::pair{type, how};
    };
    const auto plainCell = [&](CellType type) {
        CellView v;
        v.type = type;
        if (type == CellType::Number) {
            v.number = in.F64();
        } else if (type != CellType::Empty) {
            v.text = in.Text();
        }
        return v;
    };

    std::vector<Field> fields;
    for (std::uint32_t c = 0; c < fieldCount; ++c) {
        const auto [type, how] = cellTag(in.U8());
        if (how != wire::Plain) {
            throw BrokenStream{};
        }
        fields.push_back({FieldName(plainCell(type), static_cast<int>(c)), FieldType::Text});
    }
    Table table(std::move(fields));
    const std::int32_t recordCount = rows > 0 ? static_cast<std::int32_t>(rows - 1) : 0;
    // Room as the child's figures say, within bounds: they are claims, and beyond them the
    // store grows as the texts come.
    table.Reserve(recordCount, static_cast<std::size_t>(std::min(stringBytes, MaxTextReserve)));
    std::vector<ColumnKinds> kinds(fieldCount);
    std::vector<Table::TextHandle> shared;
    shared.reserve(std::min(stringCount, SixteenBits));
    for (std::int32_t r = 0; r < recordCount; ++r) {
        table.AppendRecord();
        for (std::uint32_t c = 0; c < fieldCount; ++c) {
            const auto [type, how] = cellTag(in.U8());
            const auto field = static_cast<std::int32_t>(c);
            ColumnKinds& k = kinds[c];
            switch (type) {
            case CellType::Empty:
                break;
            case CellType::Number:
                k.number = true;
                break;
            case CellType::Date:
            case CellType::DateTime:
            case CellType::Time:
                k.dateTime = true;
                break;
            case CellType::Text:
                k.other = true;
                break;
            }
            if (how == wire::NewShared) {
                shared.push_back(table.StoreText(in.Text()));
                table.SetSharedText(r, field, type, shared.back());
            } else if (how == wire::SharedRef) {
                const std::uint32_t number = in.U32();
                if (number >= shared.size()) {
                    throw BrokenStream{};
                }
                table.SetSharedText(r, field, type, shared[number]);
            } else if (type != CellType::Empty) {
                table.SetCell(r, field, plainCell(type));
            }
        }
    }
    if (in.U8() != wire::End) {
        throw BrokenStream{};
    }
    for (std::uint32_t c = 0; c < fieldCount; ++c) {
        table.SetFieldType(static_cast<std::int32_t>(c), kinds[c].Type());
    }
    return table;
}

Table DecodeOrFail(Source& in, const std::string& path, std::string_view sheetName,
                   std::string* foundName) {
    try {
        return Decode(in, path, sheetName, foundName);
    } catch (const BrokenStream&) {
        Fail(catalogue::ProviderDamagedWorkbook, path);
    }
}

// --- the container and its records --------------------------------------------------------
//
// FreeXL passes over some damage without a word: a record that runs past the end of its
// stream is dropped, and every cell after it with it. So this process checks, while the child
// reads, what FreeXL does not: that the compound file holds a workbook stream, that the sectors
// of its FAT, directory and stream lie in the file, that no chain loops or ends before its
// stream does, and that every record of the workbook's substreams ends inside the stream.
// Whatever goes beyond that (what records hold) is FreeXL's to read, in the child.

enum class Structure { Sound, NotWorkbook, Damaged };

// Thrown inside the check for damage found; the check answers Damaged.
struct BrokenContainer {};

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(Le16(p)) | static_cast<std::uint32_t>(Le16(p + 2)) << 16;
}

class ContainerFile {
public:
    explicit ContainerFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
            throw BrokenContainer{};
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ContainerFile(const ContainerFile&) = delete;
    ContainerFile& operator=(const ContainerFile&) = delete;
    ~ContainerFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    std::uint64_t Size() const { return size_; }
    // Exactly size bytes at offset, else the file is too short: damaged.
    void Read(std::uint64_t offset, void* into, std::size_t size) const {
        char* at = static_cast<char*>(into);
        while (size > 0) {
            const ssize_t n = ::pread(fd_, at, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw BrokenContainer{};
            }
            at += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

class Container {
public:
    explicit Container(const ContainerFile& file) : file_(file) {
        std::uint8_t header[512];
        file.Read(0, header, sizeof header);
        const std::uint16_t shift = Le16(header + 0x1E);
        if (shift != 9 && shift != 12) {
            throw BrokenContainer{};
        }
        sectorSize_ = std::uint32_t{1} << shift;
        // The header takes the first sector's room; sectors count from the one after it.
        sectors_ =
            file.Size() > sectorSize_
                ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
                      (file.Size() - sectorSize_ + sectorSize_ - 1) / sectorSize_, MaxSector))
                : 0;
        miniShift_ = Le16(header + 0x20);
        firstDirectory_ = Le32(header + 0x30);
        firstMiniFat_ = Le32(header + 0x3C);
        LoadFat(header);
    }

    std::uint32_t SectorSize() const { return sectorSize_; }
    std::uint64_t SectorOffset(std::uint32_t sector) const {
        return (std::uint64_t{sector} + 1) * sectorSize_;
    }
    // The sectors of a chain, in order; one that leaves the file, loops or runs into a free
    // or special sector is damage.
    std::vector<std::uint32_t> Chain(std::uint32_t start) const {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t s = start; s != EndOfChain;) {
            if (s >= sectors_ || chain.size() >= sectors_) {
                throw BrokenContainer{};
            }
            chain.push_back(s);
            s = fat_[s];
        }
        return chain;
    }
    void ReadSector(std::uint32_t sector, std::uint8_t* into) const {
        // The file's last sector may end short: what is missing reads as zeros.
        const std::uint64_t at = SectorOffset(sector);
        const std::size_t have =
            static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize_, file_.Size() - at));
        file_.Read(at, into, have);
        std::memset(into + have, 0, sectorSize_ - have);
    }

    struct Entry {
        bool found = false;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };
    // The directory's root and its workbook stream (Workbook, else Excel 5.0/95's Book).
    void FindWorkbook(Entry& root, Entry& workbook) const {
        Entry book;
        std::vector<std::uint8_t> sector(sectorSize_);
        for (const std::uint32_t s : Chain(firstDirectory_)) {
            ReadSector(s, sector.data());
            for (std::uint32_t at = 0; at + 128 <= sectorSize_; at += 128) {
                const std::uint8_t* e = sector.data() + at;
                const std::uint8_t type = e[0x42];
                if (type == 0) {
                    continue;
                }
                const std::uint16_t nameBytes = Le16(e + 0x40);
                if (nameBytes > 64 || nameBytes % 2 != 0) {
                    throw BrokenContainer{}; // a name longer than its room
                }
                Entry entry{true, Le32(e + 0x74), Le32(e + 0x78)};
                if (sectorSize_ > 512) {
                    entry.size |= std::uint64_t{Le32(e + 0x7C)} << 32;
                }
                if (type == 5 && !root.found) {
                    root = entry;
                } else if (type == 2 && NameIs(e, nameBytes, "Workbook") && !workbook.found) {
                    workbook = entry;
                } else if (type == 2 && NameIs(e, nameBytes, "Book") && !book.found) {
                    book = entry;
                }
            }
        }
        if (!workbook.found) {
            workbook = book;
        }
    }

    // Where each piece of a stream lies in the file, in order, covering its size.
    struct Piece {
        std::uint64_t offset;
        std::uint32_t size;
    };
    std::vector<Piece> Pieces(const Entry& stream, const Entry& root) const {
        std::vector<Piece> pieces;
        std::uint64_t left = stream.size;
        if (stream.size >= miniCutoff_) {
            for (const std::uint32_t s : Chain(stream.start)) {
                if (left == 0) {
                    break;
                }
                const auto size =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(left, sectorSize_));
                if (!pieces.empty() &&
                    pieces.back().offset + pieces.back().size == SectorOffset(s) &&
                    pieces.back().size < (1u << 20)) {
                    pieces.back().size += size;
                } else {
                    pieces.push_back({SectorOffset(s), size});
                }
                left -= size;
            }
        } else if (left > 0) {
            // A small stream lives in the mini stream, in 64-byte sectors of the root's chain.
            if (miniShift_ != 6 || !root.found) {
                throw BrokenContainer{};
            }
            const std::vector<std::uint32_t> rootChain = Chain(root.start);
            const std::vector<std::uint32_t> miniFat = MiniFat();
            const std::uint32_t perSector = sectorSize_ / 64;
            std::size_t steps = 0;
            for (std::uint32_t m = stream.start; left > 0;) {
                if (m >= miniFat.size() || m / perSector >= rootChain.size() ||
                    ++steps > miniFat.size()) {
                    throw BrokenContainer{};
                }
                const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 64));
                pieces.push_back(
                    {SectorOffset(rootChain[m / perSector]) + (m % perSector) * 64, size});
                left -= size;
                m = miniFat[m];
            }
        }
        if (left > 0) {
            throw BrokenContainer{}; // the chain ends before the stream does
        }
        return pieces;
    }

private:
    static constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
    static constexpr std::uint32_t FreeSector = 0xFFFFFFFF;
    static constexpr std::uint32_t MaxSector = 0xFFFFFFFA;

    static bool NameIs(const std::uint8_t* entry, std::uint16_t nameBytes, std::string_view name) {
        if (nameBytes != (name.size() + 1) * 2) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::uint16_t c = Le16(entry + 2 * i);
            const auto lower = [](std::uint16_t v) {
                return v >= 'A' && v <= 'Z' ? static_cast<std::uint16_t>(v + 32) : v;
            };
            if (lower(c) != lower(static_cast<unsigned char>(name[i]))) {
                return false;
            }
        }
        return true;
    }

    // The FAT, from the sectors that the header and the DIFAT chain list; entries for
    // sectors beyond the file are not kept (a chain that reaches one is damaged anyway).
    void LoadFat(const std::uint8_t* header) {
        const std::uint32_t fatSectors = Le32(header + 0x2C);
        if (fatSectors > sectors_) {
            throw BrokenContainer{};
        }
        std::vector<std::uint32_t> listed;
        for (std::uint32_t i = 0; i < 109 && listed.size() < fatSectors; ++i) {
            listed.push_back(Le32(header + 0x4C + 4 * i));
        }
        std::vector<std::uint8_t> sector(sectorSize_);
        const std::uint32_t perSector = sectorSize_ / 4;
        std::uint32_t difat = Le32(header + 0x44);
        for (std::uint32_t steps = 0; listed.size() < fatSectors; ++steps) {
            if (difat >= sectors_ || steps >= sectors_) {
                throw BrokenContainer{};
            }
            ReadSector(difat, sector.data());
            for (std::uint32_t i = 0; i + 1 < perSector && listed.size() < fatSectors; ++i) {
                listed.push_back(Le32(sector.data() + 4 * i));
            }
            difat = Le32(sector.data() + 4 * (perSector - 1));
        }
        fat_.assign(sectors_, FreeSector);
        std::size_t next = 0;
        for (const std::uint32_t s : listed) {
            if (s >= sectors_) {
                throw BrokenContainer{};
            }
            if (next >= fat_.size()) {
                break;
            }
            ReadSector(s, sector.data());
            for (std::uint32_t i = 0; i < perSector && next < fat_.size(); ++i) {
                fat_[next++] = Le32(sector.data() + 4 * i);
            }
        }
    }

    std::vector<std::uint32_t> MiniFat() const {
        std::vector<std::uint32_t> miniFat;
        std::vector<std::uint8_t> sector(sectorSize_);
        if (firstMiniFat_ == EndOfChain || firstMiniFat_ == FreeSector) {
            return miniFat;
        }
        for (const std::uint32_t s : Chain(firstMiniFat_)) {
            ReadSector(s, sector.data());
            for (std::uint32_t i = 0; i < sectorSize_ / 4; ++i) {
                miniFat.push_back(Le32(sector.data() + 4 * i));
            }
        }
        return miniFat;
    }

    const ContainerFile& file_;
    std::uint32_t sectorSize_ = 512;
    std::uint32_t sectors_ = 0;
    std::uint16_t miniShift_ = 6;
    std::uint32_t firstDirectory_ = 0;
    // Streams below 4096 bytes live in the mini stream; the format fixes the size.
    static constexpr std::uint32_t miniCutoff_ = 4096;
    std::uint32_t firstMiniFat_ = 0;
    std::vector<std::uint32_t> fat_;
};

// The stream's bytes in order, read in large pieces.
class StreamBytes {
public:
    StreamBytes(const ContainerFile& file, std::vector<Container::Piece> pieces)
        : file_(file), pieces_(std::move(pieces)), buffer_(Window) {}
    // Copies size bytes at position pos of the stream; positions only grow.
    void Get(std::uint64_t pos, std::uint8_t* into, std::size_t size) {
        while (size > 0) {
            if (pos < start_ || pos >= start_ + filled_) {
                Fill(pos);
            }
            const std::size_t n =
                std::min<std::size_t>(size, static_cast<std::size_t>(start_ + filled_ - pos));
            std::memcpy(into, buffer_.data() + (pos - start_), n);
            into += n;
            pos += n;
            size -= n;
        }
    }

private:
    static constexpr std::size_t Window = 256 * 1024;
    void Fill(std::uint64_t pos) {
        // The piece that holds pos; pieces are passed in order.
        while (piece_ < pieces_.size() && pieceStart_ + pieces_[piece_].size <= pos) {
            pieceStart_ += pieces_[piece_].size;
            ++piece_;
        }
        if (piece_ >= pieces_.size()) {
            throw BrokenContainer{};
        }
        start_ = pos;
        filled_ = 0;
        std::size_t p = piece_;
        std::uint64_t pStart = pieceStart_;
        while (filled_ < Window && p < pieces_.size()) {
            const std::uint64_t skip = pos + filled_ - pStart;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(Window - filled_, pieces_[p].size - skip));
            file_.Read(pieces_[p].offset + skip, buffer_.data() + filled_, n);
            filled_ += n;
            pStart += pieces_[p].size;
            ++p;
        }
    }

    const ContainerFile& file_;
    std::vector<Container::Piece> pieces_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    std::size_t piece_ = 0;
    std::uint64_t pieceStart_ = 0;
};

// Every record inside a substream (from a BOF to its EOF) ends inside the stream. Past the
// last substream, bytes that do not begin another are left alone: some writers pad.
bool RecordsEndInsideTheStream(StreamBytes& bytes, std::uint64_t size) {
    const auto isBof = [](std::uint16_t type) {
        return type == 0x0809 || type == 0x0409 || type == 0x0209 || type == 0x0009;
    };
    int depth = 0;
    for (std::uint64_t pos = 0; pos + 4 <= size;) {
        std::uint8_t head[4];
        bytes.Get(pos, head, sizeof head);
        const std::uint16_t type = Le16(head);
        const std::uint16_t length = Le16(head + 2);
        if (depth == 0 && !isBof(type)) {
            return true;
        }
        if (pos + 4 + length > size) {
            return false;
        }
        if (isBof(type)) {
            ++depth;
        } else if (type == 0x000A) {
            --depth;
        }
        pos += 4 + length;
    }
    // A stream that ends between records, even inside a substream, is FreeXL's to judge.
    return true;
}

Structure CheckStructure(const std::string& path) {
    try {
        const ContainerFile file(path);
        const Container container(file);
        Container::Entry root;
        Container::Entry workbook;
        container.FindWorkbook(root, workbook);
        if (!workbook.found) {
            return Structure::NotWorkbook;
        }
        StreamBytes bytes(file, container.Pieces(workbook, root));
        return RecordsEndInsideTheStream(bytes, workbook.size) ? Structure::Sound
                                                               : Structure::Damaged;
    } catch (const BrokenContainer&) {
        return Structure::Damaged;
    }
}

// Long enough for FreeXL to read the largest workbook in one call, and no longer than a
// person waits for a file that makes it loop: 5 s, and 1 s more for every 4 MB.
std::chrono::milliseconds SilenceLimitFor(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return std::chrono::milliseconds(5000 + (ec ? 0 : size / 4096));
}

// The child's read, decoded; with checkStructure, the container and its records checked here
// meanwhile, so that the check costs no time of its own.
Table ReadIsolated(const std::string& path, std::string_view sheetName, std::string* foundName,
                   const isolation::Options& options, bool checkStructure) {
    const std::chrono::milliseconds silenceLimit =
        options.silenceLimit.count() > 0 ? options.silenceLimit : SilenceLimitFor(path);
    Child child(path, options.work);
    if (checkStructure) {
        switch (CheckStructure(path)) {
        case Structure::NotWorkbook:
            // A compound file of another program (a document, a presentation).
            Fail(catalogue::ProviderNotWorkbook, path);
        case Structure::Damaged:
            Fail(catalogue::ProviderDamagedWorkbook, path);
        case Structure::Sound:
            break;
        }
    }
    SocketSource in(child.Socket(), silenceLimit, options.received);
    return DecodeOrFail(in, path, sheetName, foundName);
}

} // namespace

double DateTimeSerial(CellType type, std::string_view text) {
    double days = 0.0;
    std::size_t timeAt = 0;
    if (type == CellType::Date || type == CellType::DateTime) {
        const int y = DigitsAt(text, 0, 4);
        const int m = DigitsAt(text, 5, 2);
        const int d = DigitsAt(text, 8, 2);
        if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) {
            return 0.0;
        }
        days = static_cast<double>(DaysFromCivil(y, m, d) - DaysFromCivil(1899, 12, 30));
        timeAt = 11;
    }
    if (type == CellType::DateTime || type == CellType::Time) {
        const int h = DigitsAt(text, timeAt, 2);
        const int mi = DigitsAt(text, timeAt + 3, 2);
        const int s = DigitsAt(text, timeAt + 6, 2);
        if (h < 0 || mi < 0 || s < 0) {
            return type == CellType::DateTime ? days : 0.0;
        }
        days += (h * 3600.0 + mi * 60.0 + s) / 86400.0;
    } else if (type != CellType::Date) {
        return 0.0;
    }
    return days;
}

Table ReadWorksheet(const std::string& path, std::string_view sheetName, std::string* foundName) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (path.empty() || ec || !std::filesystem::is_regular_file(status) ||
        access(path.c_str(), R_OK) != 0) {
        Fail(catalogue::ProviderFileUnreadable, path);
    }
    // Told here, without a child: a file that is no compound file at all.
    if (!HasCompoundFileSignature(path)) {
        Fail(catalogue::ProviderNotWorkbook, path);
    }
    return ReadIsolated(path, sheetName, foundName, {}, true);
}

namespace isolation {

Table ReadInChild(const std::string& path, std::string_view sheetName, std::string* foundName,
                  const Options& options) {
    return ReadIsolated(path, sheetName, foundName, options, false);
}

Table DecodeWorksheet(std::string_view bytes, const std::string& path, std::string_view sheetName,
                      std::string* foundName) {
    BytesSource in(bytes);
    return DecodeOrFail(in, path, sheetName, foundName);
}

} // namespace isolation

} // namespace velmora::workbook
