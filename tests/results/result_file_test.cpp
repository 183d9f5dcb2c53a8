/*
 * Checks WriteFile on the real file system: the bytes, permissions and names it leaves after
 * success, and the exception and untouched files after a failure. Failures come from real
 * conditions such as missing folders, permission bits, a full device and a file-size limit.
 * Outcome turns them into text, which is compared with messages built from the same errno values.
 * Work that depends on permission bits goes through a child process without root's rights, and
 * listing the whole folder shows any leftover file.
 */
#include "results/ResultFile.h"

#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velmora::results::WriteFile;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The unnamed stream closes at the end of the statement, so the bytes
// are in place for the next step.
void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t Mode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file-type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    return status.st_mode & 07777;
}

std::string CreateFailure(const fs::path& path, int errorNumber) {
    return "Cannot create file \"" + path.string() + "\". " + std::strerror(errorNumber);
}

// What WriteFile raised: "ok", or the failure's kind and message.
std::string Outcome(const std::string& path, const std::string& bytes) {
    // Other exception types pass through and fail the test by themselves.
    try {
        WriteFile(path, bytes);
        return "ok";
    } catch (const velmora::Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
}

// Runs the work as an ordinary user, so that permission bits count also when the tests run as
// root (who may write any file); the work's text comes back through a pipe.
std::string AsOrdinaryUser(const std::function<std::string()>& work) {
    if (::geteuid() != 0) {
        return work();
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        return "no pipe";
    }
    // The child works on a copy of the memory, so lambdas that capture by reference still run, but
    // changes to variables stay in the child. Changes to files are seen by both.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The groups have to go first: after setuid the process is no longer root and may not
        // change them. Leaving with _exit keeps the child from running the test program's exit
        // handlers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        const std::string answer = work();
        const ssize_t written = ::write(channel[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 4);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[512];
    ssize_t got;
    // read reports the end only when no write end is open, which is why the parent has closed its
    // own. Reading before waitpid also keeps the child from blocking on a full pipe.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal, or exit code 3 or 4, gives a text that matches no expected outcome, so
    // the calling test fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the ordinary user's run failed";
    }
    return answer;
}

class ResultFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the Xs in place and makes the folder for its owner alone, hence the
        // wider permissions below.
        char pattern[] = "/tmp/velmora-result-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The ordinary user of AsOrdinaryUser must reach it.
        fs::permissions(folder_, fs::perms::all);
    }
    void TearDown() override {
        // A folder left without write permission would stop remove_all for a user who is not root.
        // The iterator yields a folder before going into it, so its rights are back in time.
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            ::chmod(entry.path().c_str(), 0700);
        }
        fs::remove_all(folder_);
    }

    fs::path folder_;
};

TEST_F(ResultFile, WritesExactlyTheBytes) {
    const fs::path path = folder_ / "results.txt";
    // Tabs, CR LF, bytes above 7F and a last line without a break, so that any conversion or added
    // line end would show.
    const std::string bytes = "116.5\t39.9\t1234.56\r\n\xBE\xAD\xB6\xC8\r\nend";
    WriteFile(path, bytes);
    EXPECT_EQ(Read(path), bytes);
    EXPECT_EQ(Names(folder_), std::set<std::string>{"results.txt"});
    // The umask can be read only by setting it, so it is put back at once. With 022, a new file is
    // expected to have mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(Mode(path), 0666 & ~mask);
}

