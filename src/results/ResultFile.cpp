#include "results/ResultFile.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::results {

namespace {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return fd_; }
    bool Open() const { return fd_ >= 0; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // False when closing reports that written data may not have reached the file.
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_ = -1;
};

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

[[noreturn]] void CreateFailed(const std::string& path, int errorNumber) {
    throw EFCreateError(CannotCreateMessage(path, errorNumber));
}

[[noreturn]] void WriteFailed() {
    throw EWriteError(std::string(catalogue::StreamWriteError));
}

// Every byte, over as many writes as the system needs; false when one takes nothing.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Straight into what the path names: devices and pipes, and where no file can be made
// beside the target. An existing file is emptied first, as the plain way of writing does.
void WriteInPlace(const std::string& path, FileHandle& file, std::string_view bytes) {
    if (!file.Open()) {
        file.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file.Open()) {
            CreateFailed(path, errno);
        }
    } else {
        struct stat status {};
        if (::fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::ftruncate(file.Get(), 0) != 0) {
            CreateFailed(path, errno);
        }
    }
    const bool written = WriteAll(file.Get(), bytes);
    const bool closed = file.Close();
    if (!written || !closed) {
        WriteFailed();
    }
}

// A new, empty file with a name of its own in the folder; the name is set on success.
int CreateBeside(const std::string& folder, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const auto seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[64];
        std::snprintf(tail, sizeof tail, ".velmora-%d-%llx-%u.tmp", static_cast<int>(::getpid()),
                      seed, counter.fetch_add(1));
        std::string candidate = folder + "/" + tail;
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string SystemReason(int errorNumber) {
    char buffer[256];
    const std::string text = ::strerror_r(errorNumber, buffer, sizeof buffer);
    // glibc's stand-in for a number that it has no text for.
    if (text.starts_with("Unknown error")) {
        return {};
    }
    return text;
}

std::string CannotCreateMessage(const std::string& path, int errorNumber) {
    return FormatText(catalogue::CannotCreateFile, {AbsolutePath(path), SystemReason(errorNumber)});
}

void WriteFile(const std::string& givenPath, std::string_view bytes) {
    const std::string path = AbsolutePath(givenPath);

    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    const int statError = exists ? 0 : errno;
    struct stat link {};
    const bool named = ::lstat(path.c_str(), &link) == 0;
    FileHandle target;
    if ((exists && !S_ISREG(status.st_mode)) || (!exists && (named || statError != ENOENT))) {
        // Never move a file over a device or a pipe; a dangling link or an unreachable path
        // is left to the plain way, which also gives the system's reason for a failure.
        WriteInPlace(path, target, bytes);
        return;
    }

    // The file that a link names is the one replaced, not the link.
    std::string targetPath = path;
    if (exists && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            targetPath = real;
            std::free(real);
        }
    }
    if (exists) {
        // Moving a file over the target ignores its permissions, so ask for them first.
        target.Reset(::open(targetPath.c_str(), O_RDWR | O_CLOEXEC));
        if (!target.Open()) {
            CreateFailed(path, errno);
        }
        ::fstat(target.Get(), &status);
    }

    std::string folder = std::filesystem::path(targetPath).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    std::string tempPath;
    FileHandle temp(CreateBeside(folder, tempPath));
    if (!temp.Open()) {
        if (exists) {
            // No room for a file beside it: write the target itself, as before.
            WriteInPlace(targetPath, target, bytes);
            return;
        }
        CreateFailed(path, errno);
    }
    auto discard = [&] {
        temp.Close();
        ::unlink(tempPath.c_str());
    };

    if (!WriteAll(temp.Get(), bytes)) {
        discard();
        WriteFailed();
    }
    if (exists) {
        // Owner first: changing it may clear the set-id bits that the mode then restores.
        if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(temp.Get(), status.st_uid, status.st_gid);
        }
        ::fchmod(temp.Get(), status.st_mode & 07777);
    }
    if (::fsync(temp.Get()) != 0 || !temp.Close()) {
        discard();
        WriteFailed();
    }
    if (::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
        const int reason = errno;
        ::unlink(tempPath.c_str());
        if (exists) {
            // A folder that lets the file be written but not replaced (a sticky folder).
            WriteInPlace(targetPath, target, bytes);
            return;
        }
        CreateFailed(path, reason);
    }
    SyncFolder(folder);
}

} // namespace velmora::results
