// What a file's load makes of telemetry that gives no motion or times that are no times,
// through the whole load (probe, reader, normalised IMU list, record): files written here by
// the readers' test writers and the box writer.
#include "avionlog_test/blackbox_writer.hpp"
#include "box_writer.hpp"
#include "insta360_support.hpp"
#include "probe_support.hpp"
#include "support/gpmf_writer.hpp"
#include "support/proto_writer.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

namespace gs = vantorix_core::gyro_source;
namespace iso = isoboxer::testing;
using motilog::testing::Bytes;
using motilog::testing::ByteWriter;

// A movie of one metadata track of `samples`, each a chunk of its own lasting its entry of
// `deltas` (ms). A sample whose place is in `over_moov` is not written: its offset names the
// movie box, which follows the media data, and its 16 bytes there are the box's own.
Bytes metadata_movie(const std::string& handler_name, const std::string& entry, const std::vector<Bytes>& samples,
                     const std::vector<std::uint32_t>& deltas, const std::set<std::size_t>& over_moov = {}) {
    constexpr std::uint32_t kOverMoovSize = 16;
    const Bytes ftyp = iso::ftyp();
    Bytes data;
    std::vector<std::uint32_t> offsets, sizes;
    std::vector<std::size_t> moov_samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (over_moov.contains(i)) {
            moov_samples.push_back(i);
            offsets.push_back(0);
            sizes.push_back(kOverMoovSize);
            continue;
        }
        offsets.push_back(static_cast<std::uint32_t>(ftyp.size() + 8 + data.size()));
        sizes.push_back(static_cast<std::uint32_t>(samples[i].size()));
        iso::append(data, samples[i]);
    }
    for (const std::size_t i : moov_samples) offsets[i] = static_cast<std::uint32_t>(ftyp.size() + 8 + data.size());
    Bytes stts;
    iso::put_u32(stts, static_cast<std::uint32_t>(deltas.size()));
    for (const std::uint32_t delta : deltas) iso::append(stts, iso::u32s({1, delta}));
    const Bytes stbl = iso::cat({iso::stsd(1, iso::box(entry, Bytes(8, 0))), iso::full_box("stts", 0, 0, stts),
                                 iso::stsc({{1, 1, 1}}), iso::stsz(0, sizes), iso::stco(offsets)});
    const Bytes trak = iso::box("trak", {iso::tkhd(1), iso::box("mdia", {iso::mdhd(1000), iso::hdlr("meta", handler_name),
                                                                         iso::box("minf", {iso::box("stbl", stbl)})})});
    return iso::cat({ftyp, iso::box("mdat", data), iso::moov({iso::mvhd(), trak})});
}

// The same, the next sample starting `delta` ms after each.
Bytes metadata_movie(const std::string& handler_name, const std::string& entry, const std::vector<Bytes>& samples,
                     std::uint32_t delta) {
    return metadata_movie(handler_name, entry, samples, std::vector<std::uint32_t>(samples.size(), delta));
}

// The same track with no sample in its tables: its samples lie in a movie fragment behind it.
Bytes fragmented_movie(const std::string& handler_name, const std::string& entry, const std::vector<Bytes>& samples) {
    Bytes data, sizes;
    for (const Bytes& sample : samples) {
        iso::append(data, sample);
        iso::append(sizes, iso::u32s({10, static_cast<std::uint32_t>(sample.size())}));
    }
    const Bytes stbl = iso::cat({iso::stsd(1, iso::box(entry, Bytes(8, 0))), iso::full_box("stts", 0, 0, iso::u32s({0})),
                                 iso::stsc({}), iso::stsz(0, {}), iso::stco({})});
    const Bytes trak = iso::box("trak", {iso::tkhd(1), iso::box("mdia", {iso::mdhd(1000), iso::hdlr("meta", handler_name),
                                                                         iso::box("minf", {iso::box("stbl", stbl)})})});
    const Bytes mvex = iso::box("mvex", {iso::full_box("trex", 0, 0, iso::u32s({1, 1, 0, 0, 0}))});
    // Sample durations and sizes in the run, its data right behind the fragment's box.
    const auto moof = [&](std::uint32_t data_offset) {
        const Bytes trun = iso::full_box(
            "trun", 0, 0x301, iso::cat({iso::u32s({static_cast<std::uint32_t>(samples.size()), data_offset}), sizes}));
        return iso::box("moof", {iso::full_box("mfhd", 0, 0, iso::u32s({1})),
                                 iso::box("traf", {iso::full_box("tfhd", 0, 0x20000, iso::u32s({1})), trun})});
    };
    const std::uint32_t moof_size = static_cast<std::uint32_t>(moof(0).size());
    return iso::cat({iso::ftyp(), iso::moov({iso::mvhd(), trak, mvex}), moof(moof_size + 8), iso::box("mdat", data)});
}

// A GPMF payload of one gyroscope stream, stamped when `stamp_us` is given.
Bytes gopro_payload(std::optional<std::uint64_t> stamp_us, const Bytes& readings_item) {
    using namespace motilog::testing;
    Bytes stream = stamp_us ? cat({u64_item("STMP", *stamp_us), i16_item("SCAL", 100), readings_item})
                            : cat({i16_item("SCAL", 100), readings_item});
    return container("DEVC", {text_item("DVNM", "Camera"), container("STRM", stream)});
}

