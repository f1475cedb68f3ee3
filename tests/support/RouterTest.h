#pragma once

#include <gtest/gtest.h>

#include "sim/SubstituteRouter.h"
#include "tests/support/Files.h"

// A fixture with the substitute router serving for the whole test.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override { router.start(); }
    void TearDown() override { router.stop(); }

    sim::SubstituteRouter router;
};
