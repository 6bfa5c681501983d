// The project export takes its locks in the core's order, so that it never holds one part
// while it waits for another that a writer holds while waiting for the first.
#include "project_export_support.hpp"

#include "vantorix_core/project/export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace project_export_test {
namespace {

using namespace std::chrono_literals;

// A writer holds the parameters and then wants the gyro source, the smoothing state or the
// keyframe store, as the project import does: none of them may be held by an export that
// waits for the parameters.
TEST(ProjectExportLocks, WaitsForTheParametersHoldingNothingAfterThem) {
    CoreManager m;
    populate(m);
    std::optional params = m.params->write();
    auto exporting = std::async(std::launch::async, [&] { return vantorix_core::project::export_project_data(m); });
    std::this_thread::sleep_for(100ms);  // the export now waits for the parameters
    EXPECT_TRUE(m.smoothing->try_write_for(10s).has_value());
    EXPECT_TRUE(m.gyro->try_write_for(10s).has_value());
    EXPECT_TRUE(m.keyframes->try_write_for(10s).has_value());
    params.reset();
    EXPECT_TRUE(exporting.get());
}

// The lens profile comes before the parameters: an export never waits for it while it holds
// them.
TEST(ProjectExportLocks, TakesTheLensProfileBeforeTheParameters) {
    CoreManager m;
    std::optional lens = m.lens->write();
    auto exporting = std::async(std::launch::async, [&] { return vantorix_core::project::export_project_data(m); });
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(m.params->try_write_for(10s).has_value());
    EXPECT_TRUE(m.gyro->try_write_for(10s).has_value());
    lens.reset();
    EXPECT_TRUE(exporting.get());
}

}  // namespace
}  // namespace project_export_test
