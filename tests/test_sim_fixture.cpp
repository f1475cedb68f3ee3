// sim::RouterFixture, the fixture apps derive their own tests from, and the manifest it writes:
// what a test finds at its start, that nothing of an earlier test remains, and its refusal
// outside the sandbox.
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/DeviceManager.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sim/RouterFixture.h"
#include "tests/support/Files.h"

namespace {

using testing_support::fileExists;
using testing_support::kTestToken;
using testing_support::readFile;
using testing_support::writeFile;

constexpr const char* kModelConfig = "/userdisk/model.json";

TEST(ManifestText, QuotesEachSettingAndLeavesOutTheEmptyOnes) {
    // Empty settings are left out rather than written as "", so a manifest with none set gives an
    // empty text. Quotes and backslashes each gain a backslash: say "hi" is written as say \"hi\".
    struct {
        sim::Manifest manifest;
        const char* text;
    } cases[] = {
        {{"app", "", "", ""}, "plugin_id = \"app\";\n"},
        {{"app", "t", "My app", "http://192.168.1.1/app"},
         "plugin_id = \"app\";\nsdk_token = \"t\";\nname = \"My app\";\n"
         "control_url = \"http://192.168.1.1/app\";\n"},
        {{"", "", "say \"hi\"", ""}, "name = \"say \\\"hi\\\"\";\n"},
        {{"", "back\\slash", "", ""}, "sdk_token = \"back\\\\slash\";\n"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::manifestText(c.manifest), c.text) << "expected: " << c.text;
    }
}

TEST(ManifestText, ReadsBackAsWrittenThroughTheSdk) {
    // The values hold the characters the manifest's own syntax uses, namely quotes, a backslash, a
    // semicolon and an equals sign, so a reader that split on them inside quotes would return a
    // shortened value.
    const sim::Manifest manifest{"app", "to\\ken \"quoted\"", "Name; with = signs", "/ui"};
    sim::writeManifest(manifest);
    ConfigUtils reader(router::kManifestPath);
    EXPECT_EQ(reader.getConfigFromKey("plugin_id"), manifest.pluginId);
    EXPECT_EQ(reader.getConfigFromKey("sdk_token"), manifest.sdkToken);
    EXPECT_EQ(reader.getConfigFromKey("name"), manifest.name);
    EXPECT_EQ(reader.getConfigFromKey("control_url"), manifest.controlUrl);
}

// As an app derives its fixture: its manifest and its model config, set in the constructor.
class AppTest : public sim::RouterFixture {
protected:
    // The constructor is the right place because gtest runs it before SetUp, so the base class
    // finds the manifest and the model path already filled in and no override is needed.
    AppTest() {
        manifest = {"com.example.app", kTestToken, "App", "/ui"};
        writeFile(kModelConfig,
                  R"({"router": {"name": "Fixture router"}, "pluginConfig": {"colour": "blue"}})");
        modelConfig = kModelConfig;
    }
};

TEST_F(AppTest, StartsWithItsManifestItsModelAndTheConfigsStore) {
    ConfigUtils reader(router::kManifestPath);
    EXPECT_EQ(reader.getConfigFromKey("plugin_id"), "com.example.app");
    router::RouterInfo info;
    ASSERT_EQ(router::DeviceManager::sGetInstance()->getRouterInfo(info), 0);
    EXPECT_EQ(info.name, "Fixture router");
    std::string colour;
    EXPECT_EQ(router::DataTransfer::getData("colour", colour), 0);
    EXPECT_EQ(colour, "blue");
    EXPECT_NE(model().exportState().find("Fixture router"), std::string::npos);
}

TEST_F(AppTest, TheNextTestOfTheProcessFindsNothingOfThisOne) {
    // One save changes a key that the model config provides and the other adds a new one, so both
    // kinds of leftover are checked after the restart.
    ASSERT_EQ(router::DataTransfer::saveData("colour", "red"), 0);
    ASSERT_EQ(router::DataTransfer::saveData("left", "over"), 0);
    // What gtest does between two tests of one fixture in one process.
    TearDown();
    EXPECT_FALSE(router.pluginCenter.running());
    EXPECT_FALSE(router.dataCenter.running());
    // Also leaves the fixture set up again, so the TearDown that gtest itself runs after this body
    // has something to take down.
    SetUp();
    std::string value;
    EXPECT_EQ(router::DataTransfer::getData("colour", value), 0);
    EXPECT_EQ(value, "blue");
    // Cleared because it still holds "blue"; the check below must not depend on whether a lookup
    // of an unknown key touches its output. The return code is left unchecked.
    value.clear();
    router::DataTransfer::getData("left", value);
    EXPECT_EQ(value, "");
    EXPECT_TRUE(router.pluginCenter.running());
}

class ManifestFileTest : public sim::RouterFixture {
protected:
    ManifestFileTest() {
        // The comment line in the file shows that the manifest is copied as text: one rebuilt from
        // its settings would lose it.
        writeFile("/userdisk/my.manifest", "plugin_id = \"from-file\";\n# kept as it is\n");
        manifestFile = "/userdisk/my.manifest";
    }
};

TEST_F(ManifestFileTest, CopiesTheAppsOwnManifest) {
    EXPECT_EQ(readFile(router::kManifestPath), "plugin_id = \"from-file\";\n# kept as it is\n");
}

// SetUp is left to the test body, which runs it as the machine outside would.
class OutsideTest : public sim::RouterFixture {
protected:
    // Empty because gtest calls SetUp before the body, and a refusal thrown there would fail the
    // test before it could be examined.
    void SetUp() override {}
};

TEST_F(OutsideTest, RefusesBeforeWritingAnythingAndSaysHow) {
    // Removed first, so that the file's absence at the end shows that the refused SetUp wrote
    // nothing.
    testing_support::removeFile(router::kManifestPath);
    ::unsetenv("QLROUTER_SANDBOX");
    try {
        sim::RouterFixture::SetUp();
        // Records the failure without leaving the test, so the sandbox variable is still restored
        // below for TearDown and for later tests in this process.
        ADD_FAILURE() << "set up outside the sandbox";
    } catch (const std::runtime_error& error) {
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // check; the rest of the message is free to change.
        EXPECT_EQ(
            std::string(error.what()).rfind("sim::RouterFixture: refused outside the sandbox", 0),
            0u)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("qlrouter-sandbox -- ./my_tests"),
                  std::string::npos);
    }
    ::setenv("QLROUTER_SANDBOX", "1", 1);
    EXPECT_FALSE(fileExists(router::kManifestPath));
    EXPECT_FALSE(router.pluginCenter.running());
    // After a refused SetUp there is no model to hand out, and asking for one throws instead of
    // returning a reference to nothing.
    EXPECT_THROW(model(), std::logic_error);
}

}  // namespace
