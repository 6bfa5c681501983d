#include "motilog/sony/imu_orientation.hpp"

#include "vbase/failure.hpp"

#include <utility>

namespace motilog::sony {

std::string convert_imu_orientation(std::string orientation) {
    VCHECK(orientation.size() == 3, "IMU orientation must be three bytes, got {}", orientation.size());
    std::swap(orientation[0], orientation[1]);
    char& third = orientation[2];
    if (third >= 'a' && third <= 'z')
        third = static_cast<char>(third - 'a' + 'A');
    else if (third >= 'A' && third <= 'Z')
        third = static_cast<char>(third - 'A' + 'a');
    return orientation;
}

}  // namespace motilog::sony
