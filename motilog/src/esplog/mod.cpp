/*
 * Reads a log as a run of typed records and turns them into one telemetry sample. Gyroscope and
 * accelerometer records first pile up untimed in State; a duration record then spreads them evenly
 * over its span, converts them to units and moves the time base on. Each gyroscope block continues
 * from the running values of the one before, so records have to be handled strictly in file order.
 * When reading stops, the timed readings become tags, while samples still waiting for a duration
 * are left out.
 */
#include "motilog/esplog/mod.hpp"

#include "motilog/esplog/mini_decompressor.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"

#include <array>
#include <string>
#include <string_view>

namespace motilog::esplog {

namespace {

using namespace tags_impl;
namespace md = mini_decompressor;

constexpr std::string_view kLogTarget = "motilog::esplog";
constexpr std::size_t kMagicSize = 7;
constexpr double kSecondsPerMicrosecond = 0.000001;
constexpr double kRawGyroRadians = 1.0 / 134217728.0;  // 2^-27 rad per raw step
constexpr double kPi = 3.141592653589793;
constexpr double kAccelG = 0.0004882961516159551;  // 16 / 32767 g per count

using Readings = std::vector<TimeVector3<double>>;

// What one record leaves for the next. The block's length comes from the last settings record and
// accel_count from the last count record; both are 0 until such a record is seen.
struct State {
    std::array<std::uint8_t, md::kBufferSize> buffer{};
    std::vector<md::Triple> block;
    md::Triple running{};
    std::vector<md::Triple> pending_gyro;
    std::vector<std::array<std::int16_t, 3>> pending_accel;
    std::size_t accel_count = 0;
    double base = 0.0;  // seconds
    std::string orientation = "xyz";
    Readings gyro, accel;
};

// Assembles the value byte by byte, so the result does not depend on the host's byte order. The
// unsigned type keeps the shifts clear of the sign bit until the final cast.
template <typename T>
IoResult<T> read_le(SeekableStream& in) {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    VTRY_VOID(in.read_exact(bytes));
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
    return static_cast<T>(v);
}

// Reads until the buffer is full or the stream ends: a stream may return less than asked
// before its end, and a block must never be decoded from bytes of an earlier one.
IoResult<std::size_t> fill(SeekableStream& in, std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        VTRY(const std::size_t n, in.read(into.subspan(done)));
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Times the pending samples and empties both lists. Sample i of n lands at base + i / n * span: 4
// samples over 2000 us fall at 0, 0.5, 1 and 1.5 ms, and the next stretch begins at 2 ms.
void time_stretch(State& st, std::uint32_t duration_us) {
    const double span = duration_us * kSecondsPerMicrosecond;
    const std::size_t n = st.pending_gyro.size();
    // With no duration there is no rate to scale the pending gyroscope samples by: they are
    // dropped.
    if (n > 0 && duration_us > 0) {
        // A raw value is an angle turned during one sample, so the sample rate makes it a speed.
        // With 100 samples in 100000 us the rate is 1000 per second, and a raw 134218, about 0.001
        // rad, becomes about 57.3 deg/s.
        const double f = (((static_cast<double>(n) / duration_us) * 1000000.0) * 180.0) / kPi * kRawGyroRadians;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& r = st.pending_gyro[i];
            st.gyro.push_back({(static_cast<double>(i) / n) * span + st.base, r[0] * f, r[1] * f, r[2] * f});
        }
    }
    st.pending_gyro.clear();
    const std::size_t m = st.pending_accel.size();
    // Unlike the gyroscope samples, these need no rate: with a zero duration they are kept, all at
    // the base time.
    for (std::size_t j = 0; j < m; ++j) {
        const auto& a = st.pending_accel[j];
        st.accel.push_back({(static_cast<double>(j) / m) * span + st.base, a[0] * kAccelG, a[1] * kAccelG, a[2] * kAccelG});
    }
    st.pending_accel.clear();
    // Moved on last, since both loops above measure from the start of the stretch.
    st.base += span;
}

// One record; false when it ends the reading without an error.
IoResult<bool> record(SeekableStream& in, State& st, std::uint8_t type) {
    // A record is its type byte followed directly by its payload, so each case must consume
    // exactly its own bytes for the next type to be read from the right place.
    switch (type) {
        case 1: {
            VTRY(const std::uint8_t revision, read_le<std::uint8_t>(in));
            VTRY(const std::uint16_t block_size, read_le<std::uint16_t>(in));
            if (revision != 1) return vbase::err(IoError{IoErrorKind::Other, "Unsupported algo revision", {}});
            st.block.resize(block_size);
            return true;
        }
        case 2: {
            VTRY(const std::uint32_t duration, read_le<std::uint32_t>(in));
            time_stretch(st, duration);
            return true;
        }
        case 3: {
            VTRY(const std::size_t r, fill(in, st.buffer));
            const auto decoded = md::decode_block(st.running, st.buffer, st.block);
            // Nothing of a failed block may reach the pending list, although the decoder can have
            // overwritten part of st.block by then.
            if (!decoded) return false;
            st.pending_gyro.insert(st.pending_gyro.end(), st.block.begin(), st.block.end());
            st.running = decoded->running;
            // The block's length is known only after decoding, so the bytes read beyond it are
            // given back. With 8000 read and 1500 consumed, the stream moves by -6500.
            VTRY_VOID(in.seek(SeekFrom::current(static_cast<std::int64_t>(decoded->consumed) - static_cast<std::int64_t>(r))));
            return true;
        }
        case 4: {
            VTRY(const std::uint8_t count, read_le<std::uint8_t>(in));
            VTRY(const std::uint8_t ignored, read_le<std::uint8_t>(in));
            (void)ignored;
            st.accel_count = count;
            return true;
        }
        case 5:
            // Reads as many triples as the last count record announced; before any such record
            // that is none.
            for (std::size_t i = 0; i < st.accel_count; ++i) {
                std::array<std::int16_t, 3> a{};
                for (auto& v : a) {
                    VTRY(v, read_le<std::int16_t>(in));
                }
                st.pending_accel.push_back(a);
            }
            return true;
        case 6: {
            VTRY(const std::int32_t offset, read_le<std::int32_t>(in));
            // The offset is signed and can move the base backwards. It applies to stretches timed
            // from here on, including samples that are already pending.
            st.base += offset * kSecondsPerMicrosecond;
            return true;
        }
        case 7: {
            std::array<std::uint8_t, 3> text{};
            VTRY_VOID(in.read_exact(text));
            const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
            // Three bytes that are not valid UTF-8 fall back to the default, so the orientation
            // tags carry valid text. The last such record in the log wins.
            st.orientation = util::find_invalid_utf8(view) ? "xyz" : std::string(view);
            return true;
        }
        // No length is stored with a record, so an unknown type cannot be stepped over and the
        // reading has to end.
        default: return false;
    }
}

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    auto st = std::make_unique<State>();
    // Steps over the magic without comparing it.
    VTRY_VOID(stream.read_exact(std::span(st->buffer).first(kMagicSize)));
    for (;;) {
        auto type = read_le<std::uint8_t>(stream);
        // Running out of bytes where a type is due is the normal end of a log, so it raises no
        // warning.
        if (!type) break;
        // Cancelling is not an error here: what has been timed so far still becomes the sample.
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        auto step = [&]() -> IoResult<bool> {
            VTRY(const bool go_on, record(stream, *st, type.value()));
            if (!go_on) return false;
            VTRY(const std::uint64_t at, stream.position());
            // An unknown size of 0 reports 1.0 and avoids dividing by zero.
            if (progress) progress(size == 0 ? 1.0 : static_cast<double>(at) / static_cast<double>(size));
            return true;
        }();
        if (!step) {
            VLOG_WARN(kLogTarget, "Unknown error during decode: {}", step.error().message);
            break;
        }
        if (!step.value()) break;
    }
    if (st->gyro.empty()) {
        VLOG_ERROR(kLogTarget, "No samples decoded");
        return vbase::err(IoError{IoErrorKind::Other, "Could not decode any samples in this log file", {}});
    }

    TelemetrySample sample;
    // Must come before the readings are moved into their tag below. The duration runs from the
    // first gyroscope sample to the last, so 4 samples over 2 ms give 1.5 ms.
    sample.timestamp_ms = st->gyro.front().t * 1000.0;
    sample.duration_ms = (st->gyro.back().t - st->gyro.front().t) * 1000.0;
    GroupedTags tags;
    const auto add = [&](TagDescription description) { add_tag(tags, std::move(description), options); };
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(st->accel)));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(st->gyro)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("deg/s")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", st->orientation));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", st->orientation));
    sample.tag_map = std::move(tags);
    std::vector<TelemetrySample> samples;
    samples.push_back(std::move(sample));
    return samples;
}

}  // namespace motilog::esplog
