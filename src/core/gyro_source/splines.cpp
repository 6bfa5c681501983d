#include "vantorix_core/gyro_source/splines.hpp"

#include "vbase/log.hpp"
#include "vbase/numeric.hpp"
#include "vbase/pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantorix_core::gyro_source::splines {
namespace {

using mesh_layout::Grid;

bool valid_grid(const Grid& grid) {
    return grid.nx >= mesh_layout::kMinNodes && grid.nx <= mesh_layout::kMaxNodes &&
           grid.ny >= mesh_layout::kMinNodes && grid.ny <= mesh_layout::kMaxNodes;
}

bool valid_extent(double width, double height) {
    return std::isfinite(width) && width > 0.0 && std::isfinite(height) && height > 0.0;
}

double cubic_at(const CubicCoefficients& s, std::size_t i, double dx) {
    return s.a[i] + s.b[i] * dx + s.c[i] * (dx * dx) + s.d[i] * (dx * dx * dx);
}

// The interval of a grid of n nodes over `extent` that holds `position`, and the offset from
// its start. Positions before the grid use the first interval, past it the last; NaN gives 0.
std::pair<std::size_t, double> grid_interval(std::size_t n, double extent, double position) {
    const double spans = static_cast<double>(n - 1);
    const std::size_t i = std::min<std::uint64_t>(vbase::to_u64(spans * position / extent), n - 2);
    return {i, position - extent * static_cast<double>(i) / spans};
}

// The checks are the callers'; every read below lies within grid.end().
double interpolate_pass(const Grid& grid, double width, double height, std::span<const double> mesh,
                        std::size_t pass, double x, double y) {
    const auto [i, dx] = grid_interval(grid.nx, width, x);
    std::array<double, mesh_layout::kMaxNodes> column{};
    for (std::size_t j = 0; j < grid.ny; ++j) {
        const double a = mesh[grid.coefficient(pass, j, 0, i)];
        const double b = mesh[grid.coefficient(pass, j, 1, i)];
        const double c = mesh[grid.coefficient(pass, j, 2, i)];
        const double d = mesh[grid.coefficient(pass, j, 3, i)];
        column[j] = a + b * dx + c * (dx * dx) + d * (dx * dx * dx);
    }
    CubicCoefficients vertical;
    cubic_spline_coefficients(column, 1, 0, height, grid.ny, vertical);
    const auto [k, dy] = grid_interval(grid.ny, height, y);
    return cubic_at(vertical, k, dy);
}

// --- In-camera stabiliser splines ------------------------------------------------------------

constexpr std::string_view kLogTarget = "vantorix_core::gyro_source::splines";

// Consecutive frames' windows overlap by a few entries. Far more repetition than this
// means the window and the stabiliser times are on different scales, and the splines would
// grow with the square of the file's length.
constexpr std::size_t kMaxPointsPerEntry = 8;

// The stabiliser times of a file as one time line. Steps between neighbours wrap at 32
// bits and gain a frame duration when negative, because the times restart every frame.
// Seen from entry s, entry q lies at T(q) = stab_times[s] + P[q] − P[s], P the running sum
// of the steps; the sums are exact in 64 bits. A tree of the sums' maxima and minima finds
// the first or last entry past a time in logarithmic time, whatever the steps' signs.
class StabTimeline {
public:
    StabTimeline(std::span<const std::int32_t> times, std::int32_t frame_duration_us)
        : times_(times), duration_(frame_duration_us), prefix_(times.size(), 0) {
        for (std::size_t q = 1; q < times.size(); ++q) prefix_[q] = prefix_[q - 1] + step(q - 1);
        leaves_ = 1;
        while (leaves_ < prefix_.size()) leaves_ *= 2;
        max_.assign(2 * leaves_, 0);
        min_.assign(2 * leaves_, 0);
        for (std::size_t q = 0; q < prefix_.size(); ++q) max_[leaves_ + q] = min_[leaves_ + q] = prefix_[q];
        for (std::size_t node = leaves_ - 1; node > 0; --node) {
            max_[node] = std::max(max_[2 * node], max_[2 * node + 1]);
            min_[node] = std::min(min_[2 * node], min_[2 * node + 1]);
        }
    }

    std::size_t last() const { return times_.size() - 1; }

    // From entry q to q + 1; 0 from the last entry on.
    std::int32_t step(std::size_t q) const {
        const std::size_t l = last();
        const auto from = static_cast<std::uint32_t>(times_[std::min(q, l)]);
        const auto to = static_cast<std::uint32_t>(times_[std::min(q + 1, l)]);
        auto difference = static_cast<std::int32_t>(to - from);
        if (difference < 0)
            difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(difference) +
                                                   static_cast<std::uint32_t>(duration_));
        return difference;
    }

