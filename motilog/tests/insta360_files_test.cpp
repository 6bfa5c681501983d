// Insta360 files made by ffmpeg with trailers from the fixture writer (its settings message
// encoded by Google's protobuf), read through the probe and checked against the writer's
// manifest, exiftool's reading of the same records and protoc's raw decoding of record 1.
#include "motilog/insta360/extra_info.hpp"
#include "motilog/insta360/mod.hpp"
#include "motilog/insta360/record.hpp"
#include "motilog/util/imu_samples.hpp"
#include "support/fixture_writer.hpp"
#include "support/reader_support.hpp"
#include "vbase/log.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

using motilog::CameraType;
using motilog::Insta360State;
using motilog::MemoryStream;
using motilog::TelemetryInput;
using motilog::TelemetrySample;
using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagValueKind;
using motilog::testing::readings;
using motilog::testing::tag_value;
using Json = vbase::Json;
using Bytes = std::vector<std::uint8_t>;

// The result is held in a static, so the commands run once per process however many tests ask. The
// third command imports the protobuf module, since having Python alone is not enough to write the
// fixtures.
bool have_tools() {
    static const bool found = vbase_test::run_capture("ffmpeg -version") && vbase_test::run_capture("protoc --version") &&
                              vbase_test::run_capture("/usr/bin/python3 -c 'import google.protobuf'");
    return found;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave the helper and the test would run on. The do-while makes it a single statement that
// takes a semicolon.
#define REQUIRE_INSTA360_TOOLS()                                                                  \
    do {                                                                                          \
        if (!have_tools()) GTEST_SKIP() << "ffmpeg, protoc or python3-protobuf missing";          \
    } while (false)

// Tests call this after REQUIRE_INSTA360_TOOLS, because the script that writes the files needs
// those tools.
std::filesystem::path fixtures() { return motilog::testing::writer_fixtures("insta360-fixtures", "insta360.py"); }

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty vector, not an error.
Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Uses the general detection entry, so choosing the camera type is tested along with the parsing.
// A failed parse is recorded here and replaced by an Insta360 input without samples, which lets
// state_of() work in the caller. Checks of the camera type alone therefore cannot show such a
// failure; the EXPECT_TRUE does.
TelemetryInput probe(const std::string& name) {
    const auto path = fixtures() / name;
    const Bytes bytes = file_bytes(path);
    MemoryStream stream(bytes);
    auto result = motilog::detect_and_parse_stream(stream, bytes.size(), path.string(), {}, motilog::new_cancel_flag(), {});
    EXPECT_TRUE(result) << name;
    return result ? std::move(*result) : TelemetryInput{Insta360State{}, std::nullopt};
}

// Each expected entry is a list of time, x, y and z. The assertion on the sizes leaves only this
// helper, so the calling test goes on to its next check, and it keeps the loop from indexing past
// the shorter list.
void expect_near_list(const std::vector<motilog::tags_impl::TimeVector3<double>>& ours, const Json& expected,
                      const std::string& what) {
    ASSERT_EQ(ours.size(), expected.size()) << what;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const Json& e = expected[i];
        EXPECT_NEAR(ours[i].t, e[0].get<double>(), 1e-9) << what << " " << i;
        EXPECT_NEAR(ours[i].x, e[1].get<double>(), 1e-9) << what << " " << i;
        EXPECT_NEAR(ours[i].y, e[2].get<double>(), 1e-9) << what << " " << i;
        EXPECT_NEAR(ours[i].z, e[3].get<double>(), 1e-9) << what << " " << i;
    }
}

// std::get throws for any other camera. The result is a reference into the input, so the input has
// to outlive it.
const Insta360State& state_of(const TelemetryInput& input) { return std::get<Insta360State>(input.camera_type.info()); }

