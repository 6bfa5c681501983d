/*
 * Pins a smoother that leaves everything as it is: parameter writes vanish without a log entry,
 * the path comes back equal whatever duration is passed, and a clone behaves the same.
 */
#include "vantorix_core/smoothing/none.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace {

using vantorix_core::OrientationMap;
using vantorix_core::smoothing::none::NoSmoothing;

TEST(NoSmoothing, HasNoParametersAndCopiesThePath) {
    vbase::log::ScopedCapture capture;
    NoSmoothing none;
    EXPECT_EQ(none.name(), "No smoothing");
    EXPECT_EQ(none.parameters_json(), vbase::Json::array());
    EXPECT_EQ(none.status_json(), vbase::Json::array());
    // The write must be dropped quietly: 0.9 goes in, 0.0 is read back, and the capture opened
    // above stays empty.
    none.set_parameter("smoothness", 0.9);
    EXPECT_EQ(none.get_parameter("smoothness"), 0.0);
    EXPECT_EQ(none.checksum(), 0u);
    EXPECT_TRUE(capture.entries().empty());

    const OrientationMap path{{-5, vbase::rot_x(0.1)}, {0, vbase::rot_y(0.2)}, {17, vbase::rot_z(-0.3)}};
    const vantorix_core::stabilization::ComputeParams params;
    EXPECT_EQ(none.smooth(path, 0.0, params), path);
    EXPECT_TRUE(none.smooth({}, 1000.0, params).empty());

    const auto copy = none.clone_box();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "No smoothing");
    EXPECT_EQ(copy->smooth(path, 1000.0, params), path);
}

}  // namespace