Bytes gyro_triples(std::size_t n) {
    ByteWriter values;
    for (std::size_t i = 0; i < n; ++i) values.i16_be(10).i16_be(20).i16_be(static_cast<std::int16_t>(i));
    return motilog::testing::gpmf_item("GYRO", 's', 6, static_cast<std::uint16_t>(n), values.take());
}

Bytes gopro_movie(std::size_t payloads, const std::function<Bytes(std::size_t)>& payload, std::uint32_t delta) {
    std::vector<Bytes> samples;
    for (std::size_t k = 0; k < payloads; ++k) samples.push_back(payload(k));
    return metadata_movie("GoPro MET", "gpmd", samples, delta);
}

// One camera motion record: its type, then three floats.
Bytes camm_record(std::uint16_t type, float x, float y, float z) {
    return ByteWriter().u16_le(0).u16_le(type).f32_le(x).f32_le(y).f32_le(z).take();
}
std::vector<Bytes> camm_records(std::uint16_t type, std::size_t n) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(camm_record(type, 0.1f, 0.2f, static_cast<float>(i)));
    return out;
}

// An Insta360 trailer of one motion record of `n` entries at the times `time(i)` (ms), with
// gyroscope values `gyro`.
Bytes insta360_motion(std::size_t n, const std::function<std::uint64_t(std::size_t)>& time, double gyro) {
    namespace i360 = motilog::testing::insta360;
    Bytes payload;
    for (std::size_t i = 0; i < n; ++i) iso::append(payload, i360::float_entry(time(i), {0, 0, 1}, {gyro, gyro, gyro}));
    return i360::trailer_file({{0x03, payload}}, true);
}

// A text file of `head`, then `rows` lines made by `row` from the line's number.
std::string text(std::string head, std::size_t rows, const std::function<std::string(std::size_t)>& row) {
    for (std::size_t i = 0; i < rows; ++i) head += row(i);
    return head;
}

constexpr const char* kDesktopHead = "VANTORIX IMU LOG\nt,gx,gy,gz\n";
constexpr const char* kSensorLoggerHead =
    "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ\n";
constexpr const char* kBlackboxHead = "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n";

std::string desktop_rows(std::size_t n, const std::function<std::string(std::size_t)>& time) {
    return text(kDesktopHead, n, [&](std::size_t i) { return time(i) + ",1,2,3\n"; });
}
std::string logger_rows(std::size_t n, const std::function<std::string(std::size_t)>& time) {
    return text(kSensorLoggerHead, n, [&](std::size_t i) { return time(i) + ", 0.1, 0.2, 9.8, 0.01, 0.02, 0.03\n"; });
}
std::string blackbox_rows(std::size_t n, const std::function<std::int64_t(std::size_t)>& time_us) {
    return text(kBlackboxHead, n, [&](std::size_t i) { return fmt::format("{},{},1,2,3\n", i, time_us(i)); });
}

Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Row {
    const char* name;
    std::string file;  // its name gives the readers their extension
    Bytes contents;
    // Refused: the end of the error, after "<path> gives no usable IMU reading: ". Loaded:
    // empty, with the readings kept and the one warning that names the file, if any.
    std::string refusal;
    std::size_t readings = 0;
    std::string warning{};
};

