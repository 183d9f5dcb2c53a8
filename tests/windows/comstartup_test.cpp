// The COM flag of start-up on the system's run time: CoUninitialize at exit only when the
// start-up CoInitialize succeeded. Start-up has no COM hook of its own in this build yet, so the
// rule is held here in the few lines that the hook is to have; the tests show what the system
// does in each case, and so what the hook must do.
#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// The COM module's part of start-up and of finalisation.
class ComModule {
public:
    void Startup() { comFlag_ = SUCCEEDED(CoInitialize(nullptr)); }
    void Finalize() {
        if (comFlag_) {
            CoUninitialize();
        }
    }
    bool ComFlag() const { return comFlag_; }

private:
    bool comFlag_ = false;
};

// Runs the body on a thread of its own, whose apartment no other test shares.
void OnOwnThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

TEST(ComStartup, FirstCallSucceedsAndFinalisingLeavesTheApartment) {
    OnOwnThread([] {
        ComModule module;
        module.Startup();
        EXPECT_TRUE(module.ComFlag());
        module.Finalize();
        // Outside every apartment again: a new multithreaded one can be entered.
        const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(again, S_OK);
        if (SUCCEEDED(again)) {
            CoUninitialize();
        }
    });
}

TEST(ComStartup, FailedCallIsNotUndone) {
    OnOwnThread([] {
        // The thread is in the multithreaded apartment already: CoInitialize fails.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ComModule module;
        module.Startup();
        EXPECT_FALSE(module.ComFlag());
        module.Finalize();
        // A CoUninitialize here would have ended the thread's own membership.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
}

TEST(ComStartup, RepeatedCallCountsAsSuccessAndIsUndoneOnce) {
    OnOwnThread([] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ComModule module;
        module.Startup(); // S_FALSE: success, and one more to undo
        EXPECT_TRUE(module.ComFlag());
        module.Finalize();
        // Still in the single-threaded apartment of the outer call.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
}

} // namespace
