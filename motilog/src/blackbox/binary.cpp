#include "motilog/blackbox/binary.hpp"

#include "avionlog/lib.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

#include <new>
#include <optional>

namespace motilog::blackbox::binary {

namespace {

using namespace tags_impl;

// The stream from its position to its end, in one buffer reserved from the length left.
IoResult<std::vector<std::uint8_t>> read_all(SeekableStream& stream) {
    VTRY(const auto start, stream.position());
    VTRY(const auto end, stream.seek(SeekFrom::end(0)));
    auto back = stream.seek(SeekFrom::start(start));
    if (!back) return vbase::err(std::move(back).error());
    const std::uint64_t length = end > start ? end - start : 0;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return vbase::err(IoError{IoErrorKind::OutOfMemory, fmt::format("{} bytes of a black-box log", length), {}});
    } catch (const std::length_error&) {
        return vbase::err(IoError{IoErrorKind::OutOfMemory, fmt::format("{} bytes of a black-box log", length), {}});
    }
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        VTRY(const auto n, stream.read(std::span(bytes).subspan(filled)));
        if (n == 0) break;
        filled += n;
    }
    bytes.resize(filled);
    // A stream that grew after its length was taken: keep what follows too, without
    // growing the buffer before anything arrives.
    if (filled == length) {
        std::uint8_t probe[4096];
        VTRY(const auto more, stream.read(probe));
        if (more > 0) {
            bytes.insert(bytes.end(), probe, probe + more);
            VTRY_VOID(stream.read_to_end(bytes));
        }
    }
    return bytes;
}

// The logger's time counts microseconds in 32 bits: it wraps after 71.6 minutes, and an I
// frame then carries a time about 2^32 below the frame before it.
constexpr std::int64_t kTimeCounterRange = std::int64_t{1} << 32;

// Whether `time` below `previous` is the counter wrapping: taken modulo the counter's range,
// the step is forward and shorter than half of it.
bool counter_wrapped(std::int64_t previous, std::int64_t time) {
    const __int128 fall = static_cast<__int128>(previous) - time;
    return fall > kTimeCounterRange / 2 && fall <= kTimeCounterRange;
}

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The first main frame whose loop iteration or time runs back, other than by a wrap.
struct Fall {
    std::uint64_t frame = 0;  // among the log's main frames, from 1
    bool of_time = true;      // else of the loop iteration
    std::int64_t from = 0;
    std::int64_t to = 0;
};

void warn_of_fall(std::string_view file, std::uint64_t log, const Fall& fall, std::uint64_t left_out) {
    const char* unit = fall.of_time ? " µs" : "";
    VLOG_WARN(kLogTarget,
              "{}: the {} of black-box log {} falls from {}{} to {}{} at its main frame {}: that frame and the {} "
              "after it are left out",
              util::file_label(file), fall.of_time ? "time" : "loop iteration", log, fall.from, unit, fall.to, unit, fall.frame,
              left_out - 1);
}

// A main frame's place on the log's line: its loop iteration and its time, the wraps unwound.
struct LinePoint {
    std::uint64_t frame = 0;  // among the log's main frames, from 1
    std::int64_t loop = 0;
    std::int64_t time_us = 0;
    bool at_or_after(const LinePoint& other) const { return loop >= other.loop && time_us >= other.time_us; }
};

// Whether `frame` lies far off the line of `ahead` and `behind`, which keep their order: above
// the one or below the other by more than they lie apart, in its time or its loop iteration.
bool far_off(const LinePoint& ahead, const LinePoint& frame, const LinePoint& behind) {
    const auto off = [](__int128 a, __int128 b, __int128 c) { return b > c ? b - c > c - a : a - b > c - a; };
    return behind.at_or_after(ahead) && (off(ahead.time_us, frame.time_us, behind.time_us) ||
                                         off(ahead.loop, frame.loop, behind.loop));
}

// Main frames whose time or loop iteration lies far off the line of the frames on either side,
// which keep their order: counted, with the first, for the one warning of the log.
struct OffLine {
    std::uint64_t count = 0;
    LinePoint first, before, after;  // the first such frame and its neighbours
};