TEST(Insta360Files, ClipsReadThroughTheProbe) {
    REQUIRE_INSTA360_TOOLS();
    const Json m = motilog::testing::writer_manifest(fixtures());
    // All the files in this list are held to one set of expected values: however a file is laid
    // out, the readings must come out the same.
    for (const auto& name : m["x2"]["files"]) {
        const Json& x2 = m["x2"];
        const TelemetryInput input = probe(name.get<std::string>());
        ASSERT_EQ(input.camera_type.kind(), CameraType::Insta360) << name;
        // The telemetry of the whole clip is held in a single sample, so the checks below read
        // from the first one.
        ASSERT_TRUE(input.samples && input.samples->size() == 1) << name;
        const TelemetrySample& s = (*input.samples)[0];
        // The model name is the camera type text of the settings message, found both in the state
        // and through the general camera type.
        EXPECT_EQ(state_of(input).camera_type, x2["camera_type"].get<std::string>());
        EXPECT_EQ(input.camera_type.model_name(), x2["camera_type"].get<std::string>());
        // Both sensors carry the same orientation text, each in its own group, so a reader of one
        // group need not look into the other.
        EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Orientation), x2["orientation"]);
        EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Orientation), x2["orientation"]);
        expect_near_list(readings(s, TagGroup::Gyroscope), x2["gyro_read"], "gyroscope");
        expect_near_list(readings(s, TagGroup::Accelerometer), x2["accel_read"], "accelerometer");
        const auto* exposure = tag_value<TagValueKind::Vec_TimeScalar_f64>(s, TagGroup::Exposure, TagKey::Data);
        ASSERT_TRUE(exposure);
        // Asserted before the loop, which indexes both lists with one counter.
        ASSERT_EQ(exposure->size(), x2["exposure_read"].size());
        for (std::size_t i = 0; i < exposure->size(); ++i) {
            // The time may differ by a few units in the last place, while the value on the next
            // line has to match exactly.
            EXPECT_DOUBLE_EQ((*exposure)[i].t, x2["exposure_read"][i][0].get<double>());
            EXPECT_EQ((*exposure)[i].v, x2["exposure_read"][i][1].get<double>());
        }
        const auto* gps = tag_value<TagValueKind::Vec_GpsData>(s, TagGroup::GPS, TagKey::Data);
        ASSERT_TRUE(gps);
        ASSERT_EQ(gps->size(), x2["gps"].size());
        // Fixes without a lock stay in the list with is_acquired false. Anyone who wants positions
        // has to filter on that flag, as the exiftool test below does.
        for (std::size_t i = 0; i < gps->size(); ++i) {
            EXPECT_EQ((*gps)[i].is_acquired, x2["gps"][i]["is_acquired"].get<bool>());
            EXPECT_EQ((*gps)[i].lat, x2["gps"][i]["lat"].get<double>());
            EXPECT_EQ((*gps)[i].lon, x2["gps"][i]["lon"].get<double>());
            EXPECT_EQ((*gps)[i].speed, x2["gps"][i]["speed"].get<double>());
            EXPECT_EQ((*gps)[i].unix_timestamp, x2["gps"][i]["unix_timestamp"].get<double>());
        }
        const Json* metadata = tag_value<TagValueKind::Json>(s, TagGroup::Default, TagKey::Metadata);
        ASSERT_TRUE(metadata);
        EXPECT_EQ((*metadata)["photo_rot"], x2["photo_rot"]);
        EXPECT_EQ((*metadata)["fov_type"], "FovTypeWide");
        EXPECT_EQ((*metadata)["gps_sources"], Json::parse(R"(["Gsv", "Remote"])"));
        // The size is 25 only if the text was split into its numbers; a text left whole would
        // count as one value.
        EXPECT_EQ((*metadata)["offset_v3"].size(), 25u);
        // The lens profile of the calibration, in the lens-profile reader's form.
        const Json* lens = tag_value<TagValueKind::Json>(s, TagGroup::Lens, TagKey::Data);
        // Asserted first because the checks below dereference this pointer.
        ASSERT_TRUE(lens);
        const Json& want = x2["lens"];
        EXPECT_EQ((*lens)["distortion_model"], "insta360");
        EXPECT_EQ((*lens)["camera_model"], want["camera_model"]);
        EXPECT_EQ((*lens)["output_dimension"], want["output_dimension"]);
        EXPECT_EQ((*lens)["frame_readout_time"], want["frame_readout_time"]);
        EXPECT_EQ((*lens)["fisheye_params"]["camera_matrix"], want["camera_matrix"]);
        EXPECT_EQ((*lens)["fisheye_params"]["distortion_coeffs"], want["distortion_coeffs"]);
        // The thumbnail is held as it is; record 8 is unknown and leaves nothing.
        EXPECT_EQ(motilog::tags_impl::format_tag_value(
                      s.tag_map->at(TagGroup::Default).at(TagKey::file("thumbnail.h264")).value),
                  "13 bytes");
    }

    // The second camera stores raw motion, which takes another path: the readings come with a
    // scale and a unit in tags of their own.
    const Json& go3 = m["go3"];
    const TelemetryInput input = probe(go3["file"].get<std::string>());
    ASSERT_TRUE(input.samples && input.samples->size() == 1);
    const TelemetrySample& s = (*input.samples)[0];
    EXPECT_TRUE(state_of(input).is_raw_gyro);
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Orientation), go3["orientation"]);
    // The two sensors have separate scales, each in its own group, so a mix-up of the two ranges
    // shows here.
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), go3["gyro_scale"].get<double>());
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Accelerometer, TagKey::Scale), go3["accel_scale"].get<double>());
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    expect_near_list(readings(s, TagGroup::Gyroscope), go3["gyro_read"], "raw gyroscope");
    expect_near_list(readings(s, TagGroup::Accelerometer), go3["accel_read"], "raw accelerometer");
    const auto* exposure = tag_value<TagValueKind::Vec_TimeScalar_f64>(s, TagGroup::Exposure, TagKey::Data);
    ASSERT_TRUE(exposure);
    for (std::size_t i = 0; i < exposure->size(); ++i)
        EXPECT_NEAR((*exposure)[i].t, go3["exposure_read"][i][0].get<double>(), 1e-9);
    EXPECT_FALSE(s.tag_map->count(TagGroup::Lens));  // no calibration, no profile
}

