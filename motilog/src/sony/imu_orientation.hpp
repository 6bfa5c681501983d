#pragma once
#include <string>

namespace motilog::sony {

// The camera's three-letter IMU orientation in the system's axes: the first two letters
// swapped and the case of the third flipped ("XYZ" becomes "YXz"). A text of another
// length names no orientation: it is logged and the result is empty.
std::string convert_imu_orientation(std::string orientation);

}  // namespace motilog::sony
