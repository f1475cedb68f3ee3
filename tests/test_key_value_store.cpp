// The plug-in's key/value store: cache and file, several threads and processes at once, a writer
// killed mid-write, refused keys, failures that must not read as success, and permissions.
//
// Every store call runs in a child process: the cache is per process, so each child starts with
// an empty one, and the test process only looks at the file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/PluginTools.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <libconfig.h++>
#include <map>
#include <thread>
#include <vector>

#include "tests/support/Files.h"

using router::DataTransfer;
using router::PluginTools;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

const std::string kStore = router::kStorePath;

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t startChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int status = body();
        std::cout.flush();
        ::_exit(status);
    }
    return child;
}

// Runs `body` in a fresh process: its exit status is 0 when every check held, else the number
// of the first failing one.
int inChild(const std::function<int()>& body) { return waitFor(startChild(body)); }

// The store file's string settings, read with libconfig itself; throws when it does not parse.
std::map<std::string, std::string> storeSettings() {
    libconfig::Config config;
    config.readFile(kStore.c_str());
    std::map<std::string, std::string> settings;
    const libconfig::Setting& root = config.getRoot();
    for (int i = 0; i < root.getLength(); ++i) {
        if (root[i].getType() == libconfig::Setting::TypeString) {
            settings[root[i].getName()] = root[i].c_str();
        }
    }
    return settings;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// The names in the store's directory that begin with the store's own name and a dot.
std::vector<std::string> storeSiblings(const std::string& directory = "/etc") {
    std::vector<std::string> names;
    if (DIR* entries = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name.rfind("plugin_config.", 0) == 0) names.push_back(name);
        }
        ::closedir(entries);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives this process a root of its own: an empty tmpfs (mounted with `flags` and `options`),
// after `prepare` ran on it. Only for child processes.
bool enterPrivateRoot(unsigned long flags, const char* options,
                      const std::function<void()>& prepare = {}) {
    const char* mountPoint = "/userdisk";
    if (::unshare(CLONE_NEWNS) != 0) return false;
    ::mount(nullptr, mountPoint, nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("store-test", mountPoint, "tmpfs", flags & ~MS_RDONLY, options) != 0) return false;
    if (prepare) prepare();
    if ((flags & MS_RDONLY) &&
        ::mount(nullptr, mountPoint, nullptr, MS_REMOUNT | MS_RDONLY, options) != 0) {
        return false;
    }
    return ::chroot(mountPoint) == 0 && ::chdir("/") == 0;
}

}  // namespace

TEST(KeyValueStore, SaveThenGetInOneProcess) {
    EXPECT_EQ(inChild([] {
                  if (DataTransfer::saveData("color", "red") != 0) return 1;
                  std::string value = "stale";
                  if (DataTransfer::getData("color", value) != 0 || value != "red") return 2;
                  return 0;
              }),
              0);
    EXPECT_EQ(storeSettings(), (std::map<std::string, std::string>{{"keycolor", "red"}}));
    EXPECT_EQ(modeOf(kStore), 0600);
}

TEST(KeyValueStore, ValuesRoundTripThroughTheFile) {
    const std::string values[] = {
        "red",         "two words",    "quote \" and \\ backslash", "line\nbreak",
        "caf\xc3\xa9", "\x01\x7f\xff", std::string(5000, 'x')};
    EXPECT_EQ(inChild([&values] {
                  for (size_t i = 0; i < std::size(values); ++i) {
                      if (DataTransfer::saveData("v" + std::to_string(i), values[i]) != 0) return 1;
                  }
                  return 0;
              }),
              0);
    EXPECT_EQ(inChild([&values] {
                  for (size_t i = 0; i < std::size(values); ++i) {
                      std::string value;
                      if (DataTransfer::getData("v" + std::to_string(i), value) != 0) return 1;
                      if (value != values[i]) return 2 + static_cast<int>(i);
                  }
                  return 0;
              }),
              0);
}

TEST(KeyValueStore, NeverSavedKeyIsEmptyWithCodeZero) {
    EXPECT_EQ(inChild([] {
                  std::string value = "junk";
                  if (DataTransfer::getData("color", value) != 0 || value != "") return 1;
                  return 0;
              }),
              0);
    EXPECT_TRUE(storeSettings().empty());  // the read created an empty store
}