// The orientation text names the axes of the readings. This test follows it one step further than
// the clip test, to the samples after normalisation.
TEST(Insta360Files, NormalisedGyroscopeComesBackInTheNamedAxes) {
    REQUIRE_INSTA360_TOOLS();
    const Json m = motilog::testing::writer_manifest(fixtures());
    const TelemetryInput input = probe("x2-indexed.mp4");
    const auto imu = motilog::util::normalise_imu_samples(input, std::nullopt);
    ASSERT_TRUE(imu);
    // The samples are a vector inside a result, and the gyroscope is optional inside each sample.
    // The three assertions guard the three dereferences below, in that order.
    ASSERT_FALSE(imu->empty());
    ASSERT_TRUE((*imu)[0].gyro);
    const Json& want = m["x2"]["gyro_normalised_0"];
    EXPECT_NEAR((*(*imu)[0].gyro)[0], want[0].get<double>(), 1e-9);
    EXPECT_NEAR((*(*imu)[0].gyro)[1], want[1].get<double>(), 1e-9);
    EXPECT_NEAR((*(*imu)[0].gyro)[2], want[2].get<double>(), 1e-9);
}

// A configuration with the gyroscope range alone leaves the accelerometer range 0: that
// range takes the default scale, so a still camera reads about 1 g, not 0.
TEST(Insta360Files, AZeroRangeTakesTheDefaultScale) {
    REQUIRE_INSTA360_TOOLS();
    const Json want = motilog::testing::writer_manifest(fixtures())["range_only"];
    const TelemetryInput input = probe(want["file"].get<std::string>());
    ASSERT_TRUE(input.samples && input.samples->size() == 1);
    const TelemetrySample& s = (*input.samples)[0];
    // The state keeps the 0 as it was read. The default comes in only where the scale is made, so
    // both facts are checked: the range stays 0 and the scale does not.
    EXPECT_EQ(state_of(input).acc_range, 0.0);
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Accelerometer, TagKey::Scale), want["accel_scale"].get<double>());
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), want["gyro_scale"].get<double>());
    // The tag alone does not prove that the scale is used, so the normalised values are checked as
    // well.
    const auto imu = motilog::util::normalise_imu_samples(input, std::nullopt);
    ASSERT_TRUE(imu);
    ASSERT_FALSE(imu->empty());
    ASSERT_TRUE((*imu)[0].accl && (*imu)[0].gyro);
    // Both sensors are compared on all three axes, so a default meant for the accelerometer cannot
    // change the gyroscope unseen.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR((*(*imu)[0].accl)[i], want["accel_normalised_0"][i].get<double>(), 1e-9) << i;
        EXPECT_NEAR((*(*imu)[0].gyro)[i], want["gyro_normalised_0"][i].get<double>(), 1e-9) << i;
    }
}

