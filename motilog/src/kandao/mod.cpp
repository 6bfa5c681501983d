/*
 * Turns a stream of keyed motion records into one sample per numeric device id. The read loop
 * takes 17 bytes at a time and hands them to a Reading, which looks for keys in them, moves the
 * stream back to the byte after a key and reads the record from there, so the next window starts
 * where the record ended. Entries pile up in lists shared by the record readers until the next
 * device id closes them into a sample. The last device has no successor, so finish_last must run
 * before take.
 */
#include "motilog/kandao/mod.hpp"

#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/unicode.hpp"

#include <array>
#include <string>
#include <string_view>

namespace motilog::kandao {

namespace {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using Vector = tags_impl::TimeVector3<double>;

// The length of kDeviceId, the longest key. That key is compared for equality with a whole window,
// so the two lengths must stay equal or no device id would match.
constexpr std::size_t kWindow = 17;
constexpr std::size_t kBufferSize = 8 * 1024;

constexpr std::string_view kDeviceId = "NARWAL_DEVICE_ID=";
constexpr std::string_view kImuHeader = "KANDAO_IMU_DATA=";
constexpr std::string_view kGyroAcc = "GYROACC=";
constexpr std::string_view kMag = "MAG=";
constexpr std::string_view kExpo = "EXPO=";

constexpr std::size_t kImuHeaderWords = 15;

bool contains(std::span<const std::uint8_t> buffer, std::string_view needle) {
    const std::string_view haystack(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return haystack.find(needle) != std::string_view::npos;
}

// The signed variant reinterprets the same 16 bits: the bytes FE FF give 0xFFFE, then -2.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::int16_t le_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(le16(p)); }

template <std::size_t N>
IoResult<std::array<std::uint8_t, N>> read_array(SeekableStream& in) {
    std::array<std::uint8_t, N> bytes{};
    VTRY_VOID(in.read_exact(bytes));
    return bytes;
}

IoResult<std::uint32_t> read_u32(SeekableStream& in) {
    VTRY(const auto bytes, read_array<4>(in));
    return load_u32_le(bytes.data());
}

IoResult<void> skip(SeekableStream& in, std::int64_t n) {
    VTRY_VOID(in.seek(SeekFrom::current(n)));
    return {};
}

// The device id: two bytes as the characters of their codes, trimmed, as a decimal number.
std::optional<std::uint32_t> device_number(std::uint8_t a, std::uint8_t b) {
    std::string text;
    for (const std::uint8_t byte : {a, b}) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            // A byte from 0x80 up becomes the two UTF-8 bytes of that code point, so the text
            // stays well-formed: 0xA0 gives C2 A0.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return util::parse_u32(util::trim_white_space(text));
}

// Gathers entries for the device in id_. The lists and times belong to that device until finish
// empties them; the options are held by reference and must outlive the object.
class Reading {
public:
    Reading(const ParseOptions& options) : options_(options) {}

    IoResult<void> window(SeekableStream& in, const std::array<std::uint8_t, kWindow>& window);
    void finish(std::uint32_t id);
    void finish_last() {
        if (id_) finish(*id_);
    }
    std::vector<TelemetrySample> take() { return std::move(samples_); }

private:
    // Puts the stream on the byte after the key found at `offset`, counting from where the
    // window ended.
    static IoResult<void> to_record(SeekableStream& in, std::size_t offset, std::string_view key) {
        // The window has already been read, so the move goes back over the bytes behind the key:
        // GYROACC= at offset 3 gives back 17 - 3 - 8 = 6 bytes. A key that ends the window moves
        // nothing.
        return skip(in, -static_cast<std::int64_t>(kWindow - offset - key.size()));
    }
    IoResult<void> gyro_acc(SeekableStream& in);
    IoResult<void> mag(SeekableStream& in);
    IoResult<void> expo(SeekableStream& in);
    void timestamp(double t_ms) {
        // First and last in reading order, over sensor and exposure entries alike; the values are
        // not compared.
        if (!first_ms_) first_ms_ = t_ms;
        last_ms_ = t_ms;
    }

    const ParseOptions& options_;
    std::vector<Vector> gyro_, accel_, magn_;
    std::optional<std::uint32_t> id_;
    std::optional<double> first_ms_, last_ms_;
    std::vector<TelemetrySample> samples_;
};

IoResult<void> Reading::window(SeekableStream& in, const std::array<std::uint8_t, kWindow>& window) {
    const std::string_view text(reinterpret_cast<const char*>(window.data()), window.size());
    if (text == kDeviceId) {
        VTRY(const auto id, read_array<2>(in));
        if (const auto number = device_number(id[0], id[1])) {
            // The earlier device is closed before id_ changes, so its entries go out under its own
            // number. At the first id there is none to close, and entries read before it stay in
            // the lists and join this device. An id that is no number leaves the current device
            // open.
            if (id_) finish(*id_);
            id_ = number;
        }
    }
    if (const auto at = text.find(kImuHeader); at != std::string_view::npos && at <= 1) {
        VTRY_VOID(to_record(in, at, kImuHeader));
        // Read rather than skipped, so that a header cut short by the end of the data is an error.
        for (std::size_t i = 0; i < kImuHeaderWords; ++i) VTRY_VOID(read_u32(in));
    }
    if (const auto at = text.find(kGyroAcc); at != std::string_view::npos) {
        VTRY_VOID(to_record(in, at, kGyroAcc));
        VTRY_VOID(gyro_acc(in));
    }
    if (const auto at = text.find(kMag); at != std::string_view::npos) {
        VTRY_VOID(to_record(in, at, kMag));
        VTRY_VOID(mag(in));
    }
    if (const auto at = text.find(kExpo); at != std::string_view::npos) {
        VTRY_VOID(to_record(in, at, kExpo));
        VTRY_VOID(expo(in));
    }
    return {};
}

IoResult<void> Reading::gyro_acc(SeekableStream& in) {
    VTRY_VOID(read_array<5>(in));
    VTRY(const std::uint32_t gyro_range, read_u32(in));  // degrees per second
    VTRY_VOID(read_array<5>(in));
    VTRY(const std::uint32_t accel_range, read_u32(in));  // g
    VTRY(const std::uint32_t count, read_u32(in));
    // Full scale is 32768 counts; a range of 0 divides by infinity.
    const double gyro_divisor = 32768.0 / static_cast<double>(gyro_range);
    // With a range of 16 the divisor is 2048, so a raw 1024 is 0.5 g.
    const double accel_divisor = 32768.0 / static_cast<double>(accel_range);
    // No room is reserved from the count: a lying count ends at the end of the data.
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry is a 64-bit time in microseconds, three gyroscope counts from byte 8 and three
        // accelerometer counts from byte 14. A time of 2500000 is 2500 ms for the sample and 2.5 s
        // in the lists.
        VTRY(const auto e, read_array<20>(in));
        const double t_ms = static_cast<double>(load_u64_le(e.data())) / 1000.0;
        const double t = t_ms / 1000.0;
        accel_.push_back({t, le_i16(&e[14]) / accel_divisor, le_i16(&e[16]) / accel_divisor,
                          le_i16(&e[18]) / accel_divisor});
        gyro_.push_back({t, le_i16(&e[8]) / gyro_divisor, le_i16(&e[10]) / gyro_divisor, le_i16(&e[12]) / gyro_divisor});
        timestamp(t_ms);
    }
    return {};
}

IoResult<void> Reading::mag(SeekableStream& in) {
    VTRY_VOID(read_array<9>(in));
    VTRY(const std::uint32_t count, read_u32(in));
    for (std::uint32_t i = 0; i < count; ++i) {
        VTRY(const auto e, read_array<14>(in));
        const double t_ms = static_cast<double>(load_u64_le(e.data())) / 1000.0;
        // Raw counts: the files give no scale for them.
        magn_.push_back({t_ms / 1000.0, static_cast<double>(le_i16(&e[8])), static_cast<double>(le_i16(&e[10])),
                         static_cast<double>(le_i16(&e[12]))});
        timestamp(t_ms);
    }
    return {};
}

IoResult<void> Reading::expo(SeekableStream& in) {
    VTRY(const std::uint32_t count, read_u32(in));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Only the time is used, and it can widen the sample's span. The last four bytes are read
        // just to reach the next entry.
        VTRY(const auto e, read_array<12>(in));
        timestamp(static_cast<double>(load_u64_le(e.data())) / 1000.0);
    }
    return {};
}

void Reading::finish(std::uint32_t id) {
    tags_impl::GroupedTags tags;
    const auto add = [&](tags_impl::TagDescription tag) { tags_impl::add_tag(tags, std::move(tag), options_); };
    add(util::parsed_tag(TagGroup::Default, TagKey::custom("DeviceID"), "Device ID", id));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", accel_));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", gyro_));
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Data, "Magnetometer data", magn_));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("deg/s")));
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", std::string("\u03bcT")));
    for (const TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer})
        add(util::parsed_tag(group, TagKey::Orientation, "IMU orientation", std::string("xYz")));

    TelemetrySample sample;
    sample.tag_map = std::move(tags);
    // Without a timed entry both values are 0. Entries from 2500 to 4000 ms give a start of 2500
    // and a duration of 1500.
    sample.timestamp_ms = first_ms_.value_or(0.0);
    sample.duration_ms = last_ms_.value_or(0.0) - sample.timestamp_ms;
    samples_.push_back(std::move(sample));
    // The lists keep their storage for the next device.
    gyro_.clear();
    accel_.clear();
    magn_.clear();
    first_ms_.reset();
    last_ms_.reset();
}

}  // namespace

std::optional<KandaoInfo> detect_file(std::span<const std::uint8_t> buffer) {
    if (contains(buffer, "KANDAO_IMU_DATA") && contains(buffer, "GYROACC")) return KandaoInfo{};
    return std::nullopt;
}

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    util::BufferedReader in(stream, kBufferSize);
    Reading reading(options);
    for (;;) {
        VTRY(const std::uint64_t position, in.position());
        // Signed, so that a position past size ends the loop too: size 100 and position 104 give
        // -4. With 16 bytes or fewer left there is no full window to read.
        if (static_cast<std::int64_t>(size - position) <= static_cast<std::int64_t>(kWindow - 1)) break;
        // Cancelling is no error: the samples so far are returned, the open device included.
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        if (size != 0 && progress) progress(static_cast<double>(position) / static_cast<double>(size));
        VTRY(const auto window, read_array<kWindow>(in));
        VTRY_VOID(reading.window(in, window));
    }
    reading.finish_last();
    return reading.take();
}

}  // namespace motilog::kandao
