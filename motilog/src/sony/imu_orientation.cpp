/*
 * Rewrites an orientation text by moving letters and changing case, without checking that the
 * letters name axes. Applied twice, it gives back the first text: "XYZ", "YXz", "XYZ".
 */
#include "motilog/sony/imu_orientation.hpp"

#include "vbase/log.hpp"

#include <utility>

namespace motilog::sony {

namespace {
constexpr std::string_view kLogTarget = "motilog::sony";
}

std::string convert_imu_orientation(std::string orientation) {
    if (orientation.size() != 3) {
        VLOG_ERROR(kLogTarget, "Invalid orientation {}", orientation);
        return {};
    }
    std::swap(orientation[0], orientation[1]);
    char& third = orientation[2];
    // A third character that is no ASCII letter passes unchanged.
    if (third >= 'a' && third <= 'z')
        third = static_cast<char>(third - 'a' + 'A');
    else if (third >= 'A' && third <= 'Z')
        third = static_cast<char>(third - 'A' + 'a');
    return orientation;
}

}  // namespace motilog::sony