TEST(KeyValueStore, SecondIdenticalSaveLeavesTheFileAlone) {
    EXPECT_EQ(inChild([] {
                  if (DataTransfer::saveData("color", "red") != 0) return 1;
                  const ino_t before = inodeOf(kStore);
                  const std::string content = readFile(kStore);
                  if (DataTransfer::saveData("color", "red") != 0) return 2;
                  if (inodeOf(kStore) != before || readFile(kStore) != content) return 3;
                  if (DataTransfer::saveData("color", "green") != 0) return 4;  // a change is
                  return inodeOf(kStore) != before ? 0 : 5;                     // written
              }),
              0);
    EXPECT_EQ(storeSettings()["keycolor"], "green");
}

// Whether a save changes anything is the file's to say: another process may have written the key
// since this one cached its value.
TEST(KeyValueStore, SaveOfTheCachedValueRestoresWhatAnotherProcessChanged) {
    EXPECT_EQ(inChild([] {
                  if (DataTransfer::saveData("mode", "on") != 0) return 1;
                  if (inChild([] { return DataTransfer::saveData("mode", "off"); }) != 0) return 2;
                  if (DataTransfer::saveData("mode", "on") != 0) return 3;
                  if (DataTransfer::saveData("gone", "x") != 0) return 4;
                  if (inChild([] { return DataTransfer::saveData("gone", ""); }) != 0) return 5;
                  return DataTransfer::saveData("gone", "x");
              }),
              0);
    const auto settings = storeSettings();
    EXPECT_EQ(settings.count("keymode") ? settings.at("keymode") : "<missing>", "on");
    EXPECT_EQ(settings.count("keygone") ? settings.at("keygone") : "<missing>", "x");
}

TEST(KeyValueStore, EmptyValueRemovesTheKey) {
    writeFile(kStore, "other = 12;\nkeykeep = \"me\";\n");
    EXPECT_EQ(inChild([] {
                  if (DataTransfer::saveData("color", "red") != 0) return 1;
                  if (DataTransfer::saveData("color", "") != 0) return 2;
                  // Another process puts the key back; this one answers from its cache.
                  writeFile(kStore, readFile(kStore) + "keycolor = \"green\";\n");
                  std::string value = "junk";
                  if (DataTransfer::getData("color", value) != 0 || value != "") return 3;
                  return 0;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  if (DataTransfer::saveData("color", "") != 0) return 1;  // a fresh cache: written
                  return 0;
              }),
              0);
    const auto settings = storeSettings();
    EXPECT_EQ(settings.count("keycolor"), 0u);
    EXPECT_EQ(settings.at("keykeep"), "me");
    libconfig::Config config;
    config.readFile(kStore.c_str());
    EXPECT_EQ(static_cast<int>(config.lookup("other")), 12);  // other settings kept as they were
}

TEST(KeyValueStore, CacheAndFileAcrossProcesses) {
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("color", "red"); }), 0);
    // A new process reads the file, and the read does not fill its cache.
    EXPECT_EQ(inChild([] {
                  std::string value;
                  if (DataTransfer::getData("color", value) != 0 || value != "red") return 1;
                  if (DataTransfer::sDataMap_.count("color") != 0) return 4;
                  if (inChild([] { return DataTransfer::saveData("color", "blue"); }) != 0)
                      return 2;
                  if (DataTransfer::getData("color", value) != 0 || value != "blue") return 3;
                  return 0;
              }),
              0);
    // A process that saved a key keeps answering its own value; the file has the newer one.
    EXPECT_EQ(inChild([] {
                  if (DataTransfer::saveData("color", "mine") != 0) return 1;
                  if (inChild([] { return DataTransfer::saveData("color", "theirs"); }) != 0)
                      return 2;
                  std::string value;
                  if (DataTransfer::getData("color", value) != 0 || value != "mine") return 3;
                  if (DataTransfer::getDataFromConfig("color", value) != 0 || value != "theirs")
                      return 4;
                  return 0;
              }),
              0);
}

