#pragma once
// A test host kept as the current entry call's host for one test; at the end nothing it
// handed out may be left open.
#include "fxhostkit/suite.hpp"
#include "testhost/ae_host.hpp"
#include "vbase/failure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace fxhostkit::testing {

class HostTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(host.leak_report(), ::testing::IsEmpty()); }

    testhost::AeHost host;
    BasicSuiteScope scope{host.in_data().basic_suite};
};

// The message of the internal failure that `f` raises, or "<no failure>".
template <typename F>
std::string failure_text(F&& f) {
    try {
        f();
    } catch (const vbase::InternalFailure& failure) {
        return failure.what();
    }
    return "<no failure>";
}

}  // namespace fxhostkit::testing
