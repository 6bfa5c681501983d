#pragma once
// Test support shared by every package's tests: a test body that needs process-wide, set-once
// state as a new process has it runs in a child process of its own. The child starts the test
// program afresh (GoogleTest's "threadsafe" death-test style re-runs it for this one test), so
// nothing an earlier test left in this process reaches it; a failed check in the child fails
// the test here.
#include <gtest/gtest.h>

#include <cstdlib>

namespace vbase_test {

template <typename Body>
void in_fresh_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "the test body failed in its own process (its output is above)";
}

}  // namespace vbase_test