TEST_F(ResultFile, EmptyBytesLeaveAFileOfZeroBytes) {
    const fs::path fresh = folder_ / "fresh.txt";
    WriteFile(fresh, "");
    EXPECT_TRUE(fs::is_regular_file(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);

    const fs::path old = folder_ / "old.txt";
    Put(old, "previous result\r\n");
    // Writing nothing must still cut the old content away.
    WriteFile(old, "");
    EXPECT_EQ(fs::file_size(old), 0u);
}

TEST_F(ResultFile, ReplacesAnExistingFileAndKeepsItsPermissions) {
    const fs::path path = folder_ / "results.txt";
    Put(path, "a much longer previous content than the new one\r\n");
    ::chmod(path.c_str(), 0640);
    // The first write is shorter than the old content, so any bytes left of it would show; the
    // second writes over a file that WriteFile itself has written.
    WriteFile(path, "new\r\n");
    WriteFile(path, "newer");
    EXPECT_EQ(Read(path), "newer");
    // With a umask of 022 a new file would have 0644, so a replacement that did not take over the
    // old mode would show here.
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(Names(folder_), std::set<std::string>{"results.txt"});
}

TEST_F(ResultFile, ThroughALinkReplacesTheFileThatItNames) {
    const fs::path file = folder_ / "real.txt";
    const fs::path link = folder_ / "link.txt";
    Put(file, "old");
    fs::create_symlink(file, link);
    WriteFile(link, "new");
    // Putting a regular file in place of the link would leave the old text in real.txt.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(file), "new");
}

TEST_F(ResultFile, RelativePathsShowInFullInTheFailure) {
    // The working folder belongs to the whole process, so it is restored before the check and
    // before TearDown deletes the folder.
    const fs::path before = fs::current_path();
    fs::current_path(folder_);
    const std::string outcome = Outcome("missing/results.txt", "x");
    fs::current_path(before);
    EXPECT_EQ(outcome, "EFCreateError: " + CreateFailure(folder_ / "missing/results.txt", ENOENT));
}

TEST_F(ResultFile, CreationFailuresChangeNothing) {
    fs::create_directory(folder_ / "sub");
    struct Case {
        const char* name;
        fs::path path;
        int errorNumber;
    };
    // The folder does not exist, the target is itself a folder, or a part of the path above the
    // target is a file; each has its own errno in the message.
    const Case cases[] = {
        {"missing folder", folder_ / "nowhere" / "results.txt", ENOENT},
        {"a folder", folder_ / "sub", EISDIR},
        {"below a file", folder_ / "file.txt" / "results.txt", ENOTDIR},
    };
    // Has to exist before the loop: without it the third case would find nothing at that name and
    // give ENOENT, not ENOTDIR.
    Put(folder_ / "file.txt", "keep");
    for (const Case& c : cases) {
        EXPECT_EQ(Outcome(c.path, "x"), "EFCreateError: " + CreateFailure(c.path, c.errorNumber))
            << c.name;
    }
    EXPECT_EQ(Names(folder_), (std::set<std::string>{"sub", "file.txt"}));
    EXPECT_TRUE(fs::is_empty(folder_ / "sub"));
    EXPECT_EQ(Read(folder_ / "file.txt"), "keep");
}

TEST_F(ResultFile, ReadOnlyTargetsGiveTheCreationFailureAndStayUntouched) {
    const fs::path readOnly = folder_ / "read-only.txt";
    const fs::path writeOnly = folder_ / "write-only.txt";
    Put(readOnly, "previous\r\n");
    Put(writeOnly, "previous\r\n");
    ::chmod(readOnly.c_str(), 0444);
    ::chmod(writeOnly.c_str(), 0222);

    const std::string outcome =
        AsOrdinaryUser([&] { return Outcome(readOnly, "new") + "|" + Outcome(writeOnly, "new"); });
    // The write-only file is refused as well, although mode 0222 allows writing: the target must
    // also be readable.
    EXPECT_EQ(outcome, "EFCreateError: " + CreateFailure(readOnly, EACCES) + "|" +
                           "EFCreateError: " + CreateFailure(writeOnly, EACCES));
    EXPECT_EQ(Read(readOnly), "previous\r\n");
    ::chmod(writeOnly.c_str(), 0644);
    // The mode set just above gives back the right to read; without it, a test user other than
    // root would get an empty string here.
    EXPECT_EQ(Read(writeOnly), "previous\r\n");
    EXPECT_EQ(Mode(readOnly), 0444u);
    EXPECT_EQ(Names(folder_), (std::set<std::string>{"read-only.txt", "write-only.txt"}));
}

TEST_F(ResultFile, AFolderWithoutWritePermission) {
    const fs::path locked = folder_ / "locked";
    // Mode 0555, set below, lets a user enter and list the folder but not make, rename or delete
    // names in it. The existing file can therefore be changed only in place.
    fs::create_directory(locked);
    Put(locked / "writable.txt", "previous content\r\n");
    ::chmod((locked / "writable.txt").c_str(), 0666);
    ::chmod(locked.c_str(), 0555);

    const std::string outcome = AsOrdinaryUser([&] {
        // No new file may be made there; a writable file there is still written.
        return Outcome(locked / "new.txt", "x") + "|" + Outcome(locked / "writable.txt", "new");
    });
    EXPECT_EQ(outcome, "EFCreateError: " + CreateFailure(locked / "new.txt", EACCES) + "|ok");
    EXPECT_EQ(Read(locked / "writable.txt"), "new");
    EXPECT_EQ(Names(locked), std::set<std::string>{"writable.txt"});
}

TEST_F(ResultFile, AFullDeviceGivesTheWriteFailureAndStaysADevice) {
    if (!fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing";
    }
    // The device opens without trouble and then refuses the bytes, so the failure is of the write
    // kind.
    EXPECT_EQ(Outcome("/dev/full", "116.5\t39.9\t1234.56\r\n"), "EWriteError: Stream write error");
    // When run as root, a replacement by a new file could succeed and leave a regular file in the
    // device's place.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // Nothing at all is written, so nothing can fail.
    EXPECT_EQ(Outcome("/dev/full", ""), "ok");
}

// A file-size limit makes the write fail part way, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Going past the limit sends SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error instead.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // The hard limit stays as it was, so the destructor may raise the soft limit again without
        // root's rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would put the limit and the signal handler back a second time, perhaps while another
    // limit is in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ResultFile, AFailedWriteLeavesThePreviousFileWhole) {
    const fs::path path = folder_ / "results.txt";
    const std::string previous = "1\t2\t3.00\r\n";
    Put(path, previous);
    ::chmod(path.c_str(), 0600);
    // 4096 bytes against a limit of 1000, so part of the data may be written before the failure
    // comes.
    const std::string big(4096, 'x');
    std::string outcome;
    {
        // The limit holds for the whole process, so the block ends it before the checks and later
        // writes.
        FileSizeLimit limit(1000);
        outcome = Outcome(path, big);
    }
    EXPECT_EQ(outcome, "EWriteError: Stream write error");
    EXPECT_EQ(Read(path), previous);
    EXPECT_EQ(Mode(path), 0600u);
    // No partly written helper file may stay beside the old one.
    EXPECT_EQ(Names(folder_), std::set<std::string>{"results.txt"});

    // The same failure for a new file leaves no file behind.
    {
        FileSizeLimit limit(1000);
        outcome = Outcome(folder_ / "new.txt", big);
    }
    EXPECT_EQ(outcome, "EWriteError: Stream write error");
    EXPECT_EQ(Names(folder_), std::set<std::string>{"results.txt"});

    // And the user can save again at once.
    WriteFile(path, big);
    EXPECT_EQ(Read(path), big);
}

TEST(CannotCreateMessage, AReasonTheSystemLacksLeavesTheFullStopAndTheSpace) {
    // No system message belongs to this number, so the text ends after the full stop and the
    // space, without the "Unknown error" wording that strerror may supply.
    EXPECT_EQ(velmora::results::CannotCreateMessage("/tmp/a.txt", 99999),
              "Cannot create file \"/tmp/a.txt\". ");
    EXPECT_EQ(velmora::results::CannotCreateMessage("/tmp/a.txt", EACCES),
              std::string("Cannot create file \"/tmp/a.txt\". ") + std::strerror(EACCES));
}

} // namespace
