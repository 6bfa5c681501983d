#pragma once
// The black-box log decoder. A file holds one or more logs back to back, each a run of
// header lines starting with "H Product:Blackbox" and then binary frames:
//
//   avionlog::BlackboxLogCursor cursor{bytes, /*resync=*/true};
//   while (true) {
//       auto found = avionlog::parse_blackbox_log_header(cursor);
//       if (std::holds_alternative<avionlog::NoFurtherLog>(found)) break;
//       auto* log = std::get_if<avionlog::BlackboxLog>(&found);
//       if (!log) continue;  // turned away; the cursor has moved on
//       while (auto frame = avionlog::next_blackbox_frame(*log)) ...
//   }
//
// Field values are signed 64-bit and their arithmetic wraps around. Nothing is logged:
// damaged frames are skipped or end the frames.
#include "avionlog/frame/frame.hpp"
#include "avionlog/stream/header.hpp"
#include "avionlog/stream/predictor.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>
#include <vector>

namespace avionlog {

inline constexpr std::string_view kLogMarker = "H Product:Blackbox";

// The caller's position in a whole file; `resync` travels into every log found.
struct BlackboxLogCursor {
    BlackboxLogCursor(std::span<const std::uint8_t> bytes, bool resync_frames) : remaining(bytes), resync(resync_frames) {}

    std::span<const std::uint8_t> remaining;
    bool resync = false;

    // Where the lines of headers that ran to the end of the bytes began, in the buffer that
    // ends at `memo_end`. A later header whose lines reach one of them ends the same way, so
    // they are not read again: a file of many marker lines stays linear.
    std::unordered_set<const std::uint8_t*> incomplete_line_starts;
    const std::uint8_t* memo_end = nullptr;
    // The terminators the header searches found, for the same buffer.
    stream::header::TerminatorMemo terminators;
};

enum class LogRejection : std::uint8_t {
    InvalidHeader,      // the header's build failed or it breaks a limit of the decoder
    MissingTimeFields,  // no I field "loopIteration" or none named "time"
    Incomplete,         // the bytes ended inside the header
};

std::string_view log_rejection_name(LogRejection rejection);

// The state of one log, driven by `next_blackbox_frame`.
struct BlackboxLog {
    std::vector<std::int64_t> values;  // the last yielded main or G frame
    BlackboxHeader header;
    stream::predictor::History main;
    stream::predictor::History gps;
    std::int64_t home[2] = {0, 0};
    std::vector<IFramePredictor> i_predictors;
    std::vector<PFramePredictor> p_predictors;  // the Increment entries count as frames are read
    std::vector<GFramePredictor> g_predictors;
    std::span<const std::uint8_t> body;  // from after the header lines to the end of the file's bytes
    std::size_t position = 0;           // in `body`
    std::uint64_t bytes_from_marker = 0;
    std::int64_t loop_iteration = 0;  // of the last yielded main frame
    std::int64_t time = 0;
    std::uint64_t loop_iteration_index = 0;  // in i_fields
    std::uint64_t time_index = 0;
    bool resync = false;
    bool ended = false;
    std::vector<std::int64_t> decoded;  // scratch of the frame being read
};

struct NoFurtherLog {};
using LogSearch = std::variant<NoFurtherLog, LogRejection, BlackboxLog>;

// Finds the next log in the cursor's bytes. A log moves the cursor to the first byte after
// its header lines; a rejected one to one byte past its marker's start; no further log
// leaves it unchanged.
LogSearch parse_blackbox_log_header(BlackboxLogCursor& cursor);

// The log's next frame, or nothing once the frames have ended (and every time after).
std::optional<BlackboxFrame> next_blackbox_frame(BlackboxLog& log);

}  // namespace avionlog