TEST(Insta360Files, HostileTrailersGiveTheTypeWithoutSamples) {
    REQUIRE_INSTA360_TOOLS();
    const Json m = motilog::testing::writer_manifest(fixtures());
    // A damaged trailer is not an error of the probe: probe() itself expects success. The camera
    // is still recognised, and the samples are absent altogether, not an empty list.
    for (const auto& name : m["hostile"]) {
        const TelemetryInput input = probe(name.get<std::string>());
        EXPECT_EQ(input.camera_type.kind(), CameraType::Insta360) << name;
        EXPECT_FALSE(input.samples) << name;
    }
}

// The records of a trailer by id, walked back from the footer by the layout alone.
std::map<int, Bytes> trailer_records(const Bytes& file) {
    // Keyed by record id. If an id occurred twice, the one nearer the start of the file would
    // stay, since the walk meets it last.
    std::map<int, Bytes> out;
    const std::size_t end = file.size();
    // The footer is the last 72 bytes, and the length of the whole trailer stands 32 bytes into
    // it. The file has to be a well-formed fixture, as all offsets are counted back from its end.
    const std::uint32_t total = motilog::load_u32_le(&file[end - 72 + 32]);
    // Every record is followed by a tail of 6 bytes, with the id in byte 1 and the body size in
    // bytes 2 to 5. The last tail ends where the footer begins, hence the start at 72 + 6 = 78.
    for (std::size_t distance = 78; distance < total;) {
        const std::uint8_t* tail = &file[end - distance];
        const std::uint32_t size = motilog::load_u32_le(tail + 2);
        // The body ends where its tail begins. With a last record of 100 bytes, the body runs from
        // 178 to 78 bytes before the end.
        out[tail[1]] = Bytes(file.end() - static_cast<std::ptrdiff_t>(distance + size), file.end() - static_cast<std::ptrdiff_t>(distance));
        // Steps over the body and the tail of the record before it: from 78 and a size of 100 to
        // 184, where that tail starts.
        distance += size + 6;
    }
    return out;
}

// Reading stops at the first piece that is not a number, so callers check the count before they
// use the values.
std::vector<double> numbers_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    for (double v; in >> v;) out.push_back(v);
    return out;
}

// exiftool prints 15 significant digits, some numbers as texts.
double number(const Json& value) { return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>(); }

// exiftool prints 15 significant digits.
void expect_close(double ours, double theirs, const std::string& what) {
    // The tolerance grows with the value above 1 and is a fixed 1e-13 below it: 4.5e-12 for a
    // latitude of 45. A fixed one alone would be too strict for large numbers printed with 15
    // digits.
    EXPECT_NEAR(ours, theirs, 1e-13 * std::max(1.0, std::abs(ours))) << what;
}

