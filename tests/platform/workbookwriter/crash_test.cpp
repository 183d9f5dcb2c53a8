// A write interrupted at each of its stages, by an injected failure or by the end of the process:
// the file on disk is always the old workbook or the new one, whole.
#include "TestWorkbooks.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "platform/workbookwriter/WorkbookWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace velmora::workbook;
using namespace wbtest;

const WriteStage kStages[] = {WriteStage::Read,    WriteStage::TempCreated, WriteStage::HalfWritten,
                              WriteStage::Written, WriteStage::Flushed,     WriteStage::Renamed};

const char* Name(WriteStage s) {
    switch (s) {
    case WriteStage::Read:
        return "Read";
    case WriteStage::TempCreated:
        return "TempCreated";
    case WriteStage::HalfWritten:
        return "HalfWritten";
    case WriteStage::Written:
        return "Written";
    case WriteStage::Flushed:
        return "Flushed";
    case WriteStage::Renamed:
        return "Renamed";
    }
    return "?";
}

struct HookGuard {
    explicit HookGuard(WriteStageHook hook) { SetWriteStageHookForTesting(std::move(hook)); }
    ~HookGuard() { SetWriteStageHookForTesting(nullptr); }
};

const RowEdit kEdit{RowEditKind::InsertBefore,
                    "Sheet1",
                    2,
                    {{0, CellValue::Number(1.25)}, {2, CellValue::Text("中断")}}};

class Interrupted : public ::testing::TestWithParam<WriteStage> {
protected:
    void SetUp() override {
        old_ = ReadFile(FixturePath("points-gnumeric.xls"));
        new_ = RewriteWorkbook(old_, "points.xls", kEdit).file;
        path_ = dir_.File("points.xls");
        WriteFile(path_, old_);
    }
    // The file is exactly one of the two workbooks, and readers take it whole.
    void ExpectWhole(bool mayBeNew) {
        const Bytes now = ReadFile(path_);
        if (now == new_) {
            EXPECT_TRUE(mayBeNew) << "the new workbook is in place before its rename";
        } else {
            EXPECT_TRUE(now == old_) << "the file is neither the old workbook nor the new one";
        }
        EXPECT_NO_THROW(ReadWithFreexl(path_));
        if (now == new_) {
            EXPECT_EQ(CheckStructure(now, "Sheet1"), "");
        }
    }
    TempDir dir_;
    std::string path_;
    Bytes old_;
    Bytes new_;
};

TEST_P(Interrupted, ByAFailingStage) {
    const WriteStage stage = GetParam();
    HookGuard guard([stage](WriteStage s) { return s == stage ? ENOSPC : 0; });
    bool failed = false;
    try {
        ApplyRowEdit(path_, kEdit);
    } catch (const velmora::EOleException& e) {
        failed = true;
        EXPECT_EQ(e.Message(), velmora::FormatText(velmora::catalogue::WriterCannotWrite,
                                                   {path_, std::strerror(ENOSPC)}));
    }
    // Once renamed the new workbook is whole and in place: nothing is left to fail.
    EXPECT_EQ(failed, stage != WriteStage::Renamed);
    ExpectWhole(stage == WriteStage::Renamed);
    EXPECT_TRUE(ReadFile(path_) == (stage == WriteStage::Renamed ? new_ : old_));
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"points.xls"}) << "litter beside the file";
}

TEST_P(Interrupted, ByAnException) {
    const WriteStage stage = GetParam();
    HookGuard guard([stage](WriteStage s) -> int {
        if (s == stage) {
            throw std::runtime_error("interrupted");
        }
        return 0;
    });
    EXPECT_THROW(ApplyRowEdit(path_, kEdit), std::runtime_error);
    ExpectWhole(stage == WriteStage::Renamed);
    EXPECT_TRUE(ReadFile(path_) == (stage == WriteStage::Renamed ? new_ : old_));
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"points.xls"}) << "litter beside the file";
}

// The process ends in the middle of the write, with no chance to clean up.
TEST_P(Interrupted, ByTheProcessEnding) {
    const WriteStage stage = GetParam();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetWriteStageHookForTesting([stage](WriteStage s) -> int {
            if (s == stage) {
                ::_exit(3);
            }
            return 0;
        });
        try {
            ApplyRowEdit(path_, kEdit);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    ExpectWhole(stage == WriteStage::Renamed);
    EXPECT_TRUE(ReadFile(path_) == (stage == WriteStage::Renamed ? new_ : old_));
    // A half-written new file may be left beside it; the workbook itself is whole.
}

INSTANTIATE_TEST_SUITE_P(EveryStage, Interrupted, ::testing::ValuesIn(kStages),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST(Interrupted, WriteGoesOnAfterAFailedOne) {
    TempDir dir;
    const std::string path = dir.File("points.xls");
    WriteFile(path, ReadFile(FixturePath("points-gnumeric.xls")));
    {
        HookGuard guard([](WriteStage s) { return s == WriteStage::HalfWritten ? EIO : 0; });
        EXPECT_THROW(ApplyRowEdit(path, kEdit), velmora::EOleException);
    }
    ApplyRowEdit(path, kEdit);
    EXPECT_EQ(ReadWithFreexl(path).at(0).At(2, 2), "s:中断");
}

} // namespace
