#include "motilog/blackbox/binary.hpp"

#include "avionlog/lib.hpp"
#include "motilog/util/numbers.hpp"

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

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const ParseOptions& options) {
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
        std::int64_t previous_loop = -1;
        std::int64_t previous_time = -1;
        bool accepted = false;
        double first_time = 0.0;
        double last_time = 0.0;
        while (auto frame = avionlog::next_blackbox_frame(*log)) {
            if (const auto* event = std::get_if<avionlog::BlackboxFrame::Event>(&frame->kind)) {
                if (std::holds_alternative<avionlog::BlackboxEvent::LogEnd>(event->event.kind)) break;
                continue;
            }
            const auto* main = std::get_if<avionlog::BlackboxFrame::Main>(&frame->kind);
            if (!main) continue;
            const auto v = main->values;
            const std::int64_t loop = v[loop_index];
            const std::int64_t time_us = v[time_index];
            // Times that run backwards belong to something else: the log's frames end.
            if (loop < previous_loop || time_us < previous_time) break;
            const double t = static_cast<double>(time_us) / 1'000'000.0;
            if (!accepted) first_time = t;
            last_time = t;
            accepted = true;
            const std::size_t n = std::min(v.size(), columns.columns.size());
            for (std::size_t i = 0; i < n; ++i) {
                const auto& column = columns.columns[i];
                if (column.series == FieldColumn::kNoSeries) continue;
                append_sample(columns.series[column.series], t, static_cast<double>(v[i]), column.component,
                              options.gyro_and_accel_only);
            }
            previous_loop = loop;
            previous_time = time_us;
            if (options.first_sample_only) break;
        }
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
