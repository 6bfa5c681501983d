#include "vantorix_core/zooming/zoom_dynamic.hpp"

#include "vantorix_core/keyframes.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace vantorix_core::zooming::zoom_dynamic {

namespace {

using stabilization::ComputeParams;

// The minimum of values[begin, begin + len), NaN ignored (NaN only when all are).
double window_min(std::span<const double> values, std::size_t begin, std::size_t len) {
    double m = values[begin];
    for (std::size_t j = 1; j < len; ++j) m = vbase::nan_min(m, values[begin + j]);
    return m;
}

double weighted_sum(std::span<const double> values, std::size_t begin, std::span<const double> weights) {
    double sum = -0.0;
    for (std::size_t j = 0; j < weights.size(); ++j) sum += values[begin + j] * weights[j];
    return sum;
}

double sigma_of(std::size_t window_len) { return static_cast<double>(window_len) / 6.0; }

// Backwards from the last value, then forwards from the first result, each step clamped to
// the value it starts from; `alpha(i)` is frame i's coefficient.
template <typename Alpha>
std::vector<double> clamped_low_pass(std::span<const double> x, std::size_t count, Alpha alpha) {
    if (x.empty() || count == 0) return {};
    std::vector<double> out(count);
    double p = x.back();
    for (std::size_t j = count; j-- > 0;) {
        const double a = alpha(j);
        p = vbase::nan_min(x[j], a * x[j] + (1.0 - a) * p);
        out[j] = p;
    }
    p = out[0];
    for (std::size_t k = 0; k < count; ++k) {
        const double a = alpha(k);
        p = vbase::nan_min(out[k], a * out[k] + (1.0 - a) * p);
        out[k] = p;
    }
    return out;
}

// Whether the window sits inside the padded list; logs when not.
bool window_fits(std::int64_t start, std::size_t padded_len, std::size_t window_len) {
    if (window_len > 0 && start >= 0 && static_cast<std::size_t>(start) <= padded_len &&
        window_len <= padded_len - static_cast<std::size_t>(start)) {
        return true;
    }
    VLOG_ERROR(kLogTarget, "Something went wrong i: {}, a.len: {}, frames: {}", start, padded_len, window_len);
    return false;
}

std::int64_t window_start(std::size_t pad, const FrameZoomWindow& w, std::size_t i) {
    return static_cast<std::int64_t>(pad) - static_cast<std::int64_t>(w.half_len) + static_cast<std::int64_t>(i);
}

}  // namespace

WindowLength window_length(double window_s, double fps, std::size_t frames) {
    const std::uint64_t c = vbase::to_u64(std::floor(window_s * fps));
    const std::size_t half = static_cast<std::size_t>(std::min<std::uint64_t>(c / 2, frames));
    return {.len = 2 * half + 1, .half = half};
}

std::vector<double> pad_edges(std::span<const double> values, std::size_t front, std::size_t back) {
    const double first = values.empty() ? 0.0 : values.front();
    const double last = values.empty() ? 0.0 : values.back();
    std::vector<double> out;
    out.reserve(front + values.size() + back);
    out.insert(out.end(), front, first);
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), back, last);
    return out;
}

std::vector<double> gaussian_kernel(std::int64_t size, double sigma) {
    const std::int64_t h = size / 2;
    if (h < 0) return {};
    std::vector<double> weights;
    weights.reserve(static_cast<std::size_t>(2 * h + 1));
    double sum = -0.0;
    for (std::int64_t k = -h; k <= h; ++k) {
        const double w = std::exp(-static_cast<double>(k * k) / (sigma * sigma * 2.0));
        weights.push_back(w);
        sum += w;
    }
    for (double& w : weights) w /= sum;
    return weights;
}

double exponential_coefficient(double fps, double window_s) { return 1.0 - std::exp((-1.0 / fps) / window_s); }

std::vector<double> exponential_filter(std::span<const double> values, double alpha) {
    return clamped_low_pass(values, values.size(), [alpha](std::size_t) { return alpha; });
}

std::vector<double> exponential_filter(std::span<const double> values, std::span<const FrameZoomWindow> windows) {
    std::vector<double> alphas;
    alphas.reserve(std::min(values.size(), windows.size()));
    for (std::size_t i = 0; i < std::min(values.size(), windows.size()); ++i) {
        alphas.push_back(exponential_coefficient(windows[i].fps, windows[i].window_s));
    }
    return clamped_low_pass(values, alphas.size(), [&alphas](std::size_t i) { return alphas[i]; });
}

