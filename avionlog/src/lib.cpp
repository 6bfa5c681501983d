/*
 * Finds the logs in a buffer and then yields each log's frames one request at a time. The header
 * search validates the fields and prepares a `BlackboxLog`, which carries all the state of its
 * stream: the read position, the reused buffers, the prediction histories and the home position. A
 * frame is fully decoded and checked before it touches a history, because later P and G frames are
 * predicted from what is stored there. Frames therefore have to be requested in order.
 */
#include "avionlog/lib.hpp"

#include <algorithm>
#include <cstring>

namespace avionlog {

namespace {

using stream::header::build_blackbox_header;
using stream::header::read_header_lines;

// The first marker at or after the start of `bytes`: each 'H', then the 17 bytes after it.
std::optional<std::size_t> find_marker(std::span<const std::uint8_t> bytes) {
    const std::size_t n = kLogMarker.size();
    if (bytes.size() < n) return std::nullopt;
    // The last offset at which a whole marker still fits. The size check above keeps this
    // subtraction from wrapping, and the bound keeps the comparison below inside the buffer.
    const std::size_t last = bytes.size() - n;
    std::size_t from = 0;
    while (from <= last) {
        const void* hit = std::memchr(bytes.data() + from, 'H', last - from + 1);
        if (!hit) return std::nullopt;
        const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
        if (std::memcmp(bytes.data() + at + 1, kLogMarker.data() + 1, n - 1) == 0) return at;
        from = at + 1;
    }
    return std::nullopt;
}

// The first field of that name wins, and the answer is the field's own `index`.
std::optional<std::uint64_t> first_named(const std::vector<FieldDefinition>& fields, std::string_view name) {
    for (const auto& field : fields)
        if (field.name == name) return field.index;
    return std::nullopt;
}

}  // namespace

std::string_view log_rejection_name(LogRejection rejection) {
    switch (rejection) {
        case LogRejection::InvalidHeader: return "InvalidHeader";
        case LogRejection::MissingTimeFields: return "MissingTimeFields";
        case LogRejection::Incomplete: return "Incomplete";
    }
    return "Unknown";
}

LogSearch parse_blackbox_log_header(BlackboxLogCursor& cursor) {
    const auto bytes = cursor.remaining;
    if (bytes.size() < kLogMarker.size()) return NoFurtherLog{};
    const auto marker = find_marker(bytes);
    if (!marker) return NoFurtherLog{};
    const auto from_marker = bytes.subspan(*marker);
    // Steps just past the marker's first byte, so the same marker isn't found again and repeated
    // searches always advance.
    const auto reject = [&](LogRejection why) -> LogSearch {
        cursor.remaining = from_marker.subspan(1);
        return why;
    };

    auto& known = cursor.incomplete_line_starts;
    // The remembered line starts are addresses, so they hold for one buffer only. The cursor gives
    // up bytes at the front while the end stays put, which makes the end address the sign that the
    // buffer is still the same.
    if (cursor.memo_end != bytes.data() + bytes.size()) {
        known.clear();
        cursor.memo_end = bytes.data() + bytes.size();
    }
    std::vector<std::size_t> starts;
    auto read = read_header_lines(from_marker, &starts, &known, &cursor.terminators);
    if (read.incomplete) {
        // Offsets count from this marker and would mean nothing for the next one, so they are
        // stored as addresses.
        for (const auto start : starts) known.insert(from_marker.data() + start);
        return reject(LogRejection::Incomplete);
    }

    auto built = build_blackbox_header(std::move(read.lines));
    if (!built) return reject(LogRejection::InvalidHeader);
    BlackboxHeader& header = *built;
    const auto loop_iteration = first_named(header.i_fields, "loopIteration");
    const auto time = first_named(header.i_fields, "time");
    // The frame stream indexes every main frame by these two positions, so a log without them
    // can't be read.
    if (!loop_iteration || !time) return reject(LogRejection::MissingTimeFields);
    // The frame stream applies one predictor entry per decoded value.
    const auto fields = header.i_fields.size();
    if (header.i_predictors.size() != fields || header.p_predictors.size() != fields)
        return reject(LogRejection::InvalidHeader);

    BlackboxLog log;
    // Room for the widest frame kind, so copying a frame's values into the buffer need not
    // allocate.
    log.values.reserve(std::max({header.i_fields.size(), header.s_fields.size(), header.g_fields.size()}));
    log.main = stream::predictor::History(header.i_predictors.size());
    log.gps = stream::predictor::History(header.g_predictors.size());
    log.i_predictors = header.i_predictors;
    log.p_predictors = header.p_predictors;
    log.g_predictors = header.g_predictors;
    log.body = from_marker.subspan(read.end);
    log.bytes_from_marker = from_marker.size();
    log.loop_iteration_index = *loop_iteration;
    log.time_index = *time;
    log.resync = cursor.resync;
    // `header` refers to the parsed result, so it can be moved out only after the lines above have
    // read from it.
    log.header = std::move(header);
    // The next search starts at this log's body, however many frames the caller reads from it.
    cursor.remaining = log.body;
    return log;
}

// Loops until there is a frame to hand out; home frames, skipped GPS frames and failed attempts
// only `continue`. Nothing is returned once the stream has ended.
std::optional<BlackboxFrame> next_blackbox_frame(BlackboxLog& log) {
    using Kind = FrameDecodeError::Kind;
    const auto body = log.body;
    const auto& header = log.header;
    while (!log.ended) {
        const std::size_t start = log.position;
        // `ended` isn't set here, but the position stays where it is, so later calls also return
        // nothing.
        if (start >= body.size()) break;
        const std::uint8_t marker = body[start];
        const auto after = body.subspan(start + 1);

        // Decode the frame; `end` is relative to `after`.
        std::size_t end = 0;
        std::optional<FrameDecodeError> failure;
        std::optional<BlackboxEvent> event;
        const std::vector<FieldEncoding>* encodings = nullptr;
        switch (marker) {
            case frame::kIntra: encodings = &header.i_encodings; break;
            case frame::kInter: encodings = &header.p_encodings; break;
            case frame::kSlow: encodings = &header.s_encodings; break;
            case frame::kGps: encodings = &header.g_encodings; break;
            case frame::kHome: encodings = &header.h_encodings; break;
            case frame::kEvent: {
                auto read = frame::read_event(after, end);
                if (read)
                    event = *read;
                else
                    failure = std::move(read).error();
                break;
            }
            default: failure = FrameDecodeError::no_match(0, after.size()); break;
        }
        if (encodings) {
            auto decoded = frame::data::decode_frame_fields_into(*encodings, after, log.decoded);
            if (decoded)
                end = *decoded;
            else
                failure = std::move(decoded).error();
        }

        if (failure) {
            switch (failure->kind) {
                // The value runs past the end of the body, so the stream ends even when
                // resynchronising.
                case Kind::NeedMoreInput: log.ended = true; continue;
                case Kind::NoMatch:
                    // Without resynchronisation a mismatch ends the log, and for a home frame it
                    // does so in both modes. Otherwise the search resumes one byte after the
                    // failed marker.
                    if (!log.resync || marker == frame::kHome) {
                        log.ended = true;
                        continue;
                    }
                    log.position = start + 1;
                    continue;
                case Kind::Invalid:
                    // With nothing left behind the malformed value there is no byte to skip.
                    // Otherwise an unknown event type at offset 100, which fails at position 1,
                    // resumes at 100 + 1 + 1 + 1 = 103.
                    if (!log.resync || failure->remaining == 0) {
                        log.ended = true;
                        continue;
                    }
                    // Skip the byte at the failure's position.
                    log.position = start + 1 + failure->position + 1;
                    continue;
            }
        }

        // One byte for the marker plus the decoded length: a frame at 10 with 4 bytes of fields
        // puts the next one at 15.
        const std::size_t next = start + 1 + end;
        // A real frame is followed by another marker or the end of the body. Anything else is
        // taken as a false hit and dropped before prediction, so it can't spoil the histories.
        if (log.resync && next < body.size() && !frame::is_frame_marker(body[next])) {
            log.position = start + 1;
            continue;
        }
        log.position = next;

        switch (marker) {
            case frame::kIntra:
                stream::predictor::apply_i_frame(log.i_predictors, log.decoded, log.main);
                log.main.fill_with_current();
                break;
            case frame::kInter:
                stream::predictor::apply_p_frame(log.p_predictors, log.decoded, log.main);
                log.main.push_current();
                break;
            // Slow frames have no prediction. The values are copied, so they outlive the next
            // request, unlike the views of the other kinds.
            case frame::kSlow: return BlackboxFrame{BlackboxFrame::Slow{log.decoded}};
            case frame::kGps:
                // The frame had to be decoded to learn its length; the position is already past
                // it.
                if (header.skip_gps_frames) continue;
                stream::predictor::apply_g_frame(log.g_predictors, log.decoded, log.home, log.main, log.gps);
                log.gps.push_current();
                // Main and GPS frames share this buffer, so either one overwrites the view handed
                // out before it.
                log.values.assign(log.gps.current.begin(), log.gps.current.end());
                return BlackboxFrame{BlackboxFrame::Gps{log.values}};
            case frame::kHome:
                // Kept for predicting later G frames and never handed out. With any other number
                // of values the previous home stays in force.
                if (log.decoded.size() == 2) {
                    log.home[0] = log.decoded[0];
                    log.home[1] = log.decoded[1];
                }
                continue;
            default: return BlackboxFrame{BlackboxFrame::Event{*event}};
        }
        // A main frame.
        log.values.assign(log.main.current.begin(), log.main.current.end());
        // The log remembers the newest main frame's iteration and time; the other frame kinds
        // leave both unchanged.
        log.loop_iteration = log.values[log.loop_iteration_index];
        log.time = log.values[log.time_index];
        return BlackboxFrame{BlackboxFrame::Main{log.values}};
    }
    return std::nullopt;
}

}  // namespace avionlog