    // T(q) seen from entry s, for entries q up to last().
    double time(std::size_t s, std::size_t q) const { return at(s, prefix_[q]); }

    // The first entry q in (s, last()] with T(q) > threshold.
    std::optional<std::size_t> first_later(std::size_t s, double threshold) const {
        if (s >= last()) return std::nullopt;
        return first_where(1, 0, leaves_ - 1, s + 1, last(),
                           [&](std::int64_t sum_max) { return at(s, sum_max) > threshold; });
    }

    // The last entry q in [lo, s) with T(q) ≤ threshold.
    std::optional<std::size_t> last_at_most(std::size_t lo, std::size_t s, double threshold) const {
        if (s <= lo) return std::nullopt;
        return last_where(1, 0, leaves_ - 1, lo, s - 1,
                          [&](std::int64_t sum_min) { return at(s, sum_min) <= threshold; });
    }

private:
    // T is non-decreasing in the running sum, so a subtree's maximum (minimum) sum tells
    // whether any of its entries lies after (at or before) a time.
    double at(std::size_t s, std::int64_t sum) const {
        return static_cast<double>(times_[s]) + static_cast<double>(sum - prefix_[s]);
    }

    template <typename Pred>
    std::optional<std::size_t> first_where(std::size_t node, std::size_t node_lo, std::size_t node_hi,
                                           std::size_t lo, std::size_t hi, const Pred& pred) const {
        if (node_hi < lo || hi < node_lo) return std::nullopt;
        if (lo <= node_lo && node_hi <= hi) {
            if (!pred(max_[node])) return std::nullopt;
            if (node_lo == node_hi) return node_lo;
        }
        const std::size_t mid = node_lo + (node_hi - node_lo) / 2;
        if (auto found = first_where(2 * node, node_lo, mid, lo, hi, pred)) return found;
        return first_where(2 * node + 1, mid + 1, node_hi, lo, hi, pred);
    }

    template <typename Pred>
    std::optional<std::size_t> last_where(std::size_t node, std::size_t node_lo, std::size_t node_hi, std::size_t lo,
                                          std::size_t hi, const Pred& pred) const {
        if (node_hi < lo || hi < node_lo) return std::nullopt;
        if (lo <= node_lo && node_hi <= hi) {
            if (!pred(min_[node])) return std::nullopt;
            if (node_lo == node_hi) return node_lo;
        }
        const std::size_t mid = node_lo + (node_hi - node_lo) / 2;
        if (auto found = last_where(2 * node + 1, mid + 1, node_hi, lo, hi, pred)) return found;
        return last_where(2 * node, node_lo, mid, lo, hi, pred);
    }

    std::span<const std::int32_t> times_;
    std::int32_t duration_;
    std::vector<std::int64_t> prefix_;
    std::size_t leaves_ = 1;
    std::vector<std::int64_t> max_;
    std::vector<std::int64_t> min_;
};

// The stabiliser entries a to b (b may lie past the last entry) that a frame's splines take,
// and the window start's row on them.
struct FrameWindow {
    std::size_t a = 0;
    std::size_t b = 0;
    double offset = 0.0;
};

std::optional<FrameWindow> frame_window(const RawCameraStabData& c, const StabTimeline& timeline, std::size_t i,
                                        double window_us, double rows_per_us) {
    if (i >= c.frame_timestamps.size() || i >= c.exposure_times.size() || i >= c.sample_starts.size() ||
        i >= c.crop_areas.size() || c.sample_starts[i] >= c.stab_times.size())
        return std::nullopt;
    const std::size_t s = c.sample_starts[i];
    const std::size_t last = timeline.last();
    const double m = c.frame_timestamps[i] - c.exposure_times[i] / 2.0;
    const double e = m + window_us;
    const double ts = timeline.time(s, s);

    std::size_t k = s;
    std::size_t end = s;
    std::size_t a = 0;
    if (m >= 0.0) {
        // Forward from the frame's own first entry; the spline starts two entries early.
        if (ts <= m) k = timeline.first_later(s, m).value_or(last);
        if (ts <= e) end = timeline.first_later(s, e).value_or(last);
        a = k >= 2 ? k - 2 : 0;
    } else {
        // The window opens before the frame's time zero: back into the previous frame's entries.
        if (s > 0 && ts > m) k = timeline.last_at_most(0, s, m).value_or(0);
        // A window that closes after the frame's first entry ends forward, as above, so that
        // every row of the readout has samples.
        if (ts <= e)
            end = timeline.first_later(s, e).value_or(last);
        else if (s > 0 && ts > e)
            end = timeline.last_at_most(1, s, e).value_or(0);
        a = k >= 1 ? k - 1 : 0;
    }
    std::size_t b = 0;
    if (end != 0) b = e >= 0.0 ? end + 2 : end + 1;
    if (b < a) b = a;

    const double offset = static_cast<double>(vbase::to_i64(std::abs(timeline.time(s, a) - m) * rows_per_us));
    return FrameWindow{a, b, offset};
}

