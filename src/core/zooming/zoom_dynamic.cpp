#include "vantorix_core/zooming/zoom_dynamic.hpp"

#include "vantorix_core/keyframes.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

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

// The minimum of every window of `len` values, in order: the same values as `window_min`
// of each, in time linear in the list however long the window. Indices of candidates are
// kept with ascending values; NaN never becomes one.
std::vector<double> rolling_min(std::span<const double> values, std::size_t len) {
    std::vector<double> out;
    if (len == 0 || len > values.size()) return out;
    out.reserve(values.size() - len + 1);
    std::vector<std::size_t> candidates(values.size());
    std::size_t head = 0, tail = 0;  // candidates[head, tail)
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isnan(values[i])) {
            while (tail > head && values[candidates[tail - 1]] >= values[i]) --tail;
            candidates[tail++] = i;
        }
        if (i + 1 < len) continue;
        const std::size_t start = i + 1 - len;
        while (tail > head && candidates[head] < start) ++head;
        out.push_back(tail > head ? values[candidates[head]] : std::numeric_limits<double>::quiet_NaN());
    }
    return out;
}

// `weighted_sum` at every start from 0 on. Blocks of neighbouring starts advance together
// through the weights, so each sum still adds in the order of the weights, while the block
// hides the latency of the additions.
std::vector<double> weighted_sums(std::span<const double> values, std::span<const double> weights) {
    std::vector<double> out;
    if (weights.size() > values.size()) return out;
    const std::size_t count = values.size() - weights.size() + 1;
    out.resize(count);
    constexpr std::size_t kBlock = 8;
    std::size_t k = 0;
    for (; k + kBlock <= count; k += kBlock) {
        double sums[kBlock];
        std::fill(std::begin(sums), std::end(sums), -0.0);
        for (std::size_t j = 0; j < weights.size(); ++j) {
            const double w = weights[j];
            const double* row = values.data() + k + j;
            for (std::size_t b = 0; b < kBlock; ++b) sums[b] += row[b] * w;
        }
        std::copy(std::begin(sums), std::end(sums), out.begin() + static_cast<std::ptrdiff_t>(k));
    }
    for (; k < count; ++k) out[k] = weighted_sum(values, k, weights);
    return out;
}

double sigma_of(std::size_t window_len) { return static_cast<double>(window_len) / 6.0; }

// Backwards from the last value, then forwards from the first result, each step clamped to
// the value it starts from; `alpha(i)` is frame i's coefficient. A frame whose value is not
// finite (nothing was measured for it) takes the running value of each pass and leaves it as
// it is: the others come out as if the frame were not in the list.
template <typename Alpha>
std::vector<double> clamped_low_pass(std::span<const double> x, std::size_t count, Alpha alpha) {
    if (x.empty() || count == 0) return {};
    std::vector<double> out(count);
    double p = x.back();
    for (std::size_t j = count; j-- > 0;) {
        if (std::isfinite(x[j])) {
            const double a = alpha(j);
            p = vbase::nan_min(x[j], a * x[j] + (1.0 - a) * p);
        }
        out[j] = p;
    }
    p = out[0];
    for (std::size_t k = 0; k < count; ++k) {
        if (std::isfinite(x[k])) {
            const double a = alpha(k);
            p = vbase::nan_min(out[k], a * out[k] + (1.0 - a) * p);
        }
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
    const std::vector<double> minima = rolling_min(pad_edges(values, half, half), window_len);
    const std::vector<double> g = gaussian_kernel(static_cast<std::int64_t>(window_len), sigma_of(window_len));
    // Equal minima (a window spanning the clip from every frame, or a still clip) give every
    // frame the same sum, bit for bit: one serves them all.
    if (!minima.empty() && g.size() <= minima.size() + 2 * half &&
        std::all_of(minima.begin(), minima.end(), [&](double m) { return m == minima.front(); })) {
        const std::vector<double> one(g.size(), minima.front());
        return std::vector<double>(minima.size() + 2 * half + 1 - g.size(), weighted_sum(one, 0, g));
    }
    return weighted_sums(pad_edges(minima, half, half), g);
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
    const WindowLength length = window_length(window_s, fps, n);
    if (method == Method::SlidingWindow) {
        // Per-frame records would all carry this length and these weights, and so give
        // exactly these values, with their minima at n × len comparisons instead.
        return sliding_window_filter(fovs, length.len);
    }

    const bool per_frame =
        store.is_keyframed(KeyframeType::ZoomingSpeed) ||
        (params.video_speed_affects_zooming && (!(params.video_speed == 1.0) || store.is_keyframed(KeyframeType::VideoSpeed)));

    std::vector<double> first;
    if (per_frame) {
        // Every frame's window keeps the length from the project's window; only its time
        // constant follows the keyframes and the video speed.
        const auto kernel = std::make_shared<const std::vector<double>>(
            gaussian_kernel(static_cast<std::int64_t>(length.len), sigma_of(length.len)));
        std::vector<FrameZoomWindow> windows;
        windows.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = timestamps_ms[i];
            double z = store.value_at_video_timestamp(KeyframeType::ZoomingSpeed, t).value_or(window_s);
            if (params.video_speed_affects_zooming) {
                z *= std::abs(store.value_at_video_timestamp(KeyframeType::VideoSpeed, t).value_or(params.video_speed));
            }
            windows.push_back({.kernel = kernel, .fps = fps, .window_s = z, .window_len = length.len, .half_len = length.half});
        }
        first = exponential_filter(fovs, windows);
    } else {
        first = exponential_filter(fovs, exponential_coefficient(fps, window_s));
    }
    return exponential_filter(first, exponential_coefficient(fps, kSecondStageWindowS));
}

}  // namespace vantorix_core::zooming::zoom_dynamic
