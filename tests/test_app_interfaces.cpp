// The app-facing base class and the process-wide plug-in object: the application-object slot,
// the do-nothing defaults, the single instance, and show_handler for other signals.
#include <gtest/gtest.h>
#include <qlrouter/KRApp.h>
#include <qlrouter/Plugin.h>

#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/RecordingAction.h"

namespace {

// Exercises KRApp and router::Plugin inside the test process, with no router running. App
// overrides onCreate alone, so its other callbacks are the base class's defaults. The slot behind
// GetAppState, the Plugin object and the SIGTERM handler are shared by the whole process. The
// first test needs an empty slot, which holds in any order because each test ends by destroying
// the app that the slot names.
class App : public KRApp {
public:
    void onCreate() override { created = true; }
    bool created = false;
};

}  // namespace

TEST(AppStateTest, SlotIsNullUntilAnAppIsBuiltThenNamesTheLastOne) {
    ASSERT_NE(GetAppState(), nullptr);
    EXPECT_EQ(*GetAppState(), nullptr);
    App first;
    EXPECT_EQ(*GetAppState(), &first);
    App second;
    EXPECT_EQ(*GetAppState(), &second);
    EXPECT_EQ(GetAppState(), GetAppState());
}

TEST(AppStateTest, CopyIsRecordedAndADestroyedAppLeavesTheSlot) {
    App first;
    {
        App copy(first);
        EXPECT_EQ(*GetAppState(), &copy);
    }
    // Destroying the copy empties the slot; it does not go back to first, which is still alive.
    EXPECT_EQ(*GetAppState(), nullptr);
    // Destroying an object the slot does not name leaves the slot alone.
    App kept;
    {
        // Building other takes the slot, so it is pointed at kept before other is destroyed.
        App other;
        *GetAppState() = &kept;
    }
    EXPECT_EQ(*GetAppState(), &kept);
}

TEST(AppStateTest, SlotCanBeReplacedThroughTheAddress) {
    App app;
    // Built last, other holds the slot until the assignment, so the check sees a real change.
    App other;
    *GetAppState() = &app;
    EXPECT_EQ(*GetAppState(), &app);
}

TEST(AppStateTest, BaseCallbacksDoNothingAndAnswerEmpty) {
    App app;
    KRApp& base = app;
    base.onCreate();
    EXPECT_TRUE(app.created);
    EXPECT_EQ(base.onParameterRecieved("anything"), "");
    EXPECT_EQ(base.getPluginId(), "");
    testing::internal::CaptureStdout();
    base.onExit();
    base.onUDiskAdded("u");
    base.onUDiskRemoved("u");
    base.onFileSystemChanged("f", KRAppfilesystem::kFileModified);
    base.onDeviceConnected("d");
    base.onAccessAllDiskIpsChanged("a");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(*GetAppState(), &app);
}

TEST(PluginInstanceTest, OneObjectForEveryCallerAndThread) {
    // Sized before any thread starts, so each thread writes its own element without a lock and
    // nothing is reallocated.
    std::vector<router::Plugin*> seen(32);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = router::Plugin::sGetInstance(); });
    }
    for (auto& thread : threads) thread.join();
    std::set<router::Plugin*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_NE(*distinct.begin(), nullptr);
    EXPECT_EQ(router::Plugin::sGetInstance(), *distinct.begin());
}

TEST(PluginInstanceTest, ShowHandlerIgnoresEveryOtherSignal) {
    testing_support::RecordingAction action;
    router::Plugin::sGetInstance()->registPlugin(&action);
    testing::internal::CaptureStdout();
    // The handler is called directly and no signal is raised. SIGTERM, 15, is left out, while -15
    // shows that the sign counts.
    for (int signal : {0, 1, 2, 9, 14, 16, 17, -15, 64}) router::show_handler(signal);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(action.terminations, 0);
}

TEST(PluginInstanceTest, RegistrationInstallsAHandlerWithEmptyMaskAndNoFlags) {
    testing_support::RecordingAction action;
    router::Plugin::sGetInstance()->registPlugin(&action);
    // A null new action makes sigaction report the installed one without changing it.
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_NE(after.sa_handler, SIG_DFL);
    EXPECT_NE(after.sa_handler, SIG_IGN);
    // The C library adds its own restorer flag (0x04000000) to every action it installs.
    EXPECT_EQ(after.sa_flags & ~0x04000000, 0);
    // sigismember returns -1 for an invalid number, which would count as true, so the loop stays
    // within 1 to NSIG - 1.
    for (int signal = 1; signal < NSIG; ++signal) {
        EXPECT_FALSE(sigismember(&after.sa_mask, signal)) << "signal " << signal;
    }
}