std::vector<Row> rows() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto seconds = [](double s) { return fmt::format("{}", s); };
    const auto gyro_stream = [](std::size_t n) { return [n](std::size_t k) { return gopro_payload(k * 1'000'000, gyro_triples(n)); }; };
    return {
        // Loads that hold no motion at all.
        {"GoPro without a gyroscope stream", "clip.mp4",
         gopro_movie(3, [](std::size_t k) {
             return gopro_payload(k * 1'000'000, motilog::testing::i16_triples("ACCL", {{1, 2, 3}, {4, 5, 6}}));
         }, 1000),
         "its GoPro telemetry holds no gyroscope reading"},
        {"GoPro whose gyroscope floats are all NaN", "clip.mp4",
         gopro_movie(2, [](std::size_t k) {
             ByteWriter values;
             for (int i = 0; i < 3; ++i) values.f32_be(NAN).f32_be(NAN).f32_be(NAN);
             return gopro_payload(k * 1'000'000, motilog::testing::gpmf_item("GYRO", 'f', 12, 3, values.take()));
         }, 1000),
         "its GoPro telemetry holds no gyroscope reading"},
        {"CAMM of accelerometer records only", "clip.mp4", metadata_movie("CameraMetadataMotionHandler", "camm", camm_records(3, 20), 10),
         "its CAMM telemetry holds no gyroscope reading"},
        {"CAMM without samples", "clip.mp4", metadata_movie("CameraMetadataMotionHandler", "camm", {}, 10),
         "its CAMM telemetry holds no gyroscope reading"},
        {"CAMM in movie fragments", "clip.mp4", fragmented_movie("CameraMetadataMotionHandler", "camm", camm_records(2, 20)),
         "its CAMM telemetry holds no gyroscope reading"},
        {"Insta360 without gyroscope records", "clip.insv",
         motilog::testing::insta360::trailer_file({{0x02, Bytes(40, 7)}}, true), "its Insta360 telemetry holds no gyroscope reading"},
        {"Insta360 whose gyroscope values are NaN", "clip.insv", insta360_motion(50, [](std::size_t i) { return 1000 + 5 * i; }, nan),
         "none of its 50 gyroscope readings is a finite number"},
        {"desktop IMU log of its header alone", "log.vcsv", bytes("VANTORIX IMU LOG\nvendor,Rig\nt,gx,gy,gz\n"),
         "its Rig telemetry holds no gyroscope reading"},
        {"desktop IMU log of rows too short for a reading", "log.vcsv",
         bytes(text(kDesktopHead, 20, [](std::size_t i) { return fmt::format("{},1\n", i); })),
         "its vcsv telemetry holds no gyroscope reading"},
        {"Sensor Logger CSV of its header alone", "log.csv", bytes(kSensorLoggerHead),
         "its Mobile app telemetry holds no gyroscope reading"},
        {"Sensor Logger CSV of accelerometer rows only", "log.csv",
         bytes(text(kSensorLoggerHead, 20, [](std::size_t i) { return fmt::format("{}, 0.1, 0.2, 9.8, , , \n", i + 1); })),
         "its Mobile app telemetry holds no gyroscope reading"},
        {"black-box CSV of its header alone", "log.csv", bytes(kBlackboxHead),
         "its BlackBox telemetry holds no gyroscope reading"},
        {"DJI clip of empty clip metadata", "clip.mp4",
         metadata_movie("DJI meta", "djmd", std::vector<Bytes>(5, motilog::testing::ProtoWriter().bytes(1, {}).bytes()), 33),
         "its DJI telemetry holds no samples"},

        // Many readings of one time: spread where the file gives a rate, refused where not.
        {"GoPro of sample delta 0, its payloads stamped", "clip.mp4", gopro_movie(4, gyro_stream(250), 0), "", 1000},
        {"GoPro of sample delta 0, its payloads unstamped", "clip.mp4",
         gopro_movie(4, [](std::size_t) { return gopro_payload(std::nullopt, gyro_triples(250)); }, 0),
         "its 1000 gyroscope readings all fall on one instant"},
        {"CAMM of sample delta 0", "clip.mp4", metadata_movie("CameraMetadataMotionHandler", "camm", camm_records(2, 100), 0),
         "its 100 gyroscope readings all fall on one instant"},
        {"Insta360 of equal record times", "clip.insv", insta360_motion(200, [](std::size_t) { return 1000; }, 0.5),
         "its 200 gyroscope readings all fall on one instant"},
        {"desktop IMU log of equal times", "log.vcsv", bytes(desktop_rows(100, [](std::size_t) { return "5"; })),
         "its 100 gyroscope readings all fall on one instant"},
        {"Sensor Logger CSV of equal times", "log.csv", bytes(logger_rows(100, [](std::size_t) { return "7.5"; })),
         "its 100 gyroscope readings all fall on one instant"},
        {"black-box CSV of equal times", "log.csv", bytes(blackbox_rows(100, [](std::size_t) { return 1000; })),
         "its 100 gyroscope readings all fall on one instant"},
        {"desktop IMU log of times in pairs", "log.vcsv",
         bytes(desktop_rows(100, [](std::size_t i) { return std::to_string(i / 2); })), "", 50,
         "gyroscope readings on the microsecond of a later one, which replaces them: 50 of 100"},

        // Times that are no numbers, or fall back.
        {"desktop IMU log whose first time is NaN", "log.vcsv",
         bytes(desktop_rows(100, [](std::size_t i) { return i % 3 == 0 && i > 0 ? std::to_string(i) : "nan"; })), "", 33,
         "IMU readings left out for a time that is no finite number: 67"},
        {"desktop IMU log with one infinite time", "log.vcsv",
         bytes(desktop_rows(100, [](std::size_t i) { return i == 40 ? std::string("inf") : std::to_string(i); })), "", 99,
         "IMU readings left out for a time that is no finite number: 1"},
        {"Sensor Logger CSV of NaN times", "log.csv", bytes(logger_rows(100, [](std::size_t) { return "nan"; })),
         "none of its 100 gyroscope readings has a time that is a finite number"},
        {"Sensor Logger CSV of infinite times", "log.csv", bytes(logger_rows(100, [](std::size_t) { return "inf"; })),
         "none of its 100 gyroscope readings has a time that is a finite number"},
        {"Sensor Logger CSV whose first time is NaN", "log.csv",
         bytes(logger_rows(100, [&](std::size_t i) { return i == 0 ? std::string("nan") : seconds(100.0 + 0.01 * i); })), "",
         99, "IMU readings left out for a time that is no finite number: 2"},
        {"desktop IMU log of descending times", "log.vcsv",
         bytes(desktop_rows(100, [](std::size_t i) { return std::to_string(1000 - i); })), "", 1,
         "IMU readings left out for a time before one that came earlier: 99, the first the gyroscope reading 2 at "
         "0.999 s, after 1 s"},
        {"Sensor Logger CSV of descending times", "log.csv",
         bytes(logger_rows(100, [&](std::size_t i) { return seconds(200.0 - i); })), "", 1,
         "IMU readings left out for a time before one that came earlier: 198, the first the gyroscope reading 2 at "
         "-1 s, after 0 s"},
        {"black-box CSV of descending times", "log.csv",
         bytes(blackbox_rows(100, [](std::size_t i) { return 1'000'000 - 1000 * static_cast<std::int64_t>(i); })), "", 1,
         "IMU readings left out for a time before one that came earlier: 99, the first the gyroscope reading 2 at "
         "0.999 s, after 1 s"},
        {"desktop IMU log whose clock starts again", "log.vcsv",
         bytes(desktop_rows(100, [](std::size_t i) { return std::to_string(i < 60 ? 1000 + i : i); })), "", 60,
         "IMU readings left out for a time before one that came earlier: 40, the first the gyroscope reading 61 at "
         "0.06 s, after 1.059 s"},
        // A time scale that spreads the rows over less than a microsecond or more than a day
        // is refused for the default: the rows keep their times apart.
        {"desktop IMU log of time scale 1e-300", "log.vcsv",
         bytes(text("VANTORIX IMU LOG\ntscale,1e-300\nt,gx,gy,gz\n", 100, [](std::size_t i) { return fmt::format("{},1,2,3\n", i); })),
         "", 100},
        {"desktop IMU log of time scale 1e300", "log.vcsv",
         bytes(text("VANTORIX IMU LOG\ntscale,1e300\nt,gx,gy,gz\n", 100, [](std::size_t i) { return fmt::format("{},1,2,3\n", i); })),
         "", 100},
    };
}