CameraStabData frame_record(const RawCameraStabData& c, const StabTimeline& timeline, std::size_t i,
                            const std::optional<FrameWindow>& window, double rows_per_us) {
    CameraStabData record;
    record.sensor_size = c.sensor_size;
    record.pixel_pitch = c.pixel_pitch;
    if (i < c.crop_areas.size()) record.crop_area = c.crop_areas[i];
    if (!window) return record;
    record.offset = window->offset;
    std::int32_t rows_sum = 0;  // wraps like the stabiliser times
    for (std::size_t q = window->a; q <= window->b; ++q) {
        if (q > window->a)
            rows_sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(rows_sum) +
                                                 static_cast<std::uint32_t>(timeline.step(q - 1)));
        const double t = static_cast<double>(rows_sum) * rows_per_us;
        const auto at_or_zero = [](const std::vector<std::int32_t>& values, std::size_t index) {
            return index < values.size() ? static_cast<double>(values[index]) : 0.0;
        };
        if (q < c.ibis_x.size())
            record.ibis_spline.points.push_back(
                {t, {static_cast<double>(c.ibis_x[q]), at_or_zero(c.ibis_y, q), at_or_zero(c.ibis_z, q)}});
        if (q < c.ois_x.size())
            record.ois_spline.points.push_back({t, {static_cast<double>(c.ois_x[q]), at_or_zero(c.ois_y, q), 0.0}});
    }
    return record;
}

}  // namespace

std::optional<std::vector<CameraStabData>> build_camera_stab_splines(bool readout_known, double readout_ms,
                                                                     const RawCameraStabData& collected) {
    if (collected.stab_times.empty()) return std::nullopt;
    double window_us = 1.0;
    if (readout_known && !std::isnan(readout_ms)) window_us = std::max(readout_ms * 1000.0, 1.0);
    const double rows_per_us = static_cast<double>(collected.sensor_size.second) / window_us;

    const StabTimeline timeline(collected.stab_times, collected.frame_duration_us);
    const std::size_t frames = collected.exposure_times.size();
    const auto windows = vbase::pool::ordered_map(
        frames, [&](std::size_t i) { return frame_window(collected, timeline, i, window_us, rows_per_us); });

    std::size_t with_entries = 0;
    std::size_t points = 0;
    for (const auto& window : windows) {
        if (!window) continue;
        ++with_entries;
        points += window->b - window->a + 1;
    }
    if (with_entries == 0) return std::nullopt;
    const std::size_t entries = collected.stab_times.size();
    if (points / kMaxPointsPerEntry > entries + frames) {
        VLOG_WARN(kLogTarget,
                  "Stabiliser data skipped: {} frames would take {} spline points from {} entries",
                  frames, points, entries);
        return std::nullopt;
    }
    return vbase::pool::ordered_map(
        frames, [&](std::size_t i) { return frame_record(collected, timeline, i, windows[i], rows_per_us); });
}

std::optional<std::array<double, 3>> evaluate(std::span<const StabSpline::Point> points, double position) {
    const std::size_t n = points.size();
    if (n < 2 || std::isnan(position)) return std::nullopt;

    // Halving search for the last point at or before the position.
    std::size_t base = 0;
    std::size_t size = n;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (position >= points[mid].position) base = mid;
        size -= half;
    }
    std::size_t interval = 0;
    if (points[base].position == position) {
        if (base == n - 1) return std::nullopt;
        interval = base;
    } else {
        const std::size_t insertion = points[base].position < position ? base + 1 : base;
        if (insertion == 0 || insertion == n) return std::nullopt;
        interval = insertion - 1;
    }

    const auto& p1 = points[interval];
    const auto& p2 = points[interval + 1];
    const double u = (position - p1.position) / (p2.position - p1.position);
    const double u2 = u * u;
    const double u3 = u * u * u;
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const double v1 = p1.value[k];
        const double v2 = p2.value[k];
        const double v0 = interval > 0 ? points[interval - 1].value[k] : 2.0 * v1 - v2;
        const double v3 = interval + 2 < n ? points[interval + 2].value[k] : 2.0 * v2 - v1;
        out[k] = 0.5 * (2.0 * v1 + (v2 - v0) * u + (2.0 * v0 - 5.0 * v1 + 4.0 * v2 - v3) * u2 +
                        (-v0 + 3.0 * v1 - 3.0 * v2 + v3) * u3);
    }
    return out;
}

