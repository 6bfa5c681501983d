// Where a lens profile has no picture to give: past the radius where its radial mapping folds
// back (the radial limit that the profile readers compute), and where the digital lens's
// inverse finds no point of the frame. Such pixels take the background; every other pixel
// shows the picture, barrel lenses included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "cpu_undistort_fixture.hpp"
#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"
#include "vantorix_core/stabilization/distortion_models/models.hpp"

namespace {

using namespace cpu_undistort_test;
namespace dm = vantorix_core::stabilization::distortion_models;
namespace flags = vantorix_core::stabilization::kernel_flags;
using vantorix_core::lens_profile::DistortionCoefficients;

// Every source pixel has alpha 100; the background has alpha 255. So a written pixel with
// alpha 100 shows the picture, and one equal to the background pixel shows none.
constexpr float kPictureAlpha = 100.0f;

struct Camera {
    SourceImage<cu::RGBA8> image;
    KernelParams params;
    MatrixRow row{};
    int out_w, out_h;
    std::array<std::uint8_t, 4> background{};

    // A centred camera: output pixel (x, y) looks along the ray ((x - w/2) / f_out,
    // (y - h/2) / f_out, 1); the lens's own focal length is f_lens, centred on the source.
    Camera(int source_w, int source_h, int w, int h, float f_out, float f_lens)
        : image(source_w, source_h), out_w(w), out_h(h) {
        image.fill([](int x, int y) { return Float4{float((x * 7) % 200), float((y * 5) % 200), 40.0f, kPictureAlpha}; });
        params = identity_params(image);
        params.output_width = w;
        params.output_height = h;
        params.output_stride = w * 4;
        params.output_rect = {0, 0, w, h};
        params.f = {f_lens, f_lens};
        params.c = {source_w / 2.0f, source_h / 2.0f};
        row = {1 / f_out, 0, -(w / 2.0f) / f_out, 0, 1 / f_out, -(h / 2.0f) / f_out, 0, 0, 1, 0, 0, 0, 0, 0};
        cu::store_pixel<cu::RGBA8>(background.data(), cu::frame_constants(params).background);
    }

    // The output pixel's ray, over its z, and its undistorted (pinhole) radius.
    double ray_x(int x) const { return double(row[0]) * x + row[2]; }
    double ray_y(int y) const { return double(row[4]) * y + row[5]; }
    double ray_radius(int x, int y) const { return std::hypot(ray_x(x), ray_y(y)); }

    OutputBuffer render(DistortionModel::Id lens, cu::RowPaths paths,
                        std::optional<DistortionModel::Id> digital = std::nullopt) const {
        OutputBuffer out(out_w, out_h, 4);
        Extras extras;
        extras.lens = lens;
        extras.digital_lens = digital;
        extras.paths = paths;
        EXPECT_TRUE((cpu_undistort_test::render<cu::RGBA8, SamplingFamily::Bilinear>(image, out, params, {&row, 1}, extras)));
        return out;
    }