// The file's load, with a cache of its own.
auto load_alone(const std::string& path, gs::FileMetadataCache& cache) {
    return gs::load_file_metadata(path, {}, {64, 48}, 30.0, nullptr, gs::new_cancel_flag(), {.cache = &cache, .open = {}});
}

// The one warning that names the file, `expected` after "<path>: ", or none when it is empty.
void expect_warning(const vbase::log::ScopedCapture& capture, const std::string& path, const std::string& expected) {
    const auto warnings = capture.find(path);
    if (expected.empty()) {
        EXPECT_EQ(warnings.size(), 0u) << (warnings.empty() ? std::string() : std::string(warnings.front().message));
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message, path + ": " + expected);
    }
}

// A load refused with its error, or loaded with every time a time, each after the one
// before (none before the first), and at most the one warning that names the file.
void expect_load(const Row& row, const motilog::probe_testing::TempDir& dir) {
    const std::string path = dir.file(row.file, std::string(row.contents.begin(), row.contents.end()));
    gs::FileMetadataCache cache;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const auto md = load_alone(path, cache);
    if (!row.refusal.empty()) {
        ASSERT_FALSE(md) << md->raw_imu.size() << " readings";
        ASSERT_TRUE(std::holds_alternative<vantorix_core::CoreError::IOError>(md.error().value)) << md.error().debug_text();
        EXPECT_EQ(std::get<vantorix_core::CoreError::IOError>(md.error().value).error.message,
                  path + " gives no usable IMU reading: " + row.refusal);
        EXPECT_EQ(cache.size(), 0u) << "a refused load serves no later one";
        return;
    }
    ASSERT_TRUE(md) << md.error().to_string();
    ASSERT_EQ(md->raw_imu.size(), row.readings);
    for (std::size_t i = 0; i < md->raw_imu.size(); ++i) {
        ASSERT_TRUE(std::isfinite(md->raw_imu[i].timestamp_ms)) << i;
        if (i) {
            ASSERT_GT(md->raw_imu[i].timestamp_ms, md->raw_imu[i - 1].timestamp_ms) << i;
        }
    }
    expect_warning(capture, path, row.warning);
}

TEST(FileLoadMotion, NoLoadWithoutMotionOrWithTimesThatAreNoTimesPassesInSilence) {
    const motilog::probe_testing::TempDir dir;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        expect_load(row, dir);
    }
}

// Time axes: a black-box log's 32-bit microsecond counter that wraps or a clock set back,
// GoPro payload stamps that disagree with the track's sample table. The readings keep the
// times the file gives them, and every loss or correction is said once, naming the file.

namespace bbw = avionlog_test;

constexpr std::int64_t kCounterRange = std::int64_t{1} << 32;

// A black-box log of `frames` main frames of loopIteration, time and the gyroscope, encoded as
// a flight controller does: I frames every `i_interval` frames (1: all) carry the time as a
// 32-bit counter, the P frames between them its step from the frame before.
Bytes blackbox_log(std::size_t frames, std::size_t i_interval, const std::function<std::int64_t(std::size_t)>& time_us) {
    bbw::LogLayout layout;
    layout.main = {{"loopIteration", false, bbw::PNone, bbw::UnsignedVB, bbw::Previous, bbw::SignedVB},
                   {"time", false, bbw::PNone, bbw::UnsignedVB, bbw::StraightLine, bbw::SignedVB}};
    for (const char* axis : {"gyroADC[0]", "gyroADC[1]", "gyroADC[2]"})
        layout.main.push_back({axis, true, bbw::PNone, bbw::SignedVB, bbw::Previous, bbw::SignedVB});
    bbw::BlackboxWriter w(layout);
    std::int64_t carried = 0;  // the time as the decoder rebuilds it
    for (std::size_t k = 0; k < frames; ++k) {
        const auto gyro = static_cast<std::int64_t>(k % 50);
        if (k % i_interval == 0) {
            carried = time_us(k) % kCounterRange;
            w.intra({static_cast<std::int64_t>(k), carried, gyro, -gyro, 7});
        } else {
            carried += time_us(k) - time_us(k - 1);
            w.inter({static_cast<std::int64_t>(k), carried, gyro, -gyro, 7});
        }
    }
    w.event_log_end();
    return w.bytes();
}

