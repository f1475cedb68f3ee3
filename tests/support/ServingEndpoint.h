#pragma once

#include <gtest/gtest.h>
#include <qlrouter/Plugin.h>

#include <iostream>
#include <memory>
#include <string>

#include "tests/support/EndpointHarness.h"
#include "tests/support/RecordingAction.h"
#include "tests/support/RouterTest.h"

namespace testing_support {

// Holds back the endpoint's lines (thousands of them) while a test runs; they are shown, with
// gtest's own failure messages among them, only when the test failed.
class Silenced {
public:
    Silenced() { testing::internal::CaptureStdout(); }
    ~Silenced() {
        const std::string output = text();
        if (testing::Test::HasFailure()) std::cout << output;
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

    // What was written so far; the capture ends here.
    const std::string& text() {
        if (capturing_) output_ = testing::internal::GetCapturedStdout();
        capturing_ = false;
        return output_;
    }

private:
    bool capturing_ = true;
    std::string output_;
};

}  // namespace testing_support

// A plug-in endpoint serving on port 10000 for the whole test, with a recording action.
class ServingEndpointTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("com.example.hostile");
        router::Plugin::sGetInstance()->registPlugin(&action);
        endpoint = testing_support::EndpointThread::plugin();
        ASSERT_TRUE(testing_support::waitUntilAccepting(10000));
    }
    void TearDown() override {
        endpoint.reset();
        RouterTest::TearDown();
    }

    // A well-formed call from another client is answered right.
    void expectServing(const std::string& what) {
        SCOPED_TRACE(what);
        try {
            EXPECT_EQ(testing_support::EndpointClient().request("still " + what),
                      "action answers still " + what);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "a well-formed call failed: " << e.what();
        }
    }

    testing_support::RecordingAction action;
    std::unique_ptr<testing_support::EndpointThread> endpoint;
};
