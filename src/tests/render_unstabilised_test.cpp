// Frames of the sample clip whose camera path is not finite, through the effect as a host
// renders them: the host gets each frame's input, never a black frame as the stabilised one,
// and the log names the cause once for them all.
#include "render_fixture.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorix_adobe::testing {
namespace {

class UnstabilisedRender : public SampleRender {
public:
    void SetUp() override {
        if (kThreadSanitizer) GTEST_SKIP() << "pixel comparisons on one thread";
    }
};

TEST_F(UnstabilisedRender, AFrameWithoutAFiniteTransformShowsTheInput) {
    vbase::log::ScopedCapture capture;
    for (const WorldFormat& format : {kArgb32, kArgb64, kArgb128}) {
        SCOPED_TRACE(format.name);
        auto& in = world(format);
        fill_pattern(in, format);
        auto& out = world(format);
        auto* box = pre_render(in);
        ASSERT_NE(box, nullptr);
        const ManagerRef& manager = box->context.manager;
        manager->ensure_ready_for_processing();
        for (auto& [ts, q] : manager->gyro->write()->smoothed_quaternions) q.x = std::nan("");

        ASSERT_EQ(smart_render(&in, &out, box), 0);
        EXPECT_EQ(picture(out), picture(in));
        effect.host.release_pre_render_data();
    }
    EXPECT_EQ(capture.find("its transform is not finite").size(), 1u);
    // Nor does the effect report each such frame as an error of its own.
    for (const auto& entry : capture.find("Failed to process pixels"))
        EXPECT_NE(entry.level, vbase::log::Level::Error) << entry.message;
}

}  // namespace
}  // namespace vantorix_adobe::testing