// A GoPro movie of payloads of 200 gyroscope readings, one a second in the sample table,
// stamped `stamps_us` (none: an empty sample); `over_moov` as for `metadata_movie`.
Bytes gopro_track(const std::vector<std::optional<std::uint64_t>>& stamps_us, const std::set<std::size_t>& over_moov = {}) {
    std::vector<Bytes> samples;
    for (const auto& stamp : stamps_us) samples.push_back(stamp ? gopro_payload(*stamp, gyro_triples(200)) : Bytes{});
    return metadata_movie("GoPro MET", "gpmd", samples, std::vector<std::uint32_t>(samples.size(), 1000), over_moov);
}

// A GoPro clip as a camera writes it: `payloads` payloads of `readings` gyroscope readings,
// `delta_ms` apart in the sample table, the first holding `first_readings` (a start late or
// early); payload k stamped `stamp_us(k)`, the clock of the stamps running `ppm` off the
// table's. An editor that joins two recordings or cuts out a part of one keeps the table
// running on and the stamps of the payloads from `step_at` on stepping by `step_us`.
struct GoProClip {
    std::size_t payloads;
    std::size_t readings;
    std::uint32_t delta_ms = 1000;
    double ppm = 0.0;
    std::uint64_t first_stamp_us = 0;
    std::size_t first_readings = 0;  // 0: `readings`
    std::int64_t late_us = 0;        // the first payload's stamp after its table start
    std::size_t step_at = 0;         // 0: no step
    std::int64_t step_us = 0;
    std::set<std::size_t> unreadable{};  // payloads placed over the movie box

    std::uint64_t stamp_us(std::size_t k) const {
        if (k == 0) return static_cast<std::uint64_t>(static_cast<std::int64_t>(first_stamp_us) + late_us);
        const auto on_line = static_cast<std::int64_t>(first_stamp_us) +
                             std::llround(static_cast<double>(k) * delta_ms * 1000.0 * (1.0 + ppm * 1e-6));
        return static_cast<std::uint64_t>(on_line + (step_at != 0 && k >= step_at ? step_us : 0));
    }
    std::size_t count(std::size_t k) const { return k == 0 && first_readings ? first_readings : readings; }

    Bytes movie() const {
        std::vector<Bytes> samples;
        for (std::size_t k = 0; k < payloads; ++k) samples.push_back(gopro_payload(stamp_us(k), gyro_triples(count(k))));
        return metadata_movie("GoPro MET", "gpmd", samples, std::vector<std::uint32_t>(payloads, delta_ms), unreadable);
    }
    // Each reading where the stamps put it, the stamps' clock set on the table's where the
    // clip starts (a first payload late or early starts so), and again where they step: on
    // the line of the stamps at their rate.
    std::vector<double> times_ms() const {
        const double step_ms = static_cast<double>(stamp_us(2) - stamp_us(1)) / 1000.0 / static_cast<double>(readings);
        std::vector<double> out;
        for (std::size_t k = 0; k < payloads; ++k) {
            if (unreadable.contains(k)) continue;
            const double offset_ms = step_at != 0 && k >= step_at
                                         ? static_cast<double>(step_at) * delta_ms - static_cast<double>(stamp_us(step_at)) / 1000.0
                                         : -static_cast<double>(first_stamp_us) / 1000.0;
            for (std::size_t i = 0; i < count(k); ++i)
                out.push_back(static_cast<double>(stamp_us(k)) / 1000.0 + offset_ms + static_cast<double>(i) * step_ms);
        }
        return out;
    }
};

// A black-box CSV or a desktop IMU log of `rows` rows of gyroscope and accelerometer readings
// at the times `time_us(k)`, each row written by `row`.
std::string timed_rows(std::string head, std::size_t rows, const std::function<std::int64_t(std::size_t)>& time_us,
                       const std::function<std::string(std::size_t, std::int64_t)>& row) {
    return text(std::move(head), rows, [&](std::size_t k) { return row(k, time_us(k)); });
}
std::string blackbox_csv(std::string head, std::size_t rows, const std::function<std::int64_t(std::size_t)>& time_us,
                         const std::string& line_end = "\n") {
    return timed_rows(std::move(head), rows, time_us, [&](std::size_t k, std::int64_t t) {
        return fmt::format("{},{},{},-2,3,40,50,2048{}", k, t, k % 50, line_end);
    });
}
// The text without its last byte, the line end of its last row.
std::string unended(std::string text) {
    text.pop_back();
    return text;
}
constexpr const char* kBlackboxMotorHead =
    "\"Product\",\"Blackbox flight data recorder by test\"\n\"acc_1G\",\"2048\"\n"
    "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2],accSmooth[0],accSmooth[1],accSmooth[2],motor[0],motor[1]\n";
