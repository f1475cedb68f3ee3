#pragma once

#include <gtest/gtest.h>
#include <qlrouter/DataTransfer.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "sim/ManifestFile.h"
#include "sim/Sandbox.h"
#include "sim/SubstituteRouter.h"
#include "sim/model/RouterModel.h"

namespace sim {

// A GoogleTest fixture for an app's own tests: each test finds /etc/manifest written, the
// router model answering on PluginCenter, DataCenter and the web API, and the plug-in's
// key/value store at the config's start; TearDown stops the services. Inside the sandbox only
// (register the program with qlrouter_add_test(), which runs each case in a sandbox of its own):
// elsewhere SetUp fails, naming how to run the test, before it writes anything.
//
// A derived fixture sets what it needs in its constructor:
//   class MyAppTest : public sim::RouterFixture {
//   protected:
//       MyAppTest() { manifest.pluginId = "my-app"; modelConfig = "my-config.json"; }
//   };
class RouterFixture : public ::testing::Test {
protected:
    // Written as /etc/manifest, unless manifestFile names a manifest file to copy instead.
    Manifest manifest{"test-plugin", "sim-test-token", "Test plug-in",
                      "http://192.168.1.1/test-plugin"};
    std::string manifestFile;
    // The router model's JSON config file; empty for the model's defaults.
    std::string modelConfig;

    void SetUp() override {
        requireSandbox("sim::RouterFixture");
        if (manifestFile.empty()) {
            writeManifest(manifest);
        } else {
            copyManifest(manifestFile);
        }
        // What an earlier test of this process saved must not answer from the SDK's cache.
        {
            std::lock_guard<std::mutex> lock(router::DataTransfer::sDataMapMutex_);
            router::DataTransfer::sDataMap_.clear();
        }
        model_ = std::make_unique<RouterModel>(modelConfig);
        model_->reset();  // the key/value store as the config starts it
        model_->attach(router);
        router.start();
    }

    void TearDown() override {
        router.stop();  // before the model goes: it answers the services' calls
        model_.reset();
    }

    // The router model of the running test (its state, notes, clock and command runner).
    RouterModel& model() {
        if (!model_) throw std::logic_error("sim::RouterFixture::model() before SetUp()");
        return *model_;
    }

    SubstituteRouter router;

private:
    std::unique_ptr<RouterModel> model_;
};

}  // namespace sim
