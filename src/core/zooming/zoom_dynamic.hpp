#pragma once
// Dynamic zoom: the per-frame field-of-view scales filtered over time so that the zoom
// changes smoothly, never above a frame's own value (the sliding window up to the rounding
// of its weighted sum). Method 0 takes a rolling minimum over a window centred on each
// frame and then a Gaussian average over the same window; method 1 runs a clamped
// first-order low-pass backwards and then forwards, twice.
#include "vantorix_core/stabilization/compute_params.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vantorix_core::zooming::zoom_dynamic {

inline constexpr std::string_view kLogTarget = "vantorix_core::zooming::zoom_dynamic";

enum class Method : std::uint8_t { SlidingWindow = 0, Exponential = 1 };

// The time constant of the exponential method's second stage, seconds.
inline constexpr double kSecondStageWindowS = 0.2;

// The window of one frame, when windows may vary by frame.
struct FrameZoomWindow {
    // The Gaussian weights; every frame's record holds the same ones, so they are shared.
    std::shared_ptr<const std::vector<double>> kernel;
    double fps = 0.0;
    double window_s = 0.0;  // the frame's zoom window in seconds
    std::size_t window_len = 1;  // frames, odd
    std::size_t half_len = 0;    // window_len / 2
};

struct WindowLength {
    std::size_t len = 1;  // odd: 2 · half + 1
    std::size_t half = 0;
};

// ⌊window_s × fps⌋ with its lowest bit set, and half of it, for `frames` frames. A window
// reaching past every frame from every frame (half > frames) filters exactly as one that
// just does, so half stops at `frames`: the padded lists stay within 3 × frames values
// whatever the project asks for.
WindowLength window_length(double window_s, double fps, std::size_t frames);

// The filtered scales, one per frame. `timestamps_ms` holds the frames' times (one per
// value); the window, frame rate, video speed and keyframes come from `params`.
std::vector<double> smooth_fovs(std::span<const double> fovs, std::span<const double> timestamps_ms,
                                const stabilization::ComputeParams& params, Method method);

// `front` copies of the first value, the values, `back` copies of the last; 0.0 fills
// around an empty list. The caller bounds the counts.
std::vector<double> pad_edges(std::span<const double> values, std::size_t front, std::size_t back);

// Normalised weights exp(−k² / 2σ²) for k = −⌊size/2⌋ … ⌊size/2⌋.
std::vector<double> gaussian_kernel(std::int64_t size, double sigma);

// 1 − exp(−1 / (fps · window_s)): the per-frame weight of a low-pass with that time constant.
double exponential_coefficient(double fps, double window_s);

// Backwards then forwards, each step clamped to the value it starts from.
std::vector<double> exponential_filter(std::span<const double> values, double alpha);
// The same with each frame's coefficient from its record; only as many frames as there
// are records are filtered.
std::vector<double> exponential_filter(std::span<const double> values, std::span<const FrameZoomWindow> windows);

// Rolling minimum, then Gaussian average (σ = window_len / 6), over windows of
// `window_len` (odd) frames centred on each frame.
std::vector<double> sliding_window_filter(std::span<const double> values, std::size_t window_len);
// The same with each frame's window from its record, each window folded on its own. A
// window that does not fit the padded list, or a kernel of another length, is logged, and
// that frame keeps its unfiltered value, so every later frame keeps its place.
std::vector<double> sliding_window_filter(std::span<const double> values, std::span<const FrameZoomWindow> windows);

}  // namespace vantorix_core::zooming::zoom_dynamic