TEST(KeyValueStore, PluginToolsTwinsShareTheStore) {
    EXPECT_EQ(inChild([] {
                  if (PluginTools::saveData("color", "red") != 0) return 1;
                  std::string value;
                  if (DataTransfer::getData("color", value) != 0 || value != "red") return 2;
                  writeFile(kStore, "");  // the shared cache answers; the file decides a save
                  if (PluginTools::getData("color", value) != 0 || value != "red") return 3;
                  if (DataTransfer::saveData("color", "red") != 0 ||
                      readFile(kStore) != "keycolor = \"red\";\n")
                      return 4;
                  if (PluginTools::saveData("a b", "x") != DataTransfer::kKeyRefused) return 5;
                  if (PluginTools::getData("a b", value) != DataTransfer::kKeyRefused) return 6;
                  return 0;
              }),
              0);
}

TEST(KeyValueStore, KeysLibconfigTakesRoundTrip) {
    const std::vector<std::string> keys = {"", "9lives", "a-b", "a_b", "a*b", "CamelCase", "x1"};
    EXPECT_EQ(inChild([&keys] {
                  for (size_t i = 0; i < keys.size(); ++i) {
                      if (DataTransfer::saveData(keys[i], "v" + keys[i]) != 0) return 1 + int(i);
                  }
                  return 0;
              }),
              0);
    for (const auto& key : keys) {
        EXPECT_EQ(inChild([&key] {
                      std::string value;
                      return DataTransfer::getData(key, value) == 0 && value == "v" + key ? 0 : 1;
                  }),
                  0)
            << "key: '" << key << "'";
    }
}

TEST(KeyValueStore, KeysLibconfigRefusesAreRefusedBeforeAnythingIsTouched) {
    const std::string keys[] = {"a b", "a.b", "a/b", "a:b", "caf\xc3\xa9", std::string("a\0b", 3),
                                "a=b", "[0]", "a\n", "a\"b"};
    for (const auto& key : keys) {
        EXPECT_EQ(inChild([&key] {
                      if (DataTransfer::saveData(key, "v") != DataTransfer::kKeyRefused) return 1;
                      if (DataTransfer::saveData(key, "v") != DataTransfer::kKeyRefused) return 2;
                      if (DataTransfer::saveDataToConfig(key, "v") != DataTransfer::kKeyRefused)
                          return 3;
                      std::string value = "untouched";
                      if (DataTransfer::getData(key, value) != DataTransfer::kKeyRefused) return 4;
                      if (DataTransfer::getDataFromConfig(key, value) != DataTransfer::kKeyRefused)
                          return 5;
                      return value == "untouched" ? 0 : 6;
                  }),
                  0)
            << "key: '" << key << "'";
        EXPECT_FALSE(fileExists(kStore)) << "key: '" << key << "'";
    }
    EXPECT_NE(DataTransfer::kKeyRefused, 0);
    for (int used : {3, 6, 9}) EXPECT_NE(DataTransfer::kKeyRefused, used);
}

// A store that does not parse is left as it is, and the failure is not reported as success:
// the cache does not take the value, so trying again tries the file again.
TEST(KeyValueStore, BrokenFileIsNeverOverwrittenNorReportedAsSaved) {
    const std::string broken = "this is { not libconfig";
    writeFile(kStore, broken);
    testing::internal::CaptureStdout();
    const int status = inChild([&broken] {
        if (DataTransfer::saveData("color", "red") != 3) return 1;
        if (DataTransfer::saveData("color", "red") != 3) return 2;
        if (readFile(kStore) != broken) return 3;
        if (DataTransfer::sDataMap_.count("color") != 0) return 5;  // the cache took nothing
        writeFile(kStore, "");
        if (DataTransfer::saveData("color", "red") != 0) return 4;
        if (DataTransfer::sDataMap_.at("color") != "red") return 6;
        return 0;
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed.rfind("ParseException", 0), 0u) << printed;
    EXPECT_EQ(storeSettings()["keycolor"], "red");
}

TEST(KeyValueStore, ExistingFileKeepsItsModeNewFileIsOwnerOnly) {
    writeFile(kStore, "keyold = \"x\";\n");
    ::chmod(kStore.c_str(), 0640);
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("color", "red"); }), 0);
    EXPECT_EQ(modeOf(kStore), 0640);
    testing_support::removeFile(kStore);
    const mode_t mask = ::umask(0);
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("color", "red"); }), 0);
    ::umask(mask);
    EXPECT_EQ(modeOf(kStore), 0600);
}