constexpr const char* kBlackboxImuHead =
    "\"Product\",\"Blackbox flight data recorder by test\"\n\"acc_1G\",\"2048\"\n"
    "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2],accSmooth[0],accSmooth[1],accSmooth[2]\n";
std::string desktop_log(std::string head, std::size_t rows, const std::function<std::int64_t(std::size_t)>& time_us,
                        const std::string& magnetometer) {
    return timed_rows(std::move(head), rows, time_us, [&](std::size_t k, std::int64_t t) {
        return fmt::format("{}.{:03},{},-2,3,0.1,0.2,0.98{}\n", t / 1000, t % 1000, k % 50, magnetometer);
    });
}
constexpr const char* kDesktopImuHead = "VANTORIX IMU LOG\nvendor,Rig\nt,gx,gy,gz,ax,ay,az,mx,my,mz\n";


std::vector<std::optional<std::uint64_t>> stamps_each_second(std::size_t payloads, std::uint64_t unit_us = 1'000'000) {
    std::vector<std::optional<std::uint64_t>> out;
    for (std::size_t k = 0; k < payloads; ++k) out.push_back(k * unit_us);
    return out;
}

// `n` times `step_ms` apart from `first_ms`.
std::vector<double> evenly(std::size_t n, double first_ms, double step_ms) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(first_ms + static_cast<double>(i) * step_ms);
    return out;
}

// `n` times `step_ms` apart from `first_ms`, but for the one at `left_out`.
std::vector<double> evenly_but(std::size_t n, double first_ms, double step_ms, std::size_t left_out) {
    std::vector<double> out = evenly(n, first_ms, step_ms);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(left_out));
    return out;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TimeAxisRow {
    const char* name;
    std::string file;
    Bytes contents;
    std::vector<double> times_ms;  // of the readings loaded
    std::string warning{};         // the one that names the file, after "<path>: "; empty: none
    double within_ms = 0.0;        // how far a reading may lie from its time; 0: to the bit
};

