/*
 * Drives CoreManager's recomputation of derived data: smoothing while requests and recomputes
 * overlap, the undistortion snapshot, and the repeated zoom passes that hold frames to a maximum
 * zoom. Test doubles replace the real computations and record what reached them: one smoothing
 * algorithm blocks on a gate shared with its test, and one zoom function returns fixed values. The
 * threaded test depends on its order of request, blocked run, second request, release and join.
 * The zoom tests call adaptive_zoom directly and then check the recorded calls, the log or the
 * stored fovs.
 */
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/core_manager_zoom_pvt.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
using vantorix_core::CoreManager;
using vantorix_core::OrientationMap;
using vantorix_core::detail::ZoomResult;
using vantorix_core::keyframes::KeyframeType;

// A smoothing whose result is the path turned by a fixed rotation, so its corrections are
// recognisable; its first run can be held until the test lets it go.
class HeldSmoothing final : public vantorix_core::smoothing::SmoothingAlgorithm {
public:
    // The test waits on entered to know that smoothing has begun, and smoothing waits on release
    // until the test has made its second request.
    struct Gate {
        std::promise<void> entered;
        std::shared_future<void> release;
        std::atomic<int> runs{0};
    };
    explicit HeldSmoothing(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

    // A clone shares the gate instead of getting its own, so runs counts the calls over all
    // copies, whichever of them is run.
    std::unique_ptr<SmoothingAlgorithm> clone_box() const override { return std::make_unique<HeldSmoothing>(gate_); }
    std::string name() const override { return "Held"; }
    vbase::Json parameters_json() const override { return vbase::Json::array(); }
    vbase::Json status_json() const override { return vbase::Json::array(); }
    void set_parameter(std::string_view, double) override {}
    double get_parameter(std::string_view) const override { return 0.0; }
    std::uint64_t checksum() const override { return 0; }
    OrientationMap smooth(const OrientationMap& orientations, double, const st::ComputeParams&) const override {
        // fetch_add returns the count before the increment, so the first run alone sees 0 and
        // blocks. A second set_value on the same promise would throw.
        if (gate_->runs.fetch_add(1) == 0) {
            gate_->entered.set_value();
            gate_->release.wait();
        }
        OrientationMap out = orientations;
        for (auto& [ts, q] : out) q = vbase::rot_z(0.5) * q;
        return out;
    }

private:
    std::shared_ptr<Gate> gate_;
};

std::unique_ptr<CoreManager> manager_with_motion() {
    auto m = std::make_unique<CoreManager>();
    // This guard is destroyed after m has moved into the return value. The manager itself stays
    // where it is on the heap, so the lock being released still exists.
    auto g = m->gyro->write();
    g->duration_ms = 1000.0;
    // Keys are microseconds, so the samples span the 1000 ms set above. The first is the identity,
    // which keeps the expected correction at time 0 simple.
    g->quaternions = {{0, vbase::Quat{}}, {500'000, vbase::rot_x(0.1)}, {1'000'000, vbase::rot_x(0.2)}};
    return m;
}

// A request made while a recompute runs must survive it, and the recompute's result, computed
// from the inputs before the request, must not be stored.
TEST(CoreManagerRecompute, RequestDuringARecomputeIsNotLost) {
    auto m = manager_with_motion();
    auto gate = std::make_shared<HeldSmoothing::Gate>();
    std::promise<void> release;
    gate->release = release.get_future().share();
    // Slot 1 is the algorithm a new manager has selected, so the recompute uses this one without a
    // change of selection.
    m->smoothing->write()->algorithms[1] = std::make_unique<HeldSmoothing>(gate);
    m->request_full_recompute();

    std::thread render([&] { m->ensure_ready_for_processing(); });
    gate->entered.get_future().wait();
    // Under a write lock this read would block for good: the recompute waits for release, which
    // this thread sets only afterwards.
    m->gyro->read();  // the recompute holds only a read lock meanwhile
    m->request_full_recompute();
    release.set_value();
    render.join();

    EXPECT_TRUE(m->smoothing_stale.is_stale());
    EXPECT_TRUE(m->gyro->read()->smoothed_quaternions.empty());

    m->ensure_ready_for_processing();
    EXPECT_FALSE(m->smoothing_stale.is_stale());
    const auto g = m->gyro->read();
    ASSERT_EQ(g->smoothed_quaternions.size(), 3u);
    // With q the identity the product is conj(Rz(0.5)), whose z part is minus the sine of half the
    // angle.
    EXPECT_NEAR(g->smoothed_quaternions.begin()->second.z, -std::sin(0.25), 1e-12);  // conj(Rz(0.5)·q)·q
    EXPECT_EQ(gate->runs.load(), 2);
}

TEST(CoreManagerRecompute, UndistortionReplacesTheSnapshotAndEmptiesTheCache) {
    CoreManager m;
    m.params->write()->fov = 1.7;
    {
        auto s = m.stabilization->write();
        s->frame_params_cache.put(1, st::FrameTransform{});
        // This kind has to survive the recompute, unlike the cache entry above. The block ends
        // here to free the write lock before recompute_undistortion changes the same state.
        s->back_end_state = {st::BackEndState::Kind::OpenCL, 4};
    }
    m.recompute_undistortion();
    const auto s = m.stabilization->read();
    EXPECT_TRUE(s->frame_params_cache.empty());
    EXPECT_EQ(s->compute_params.fov, 1.7);
    EXPECT_EQ(s->compute_params.gyro, m.gyro);
    EXPECT_EQ(s->back_end_state.kind, st::BackEndState::Kind::OpenCL);
}

// A zoom computation that returns fixed values and records the factors each call saw.
struct FixedZoom {
    std::vector<double> fovs;
    std::vector<std::vector<double>> factors_seen;
    // The returned function keeps a pointer to this object, which must outlive it. The fovs ignore
    // the factors, so a frame above the limit stays above it in every pass.
    vantorix_core::detail::ZoomComputation fn() {
        return [this](const st::ComputeParams& snapshot, const vbase::Shared<vantorix_core::StabilizationParams>&) {
            factors_seen.push_back(snapshot.frame_smoothing_factors);
            return ZoomResult{fovs, fovs};
        };
    }
};

struct ZoomCase {
    const char* name;
    std::optional<double> max_zoom;
    std::uint64_t iterations;
    double video_speed;
    std::vector<double> fovs;
    // One call before any limiting, plus one for each pass that finds a frame beyond the limit. A
    // pass that finds none is logged but makes no further call.
    std::size_t expected_calls;
    std::size_t expected_log_lines;
    std::vector<double> factors_after_pass0;  // empty: no second call
    // After the passes: frames still beyond the limit take it. Empty: the computed values.
    std::vector<double> expected_fovs = {};
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class ZoomLimit : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomLimit, IteratesWhileFramesExceedTheLimit) {
    const ZoomCase& c = GetParam();
    CoreManager m;
    {
        auto p = m.params->write();
        p->fps = 30.0;
        p->max_zoom = c.max_zoom;
        p->max_zoom_iterations = c.iterations;
        p->video_speed = c.video_speed;
        p->video_width = p->output_width = 1920;
        p->video_height = p->output_height = 1080;
    }
    FixedZoom zoom{c.fovs, {}};
    vbase::log::ScopedCapture capture;
    vantorix_core::detail::adaptive_zoom(m, zoom.fn());
    EXPECT_EQ(zoom.factors_seen.size(), c.expected_calls);
    EXPECT_TRUE(zoom.factors_seen[0].empty());
    if (!c.factors_after_pass0.empty()) {
        ASSERT_GE(zoom.factors_seen.size(), 2u);
        ASSERT_EQ(zoom.factors_seen[1].size(), c.factors_after_pass0.size());
        for (std::size_t k = 0; k < c.factors_after_pass0.size(); ++k) {
            EXPECT_NEAR(zoom.factors_seen[1][k], c.factors_after_pass0[k], 1e-12) << "frame " << k;
        }
    }
    EXPECT_EQ(capture.find("Max zoom iteration ").size(), c.expected_log_lines);
    const std::vector<double>& expected = c.expected_fovs.empty() ? c.fovs : c.expected_fovs;
    const std::vector<double> fovs = m.params->read()->fovs;
    ASSERT_EQ(fovs.size(), expected.size());
    for (std::size_t k = 0; k < fovs.size(); ++k) EXPECT_NEAR(fovs[k], expected[k], 1e-12) << "frame " << k;
}

// The speed rows fit a multiplier of 1 + (speed - 1) / 4, capped at 1.8: speed 0.5 gives 0.875,
// and speed 5 would give 2 but takes 1.8. At speed 3 the limit is 1.5 × 1.5 = 2.25, so min_fov is
// 0.444 and the factor is 0.3 / 0.444 = 0.675.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomLimit,
    ::testing::Values(
        ZoomCase{"no_limit", std::nullopt, 5, 1.0, {0.5}, 1, 0, {}},
        ZoomCase{"limit_of_50_is_none", 50.0, 5, 1.0, {0.1}, 1, 0, {}},
        ZoomCase{"no_iterations", 130.0, 0, 1.0, {0.1}, 1, 0, {}},
        ZoomCase{"nothing_above", 150.0, 5, 1.0, {0.9, 1.0}, 1, 1, {}},
        // min_fov = 1 / 1.5 = 0.667 above 0.5: the factor becomes min(0.95, 0.75), and as
        // no pass brings the frame within the limit, it ends at the limit.
        ZoomCase{"every_pass_above", 150.0, 3, 1.0, {0.5, 1.0}, 4, 3, {0.75, 1.0}, {1.0 / 1.5, 1.0}},
        ZoomCase{"fast_playback_raises_the_limit", 150.0, 1, 3.0, {0.3}, 2, 1, {0.3 * 1.5 * 1.5}, {1.0 / (1.5 * 1.5)}},
        ZoomCase{"speed_bonus_is_capped", 150.0, 1, 5.0, {0.3}, 2, 1, {0.3 * 1.5 * 1.8}, {1.0 / (1.5 * 1.8)}},
        ZoomCase{"slow_playback_lowers_it", 150.0, 1, 0.5, {0.3}, 2, 1, {0.3 * 1.5 * 0.875}, {1.0 / (1.5 * 0.875)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoomLimit, LogsEveryPassAndStepsTheFactorDown) {
    CoreManager m;
    {
        auto p = m.params->write();
        p->fps = 30.0;
        p->max_zoom = 150.0;
        p->video_width = p->output_width = 1920;
    }
    FixedZoom zoom{{0.66}, {}};  // just below min_fov 0.667: the step factor decides
    vbase::log::ScopedCapture capture;
    vantorix_core::detail::adaptive_zoom(m, zoom.fn());
    ASSERT_EQ(zoom.factors_seen.size(), 6u);
    // 0.66 / 0.667 is 0.99, so the smaller step wins each time. The steps fall to 0.8 and stay
    // there, and their product over five passes is about 0.465.
    EXPECT_NEAR(zoom.factors_seen[5][0], 0.95 * 0.9 * 0.85 * 0.8 * 0.8, 1e-12);
    for (int pass = 0; pass < 5; ++pass) {
        EXPECT_EQ(capture.find(fmt::format("Max zoom iteration {}/5, any above limit: true", pass)).size(), 1u);
    }
}

TEST(ZoomLimit, StoredMaxZoomKeyframesSetTheLimit) {
    CoreManager m;
    {
        auto p = m.params->write();
        p->fps = 30.0;
        p->max_zoom.reset();
        p->video_width = p->output_width = 1920;
    }
    m.keyframes->write()->set(KeyframeType::MaxZoom, 0, 120.0);
    m.keyframes->write()->set(KeyframeType::MaxZoom, 5'000'000, 200.0);
    // 0.1 lies below the min_fov of either keyframe, 0.833 at 120 and 0.5 at 200, so a second call
    // proves that keyframes alone switch the limit on.
    FixedZoom zoom{{0.1}, {}};
    vantorix_core::detail::adaptive_zoom(m, zoom.fn());
    EXPECT_GT(zoom.factors_seen.size(), 1u);
}

}  // namespace