TEST(KeyValueStore, EtcKeepsItsMode) {
#ifdef QLROUTER_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user -L takes /etc for the target root's /etc where that exists";
#endif
    ASSERT_EQ(::chmod("/etc", 0750), 0);
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("color", "red"); }), 0);
    EXPECT_EQ(modeOf("/etc"), 0750);
    EXPECT_TRUE(DataTransfer::sCreateDirectory("/etc/"));
    EXPECT_EQ(modeOf("/etc"), 0750);
}

TEST(KeyValueStore, CreateDirectoryMakesMissingParents0755) {
    const mode_t mask = ::umask(0);
    ASSERT_EQ(::mkdir("/userdisk/kept", 0700), 0);
    EXPECT_TRUE(DataTransfer::sCreateDirectory("/userdisk/kept/a//b/c/"));
    ::umask(mask);
    for (const char* dir : {"/userdisk/kept/a", "/userdisk/kept/a/b", "/userdisk/kept/a/b/c"}) {
        EXPECT_EQ(modeOf(dir), 0755) << dir;
    }
    EXPECT_EQ(modeOf("/userdisk/kept"), 0700);
    EXPECT_TRUE(DataTransfer::sCreateDirectory("/userdisk/kept/a/b/c"));  // exists: no error
    writeFile("/userdisk/file", "");
    EXPECT_FALSE(DataTransfer::sCreateDirectory("/userdisk/file"));
    EXPECT_FALSE(DataTransfer::sCreateDirectory("/userdisk/file/below/"));
    EXPECT_FALSE(DataTransfer::sCreateDirectory(""));
}

