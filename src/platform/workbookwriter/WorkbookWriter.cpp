// Writing the rewritten workbook to disk without ever leaving a partial file in its place: the
// new file is written beside the old one, flushed, given the old one's permissions and renamed
// over it. Until the rename the old file is untouched; after it the new file is whole.
#include "WorkbookWriter.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::workbook {
namespace {

constexpr std::int32_t E_FAIL_STATUS = static_cast<std::int32_t>(0x80004005u);

[[noreturn]] void Fail(std::string text) {
    throw EOleException(std::move(text), E_FAIL_STATUS, std::string(catalogue::ProviderSource), "");
}

std::mutex hookMutex;
WriteStageHook stageHook;

// Runs the test hook; a returned errno value fails the stage like the system would.
int Stage(WriteStage stage) {
    WriteStageHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = stageHook;
    }
    return hook ? hook(stage) : 0;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    int Close() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::string ErrorText(int error) {
    return std::strerror(error);
}

// The folder and name of the file that `path` ends at, following symbolic links, so that the new
// file replaces the file itself and not a link to it.
std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::vector<std::uint8_t> ReadWhole(int fd, const std::string& path) {
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(FormatText(catalogue::WriterCannotOpen, {path, ErrorText(errno)}));
        }
        if (n == 0) {
            return data;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
}

// Writes all bytes, or returns the errno value that stopped it.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The new file beside the old one; removed again unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& target) {
        const auto slash = target.rfind('/');
        folder_ = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        path_ = folder_ + (folder_ == "/" ? "" : "/") + "." + base + ".XXXXXX";
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            path_.clear();
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    int Error() const { return error_; }
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_; }
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    void Keep() { path_.clear(); }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

} // namespace

void SetWriteStageHookForTesting(WriteStageHook hook) {
    std::lock_guard lock(hookMutex);
    stageHook = std::move(hook);
}

std::uint32_t ApplyRowEdit(const std::string& path, const RowEdit& edit) {
    const std::string target = RealPath(path);
    if (target.empty()) {
        Fail(FormatText(catalogue::WriterCannotOpen, {path, ErrorText(errno)}));
    }
    // Writability first: the rename below would replace even a file that may not be written.
    Fd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS) {
            Fail(FormatText(catalogue::WriterReadOnly, {path}));
        }
        if (error == ETXTBSY) {
            Fail(FormatText(catalogue::WriterLocked, {path}));
        }
        Fail(FormatText(catalogue::WriterCannotOpen, {path, ErrorText(error)}));
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        Fail(FormatText(catalogue::WriterCannotOpen, {path, ErrorText(errno)}));
    }
    if (!S_ISREG(info.st_mode)) {
        Fail(FormatText(catalogue::WriterNotWorkbook, {path}));
    }
    // A file without any write permission is read-only, also for a user who may override it.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        Fail(FormatText(catalogue::WriterReadOnly, {path}));
    }
    // Another writer holding the file keeps us out until it is done.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            Fail(FormatText(catalogue::WriterLocked, {path}));
        }
        Fail(FormatText(catalogue::WriterCannotOpen, {path, ErrorText(errno)}));
    }

    const std::vector<std::uint8_t> old = ReadWhole(fd.Get(), path);
    const RewriteResult result = RewriteWorkbook(old, path, edit);
    auto failed = [&](int error) {
        Fail(FormatText(catalogue::WriterCannotWrite, {path, ErrorText(error)}));
    };
    if (const int e = Stage(WriteStage::Read)) {
        failed(e);
    }

    TempFile temp(target);
    if (temp.Descriptor() < 0) {
        failed(temp.Error());
    }
    if (const int e = Stage(WriteStage::TempCreated)) {
        failed(e);
    }
    if (::fchmod(temp.Descriptor(), info.st_mode & 07777) != 0) {
        failed(errno);
    }
    // Owner and group as before where we may set them; otherwise the new file is ours.
    if (::fchown(temp.Descriptor(), info.st_uid, info.st_gid) != 0) {
        (void)::fchown(temp.Descriptor(), static_cast<uid_t>(-1), info.st_gid);
    }
    const std::vector<std::uint8_t>& bytes = result.file;
    const std::size_t half = bytes.size() / 2;
    if (const int e = WriteAll(temp.Descriptor(), bytes.data(), half)) {
        failed(e);
    }
    if (const int e = Stage(WriteStage::HalfWritten)) {
        failed(e);
    }
    if (const int e = WriteAll(temp.Descriptor(), bytes.data() + half, bytes.size() - half)) {
        failed(e);
    }
    if (const int e = Stage(WriteStage::Written)) {
        failed(e);
    }
    if (::fsync(temp.Descriptor()) != 0) {
        failed(errno);
    }
    if (const int e = temp.Close()) {
        failed(e);
    }
    if (const int e = Stage(WriteStage::Flushed)) {
        failed(e);
    }
    if (::rename(temp.Path().c_str(), target.c_str()) != 0) {
        failed(errno);
    }
    temp.Keep();
    // The rename is durable once the folder is flushed; the new file is in place either way.
    Fd folder(::open(temp.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
        (void)::fsync(folder.Get());
    }
    Stage(WriteStage::Renamed);
    return result.row;
}

void ReplaceRowCells(const std::string& path, const std::string& sheet, std::uint32_t row,
                     std::vector<ColumnValue> cells) {
    ApplyRowEdit(path, {RowEditKind::Replace, sheet, row, std::move(cells)});
}

void InsertRowBefore(const std::string& path, const std::string& sheet, std::uint32_t row,
                     std::vector<ColumnValue> cells) {
    ApplyRowEdit(path, {RowEditKind::InsertBefore, sheet, row, std::move(cells)});
}

std::uint32_t AppendRow(const std::string& path, const std::string& sheet,
                        std::vector<ColumnValue> cells) {
    return ApplyRowEdit(path, {RowEditKind::Append, sheet, 0, std::move(cells)});
}

void DeleteRow(const std::string& path, const std::string& sheet, std::uint32_t row) {
    ApplyRowEdit(path, {RowEditKind::Delete, sheet, row, {}});
}

} // namespace velmora::workbook
