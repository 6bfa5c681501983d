#pragma once
#include <string>

namespace motilog::sony {

// The camera's three-letter IMU orientation in the system's axes: the first two letters
// swapped and the case of the third flipped ("XYZ" becomes "YXz"). The text must be
// exactly three bytes long.
std::string convert_imu_orientation(std::string orientation);

}  // namespace motilog::sony