TEST(KeyValueStore, EtcNotCreatableGivesSix) {
    testing::internal::CaptureStdout();
    const int status = inChild([] {
        if (!enterPrivateRoot(MS_RDONLY, "")) return 90;  // an empty, read-only root: no /etc
        if (DataTransfer::saveData("color", "red") != 6) return 1;
        if (DataTransfer::saveDataToConfig("color", "red") != 6) return 2;
        std::string value = "untouched";
        if (DataTransfer::getData("color", value) != 6 || value != "untouched") return 3;
        if (DataTransfer::getDataFromConfig("color", value) != 6) return 4;
        if (DataTransfer::saveData("color", "red") != 6) return 5;  // the cache took nothing
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(KeyValueStore, FullDeviceSaysSoWithoutALineEnd) {
    testing::internal::CaptureStdout();
    const int status = inChild([] {
        if (!enterPrivateRoot(0, "nr_inodes=1")) return 90;  // no inode left for /etc
        if (DataTransfer::saveData("color", "red") != 6) return 1;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "create directory /etc/, No space left on device");
}

TEST(KeyValueStore, FileThatCannotBeCreatedGivesThree) {
    const int status = inChild([] {
        if (!enterPrivateRoot(MS_RDONLY, "", [] { ::mkdir("/userdisk/etc", 0755); })) return 90;
        if (DataTransfer::saveData("color", "red") != 3) return 1;
        if (DataTransfer::saveData("color", "red") != 3) return 2;  // the cache took nothing
        std::string value = "untouched";
        if (DataTransfer::getData("color", value) != 3 || value != "untouched") return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(KeyValueStore, ThreadsSavingAtOnceLoseNothing) {
    constexpr int kThreads = 8, kKeys = 50;
    EXPECT_EQ(inChild([] {
                  std::vector<std::thread> threads;
                  std::vector<int> failures(kThreads, 0);
                  for (int t = 0; t < kThreads; ++t) {
                      threads.emplace_back([t, &failures] {
                          for (int k = 0; k < kKeys; ++k) {
                              const std::string key =
                                  "t" + std::to_string(t) + "_" + std::to_string(k);
                              std::string value;
                              if (DataTransfer::saveData(key, "v" + key) != 0 ||
                                  DataTransfer::getData(key, value) != 0 || value != "v" + key) {
                                  ++failures[t];
                              }
                              // A key every thread writes: the cache must not be torn.
                              DataTransfer::saveData("shared", std::to_string(t));
                          }
                      });
                  }
                  for (auto& thread : threads) thread.join();
                  for (int failed : failures) {
                      if (failed) return 1;
                  }
                  // The cache and the file agree on the key all threads wrote.
                  std::string cached, stored;
                  DataTransfer::getData("shared", cached);
                  DataTransfer::getDataFromConfig("shared", stored);
                  return cached == stored ? 0 : 2;
              }),
              0);
    const auto settings = storeSettings();
    EXPECT_EQ(settings.size(), static_cast<size_t>(kThreads * kKeys + 1));
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "t" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_EQ(settings.count("key" + key) ? settings.at("key" + key) : "<missing>",
                      "v" + key);
        }
    }
}

TEST(KeyValueStore, ProcessesSavingAtOnceLoseNothing) {
#ifdef QLROUTER_TEST_UNDER_EMULATOR
    constexpr int kProcesses = 8, kKeys = 50;  // every save re-parses the store: slow under qemu
#else
    constexpr int kProcesses = 8, kKeys = 200;
#endif
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int p = 0; p < kProcesses; ++p) {
        writers.push_back(startChild([p, &gate] {
            ::close(gate[1]);
            char go;
            if (::read(gate[0], &go, 1) != 0) return 90;  // all start when the gate closes
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "p" + std::to_string(p) + "_" + std::to_string(k);
                if (DataTransfer::saveData(key, "value of " + key) != 0) return 1;
            }
            return 0;
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (size_t p = 0; p < writers.size(); ++p)
        EXPECT_EQ(waitFor(writers[p]), 0) << "process " << p;

    const auto settings = storeSettings();
    EXPECT_EQ(settings.size(), static_cast<size_t>(kProcesses * kKeys));
    int missing = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "p" + std::to_string(p) + "_" + std::to_string(k);
            auto found = settings.find("key" + key);
            if (found == settings.end() || found->second != "value of " + key) ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
}

// A writer killed at an arbitrary point leaves a file that parses and holds every value it
// reported saved. The store holds large values, so a rewrite takes a while; the kills are spread
// over the time one save takes, so that some land while the new content is being written.
TEST(KeyValueStore, WriterKilledMidWriteLosesNothingAcknowledged) {
    std::string initial;
    for (int i = 0; i < 80; ++i) {
        initial += "keybase" + std::to_string(i) + " = \"" + std::string(16 * 1024, 'b') + "\";\n";
    }
    writeFile(kStore, initial);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t writer = startChild([&acks, round] {
            ::close(acks[0]);
            for (int32_t i = 0;; ++i) {
                const std::string key = "r" + std::to_string(round) + "_" + std::to_string(i);
                if (DataTransfer::saveData(key, "v" + std::to_string(i)) != 0) return 1;
                if (::write(acks[1], &i, sizeof i) != sizeof i) return 2;
            }
        });
        ::close(acks[1]);
        std::vector<int32_t> acknowledged;
        int32_t index;
        auto readAck = [&] {
            if (::read(acks[0], &index, sizeof index) != sizeof index) return false;
            acknowledged.push_back(index);
            return true;
        };
        // Two acknowledgements give the time one save takes; kill a fraction of it later.
        ASSERT_TRUE(readAck());
        const auto first = std::chrono::steady_clock::now();
        ASSERT_TRUE(readAck());
        const auto period = std::chrono::steady_clock::now() - first;
        std::this_thread::sleep_for(period * round / kRounds);
        ::kill(writer, SIGKILL);
        while (readAck()) {  // acknowledgements already in the pipe count too
        }
        ::close(acks[0]);
        EXPECT_EQ(waitFor(writer), 128 + SIGKILL);

        std::map<std::string, std::string> settings;
        ASSERT_NO_THROW(settings = storeSettings()) << "round " << round;
        for (int32_t i : acknowledged) {
            const std::string name = "keyr" + std::to_string(round) + "_" + std::to_string(i);
            EXPECT_EQ(settings.count(name) ? settings.at(name) : "<missing>",
                      "v" + std::to_string(i))
                << "round " << round;
        }
        EXPECT_EQ(settings.count("keybase79"), 1u) << "round " << round;
        // At most the killed writer's one temporary file; the next writer removes it.
        EXPECT_LE(storeSiblings().size(), 1u) << "round " << round;
    }
    // The lock died with the writer: the store is usable at once, and nothing is left over.
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("after", "kill"); }), 0);
    EXPECT_EQ(storeSettings()["keyafter"], "kill");
    EXPECT_TRUE(storeSiblings().empty());
}

// The lock follows the file at the path: a saver that waited on a file which was replaced in the
// meantime must wait again on the new one.
TEST(KeyValueStore, LockIsRetakenOnTheFileThatReplacedTheLockedOne) {
    writeFile(kStore, "");
    const int oldFile = ::open(kStore.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(oldFile, LOCK_EX), 0);

    const pid_t saver = startChild([oldFile] {
        ::close(oldFile);  // else the child's copy keeps the old file locked
        return DataTransfer::saveData("color", "red");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it block on the old file
    int status;
    EXPECT_EQ(::waitpid(saver, &status, WNOHANG), 0) << "saved while the file was locked";

    writeFile(kStore + ".new", "keyother = \"x\";\n");
    ASSERT_EQ(::rename((kStore + ".new").c_str(), kStore.c_str()), 0);
    const int newFile = ::open(kStore.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(newFile, LOCK_EX), 0);
    ::close(oldFile);  // releases the old file's lock
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::waitpid(saver, &status, WNOHANG), 0) << "saved while the new file was locked";

    ::close(newFile);
    EXPECT_EQ(waitFor(saver), 0);
    const auto settings = storeSettings();
    EXPECT_EQ(settings.at("keyother"), "x");
    EXPECT_EQ(settings.at("keycolor"), "red");
}

// A killed writer leaves at most one temporary file, the next save removes it, and the first save
// of a process removes what earlier versions left under their random names (this user's regular
// files only). A link at the temporary name is removed, never written through.
TEST(KeyValueStore, SaveRemovesLeftoverTemporaryFiles) {
#ifdef QLROUTER_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user -L lists the target root's /etc for /etc where that exists";
#endif
    writeFile(kStore, "keyold = \"x\";\n");
    for (const char* leftover :
         {"/etc/plugin_config.tmp", "/etc/plugin_config.Ab12Cd", "/etc/plugin_config.zzzzzz",
          "/etc/plugin_config.keep", "/etc/plugin_config.a-b_cd"}) {
        writeFile(leftover, std::string(1000, 'j'));
    }
    writeFile("/userdisk/victim", "victim");
    ASSERT_EQ(::symlink("/userdisk/victim", "/etc/plugin_config.Zz9Zz9"), 0);
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("color", "red"); }), 0);
    EXPECT_EQ(storeSiblings(),
              (std::vector<std::string>{"plugin_config.Zz9Zz9", "plugin_config.a-b_cd",
                                        "plugin_config.keep"}));
    ASSERT_EQ(::symlink("/userdisk/victim", "/etc/plugin_config.tmp"), 0);
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("color", "blue"); }), 0);
    EXPECT_EQ(readFile("/userdisk/victim"), "victim");
    EXPECT_EQ(storeSiblings().size(), 3u);
    EXPECT_EQ(storeSettings(),
              (std::map<std::string, std::string>{{"keyold", "x"}, {"keycolor", "blue"}}));
}