// A second, independent reader of the same file. It checks the units and signs, which our own
// fixture writer could get wrong in the same way as the parser.
TEST(Insta360Files, MotionExposureAndGpsAgreeWithExiftool) {
    REQUIRE_INSTA360_TOOLS();
    if (!vbase_test::run_capture("exiftool -ver")) GTEST_SKIP() << "exiftool missing";
    const auto path = fixtures() / "x2-indexed.mp4";
    // -ee reads the embedded records, -G3 puts the document number before each tag, as in
    // "Doc12:TimeCode", -j gives JSON and -n plain numbers without units.
    const auto text = vbase_test::run_capture("exiftool -ee -G3 -j -n '" + path.string() + "'");
    ASSERT_TRUE(text);
    // exiftool prints a list with one object per file, and there is one file here.
    const Json tool = Json::parse(*text)[0];
    // exiftool's documents by what they hold, in document order.
    std::map<int, std::string> motion, exposure, gps;
    for (const auto& [key, value] : tool.items()) {
        // Tags of the file itself have another prefix and are left out.
        if (key.rfind("Doc", 0) != 0) continue;
        const auto colon = key.find(':');
        // The number is the map key, so Doc10 comes after Doc2; sorted as text it would come
        // before it and the readings would no longer line up.
        const int doc = std::stoi(key.substr(3, colon - 3));
        const std::string tag = key.substr(colon + 1);
        const std::string prefix = "Doc" + std::to_string(doc) + ":";
        // One tag tells what a document holds. Only the prefix is stored, and the other values are
        // looked up with it later.
        if (tag == "AngularVelocity") motion[doc] = prefix;
        if (tag == "ExposureTime") exposure[doc] = prefix;
        if (tag == "GPSLatitude") gps[doc] = prefix;
    }

    // Our records decoded one by one, as the reading has them before its time shift.
    const auto records = trailer_records(file_bytes(path));
    // Record 1 has to be parsed first, as it fills the state that the other records are decoded
    // with. All later calls share this state.
    Insta360State state;
    ASSERT_TRUE(motilog::insta360::record::parse_insta360_records(state, 1, 0, records.at(1), nullptr, {}));
    // Takes the shared state by reference. A record that fails to parse is reported here and gives
    // a sample with no tags.
    auto decoded = [&](int id) {
        auto tags = motilog::insta360::record::parse_insta360_records(state, static_cast<std::uint8_t>(id), 0, records.at(id),
                                                                      nullptr, {});
        EXPECT_TRUE(tags);
        TelemetrySample s;
        s.tag_map = tags ? std::move(*tags) : GroupedTags{};
        return s;
    };
    const TelemetrySample motion_sample = decoded(3);
    // Both lists are references into motion_sample, so it needs a name and has to live as long as
    // they are used.
    const auto& gyro = readings(motion_sample, TagGroup::Gyroscope);
    const auto& accel = readings(motion_sample, TagGroup::Accelerometer);
    // One document for each reading: the loop below moves through both with one counter.
    ASSERT_EQ(motion.size(), gyro.size());
    std::size_t i = 0;
    // The map goes through the documents by rising number, which is the order of the records and
    // so of our readings.
    for (const auto& [doc, prefix] : motion) {
        expect_close(gyro[i].t, number(tool[prefix + "TimeCode"]), prefix + "TimeCode");
        const auto w = numbers_of(tool[prefix + "AngularVelocity"].get<std::string>());
        const auto a = numbers_of(tool[prefix + "Accelerometer"].get<std::string>());
        // Checked before the three components are taken by index.
        ASSERT_EQ(w.size(), 3u);
        ASSERT_EQ(a.size(), 3u);
        expect_close(gyro[i].x, w[0], prefix);
        expect_close(gyro[i].y, w[1], prefix);
        expect_close(gyro[i].z, w[2], prefix);
        expect_close(accel[i].x, a[0], prefix);
        expect_close(accel[i].y, a[1], prefix);
        expect_close(accel[i].z, a[2], prefix);
        ++i;
    }

    const TelemetrySample exposure_sample = decoded(4);
    const auto* shutter = tag_value<TagValueKind::Vec_TimeScalar_f64>(exposure_sample, TagGroup::Exposure, TagKey::Data);
    ASSERT_TRUE(shutter);
    ASSERT_EQ(exposure.size(), shutter->size());
    // The counter is used again and has to start over for each kind of record.
    i = 0;
    for (const auto& [doc, prefix] : exposure) {
        expect_close((*shutter)[i].t, number(tool[prefix + "TimeCode"]), prefix);
        expect_close((*shutter)[i].v, number(tool[prefix + "ExposureTime"]), prefix);
        ++i;
    }

    // exiftool lists only the acquired fixes; signs from S and W, speed in km/h.
    const TelemetrySample gps_sample = decoded(7);
    const auto* fixes = tag_value<TagValueKind::Vec_GpsData>(gps_sample, TagGroup::GPS, TagKey::Data);
    ASSERT_TRUE(fixes);
    // Copied in their order, so the entry at i still belongs to the document at i.
    std::vector<motilog::tags_impl::GpsData> acquired;
    for (const auto& f : *fixes)
        if (f.is_acquired) acquired.push_back(f);
    ASSERT_EQ(gps.size(), acquired.size());
    i = 0;
    for (const auto& [doc, prefix] : gps) {
        expect_close(acquired[i].lat, number(tool[prefix + "GPSLatitude"]), prefix);
        expect_close(acquired[i].lon, number(tool[prefix + "GPSLongitude"]), prefix);
        expect_close(acquired[i].speed, number(tool[prefix + "GPSSpeed"]), prefix);
        expect_close(acquired[i].altitude, number(tool[prefix + "GPSAltitude"]), prefix);
        ++i;
    }
}

