/*
 * Reads tab-separated logs with date and time in one column, by passing `kLayout` to the shared
 * `read_text`.
 */
#include "motilog/witmotion/txt3.hpp"

#include "motilog/witmotion/txt_common.hpp"

namespace motilog::witmotion::txt3 {

namespace {

// Splitting at tabs alone keeps the blank between date and time inside the field, so no date
// column is needed. The names must equal the header's text exactly, units included.
const txt_common::LineLayout kLayout{
    .split_at_tabs = true,
    .skip_start_time = true,
    .time_column = "time",
    .date_column = {},
    .parse_time = txt_common::parse_colon_millis,
    .names =
        {
            .accel = {"AccX(g)", "AccY(g)", "AccZ(g)"},
            .gyro = {"AsX(\u00B0/s)", "AsY(\u00B0/s)", "AsZ(\u00B0/s)"},
            .angle = {"AngleX(\u00B0)", "AngleY(\u00B0)", "AngleZ(\u00B0)"},
            .magn = {"HX(uT)", "HY(uT)", "HZ(uT)"},
            .quat = {"Q0()", "Q1()", "Q2()", "Q3()"},
        },
};

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::uint64_t size, const ParseOptions& options) {
    return txt_common::read_text(stream, size, kLayout, options);
}

}  // namespace motilog::witmotion::txt3