    bool is_background(const OutputBuffer& out, int x, int y) const {
        return std::memcmp(out.bytes.data() + out.offset(x, y), background.data(), 4) == 0;
    }
};

DistortionCoefficients coefficients(std::initializer_list<double> values) {
    DistortionCoefficients c{};
    std::copy(values.begin(), values.end(), c.begin());
    return c;
}

void use_profile(KernelParams& params, DistortionModel::Id model, const DistortionCoefficients& c) {
    for (std::size_t i = 0; i < params.k.size(); ++i) params.k[i] = static_cast<float>(c[i]);
    params.r_limit = static_cast<float>(vantorix_core::lens_profile::radial_distortion_limit(model, c).value_or(0.0));
}

const cu::RowPaths kPaths[] = {cu::RowPaths::Scalar, cu::RowPaths::Fastest};
const char* name_of(cu::RowPaths paths) { return paths == cu::RowPaths::Scalar ? "scalar" : "fastest"; }

// A 16:9 frame through poly3 barrel lenses, corners 1.1 focal lengths out: the picture
// shrinks towards the centre, so every output pixel shows it.
TEST(LensLimits, Poly3BarrelRendersThePicture) {
    for (const double k1 : {-0.045, -0.1, -0.2}) {
        Camera cam(192, 108, 192, 108, 100.0f, 100.0f);
        use_profile(cam.params, DistortionModel::Poly3, coefficients({k1}));
        for (const cu::RowPaths paths : kPaths) {
            const OutputBuffer out = cam.render(DistortionModel::Poly3, paths);
            int picture = 0;
            for (int y = 0; y < cam.out_h; ++y)
                for (int x = 0; x < cam.out_w; ++x) picture += out.get<cu::RGBA8>(x, y)[3] == kPictureAlpha;
            EXPECT_EQ(picture, cam.out_w * cam.out_h) << "k1 " << k1 << ", " << name_of(paths);
        }
    }
}

// Profiles whose radial mapping turns back inside the view: beyond the fold the distorted
// radius shrinks again, which would fill the rim with a mirrored copy of the inner picture.
// Past the fold the pixels are background; inside it they show the picture.
TEST(LensLimits, FoldingProfilesShowBackgroundPastTheFold) {
    const struct {
        const char* name;
        DistortionModel::Id model;
        DistortionCoefficients c;
    } cases[] = {
        {"strong barrel pinhole", DistortionModel::OpenCVStandard, coefficients({-0.3})},
        {"rational barrel", DistortionModel::OpenCVStandard, coefficients({0.05, 0, 0, 0, 0, 0.6, 0.1})},
        {"poly3 barrel", DistortionModel::Poly3, coefficients({-0.1})},
        {"folding poly5", DistortionModel::Poly5, coefficients({0.1, -0.05})},
        {"folding ptlens", DistortionModel::PTLens, coefficients({0.01, -0.2, 0.0})},
        // Folds at θ = 0.3 and unfolds at 0.5: the first fold is the limit.
        {"fisheye with two folds", DistortionModel::OpenCVFisheye, coefficients({-5.185185185, 8.888888889})},
    };
    for (const auto& c : cases) {
        // Rays out to 2.5 focal lengths in the corners; the source is larger than the view,
        // so every position short of the fold lies well inside it.
        Camera cam(200, 160, 160, 120, 40.0f, 40.0f);
        use_profile(cam.params, c.model, c.c);
        ASSERT_GT(cam.params.r_limit, 0.0f) << c.name;
        const double limit = cam.params.r_limit;
        for (const cu::RowPaths paths : kPaths) {
            const std::string what = std::string(c.name) + ", " + name_of(paths);
            const OutputBuffer out = cam.render(c.model, paths);
            int past = 0, inside = 0;
            for (int y = 0; y < cam.out_h; ++y) {
                for (int x = 0; x < cam.out_w; ++x) {
                    const double r = cam.ray_radius(x, y);
                    if (r > limit * 1.01) {
                        ++past;
                        ASSERT_TRUE(cam.is_background(out, x, y)) << what << ": " << x << "," << y << " past the fold";
                    } else if (r < limit * 0.99) {
                        ++inside;
                        ASSERT_EQ(out.get<cu::RGBA8>(x, y)[3], kPictureAlpha) << what << ": " << x << "," << y;
                    }
                }
            }
            EXPECT_GT(past, 100) << what;
            EXPECT_GT(inside, 100) << what;
        }
    }
}

// The warp's picture in normalised target units: the largest |x| and |y| that a point of the
// frame warps to.
Vec2f hyperview_extent() {
    Vec2f extent{0.0f, 0.0f};
    for (int i = -500; i <= 500; ++i) {
        const float t = i / 1000.0f;
        extent.x = std::max(extent.x, std::fabs(dm::gopro_hyperview::hyperview({0.5f, t}).x));
        extent.y = std::max(extent.y, std::fabs(dm::gopro_hyperview::hyperview({t, 0.5f}).y));
    }
    return extent;
}

// A zoomed-out view of a hyperview frame reaches far past the warped picture. There the
// fixed-point inverse runs off and can stop inside the frame, at a place unrelated to the
// pixel; such pixels take the background. Inside the picture every pixel shows it.
TEST(LensLimits, HyperviewBeyondTheWarpedPictureIsBackground) {
    Camera cam(200, 150, 400, 300, 30.0f, 100.0f);
    cam.params.flags = flags::kHasDigitalLens;
    const Vec2f extent = hyperview_extent();
    for (const cu::RowPaths paths : kPaths) {
        const OutputBuffer out = cam.render(DistortionModel::OpenCVFisheye, paths, DistortionModel::GoProHyperview);
        int beyond = 0, picture = 0;
        for (int y = 0; y < cam.out_h; ++y) {
            for (int x = 0; x < cam.out_w; ++x) {
                // The pinhole position in the frame, as the digital lens receives it,
                // normalised with the width factor as its inverse does.
                const double u = (cam.params.f.x * cam.ray_x(x) + cam.params.c.x) / 200.0 - 0.5;
                const double v = (cam.params.f.y * cam.ray_y(y) + cam.params.c.y) / 150.0 - 0.5;
                const double tx = u * dm::gopro_hyperview::kWidthFactor;
                if (std::fabs(tx) > extent.x + 0.01 || std::fabs(v) > extent.y + 0.01) {
                    ++beyond;
                    ASSERT_TRUE(cam.is_background(out, x, y)) << name_of(paths) << ": " << x << "," << y;
                } else if (std::fabs(tx) < 0.8 * extent.x && std::fabs(v) < 0.8 * extent.y) {
                    ++picture;
                    ASSERT_EQ(out.get<cu::RGBA8>(x, y)[3], kPictureAlpha) << name_of(paths) << ": " << x << "," << y;
                }
            }
        }
        EXPECT_GT(beyond, 10000);
        EXPECT_GT(picture, 1000);
    }
}

// The check only refuses: wherever a point of the frame warps to the target, the inverse
// gives the very point it gave before, and the warp of every point it gives meets the target.
TEST(LensLimits, HyperviewInverseKeepsEveryPointOfThePicture) {
    KernelParams params{};
    params.width = 3840;
    params.height = 2160;
    int refused = 0;
    for (int iy = -540; iy <= 540; iy += 3) {
        for (int ix = -1920; ix <= 1920; ix += 3) {
            // A point of the frame, warped forward: a target inside the picture.
            const Vec2f p{ix / 3840.0f, iy / 2160.0f};
            const Vec2f t = dm::gopro_hyperview::hyperview(p);
            const float x = (t.x / dm::gopro_hyperview::kWidthFactor + 0.5f) * 3840.0f;
            const float y = (t.y + 0.5f) * 2160.0f;
            const auto checked = dm::digital_distort_point_as<DistortionModel::GoProHyperview>(x, y, params);
            const Vec2f plain = dm::gopro_hyperview::digital_distort_point(x, y, params);
            if (!checked) {
                ++refused;
                continue;
            }
            ASSERT_EQ(std::memcmp(&*checked, &plain, sizeof(Vec2f)), 0) << x << "," << y;
            ASSERT_NEAR(checked->x, (p.x + 0.5f) * 3840.0f, 0.1f) << x << "," << y;
            ASSERT_NEAR(checked->y, (p.y + 0.5f) * 2160.0f, 0.1f) << x << "," << y;
        }
    }
    EXPECT_EQ(refused, 0);
}

}  // namespace
