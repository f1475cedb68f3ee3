// The app's identity, read once per process, and the relative data path of a plug-in.
#include <gtest/gtest.h>
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/Constants.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "tests/support/Files.h"

using router::ApplicationInfo;
using testing_support::writeFile;
using testing_support::writeManifest;

namespace {

// Runs `body` in a child process, whose instance is created afresh; the child's exit status is
// 0 when every check held, else the number of the first failing one.
int inChild(const std::function<int()>& body) {
    // The child copies the parent's memory, so its instance is new only as long as the parent has
    // never called sInstance itself. Keep such calls inside a body.
    const pid_t child = ::fork();
    // _exit ends the child without running the rest of the test program or flushing streams. A
    // gtest failure recorded in the child would be lost with it, which is why bodies return
    // numbers.
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // 100 stands for a child that did not exit normally, for example one killed by a signal;
    // bodies must not return it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(ApplicationInfo, IdentityFromTheManifest) {
    writeManifest("abc", testing_support::kTestToken);
    EXPECT_EQ(inChild([] {
                  ApplicationInfo* info = ApplicationInfo::sInstance();
                  if (info->getAppId() != "abc") return 1;
                  if (info->getRealRootPath() != "/userdisk/appdata/abc/") return 2;
                  // checkAppInfo gives 0 when there is an id and 2 when it is empty, as the next
                  // tests show.
                  if (info->checkAppInfo() != 0) return 3;
                  if (ApplicationInfo::sInstance() != info) return 4;
                  return 0;
              }),
              0);
}

TEST(ApplicationInfo, NoManifestGivesAnEmptyId) {
    testing_support::removeFile(router::kManifestPath);
    EXPECT_EQ(inChild([] {
                  ApplicationInfo* info = ApplicationInfo::sInstance();
                  if (info->getAppId() != "") return 1;
                  // The id is placed between "/userdisk/appdata/" and "/", so an empty one leaves
                  // two slashes in a row.
                  if (info->getRealRootPath() != "/userdisk/appdata//") return 2;
                  if (info->checkAppInfo() != 2) return 3;
                  return 0;
              }),
              0);
}

TEST(ApplicationInfo, IdThatIsNotAStringIsEmpty) {
    // This parses, but the number is not turned into the text "12".
    writeFile(router::kManifestPath, "plugin_id = 12;\n");
    EXPECT_EQ(inChild([] { return ApplicationInfo::sInstance()->checkAppInfo() == 2 ? 0 : 1; }), 0);
}

TEST(ApplicationInfo, BrokenManifestWritesOneParseExceptionLineOnce) {
    // The first line alone would give the id abc; the error on the second discards it too.
    writeFile(router::kManifestPath, "plugin_id = \"abc\"\nbroken\n");
    // Capturing starts before the fork so that the child inherits the redirected stdout.
    testing::internal::CaptureStdout();
    const int status = inChild([] {
        // Three uses and a single line expected: a failed parse is not tried again.
        for (int i = 0; i < 3; ++i) {
            if (ApplicationInfo::sInstance()->getAppId() != "") return 1;
        }
        // Without this flush, the line could still be in the buffer when _exit ends the child, and
        // the parent would read nothing.
        std::cout.flush();
        return 0;
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(printed.rfind("ParseException", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

TEST(ApplicationInfo, ManifestIsReadOnceAtFirstUse) {
    writeManifest("abc");
    EXPECT_EQ(inChild([] {
                  if (ApplicationInfo::sInstance()->getAppId() != "abc") return 1;
                  // The child writes the real file, so the change outlasts it, and the parent has
                  // to remove the manifest before the second half.
                  writeManifest("xyz");
                  if (ApplicationInfo::sInstance()->getAppId() != "abc") return 2;
                  if (ApplicationInfo::sInstance()->getRealRootPath() != "/userdisk/appdata/abc/")
                      return 3;
                  testing_support::removeFile(router::kManifestPath);
                  if (ApplicationInfo::sInstance()->checkAppInfo() != 0) return 4;
                  return 0;
              }),
              0);
    // Nor is a manifest that only appears after the first use.
    testing_support::removeFile(router::kManifestPath);
    EXPECT_EQ(inChild([] {
                  // This first use settles the outcome: the empty id is kept just as a found one
                  // is.
                  if (ApplicationInfo::sInstance()->checkAppInfo() != 2) return 1;
                  writeManifest("late");
                  return ApplicationInfo::sInstance()->getAppId() == "" ? 0 : 2;
              }),
              0);
}

TEST(ApplicationInfo, ConcurrentFirstCallsShareOneInstance) {
    writeManifest("abc");
    EXPECT_EQ(inChild([] {
                  std::vector<ApplicationInfo*> seen(8, nullptr);
                  std::vector<std::thread> threads;
                  // The slots exist before the threads start, and each thread fills its own. They
                  // are compared only after every join.
                  for (auto& slot : seen) {
                      threads.emplace_back([&slot] { slot = ApplicationInfo::sInstance(); });
                  }
                  for (auto& thread : threads) thread.join();
                  for (auto* info : seen) {
                      if (info != seen[0] || info->getAppId() != "abc") return 1;
                  }
                  return 0;
              }),
              0);
}

// The id is passed in, so no child process is needed. An empty id gets no slash, unlike in
// getRealRootPath, and a single space is kept as an id.
TEST(PluginDataPath, IdFollowedBySlash) {
    struct {
        const char* id;
        const char* want;
    } cases[] = {{"abc", "abc/"}, {"", ""}, {"a/b", "a/b/"}, {" ", " /"}};
    for (const auto& c : cases)
        EXPECT_EQ(getPluginDataPath(c.id), c.want) << "id: '" << c.id << "'";
}