// protoc --decode_raw's text: top-level "N: value" lines, and "N {" blocks of "M: value" lines.
std::multimap<std::string, std::string> raw_fields(const std::string& text) {
    // A multimap, because a repeated field prints one line for each element under the same number.
    std::multimap<std::string, std::string> out;
    std::istringstream in(text);
    std::string line, block;
    while (std::getline(in, line)) {
        // The indent tells the level: a line that starts at column 0 belongs to the message
        // itself.
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string body = line.substr(first);
        // The end of a block drops its prefix, so the fields after it count as top-level again.
        if (body == "}") {
            block.clear();
            continue;
        }
        if (body.size() > 2 && body.substr(body.size() - 2) == " {") {
            // Only a block that starts at the left margin gives a prefix.
            if (first == 0) block = body.substr(0, body.size() - 2);
            continue;
        }
        // Split at the first ": ", so a value that contains one stays whole. Inside the block "19
        // {" the line "1: 5" becomes the key "19.1" with the value "5".
        const auto colon = body.find(": ");
        if (colon == std::string::npos) continue;
        const std::string key = (first == 0 ? "" : block + ".") + body.substr(0, colon);
        out.emplace(key, body.substr(colon + 2));
    }
    return out;
}

// Adds the quotes that protoc prints around texts. Nothing is escaped, so this fits only texts
// that protoc prints as they are.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string fixed64_hex(double value) {
    std::ostringstream out;
    out << "0x" << std::hex;
    out.width(16);
    out.fill('0');
    out << std::bit_cast<std::uint64_t>(value);
    return out.str();
}

// Protoc knows nothing of our field table, so this checks that each member is read from the right
// number. The two files hold the bytes of record 1 alone, without a clip around them.
TEST(Insta360Files, SettingsAgreeWithProtocRawDecoding) {
    REQUIRE_INSTA360_TOOLS();
    for (const char* name : {"record1-x2.bin", "record1-go3.bin"}) {
        const auto path = fixtures() / name;
        const auto text = vbase_test::run_capture("protoc --decode_raw < '" + path.string() + "'");
        ASSERT_TRUE(text) << name;
        const auto raw = raw_fields(*text);
        const auto m = motilog::insta360::decode_insta360_extra_metadata(file_bytes(path));
        ASSERT_TRUE(m) << name;
        // For fields that occur once. A missing one becomes the word "absent", so that it can be
        // compared as a text like the rest.
        const auto one = [&](const std::string& key) {
            const auto found = raw.find(key);
            return found == raw.end() ? std::string("absent") : found->second;
        };
        // A field left at zero is not written at all, so a decoded 0 has to match a line that is
        // not there. The parameter is generic because the members have different integer types.
        const auto number_or_absent = [](auto v) { return v == 0 ? std::string("absent") : std::to_string(v); };
        EXPECT_EQ(one("2"), quoted(m->camera_type)) << name;
        EXPECT_EQ(one("24"), number_or_absent(m->first_frame_timestamp)) << name;
        // The same rule for a double: 0.0 stands for a field that was not sent, and any other
        // value has to match bit for bit.
        EXPECT_EQ(one("25"), m->rolling_shutter_time == 0.0 ? "absent" : fixed64_hex(m->rolling_shutter_time)) << name;
        EXPECT_EQ(one("28"), m->gyro_timestamp == 0.0 ? "absent" : fixed64_hex(m->gyro_timestamp)) << name;
        EXPECT_EQ(one("29"), m->is_has_gyro_timestamp ? "1" : "absent") << name;
        EXPECT_EQ(one("62"), m->is_raw_gyro ? "1" : "absent") << name;
        // Absent has two causes here: no nested message at all, or one whose field is 0. Both
        // leave no line "19.1" in the output.
        EXPECT_EQ(one("19.1"), m->dimension ? number_or_absent(m->dimension->x) : "absent") << name;
        EXPECT_EQ(one("19.2"), m->dimension ? number_or_absent(m->dimension->y) : "absent") << name;
        EXPECT_EQ(one("27.3"), m->window_crop_info ? number_or_absent(m->window_crop_info->dst_width) : "absent") << name;
        EXPECT_EQ(one("65.1"), m->gyro_cfg_info ? number_or_absent(m->gyro_cfg_info->acc_range) : "absent") << name;
        EXPECT_EQ(one("65.2"), m->gyro_cfg_info ? number_or_absent(m->gyro_cfg_info->gyro_range) : "absent") << name;
        // Compares the text as it came over the wire; it is split into numbers only when the JSON
        // is built.
        EXPECT_EQ(one("54"), m->offset_v3.empty() ? "absent" : quoted(m->offset_v3)) << name;
    }
}

}  // namespace
