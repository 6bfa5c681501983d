// The lens profile that the DJI reader builds from a clip's metadata, read back by the lens
// profile reader from its tag text: every field lands, the rest takes the reader's defaults.
#include "motilog/dji/lens_profile.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vantorix_core::lens_profile::Dimensions;
using vantorix_core::lens_profile::LensProfile;

// Builds the profile as JSON, turns it into text and parses that text again, so a key or value
// type on which the writer and the reader disagree shows up as a wrong or absent field.
TEST(DjiLensProfileRead, TheTagTextLoads) {
    const std::vector<float> coefficients{0.1f, -0.02f, 0.003f, -0.0004f};
    const auto json = motilog::dji::build_lens_profile(8.5, std::string("Osmo Action 4"), 4000, 3000, 2100.5,
                                                       coefficients);
    const auto profile = LensProfile::load_from_json(motilog::dji::format_json_value(json));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->calibrated_by, "DJI");
    EXPECT_EQ(profile->camera_brand, "DJI");
    EXPECT_EQ(profile->camera_model, "Osmo Action 4");
    EXPECT_EQ(profile->calib_dimension, (Dimensions{4000, 3000}));
    EXPECT_EQ(profile->orig_dimension, (Dimensions{4000, 3000}));
    // The call passes no output size; the one expected is 16:9 at full width, 4000 * 9 / 16 =
    // 2250, not the 3000 lines of the clip.
    EXPECT_EQ(profile->output_dimension, (Dimensions{4000, 2250}));
    EXPECT_EQ(profile->frame_readout_time, 8.5);
    EXPECT_TRUE(profile->official);
    ASSERT_EQ(profile->fisheye_params.camera_matrix.size(), 3u);
    // One focal length serves both axes, and the principal point is the frame's centre: 4000 / 2 =
    // 2000 here, 3000 / 2 = 1500 in the next row.
    EXPECT_EQ(profile->fisheye_params.camera_matrix[0], (std::array<double, 3>{2100.5, 0.0, 2000.0}));
    EXPECT_EQ(profile->fisheye_params.camera_matrix[1], (std::array<double, 3>{0.0, 2100.5, 1500.0}));
    // Widened from the floats because 0.1f as a double is about 0.1000000015, which does not equal
    // the literal 0.1.
    const std::vector<double> widened(coefficients.begin(), coefficients.end());
    EXPECT_EQ(profile->fisheye_params.distortion_coeffs, widened);
    EXPECT_FALSE(profile->distortion_model);
    EXPECT_EQ(profile->calibrator_version, "---");
    // Asserted, since the next line dereferences the optional.
    ASSERT_TRUE(profile->sync_settings);
    EXPECT_EQ((*profile->sync_settings)["max_sync_points"], 5);
}

}  // namespace