// A NUL byte would end the value in the file but not in the cache; a value longer than the bound
// would make every later read and save of the store slow. Both are refused with nothing touched;
// a long value that is already stored stays readable and removable.
TEST(KeyValueStore, ValuesTheStoreCannotHoldAreRefused) {
    const std::string longest(DataTransfer::kValueMaxBytes, 'v');
    const std::string refused[] = {std::string("abc\0def", 7), std::string(1, '\0'), longest + "v"};
    for (const auto& value : refused) {
        EXPECT_EQ(inChild([&value] {
                      if (DataTransfer::saveData("k", "old") != 0) return 1;
                      if (DataTransfer::saveData("k", value) != DataTransfer::kValueRefused)
                          return 2;
                      if (DataTransfer::saveDataToConfig("k", value) != DataTransfer::kValueRefused)
                          return 3;
                      std::string read;
                      if (DataTransfer::getData("k", read) != 0 || read != "old") return 4;
                      return DataTransfer::saveData("fresh", value) ==
                                         DataTransfer::kValueRefused &&
                                     DataTransfer::sDataMap_.count("fresh") == 0
                                 ? 0
                                 : 5;
                  }),
                  0)
            << "value of " << value.size() << " bytes";
        EXPECT_EQ(storeSettings(), (std::map<std::string, std::string>{{"keyk", "old"}}));
    }
    EXPECT_EQ(DataTransfer::kValueRefused, 5);
    EXPECT_EQ(inChild([&longest] { return DataTransfer::saveData("k", longest); }), 0);
    EXPECT_EQ(storeSettings()["keyk"], longest);

    const std::string stored(100 * 1024, 'w');  // written by an earlier version
    writeFile(kStore, "keybig = \"" + stored + "\";\n");
    EXPECT_EQ(inChild([&stored] {
                  std::string value;
                  if (DataTransfer::getData("big", value) != 0 || value != stored) return 1;
                  if (DataTransfer::saveData("other", "x") != 0) return 2;
                  return DataTransfer::saveData("big", "");
              }),
              0);
    EXPECT_EQ(storeSettings(), (std::map<std::string, std::string>{{"keyother", "x"}}));
}