std::vector<TimeAxisRow> time_axis_rows() {
    const std::int64_t wrap_start = kCounterRange - 200'000;  // frame 200 is the first after the wrap
    const auto wrapping = [=](std::size_t k) { return wrap_start + 1000 * static_cast<std::int64_t>(k); };
    const auto set_back = [](std::size_t k) {
        return 10'000'000 + 1000 * static_cast<std::int64_t>(k) - (k >= 200 ? 1'000'000 : 0);
    };
    auto glitched = stamps_each_second(6);
    glitched[5] = 1'000'000'000'000;
    auto set_back_stamps = stamps_each_second(6);
    set_back_stamps[5] = 3'500'000;
    std::vector<std::optional<std::uint64_t>> empty_first = {std::nullopt};
    for (std::size_t k = 1; k <= 6; ++k) empty_first.push_back(k * 1'000'000);
    const std::vector<double> each_second = evenly(1200, 0, 5);  // 200 readings a second from 0
    const std::string by_table = "GoPro readings timed by the sample table, not counted from the payloads' stamps: ";
    const std::string off_line_stamp =
        "GoPro readings timed by the sample table, not by a payload's stamp that lies off the line of its neighbours' "
        "stamps: the stamp puts the gyroscope readings of payload 5 at ";
    // A 20 s log of a frame a millisecond, from 300 s (read from 0); the frame at `at` off by `by_us`.
    const auto one_off = [](std::size_t at, std::int64_t by_us) {
        return [=](std::size_t k) { return 300'000'000 + 1000 * static_cast<std::int64_t>(k) + (k == at ? by_us : 0); };
    };
    const auto steady = one_off(0, 0);
    const auto dropped = [](std::size_t k) {  // 50 frames not logged after the 10,000th
        return 300'000'000 + 1000 * static_cast<std::int64_t>(k) + (k >= 10'000 ? 50'000 : 0);
    };
    // 20,000 frames a millisecond apart from `from_us` (a controller powered long before), the
    // time of frame 10,000 damaged to 0.
    const auto zeroed_from = [](std::int64_t from_us) {
        return [=](std::size_t k) { return k == 9'999 ? 0 : from_us + 1000 * static_cast<std::int64_t>(k); };
    };
    const auto zeroed = [](const char* around) {
        return fmt::format("main frames of black-box log 0 left out for a time or loop iteration far off the line of "
                           "the frames on either side: 1, the first its main frame 10000 at 0 µs (loop iteration "
                           "9999), between {}",
                           around);
    };
    std::vector<double> after_drop = evenly(20'000, 0, 1);
    for (std::size_t k = 10'000; k < after_drop.size(); ++k) after_drop[k] += 50;
    // Clips as cameras write them: their stamps drift against the table, start late or far
    // from 0; each reading on the line of the stamps, within two microseconds.
    const GoProClip drift_120{120, 200, 1000, 200};
    const GoProClip drift_600{600, 200, 1000, 200};
    const GoProClip drift_300_from_an_hour{600, 200, 1000, 300, 3'600'000'000};
    const GoProClip slow_120{120, 200, 1000, -1000};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const GoProClip drift_3_hours{10'800, 2, 1000, 1000, 3'600'000'000};
#else
    const GoProClip drift_3_hours{10'800, 20, 1000, 1000, 3'600'000'000};
#endif
    const GoProClip late_start{10, 200, 1000, 0, 0, 150, 250'000};
    const GoProClip five_a_second{300, 40, 200};
    const GoProClip long_payloads{60, 200, 1001};
    // IMUs that start a little after or before their video, the first payload holding 40 ms
    // of readings less or more.
    const GoProClip late_40_ms{10, 200, 1000, 0, 0, 192, 40'000};
    const GoProClip early_40_ms{10, 200, 1000, 0, 1'000'000, 208, -40'000};
    // At 300 ppm the first payload's 192 readings span 960.288 ms of the stamps' clock.
    const GoProClip late_40_ms_drifting{600, 200, 1000, 300, 3'600'000'000, 192, 40'012};
    // Two recordings of 300 s joined, the second's stamps from 0.3 s before the first's; 240 s
    // of table from a recording cut in the middle, its stamps stepping 60 s or 780 s ahead.
    const GoProClip joined_300_s{600, 200, 1000, 0, 300'000, 0, 0, 300, -300'300'000};
    const GoProClip joined_slow{600, 200, 1000, -200, 1'000'000, 0, 0, 300, -300'300'000};
    const GoProClip cut_60_s{240, 200, 1000, 0, 0, 0, 0, 120, 60'000'000};
    const GoProClip cut_780_s{240, 200, 1000, 0, 0, 0, 0, 120, 780'000'000};
    const GoProClip cut_60_s_unreadable_there{240, 200, 1000, 0, 0, 0, 0, 120, 60'000'000, {120}};
    const auto clip = [](const char* name, const GoProClip& c, std::string warning = "") {
        return TimeAxisRow{name, "clip.mp4", c.movie(), c.times_ms(), std::move(warning), 0.002};
    };
    const auto step = [](std::size_t payload, std::int64_t by_ms) {
        return fmt::format("GoPro payload stamps that step off the line of the payloads before them: 1, the first at "
                           "the gyroscope readings of payload {}, by {} ms; each run of payloads on one line is set on "
                           "the sample table where it starts",
                           payload, by_ms);
    };
    return {
        {"black-box log whose time counter wraps at frame 200 of 400 I frames", "log.bbl", blackbox_log(400, 1, wrapping),
         evenly(400, 0, 1)},
        {"black-box log whose time counter wraps within a run of P frames", "log.bbl", blackbox_log(400, 32, wrapping),
         evenly(400, 0, 1)},
        {"black-box log whose clock is set back 1 s at frame 200", "log.bbl", blackbox_log(400, 1, set_back),
         evenly(200, 0, 1),
         "the time of black-box log 0 falls from 10199000 µs to 9200000 µs at its main frame 201: that frame and the "
         "199 after it are left out"},
        {"GoPro track whose stamps agree with its table", "clip.mp4", gopro_track(stamps_each_second(6)), each_second},
        {"GoPro track whose last stamp is 10^12 µs", "clip.mp4", gopro_track(glitched), each_second,
         off_line_stamp + "1000000000 ms, where the table starts them at 5000 ms"},
        {"GoPro track stamped in milliseconds", "clip.mp4", gopro_track(stamps_each_second(6, 1000)), each_second,
         by_table + "counted, the gyroscope readings of payload 1 would start at 1 ms, where the table starts it at "
                    "1000 ms"},
        {"GoPro track whose last stamp is set back", "clip.mp4", gopro_track(set_back_stamps), each_second,
         off_line_stamp + "3500 ms, where the table starts them at 5000 ms"},
        {"GoPro track whose first sample is empty", "clip.mp4", gopro_track(empty_first), evenly(1200, 1000, 5)},
        {"GoPro track whose middle payload is placed over the movie box", "clip.mp4",
         gopro_track(stamps_each_second(3), {1}), joined(evenly(200, 0, 5), evenly(200, 2000, 5)),
         by_table + "counted, the gyroscope readings of payload 0 would end at 2000 ms, where the table ends it at "
                    "1000 ms"},
        clip("GoPro clip of 120 s whose stamps run 200 ppm fast", drift_120),
        clip("GoPro clip of 600 s whose stamps run 200 ppm fast", drift_600),
        clip("GoPro clip of 600 s whose stamps run 300 ppm fast from an hour", drift_300_from_an_hour),
        clip("GoPro clip of 120 s whose stamps run 1000 ppm slow", slow_120),
        clip("GoPro clip of 3 h whose stamps run 1000 ppm fast from an hour", drift_3_hours),
        clip("GoPro clip whose first payload starts 250 ms late", late_start),
        clip("GoPro clip of five payloads a second", five_a_second),
        clip("GoPro clip of payloads of 1.001 s", long_payloads),
        clip("GoPro clip whose IMU starts 40 ms after its video", late_40_ms),
        clip("GoPro clip whose IMU starts 40 ms before its video", early_40_ms),
        clip("GoPro clip of 600 s at 300 ppm whose IMU starts 40 ms after its video", late_40_ms_drifting),
        clip("GoPro clip of two recordings of 300 s joined", joined_300_s, step(300, -300'300)),
        clip("GoPro clip of two recordings of 300 s joined, its stamps 200 ppm slow", joined_slow, step(300, -300'300)),
        clip("GoPro clip cut in the middle, its stamps stepping 60 s", cut_60_s, step(120, 60'000)),
        clip("GoPro clip cut in the middle, its stamps stepping 780 s", cut_780_s, step(120, 780'000)),
        clip("GoPro clip cut in the middle, its stamps stepping 60 s at a payload that cannot be read",
             cut_60_s_unreadable_there, step(121, 60'000)),
        {"black-box log whose frame 10,017 of 20,000 is 268 s late", "log.bbl",
         blackbox_log(20'000, 32, one_off(10'016, 268'000'000)), evenly_but(20'000, 0, 1, 10'016),
         "main frames of black-box log 0 left out for a time or loop iteration far off the line of the frames on "
         "either side: 1, the first its main frame 10017 at 578016000 µs (loop iteration 10016), between 310015000 µs "
         "(10015) and 310017000 µs (10017)"},
        {"black-box log whose frame 10,017 of 20,000 is 268 s early", "log.bbl",
         blackbox_log(20'000, 32, one_off(10'016, -268'000'000)), evenly_but(20'000, 0, 1, 10'016),
         "main frames of black-box log 0 left out for a time or loop iteration far off the line of the frames on "
         "either side: 1, the first its main frame 10017 at 42016000 µs (loop iteration 10016), between 310015000 µs "
         "(10015) and 310017000 µs (10017)"},
        {"black-box log of 50 frames not logged", "log.bbl", blackbox_log(20'000, 32, dropped), after_drop},
        {"black-box log from 10^9 µs whose frame 10,000 of 20,000 reads 0", "log.bbl",
         blackbox_log(20'000, 32, zeroed_from(1'000'000'000)), evenly_but(20'000, 0, 1, 9'999),
         zeroed("1009998000 µs (9998) and 1010000000 µs (10000)")},
        {"black-box log from 2.4 10^9 µs whose I frame 10,000 of 20,000 reads 0", "log.bbl",
         blackbox_log(20'000, 1, zeroed_from(2'400'000'000)), evenly_but(20'000, 0, 1, 9'999),
         zeroed("2409998000 µs (9998) and 2410000000 µs (10000)")},
        {"black-box CSV whose row 1,001 of 2,000 is 268 s late", "log.csv",
         bytes(blackbox_csv(kBlackboxImuHead, 2000, one_off(1000, 268'000'000))), evenly_but(2000, 0, 1, 1000),
         "rows left out for a time far off the line of the rows on either side: 1, the first on line 1004"},
        {"black-box CSV of CR LF line ends, comment lines and a header ending in a comma", "log.csv",
         bytes("# exported\r\n" +
               blackbox_csv(std::string(kBlackboxImuHead).insert(std::string(kBlackboxImuHead).size() - 1, ","), 2000,
                            steady, " \r\n# end of the flight\r\n")),
         evenly(2000, 0, 1)},
        {"black-box CSV of motor columns whose last row has no line end", "log.csv",
         bytes(unended(blackbox_csv(kBlackboxMotorHead, 2000, steady, ",1500,1510\n"))), evenly(2000, 0, 1)},
        {"desktop IMU log whose row 1,001 of 2,000 is 268 s late", "log.vcsv",
         bytes(desktop_log(kDesktopImuHead, 2000, one_off(1000, 268'000'000), ",1,2,3")),
         evenly_but(2000, 0, 1, 1000),
         "rows left out for a time far off the line of the rows on either side: 1, the first on line 1004"},
        {"desktop IMU log whose magnetometer cells are empty", "log.vcsv",
         bytes(desktop_log(kDesktopImuHead, 2000, steady, ",,,")), evenly(2000, 0, 1)},
    };
}

void expect_times(const TimeAxisRow& row, const motilog::probe_testing::TempDir& dir) {
    const std::string path = dir.file(row.file, std::string(row.contents.begin(), row.contents.end()));
    gs::FileMetadataCache cache;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const auto md = load_alone(path, cache);
    ASSERT_TRUE(md) << md.error().to_string();
    std::vector<double> times;
    for (const auto& sample : md->raw_imu) times.push_back(sample.timestamp_ms);
    EXPECT_EQ(times.size(), row.times_ms.size());
    const std::size_t n = std::min(times.size(), row.times_ms.size());
    const auto differs = std::mismatch(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n), row.times_ms.begin(),
                                       [&](double a, double b) { return row.within_ms == 0.0 ? a == b : std::fabs(a - b) <= row.within_ms; });
    if (differs.first != times.begin() + static_cast<std::ptrdiff_t>(n))
        ADD_FAILURE() << "reading " << (differs.first - times.begin()) << " at " << *differs.first << " ms, not "
                      << *differs.second << "; the last at " << times.back() << " ms";
    expect_warning(capture, path, row.warning);
}

TEST(FileLoadMotion, ReadingsKeepTheTimesOfTheFileAndEveryCorrectionIsSaidOnce) {
    const motilog::probe_testing::TempDir dir;
    for (const TimeAxisRow& row : time_axis_rows()) {
        SCOPED_TRACE(row.name);
        expect_times(row, dir);
    }
}

}  // namespace