void warn_of_off_line(std::string_view file, std::uint64_t log, const OffLine& off) {
    VLOG_WARN(kLogTarget,
              "{}: main frames of black-box log {} left out for a time or loop iteration far off the line of the "
              "frames on either side: {}, the first its main frame {} at {} µs (loop iteration {}), between {} µs "
              "({}) and {} µs ({})",
              util::file_label(file), log, off.count, off.first.frame, off.first.time_us, off.first.loop,
              off.before.time_us, off.before.loop, off.after.time_us, off.after.loop);
}

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const ParseOptions& options,
                                                    std::string_view file) {
    VTRY(const auto bytes, read_all(stream));
    std::vector<TelemetrySample> samples;
    avionlog::BlackboxLogCursor cursor{bytes, true};
    std::uint64_t log_number = 0;
    std::optional<avionlog::LogSearch> next;  // found while the log before it was cut
    while (true) {
        auto found = next ? std::move(*next) : avionlog::parse_blackbox_log_header(cursor);
        next.reset();
        if (std::holds_alternative<avionlog::NoFurtherLog>(found)) break;
        auto* log = std::get_if<avionlog::BlackboxLog>(&found);
        if (!log) continue;  // turned away; the cursor is one byte past its marker
        const std::uint64_t index = log_number++;
        if (!options.first_sample_only) {
            // A log without "End of log" ends where the next log that parses begins: its
            // frames would otherwise run on through every later log, which is read on its own.
            do {
                next = avionlog::parse_blackbox_log_header(cursor);
            } while (std::holds_alternative<avionlog::LogRejection>(*next));
            if (const auto* following = std::get_if<avionlog::BlackboxLog>(&*next)) {
                const std::uint8_t* marker = bytes.data() + bytes.size() - following->bytes_from_marker;
                log->body = log->body.first(static_cast<std::size_t>(marker - log->body.data()));
            }
        }
        auto& other = log->header.other_headers;

        double accel_scale = 1.0;
        if (const auto acc = other.find("acc_1G"); acc != other.end()) {
            // A value that is not a number counts as 1.
            accel_scale = util::parse_f64(acc->second).value_or(1.0);
            other.erase(acc);
        }
        vbase::Json metadata = vbase::Json::object();
        for (const auto& [name, value] : other) metadata[name] = value;

        TelemetrySample sample;
        sample.sample_index = index;
        GroupedTags tags;
        add_fixed_tags(tags, std::move(metadata), static_cast<double>(log->header.raw_gyro_scale), accel_scale,
                       options);

        std::vector<std::string> names;
        names.reserve(log->header.i_fields.size());
        for (const auto& field : log->header.i_fields) names.push_back(field.name);
        auto columns = classify_field(names);

        // The log's own "loopIteration" and "time" fields, wherever they stand.
        const auto loop_index = log->loop_iteration_index;
        const auto time_index = log->time_index;
        // The frames kept last and before it (`kept` says which are there), and a frame that
        // fell below the last, held back until the next frame shows whether the clock stepped
        // back or that frame alone is off the line (a card error or a brown-out writes such a
        // frame).
        LinePoint before, last, fallen;
        std::uint64_t kept = 0;
        bool has_fallen = false;
        // A frame whose time fell by more than half the counter's range below the last, held
        // back until the next frame shows whether the counter wrapped there (the next goes on
        // from it) or that frame alone is damaged (the next takes up the line before it): a
        // damaged low time is no wrap at any clock value. Its values wait with it.
        LinePoint wrapping;
        bool has_wrapping = false;
        std::vector<std::int64_t> wrapping_values;
        std::int64_t unwound_us = 0;  // the counter's range once for each wrap passed
        double first_time = 0.0;
        double last_time = 0.0;
        double time_before_last = 0.0;
        std::uint64_t main_frames = 0;
        bool has_fall = false;
        Fall fall;
        std::uint64_t left_out = 0;  // main frames from the fall on
        OffLine off_line;
        const auto note_off_line = [&](const LinePoint& frame, const LinePoint& ahead, const LinePoint& behind) {
            if (off_line.count++ == 0) {
                off_line.first = frame;
                off_line.before = ahead;
                off_line.after = behind;
            }
        };
        const auto end_at = [&](const LinePoint& frame, std::uint64_t frames) {
            has_fall = true;
            fall = frame.loop < last.loop ? Fall{frame.frame, false, last.loop, frame.loop}
                                          : Fall{frame.frame, true, last.time_us, frame.time_us};
            left_out = frames;
        };
        const auto keep = [&](const LinePoint& point, std::span<const std::int64_t> v) {
            const double t = static_cast<double>(point.time_us) / 1'000'000.0;
            if (kept == 0) first_time = t;
            time_before_last = last_time;
            last_time = t;
            const std::size_t n = std::min(v.size(), columns.columns.size());
            for (std::size_t i = 0; i < n; ++i) {
                const auto& column = columns.columns[i];
                if (column.series == FieldColumn::kNoSeries) continue;
                append_sample(columns.series[column.series], t, static_cast<double>(v[i]), column.component,
                              options.gyro_and_accel_only, file);
            }
            before = last;
            last = point;
            ++kept;
        };
        const auto unwound = [](LinePoint point) {
            point.time_us = wrapping_add(point.time_us, kTimeCounterRange);
            return point;
        };
        while (auto frame = avionlog::next_blackbox_frame(*log)) {
            if (const auto* event = std::get_if<avionlog::BlackboxFrame::Event>(&frame->kind)) {
                if (std::holds_alternative<avionlog::BlackboxEvent::LogEnd>(event->event.kind)) break;
                continue;
            }
            const auto* main = std::get_if<avionlog::BlackboxFrame::Main>(&frame->kind);
            if (!main) continue;
            ++main_frames;
            if (has_fall) {
                ++left_out;
                continue;
            }
            const auto v = main->values;
            LinePoint point{main_frames, v[loop_index], wrapping_add(v[time_index], unwound_us)};
            const auto unwind_if_wrapped = [&] {
                if (!counter_wrapped(last.time_us, point.time_us)) return;
                unwound_us = wrapping_add(unwound_us, kTimeCounterRange);
                point.time_us = wrapping_add(point.time_us, kTimeCounterRange);
            };
            if (has_wrapping) {
                // This frame taking up the line before the held one leaves that one far off it.
                has_wrapping = false;
                if (point.at_or_after(last) && far_off(last, unwound(wrapping), point)) {
                    note_off_line(wrapping, last, point);
                } else {
                    unwound_us = wrapping_add(unwound_us, kTimeCounterRange);
                    point.time_us = wrapping_add(point.time_us, kTimeCounterRange);
                    keep(unwound(wrapping), wrapping_values);
                }
            }
            if (has_fallen) {
                // The frame that fell lies off the line when this one takes up the line before
                // it; otherwise the clock stepped back there, and the log's frames end.
                unwind_if_wrapped();
                if (!far_off(last, fallen, point)) {
                    end_at(fallen, 2);
                    continue;
                }
                note_off_line(fallen, last, point);
                has_fallen = false;
            } else if (kept >= 2 && !point.at_or_after(last) && far_off(before, last, point)) {
                // The frame kept last rose far above the line that this one takes up again: its
                // values are taken back. Judged before a wrap: such a frame may lie more than
                // half the counter's range above its neighbours.
                note_off_line(last, before, point);
                take_back(columns, last_time);
                last = before;
                last_time = time_before_last;
            } else if (kept >= 1 && counter_wrapped(last.time_us, point.time_us)) {
                wrapping = point;
                wrapping_values.assign(v.begin(), v.end());
                has_wrapping = true;
                continue;
            }
            // Times that run backwards otherwise belong to something else: the log's frames
            // end, and the warning says where, unless the frame after shows this one alone off.
            if (kept >= 1 && !point.at_or_after(last)) {
                fallen = point;
                has_fallen = true;
                continue;
            }
            keep(point, v);
            if (options.first_sample_only) break;
        }
        // A fall in the last frame has no frame after it to show it alone off the line; a wrap
        // there is taken for one, as the counter does.
        if (has_fallen && !has_fall) end_at(fallen, 1);
        if (has_wrapping) keep(unwound(wrapping), wrapping_values);
        if (off_line.count != 0) warn_of_off_line(file, index, off_line);
        const bool accepted = kept != 0;
        if (has_fall) warn_of_fall(file, index, fall, left_out);
        add_series_tags(tags, std::move(columns), options);
        if (accepted) {
            sample.tag_map = std::move(tags);
            sample.timestamp_ms = first_time * 1000.0;
            sample.duration_ms = (last_time - first_time) * 1000.0;
        }
        samples.push_back(std::move(sample));
        if (options.first_sample_only) break;
    }
    return samples;
}

}  // namespace motilog::blackbox::binary
