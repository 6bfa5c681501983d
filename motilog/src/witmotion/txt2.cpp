/*
 * Reads logs that keep date and time in separate columns, by passing `kLayout` to the shared
 * `read_text`.
 */
#include "motilog/witmotion/txt2.hpp"

#include "motilog/witmotion/txt_common.hpp"

namespace motilog::witmotion::txt2 {

namespace {

// Splitting at blanks parts the date from the time, so `date_column` is set and `read_lines` joins
// the two again with one blank before parsing.
const txt_common::LineLayout kLayout{
    .split_at_tabs = false,
    .skip_start_time = true,
    .time_column = "Time",
    .date_column = "Date",
    .parse_time = txt_common::parse_point_fraction,
    .names =
        {
            .accel = {"ax", "ay", "az"},
            .gyro = {"wx", "wy", "wz"},
            .angle = {"AngleX", "AngleY", "AngleZ"},
            .magn = {"hx", "hy", "hz"},
            .quat = {"q0", "q1", "q2", "q3"},
        },
};

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::uint64_t size, const ParseOptions& options) {
    return txt_common::read_text(stream, size, kLayout, options);
}

}  // namespace motilog::witmotion::txt2
