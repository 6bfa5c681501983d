#pragma once
// The text dump of a DataFlash log: one message a line, its name first, then its columns.
#include "motilog/io.hpp"
#include "motilog/tags_impl.hpp"

#include <vector>

namespace motilog::ardupilot::csv {

struct TextLists {
    std::vector<tags_impl::TimeVector3<double>> gyroscope, accelerometer;  // every message, file order
};

// The VSTB, IMU, GYR and ACC lines by their fixed field positions. A used field that is not
// a number fails the read with InvalidData.
IoResult<TextLists> read_text_dump(SeekableStream& stream);

}  // namespace motilog::ardupilot::csv