std::vector<double> sliding_window_filter(std::span<const double> values, std::size_t window_len) {
    const std::size_t half = window_len / 2;
    const std::vector<double> padded = pad_edges(values, half, half);
    if (window_len > padded.size()) return {};
    std::vector<double> minima;
    minima.reserve(padded.size() - window_len + 1);
    for (std::size_t k = 0; k + window_len <= padded.size(); ++k) minima.push_back(window_min(padded, k, window_len));

    const std::vector<double> q = pad_edges(minima, half, half);
    const std::vector<double> g = gaussian_kernel(static_cast<std::int64_t>(window_len), sigma_of(window_len));
    if (g.size() > q.size()) return {};
    std::vector<double> out;
    out.reserve(q.size() - g.size() + 1);
    for (std::size_t k = 0; k + g.size() <= q.size(); ++k) out.push_back(weighted_sum(q, k, g));
    return out;
}

std::vector<double> sliding_window_filter(std::span<const double> values, std::span<const FrameZoomWindow> windows) {
    const std::size_t count = std::min(values.size(), windows.size());
    std::size_t longest = 0;
    for (std::size_t i = 0; i < count; ++i) longest = std::max(longest, windows[i].window_len);
    const std::size_t pad = longest / 2;

    const std::vector<double> padded = pad_edges(values, pad, pad);
    std::vector<double> minima(count);
    for (std::size_t i = 0; i < count; ++i) {
        const FrameZoomWindow& w = windows[i];
        const std::int64_t start = window_start(pad, w, i);
        minima[i] = window_fits(start, padded.size(), w.window_len)
                        ? window_min(padded, static_cast<std::size_t>(start), w.window_len)
                        : values[i];
    }

    const std::vector<double> q = pad_edges(minima, pad, pad);
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const FrameZoomWindow& w = windows[i];
        const std::int64_t start = window_start(pad, w, i);
        out[i] = minima[i];
        if (!window_fits(start, q.size(), w.window_len)) continue;
        const std::size_t kernel_len = w.kernel ? w.kernel->size() : 0;
        if (kernel_len != w.window_len) {
            VLOG_ERROR(kLogTarget, "Something went wrong window.len: {}, filter.len: {}", w.window_len, kernel_len);
            continue;
        }
        out[i] = weighted_sum(q, static_cast<std::size_t>(start), *w.kernel);
    }
    return out;
}

std::vector<double> smooth_fovs(std::span<const double> fovs, std::span<const double> timestamps_ms,
                                const ComputeParams& params, Method method) {
    using keyframes::KeyframeType;
    const std::size_t n = std::min(fovs.size(), timestamps_ms.size());
    if (n == 0) return {};
    fovs = fovs.first(n);

    const double fps = params.fps;
    const double window_s = params.adaptive_zoom_window;
    const keyframes::KeyframeStore& store = params.keyframes;
    const bool per_frame =
        store.is_keyframed(KeyframeType::ZoomingSpeed) ||
        (params.video_speed_affects_zooming && (!(params.video_speed == 1.0) || store.is_keyframed(KeyframeType::VideoSpeed)));
    const WindowLength length = window_length(window_s, fps, n);

    std::vector<FrameZoomWindow> windows;
    if (per_frame) {
        // Every frame's window keeps the length from the project's window; only its time
        // constant follows the keyframes and the video speed.
        const auto kernel = std::make_shared<const std::vector<double>>(
            gaussian_kernel(static_cast<std::int64_t>(length.len), sigma_of(length.len)));
        windows.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = timestamps_ms[i];
            double z = store.value_at_video_timestamp(KeyframeType::ZoomingSpeed, t).value_or(window_s);
            if (params.video_speed_affects_zooming) {
                z *= std::abs(store.value_at_video_timestamp(KeyframeType::VideoSpeed, t).value_or(params.video_speed));
            }
            windows.push_back({.kernel = kernel, .fps = fps, .window_s = z, .window_len = length.len, .half_len = length.half});
        }
    }

    if (method == Method::Exponential) {
        const std::vector<double> first = per_frame ? exponential_filter(fovs, windows)
                                                    : exponential_filter(fovs, exponential_coefficient(fps, window_s));
        return exponential_filter(first, exponential_coefficient(fps, kSecondStageWindowS));
    }
    return per_frame ? sliding_window_filter(fovs, windows) : sliding_window_filter(fovs, length.len);
}

}  // namespace vantorix_core::zooming::zoom_dynamic