// Only a regular file is read or written: anything else at the path gives 3 at once, and a
// dangling link is never followed to create its target.
TEST(KeyValueStore, OnlyARegularFileIsUsed) {
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"FIFO", [] { ::mkfifo(kStore.c_str(), 0600); }},
        {"link to a FIFO",
         [] {
             ::mkfifo("/userdisk/fifo", 0600);
             ::symlink("/userdisk/fifo", kStore.c_str());
         }},
        {"dangling link", [] { ::symlink("/userdisk/nowhere/../missing", kStore.c_str()); }},
        {"directory", [] { ::mkdir(kStore.c_str(), 0700); }},
        {"link to a directory", [] { ::symlink("/userdisk", kStore.c_str()); }},
    };
    for (const auto& odd : cases) {
        odd.make();
        EXPECT_EQ(inChild([] {
                      ::alarm(10);  // a store that blocks ends the child with SIGALRM
                      std::string value = "untouched";
                      if (DataTransfer::getData("color", value) != 3 || value != "untouched")
                          return 1;
                      if (DataTransfer::saveData("color", "red") != 3) return 2;
                      return DataTransfer::getDataFromConfig("color", value) == 3 ? 0 : 3;
                  }),
                  0)
            << odd.what;
        EXPECT_FALSE(fileExists("/userdisk/missing")) << odd.what;
        ::unlink(kStore.c_str());
        ::rmdir(kStore.c_str());
    }
}

// A store that is a link is written where the link leads, and stays a link.
TEST(KeyValueStore, LinkedStoreIsUpdatedAtItsTarget) {
    ASSERT_EQ(::mkdir("/userdisk/real", 0700), 0);
    writeFile("/userdisk/real/store.cfg", "keyold = \"x\";\n");
    ASSERT_EQ(::symlink("../userdisk/real/store.cfg", kStore.c_str()), 0);
    EXPECT_EQ(inChild([] { return DataTransfer::saveData("color", "red"); }), 0);
    EXPECT_EQ(
        inChild([] {
            if (DataTransfer::saveData("color", "blue") != 0) return 1;
            std::string value;
            return DataTransfer::getDataFromConfig("color", value) == 0 && value == "blue" ? 0 : 2;
        }),
        0);
    struct stat info {};
    ASSERT_EQ(::lstat(kStore.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(storeSettings(),
              (std::map<std::string, std::string>{{"keyold", "x"}, {"keycolor", "blue"}}));
    EXPECT_TRUE(storeSiblings().empty());
    EXPECT_EQ(storeSiblings("/userdisk/real").size(), 0u);
}

// A file bound over the store's path cannot be renamed over: it is rewritten in place, whether
// it comes from another file system or from the store's own.
TEST(KeyValueStore, BindMountedStoreIsWrittenInPlace) {
    for (const std::string source : {"/userdisk/bound-store", "/etc/bound-store"}) {
        writeFile(source, "keyold = \"x\";\n");
        writeFile(kStore, "");
        const ino_t inode = inodeOf(source);
        EXPECT_EQ(inChild([&source] {
                      if (::unshare(CLONE_NEWNS) != 0) return 90;
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
                      if (::mount(source.c_str(), kStore.c_str(), nullptr, MS_BIND, nullptr) != 0)
                          return 91;
                      if (DataTransfer::saveData("color", "a longer value than the old one") != 0)
                          return 1;
                      if (DataTransfer::saveData("color", "short") != 0) return 2;
                      std::string value;
                      if (DataTransfer::getDataFromConfig("color", value) != 0 || value != "short")
                          return 3;
                      return storeSiblings().empty() ? 0 : 4;
                  }),
                  0)
            << source;
        EXPECT_EQ(inodeOf(source), inode) << source;
        EXPECT_EQ(readFile(source), "keyold = \"x\";\nkeycolor = \"short\";\n") << source;
        EXPECT_EQ(readFile(kStore), "") << source;
        testing_support::removeFile(source);
    }
}
