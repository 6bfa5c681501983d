#pragma once
// The axis-letter rule shared by telemetry tags, file records and projects: byte i of a text
// such as "ZYx" picks output component i. 'X', 'Y', 'Z' select input component 0, 1, 2;
// 'x', 'y', 'z' select the same component negated. Only the first three bytes count.
#include "motilog/imu_data.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace motilog {

struct AxisOrientation {
    std::array<std::uint8_t, 3> source{0, 1, 2};
    std::array<bool, 3> negate{false, false, false};

    bool is_identity() const { return source == std::array<std::uint8_t, 3>{0, 1, 2} && negate == std::array<bool, 3>{}; }
    Vector3d apply(const Vector3d& value) const {
        Vector3d out{};
        for (int i = 0; i < 3; ++i) out[i] = negate[i] ? -value[source[i]] : value[source[i]];
        return out;
    }
};

// The mapping of a text, or nothing when its first three bytes are not all axis letters;
// that case logs "Invalid orientation {}" with the first offending letter (or the whole
// text when it is shorter than three bytes).
std::optional<AxisOrientation> parse_axis_orientation(std::string_view text);

// `value` remapped by `text`; an invalid text leaves the value unmapped.
Vector3d apply_axis_orientation(const Vector3d& value, std::string_view text);

}  // namespace motilog