bool cubic_spline_coefficients(std::span<const double> values, std::size_t step, std::size_t offset, double size,
                               std::size_t n, CubicCoefficients& out) {
    if (n < 1 || n > mesh_layout::kMaxNodes || values.empty()) return false;
    // The last value read is values[step·(offset + n − 1)]; compare without overflowing.
    const std::size_t last_index = values.size() - 1;
    const std::size_t last_node = n - 1;
    if (offset > last_index || last_node > last_index - offset) return false;
    if (step != 0 && offset + last_node > last_index / step) return false;

    auto& [a, b, c, d] = out;
    const double h = size / static_cast<double>(n - 1);
    for (std::size_t k = 0; k < n; ++k) a[k] = values[step * (offset + k)];
    if (n == 1) {
        c[0] = 0.0;
        return true;
    }
    if (n == 2) {
        c[0] = 0.0;
        c[1] = 0.0;
        b[0] = (a[1] - a[0]) / h;
        return true;
    }
    std::array<double, mesh_layout::kMaxNodes> alpha{};
    std::array<double, mesh_layout::kMaxNodes> mu{};
    std::array<double, mesh_layout::kMaxNodes> z{};
    for (std::size_t k = 1; k + 1 < n; ++k) alpha[k] = (3.0 / h) * (a[k + 1] - 2.0 * a[k] + a[k - 1]);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        mu[k] = 1.0 / (4.0 - mu[k - 1]);
        z[k] = (alpha[k] / h - z[k - 1]) * mu[k];
    }
    c[n - 1] = 0.0;
    for (std::size_t k = n - 1; k-- > 0;) {
        c[k] = z[k] - mu[k] * c[k + 1];
        b[k] = (a[k + 1] - a[k]) / h - (h / 3.0) * (c[k + 1] + 2.0 * c[k]);
        d[k] = (c[k + 1] - c[k]) / (3.0 * h);
    }
    return true;
}

std::optional<double> bivariate_spline_interpolate(std::size_t nx, std::size_t ny, double width, double height,
                                                   std::span<const double> mesh, std::size_t pass, double x,
                                                   double y) {
    const Grid grid{nx, ny};
    if (!valid_grid(grid) || !valid_extent(width, height) || pass >= mesh_layout::kPasses ||
        mesh.size() < grid.end())
        return std::nullopt;
    return interpolate_pass(grid, width, height, mesh, pass, x, y);
}

std::optional<std::pair<double, double>> interpolate_mesh(double x, double y, double width, double height,
                                                          std::span<const double> mesh) {
    const auto grid = mesh_layout::read_grid(mesh);
    if (!grid || !valid_extent(width, height)) return std::nullopt;
    return std::pair{interpolate_pass(*grid, width, height, mesh, 0, x, y),
                     interpolate_pass(*grid, width, height, mesh, 1, x, y)};
}

bool append_row_splines(std::vector<double>& mesh, Grid grid, double width) {
    if (!valid_grid(grid) || mesh.size() != grid.coefficients_begin()) return false;
    std::vector<double> block(grid.end() - grid.coefficients_begin(), 0.0);
    const std::span<const double> nodes(mesh);
    for (std::size_t pass = 0; pass < mesh_layout::kPasses; ++pass) {
        for (std::size_t row = 0; row < grid.ny; ++row) {
            CubicCoefficients spline;
            // The pass's coordinate of every node, two entries apart; row r starts at node r·nx.
            cubic_spline_coefficients(nodes.subspan(grid.node(0, 0, pass)), 2, row * grid.nx, width, grid.nx, spline);
            const std::size_t base = grid.coefficient(pass, row, 0, 0) - grid.coefficients_begin();
            for (std::size_t i = 0; i < mesh_layout::kMaxNodes; ++i) {
                block[base + i] = spline.a[i];
                block[base + mesh_layout::kMaxNodes + i] = spline.b[i];
                block[base + 2 * mesh_layout::kMaxNodes + i] = spline.c[i];
                block[base + 3 * mesh_layout::kMaxNodes + i] = spline.d[i];
            }
        }
    }
    mesh.insert(mesh.end(), block.begin(), block.end());
    return true;
}

}  // namespace vantorix_core::gyro_source::splines
