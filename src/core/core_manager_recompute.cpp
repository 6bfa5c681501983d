// The recomputations of the derived data: smoothed orientations, per-frame zoom and the
// snapshot frames render with.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/core_manager_zoom_pvt.hpp"

#include "vbase/log.hpp"

#include <algorithm>
#include <cmath>

namespace vantorix_core {

namespace {

using keyframes::KeyframeType;
using stabilization::ComputeParams;

constexpr std::string_view kLogTarget = "vantorix_core";

// The pass's factor for frames above the zoom limit: 0.95, 0.9, 0.85, then 0.8.
double zoom_limit_step(std::uint64_t pass) {
    // The factors multiply up from pass to pass: a frame still above the limit in passes 0 and 1
    // ends with at most 0.95 × 0.9 = 0.855.
    constexpr double kSteps[] = {0.95, 0.9, 0.85, 0.8};
    return kSteps[std::min<std::uint64_t>(pass, 3)];
}

// The smoothing of the selected algorithm with the snapshot's factors.
gyro_source::SmoothingResult smooth(const CoreManager& manager, const ComputeParams& snapshot) {
    // Both read guards last until the return, so a writer of the smoothing settings or the gyro
    // data waits for the whole computation. The result is stored later under a separate write
    // lock, which is why the storing code checks generations again.
    const auto s = manager.smoothing->read();
    const smoothing::HorizonLockSettings horizon_lock = s->horizon_lock;
    const auto g = manager.gyro->read();
    return g->recompute_smoothness(s->current(), horizon_lock, snapshot);
}

}  // namespace

// The generation is compared under the gyro write lock, so a result that a change has overtaken is
// dropped whole and the stage stays stale. With `complete` false the data is stored but the stage
// is not marked done.
void CoreManager::store_smoothing(gyro_source::SmoothingResult result, std::uint64_t generation, bool complete) {
    auto g = gyro->write();
    if (!smoothing_stale.is_current(generation)) return;  // computed from older inputs
    g->max_angles = result.max_angles;
    g->smoothed_quaternions = std::move(result.smoothed_quaternions);
    if (complete) smoothing_stale.complete(generation);
}

void CoreManager::recompute_smoothness() {
    const std::unique_lock hold(results_lock_);
    recompute_smoothness_held();
}

// The caller holds `results_lock_` exclusively. The generation is read before the snapshot: a
// change that arrives while the snapshot or the smoothing is being made then no longer matches,
// and the result is refused.
void CoreManager::recompute_smoothness_held() {
    const std::uint64_t generation = smoothing_stale.generation();
    ComputeParams snapshot = ComputeParams::from_manager(*this);
    snapshot.calculate_camera_fovs();
    store_smoothing(smooth(*this, snapshot), generation, true);
}

namespace detail {

// Stores a first zoom, then alternates between weakening the smoothing of frames zoomed beyond the
// limit and computing the zoom anew, and finally clamps what remains. It stops without further
// writes once a generation it started from is outdated.
void adaptive_zoom(CoreManager& manager, const ZoomComputation& compute_zoom) {
    const std::uint64_t generation = manager.zooming_stale.generation();
    // The iteration stores smoothing results too, which must not replace newer ones.
    const std::uint64_t smoothing_generation = manager.smoothing_stale.generation();
    ComputeParams snapshot = ComputeParams::from_manager(manager);
    snapshot.calculate_camera_fovs();

    // False means that the inputs changed and the manager kept its values; the local snapshot has
    // taken the new ones by then, so the caller has to stop.
    const auto store_zoom = [&](ZoomResult zoom, bool complete) {
        snapshot.fovs = std::move(zoom.fovs);
        snapshot.minimal_fovs = std::move(zoom.minimal_fovs);
        auto p = manager.params->write();
        if (!manager.zooming_stale.is_current(generation)) return false;
        p->fovs = snapshot.fovs;
        p->minimal_fovs = snapshot.minimal_fovs;
        if (complete) manager.zooming_stale.complete(generation);
        return true;
    };
    if (!store_zoom(compute_zoom(snapshot, manager.params), true)) return;

    double limit_max = 0.0;
    std::uint64_t iterations = 0;
    double width_ratio = 1.0;
    {
        const auto p = manager.params->read();
        const auto stored = snapshot.keyframes.keyframes.find(KeyframeType::MaxZoom);
        if (stored != snapshot.keyframes.keyframes.end() && !stored->second.empty()) {
            // The largest in the total order of doubles, so a NaN keyframe cannot hide the rest.
            bool first = true;
            for (const auto& [ts, keyframe] : stored->second) {
                if (first || std::isnan(keyframe.value) ||
                    (!std::isnan(limit_max) && keyframe.value > limit_max)) {
                    limit_max = keyframe.value;
                }
                first = false;
            }
        } else {
            limit_max = p->max_zoom.value_or(0.0);
        }
        iterations = p->max_zoom_iterations;
        // The limit is scaled by this ratio: a 3840 wide video with a 1920 wide output gives 2,
        // which doubles the zoom allowed.
        width_ratio = static_cast<double>(p->video_width) / static_cast<double>(p->output_width);
    }
    // The maximum is in percent, and 50 or less means no limit. The negated comparison also leaves
    // on NaN. With zero iterations the final clamp is skipped too.
    if (!(limit_max > 50.0) || iterations == 0) return;

    snapshot.frame_smoothing_factors.assign(snapshot.fovs.size(), 1.0);
    const bool speed_matters =
        snapshot.video_speed_affects_zooming_limit &&
        (snapshot.video_speed != 1.0 || snapshot.keyframes.is_keyframed(KeyframeType::VideoSpeed));
    // The least field-of-view scale frame k may have.
    const auto min_fov_of = [&](std::size_t k) {
        const double t = static_cast<double>(k) * 1000.0 / snapshot.fps;
        // A keyframed limit wins over the fixed one; 200 percent becomes 2.0.
        double limit = snapshot.keyframes.value_at_video_timestamp(KeyframeType::MaxZoom, t)
                           .value_or(snapshot.max_zoom.value_or(0.0)) /
                       100.0;
        if (speed_matters) {
            const double speed =
                snapshot.keyframes.value_at_video_timestamp(KeyframeType::VideoSpeed, t).value_or(snapshot.video_speed);
            // Faster playback loosens the limit: speed 3 gives (3 - 1) × 0.25 + 1 = 1.5, and from
            // 4.2 on it stays at 1.8. Speed 0.5 tightens it to 0.875. Reverse playback counts by
            // its magnitude.
            limit *= std::min((std::abs(speed) - 1.0) * 0.25 + 1.0, 1.8);
        }
        limit *= width_ratio;
        // Zoom and field of view are reciprocal: a limit of 2.0 lets the scale fall to 0.5, and
        // anything smaller is zoomed too far.
        return 1.0 / limit;
    };
    bool above = false;
    for (std::uint64_t pass = 0; pass < iterations; ++pass) {
        bool any = false;
        for (std::size_t k = 0; k < snapshot.fovs.size(); ++k) {
            const double fov = snapshot.fovs[k];
            const double min_fov = min_fov_of(k);
            if (min_fov > fov) {
                any = true;
                const double step = zoom_limit_step(pass);
                const double share = fov / min_fov;
                // The stronger reduction wins. With a least scale of 0.8, a frame at 0.6 has a
                // share of 0.75 and takes that; one at 0.78 has 0.975 and takes the step, 0.95 in
                // the first pass.
                snapshot.frame_smoothing_factors[k] *= std::isnan(share) ? step : std::min(step, share);
            }
        }
        VLOG_DEBUG(kLogTarget, "Max zoom iteration {}/{}, any above limit: {}", pass, iterations, any);
        above = any;
        if (!any) break;

        // Checked before the costly smoothing, and again below under the write lock, since a
        // change may arrive while it runs.
        if (!manager.smoothing_stale.is_current(smoothing_generation)) return;
        gyro_source::SmoothingResult smoothed = smooth(manager, snapshot);
        {
            auto g = manager.gyro->write();
            if (!manager.smoothing_stale.is_current(smoothing_generation) ||
                !manager.zooming_stale.is_current(generation)) {
                return;
            }
            g->max_angles = smoothed.max_angles;
            g->smoothed_quaternions = std::move(smoothed.smoothed_quaternions);
        }
        if (!store_zoom(compute_zoom(snapshot, manager.params), false)) return;
        above = true;  // until the next pass has looked
    }
    // Frames that weakened smoothing has not brought within the limit take the limit: a
    // border shows there rather than a zoom far beyond what the user allows.
    if (!above) return;
    bool clamped = false;
    for (std::size_t k = 0; k < snapshot.fovs.size(); ++k) {
        const double min_fov = min_fov_of(k);
        if (min_fov > snapshot.fovs[k]) {
            snapshot.fovs[k] = min_fov;
            clamped = true;
        }
    }
    if (!clamped) return;
    auto p = manager.params->write();
    if (!manager.zooming_stale.is_current(generation)) return;
    // Only `fovs` takes the clamped values; `minimal_fovs` keeps what the zoom computation gave.
    p->fovs = snapshot.fovs;
}

}  // namespace detail

void CoreManager::recompute_undistortion() {
    const std::unique_lock hold(results_lock_);
    recompute_undistortion_held();
}

void CoreManager::recompute_undistortion_held() {
    const std::uint64_t generation = undistortion_stale.generation();
    ComputeParams snapshot = ComputeParams::from_manager(*this);
    // The cache is emptied and the snapshot replaced under one write lock, so no reader can pair
    // cached frame parameters with a snapshot they were not made from.
    auto s = stabilization->write();
    if (!undistortion_stale.is_current(generation)) return;
    s->frame_params_cache.clear();
    s->compute_params = std::move(snapshot);
    unstabilised_frame_reported.store(false, std::memory_order_release);
    undistortion_stale.complete(generation);
}

// The order matters: each step takes a fresh snapshot of the manager after the step before has
// stored its results. One hold covers all three.
void CoreManager::recompute_all() {
    const std::unique_lock hold(results_lock_);
    recompute_smoothness_held();
    recompute_adaptive_zoom_held();
    recompute_undistortion_held();
}

// While keeping the returned lock, a caller must not call `recompute_all` or another method that
// locks `results_lock_` itself.
std::unique_lock<vbase::UpgradableSharedMutex> CoreManager::hold_for_change() { return std::unique_lock(results_lock_); }

bool CoreManager::any_stale() const {
    return smoothing_stale.is_stale() || zooming_stale.is_stale() || undistortion_stale.is_stale();
}

// Needs `results_lock_` held exclusively. Each stage is tested again here because another thread
// may have done the work during the wait for the lock.
void CoreManager::run_stale_recomputations() {
    if (smoothing_stale.is_stale()) recompute_smoothness_held();
    if (zooming_stale.is_stale()) recompute_adaptive_zoom_held();
    if (undistortion_stale.is_stale()) recompute_undistortion_held();
}

void CoreManager::ensure_ready_for_processing() {
    if (!any_stale()) return;
    const std::unique_lock hold(results_lock_);
    run_stale_recomputations();
}

// Returns a shared hold under which the results were found current, or nothing once the deadline
// passes. The deadline bounds the waits for the lock, not a recomputation already begun.
std::optional<CoreManager::ResultsHold> CoreManager::hold_ready_results(std::chrono::steady_clock::time_point deadline,
                                                                       const FrameInputs* inputs) {
    const auto of_inputs = [&] { return inputs == nullptr || inputs->current(*this); };
    for (;;) {
        if (any_stale() || !of_inputs()) {
            std::unique_lock exclusive(results_lock_, std::defer_lock);
            if (!exclusive.try_lock_until(deadline)) return std::nullopt;
            // `inputs` cannot be null here, as `of_inputs` is true for null. The test is repeated
            // because another holder may have applied these inputs meanwhile.
            if (!of_inputs()) inputs->apply(*this);
            run_stale_recomputations();
            // Straight on to the frame: a frame of other inputs cannot put its own in between.
            exclusive.release();
            // `release` gave up ownership without unlocking, so the mutex is still held and can
            // turn from exclusive to shared with no gap. `adopt_lock` then takes over that shared
            // hold.
            results_lock_.downgrade();
            ResultsHold shared(results_lock_, std::adopt_lock);
            // A change during the recomputation leaves a stage stale; `shared` is then unlocked on
            // leaving the block and the loop starts over.
            if (!any_stale()) return shared;
            continue;
        }
        ResultsHold shared(results_lock_, std::defer_lock);
        if (!shared.try_lock_until(deadline)) return std::nullopt;
        // A change between the two holds marked them again: they are recomputed for this frame.
        if (!any_stale() && of_inputs()) return shared;
    }
}

}  // namespace vantorix_core
