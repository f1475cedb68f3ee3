// Reading and writing single settings of libconfig files: the manifest and its kin.
#include <gtest/gtest.h>
#include <qlrouter/ConfigUtils.h>

#include <libconfig.h++>
#include <memory>

#include "tests/support/Files.h"

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Checks how ConfigUtils reads and changes single text settings of a libconfig file. The tests
// share this one path, so each puts the file into the state it needs, or removes it, before it
// calls ConfigUtils. Reads are judged by the returned text and by what is printed; writes mostly
// by parsing the file with libconfig directly or by comparing its bytes, so that an error in
// ConfigUtils cannot hide behind its own reading.
const std::string kPath = "/etc/manifest";

// Builds a new object for each key, so no state is carried from one lookup to the next.
std::string readKey(const std::string& key) { return ConfigUtils(kPath).getConfigFromKey(key); }

// Reads a file back with libconfig itself, independent of ConfigUtils.
std::unique_ptr<libconfig::Config> parsed(const std::string& path) {
    // Held by pointer because a libconfig Config cannot be copied. Settings looked up in it belong
    // to it, so the caller keeps the pointer while it uses them.
    auto config = std::make_unique<libconfig::Config>();
    // Throws when the file is missing or does not parse, which fails the calling test.
    config->readFile(path.c_str());
    return config;
}

}  // namespace

// The caller cannot tell an absent setting from one of another type: both read as the empty text,
// and neither is logged.
TEST(ConfigUtilsRead, ValuesByKeyAndTheirAbsence) {
    writeFile(kPath,
              "plugin_id = \"abc\";\nnumber = 12;\ngroup = { inner = \"x\"; };\n"
              "name = \"caf\xc3\xa9 \\\"quoted\\\"\";\n");
    struct {
        const char* key;
        const char* want;
    } cases[] = {
        {"plugin_id", "abc"},
        {"sdk_token", ""},                   // absent
        {"number", ""},                      // not a string
        {"group", ""},                       // a group
        {"inner", ""},                       // not top-level
        {"group.inner", ""},                 // no path lookup
        {"name", "caf\xc3\xa9 \"quoted\""},  // UTF-8 and escapes come back as text
        {"PLUGIN_ID", ""},                   // names are case-sensitive
    };
    testing::internal::CaptureStdout();
    for (const auto& c : cases) EXPECT_EQ(readKey(c.key), c.want) << "key: " << c.key;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ConfigUtilsRead, MissingFileGivesEmptyTextSilently) {
    testing_support::removeFile(kPath);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readKey("plugin_id"), "");
    EXPECT_EQ(readKey("sdk_token"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ConfigUtilsRead, SyntaxErrorWritesOneParseExceptionLine) {
    // The first line is a valid setting, as libconfig does not require the semicolon. The error
    // after it still makes that setting unreadable.
    writeFile(kPath, "plugin_id = \"abc\"\nbroken here\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(readKey("plugin_id"), "");
    std::string printed = testing::internal::GetCapturedStdout();
    // rfind with position 0 matches only at the start, so this is a "starts with" check. One line
    // break in all, standing last, then means exactly one line.
    EXPECT_EQ(printed.rfind("ParseException", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.back(), '\n');
}

TEST(ConfigUtilsWrite, SetThenRemoveOnAnEmptyFile) {
    writeFile(kPath, "");
    ConfigUtils config(kPath);
    config.setConfigToFile("color", "red");
    {
        auto file = parsed(kPath);
        EXPECT_EQ(file->getRoot().getLength(), 1);
        EXPECT_EQ(std::string(file->lookup("color").c_str()), "red");
    }
    // An empty value removes the setting, so this call cannot store an empty text.
    config.setConfigToFile("color", "");
    EXPECT_FALSE(parsed(kPath)->exists("color"));
}

TEST(ConfigUtilsWrite, ReplacesOneSettingAndKeepsTheOthers) {
    writeFile(kPath, "plugin_id = \"abc\";\ncount = 3;\n");
    ConfigUtils config(kPath);
    config.setConfigToFile("count", "three");
    config.setConfigToFile("plugin_id", "xyz");
    auto file = parsed(kPath);
    // Still two settings: the old ones were replaced, not joined by new ones.
    EXPECT_EQ(file->getRoot().getLength(), 2);
    EXPECT_EQ(std::string(file->lookup("count").c_str()), "three");  // number replaced by text
    // Read through the object that wrote it, so its own later reads must see the change.
    EXPECT_EQ(config.getConfigFromKey("plugin_id"), "xyz");
}

TEST(ConfigUtilsWrite, MissingFileIsNotCreated) {
    testing_support::removeFile(kPath);
    ConfigUtils(kPath).setConfigToFile("color", "red");
    EXPECT_FALSE(fileExists(kPath));
}

TEST(ConfigUtilsWrite, InvalidFileIsLeftUntouched) {
    const std::string broken = "this is { not libconfig";
    writeFile(kPath, broken);
    testing::internal::CaptureStdout();
    // A write that went on after the failed parse would replace the whole file with this one
    // setting.
    ConfigUtils(kPath).setConfigToFile("color", "red");
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("ParseException", 0), 0u);
    EXPECT_EQ(readFile(kPath), broken);
}

TEST(ConfigUtilsWrite, NameLibconfigRefusesLeavesTheFileAsItWas) {
    const std::string before = "keep = \"me\";\n";
    writeFile(kPath, before);
    testing::internal::CaptureStdout();
    // libconfig names hold no blanks and do not start with a digit. The refusal is silent, unlike
    // a parse error.
    ConfigUtils(kPath).setConfigToFile("has blank", "v");
    ConfigUtils(kPath).setConfigToFile("9starts_with_digit", "v");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile(kPath), before);
}
