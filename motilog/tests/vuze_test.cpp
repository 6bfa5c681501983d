// The Vuze reader: its box walk over boxes written byte by byte, the calibration step and
// lens profile over calibrations that OpenCV's FileStorage wrote, and a clip of ffmpeg's
// carrying all of them.
#include "camera_fixtures.hpp"
#include "probe_support.hpp"
#include "motilog/vuze/mod.hpp"
#include "support/byte_writer.hpp"
#include "support/reader_support.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace motilog::testing::vuze {
namespace {

namespace v = motilog::vuze;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;
using Json = vbase::Json;

// Writes one motion record of 36 bytes: two 16-bit words, the time in microseconds as 64 bits,
// then three accelerations and three rates as 32-bit floats, little-endian throughout.
// CutAndBadBoxesFail relies on this size when it cuts a record at 20 bytes, after its second
// float.
Bytes motion(std::uint64_t t_us, std::array<float, 3> a, std::array<float, 3> g) {
    ByteWriter w;
    w.u16_le(34).u16_le(0).u64_le(t_us);
    for (float x : a) w.f32_le(x);
    for (float x : g) w.f32_le(x);
    return w.take();
}

// What one run of the reader leaves behind: its result, the state it filled while walking, and the
// log lines it wrote, so a test can check warnings beside readings.
struct Read {
    IoResult<std::vector<TelemetrySample>> samples;
    VuzeInfo state;
    std::vector<std::string> log;
};

// The capture must exist before the reader runs, and its lines are copied out while it is still
// alive. The stream borrows `file`, so the bytes have to outlive the call; a temporary passed as
// argument does.
Read read(const Bytes& file, const CancelFlag& cancel = new_cancel_flag()) {
    LogCapture log("motilog::vuze");
    auto stream = MemoryStream::borrowing(file);
    VuzeInfo state;
    auto samples = v::read_samples(state, stream, [](double) {}, cancel, {});
    return {std::move(samples), state, log.lines()};
}

// Gives nullptr for a tag the sample lacks, which is how the tests tell "no profile" from "a
// profile".
const Json* json_tag(const TelemetrySample& s, TagGroup group, TagKey key) {
    return tag_value<TagValueKind::Json>(s, group, key);
}

// A calibration text as OpenCV writes it, from the fixture writer.
std::string opencv_calibration() {
    // Binary mode keeps the line ends as stored. A fixture that cannot be opened yields an empty
    // string here and no error, so TheProfileOfAnOpenCvCalibration checks the first characters
    // before using the text.
    std::ifstream in(camera::fixtures() / "cali.yml", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names may stand in whatever order and distance, but leaving one out fails: the second buffer
// lacks "cali", the third "bmdt", and the last is shorter than a single name.
TEST(VuzeDetect, AllFourNamesAnywhere) {
    EXPECT_TRUE(v::detect_file(bytes_of("cali..slno..modl..bmdt")));
    EXPECT_FALSE(v::detect_file(bytes_of("bmdt modl slno")));
    EXPECT_FALSE(v::detect_file(bytes_of("modl slno cali")));
    EXPECT_FALSE(v::detect_file(bytes_of("bmd")));
}

// Even a file without boxes gives one sample carrying units and orientation, so callers can read
// those tags before looking for readings.
TEST(VuzeRead, EmptyStreamGivesTheSixFixedTags) {
    const auto r = read({});
    ASSERT_TRUE(r.samples);
    ASSERT_EQ(r.samples->size(), 1u);
    const TelemetrySample& s = (*r.samples)[0];
    EXPECT_EQ(tag_count(s), 6u);
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "g");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Orientation), "xYz");
    EXPECT_EQ(json_tag(s, TagGroup::Default, TagKey::Metadata), nullptr);
}

TEST(VuzeRead, MotionRecordsAndTheirLimits) {
    // Records of types 12, 14 and 32 stand between the motion records, each with its own length.
    // If the reader skipped one by the wrong number of bytes, the next motion record would be read
    // out of place and the counts below would change.
    const Bytes records = cat({ByteWriter().u16_le(12).u16_le(0).zeros(10).take(),
                               motion(1'000'000, {0, 1, 0}, {1, 2, 360}),
                               ByteWriter().u16_le(14).u16_le(0).zeros(12).take(),
                               motion(1'010'000, {0, 1, 0}, {1, 2, 360.5f}),
                               ByteWriter().u16_le(32).u16_le(0).zeros(30).take(),
                               motion(1'020'000, {-10.5f, 0, 0}, {0, 0, 0}),
                               motion(1'030'000, {std::nanf(""), 0, 0}, {0, 0, 0})});
    // Nested two levels deep, so the walk has to enter both container boxes. Other tests put the
    // same box at the top level, where it is found as well.
    const auto r = read(box("moov", {box("udta", {box("bmdt", records)})}));
    ASSERT_TRUE(r.samples) << r.samples.error().debug_text();
    const TelemetrySample& s = (*r.samples)[0];
    const auto& gyro = readings(s, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 2u);  // 360 and NaN pass; 360.5 and -10.5 do not
    EXPECT_DOUBLE_EQ(gyro[0].t, 1.0);
    EXPECT_DOUBLE_EQ(gyro[0].z, 360.0);
    // Index 1 is the NaN record, which shows that a refused value drops both halves of its record:
    // the record with rate 360.5 leaves no acceleration behind, and the one with acceleration
    // -10.5 leaves no rate, though its rates are all zero.
    EXPECT_TRUE(std::isnan(readings(s, TagGroup::Accelerometer)[1].x));
    // Readings are timed in seconds but the duration is in milliseconds, and it is the time of the
    // last record, not the span: 1,030,000 us gives 1030.0 although the first record lies at
    // 1,000,000 us.
    EXPECT_DOUBLE_EQ(s.duration_ms, 1030.0);
    EXPECT_EQ(r.log, (std::vector<std::string>{"warn Invalid gyro value 1.0000 2.0000 360.5000",
                                               "warn Invalid accel value -10.5000 0.0000 0.0000"}));
}

TEST(VuzeRead, UnknownRecordEndsOnlyItsBox) {
    // The record at 2000 us follows the unknown type 13 in the same box and is lost with the rest
    // of that box. The walk then goes on to the second box, so the readings at 1000 and 3000 us
    // remain.
    const Bytes file = cat({box("bmdt", cat({motion(1000, {}, {}), ByteWriter().u16_le(13).u16_le(0).take(),
                                             motion(2000, {}, {})})),
                            box("bmdt", motion(3000, {}, {}))});
    const auto r = read(file);
    ASSERT_TRUE(r.samples);
    EXPECT_EQ(readings((*r.samples)[0], TagGroup::Gyroscope).size(), 2u);
    EXPECT_EQ(r.log, std::vector<std::string>{"warn Unknown Vuze tag: 000d"});
}

TEST(VuzeRead, CutAndBadBoxesFail) {
    Bytes cut_record = motion(1000, {}, {});
    cut_record.resize(20);
    // Four ways to run out of bytes: a record cut in its floats, a lone byte where a 16-bit type
    // is due, a box declaring 1000 bytes with 3 bytes of content behind its header, and a 64-bit
    // size (announced by size 1) close to the top of its range, where adding it to an offset would
    // overflow.
    for (const Bytes& file : {box("bmdt", cut_record), box("bmdt", Bytes{34}),
                              // Declares more content than the stream holds.
                              cat({ByteWriter().u32_be(1000).text("cali").take(), bytes_of("abc")}),
                              ByteWriter().u32_be(1).text("modl").u64_be(UINT64_MAX).take()}) {
        const auto r = read(file);
        ASSERT_FALSE(r.samples) << file.size();
        EXPECT_EQ(r.samples.error().kind, IoErrorKind::UnexpectedEof);
    }
    // A size of 4 cannot even cover the 8-byte header, so for this box it is bad data and not a
    // short stream. TinyBoxesAreReadThroughABuffer walks over boxes of the same size under other
    // names without an error.
    const auto small = read(ByteWriter().u32_be(4).text("rcrp").take());
    ASSERT_FALSE(small.samples);
    EXPECT_EQ(small.samples.error().kind, IoErrorKind::InvalidData);
}

TEST(VuzeRead, ModelAndCropTexts) {
    struct Case {
        std::string modl, rcrp;
        std::string model;
        std::int32_t w, h;
    };
    const std::string cali = opencv_calibration();
    // Each leading "Vuze" is cut from the model, so "VuzeVuze XR" leaves " XR" with its blank,
    // while a later one stays. Width and height are the third and fourth numbers of the crop text:
    // signs and a doubled blank are accepted, but a line end after the last number or a missing
    // fourth number gives 0 by 0.
    for (const Case& c : {Case{"VuzeVuze XR", "0 0 3840 2160", " XR", 3840, 2160},
                          Case{"Vuze", "0 0 2880 2880\n", "", 0, 0},
                          Case{"XR Vuze", "0  0 2880 2880", "XR Vuze", 2880, 2880},
                          Case{"V", "0 0 -5 +7", "V", -5, 7},
                          Case{"V", "1 2 3", "V", 0, 0}}) {
        // The calibration comes last on purpose: the profile is built when that box is reached,
        // from the model and crop read so far.
        const auto r = read(box("moov", {box("udta", {box("modl", bytes_of(c.modl)), box("rcrp", bytes_of(c.rcrp)),
                                                      box("cali", bytes_of(cali))})}));
        ASSERT_TRUE(r.samples);
        EXPECT_EQ(r.state.model, c.model);
        const Json* profile = json_tag((*r.samples)[0], TagGroup::Lens, TagKey::Data);
        ASSERT_NE(profile, nullptr) << c.modl;
        EXPECT_EQ((*profile)["camera_model"], Json(c.model));
        // Comparing the dumped text pins the order of the keys too, width before height, which a
        // comparison of values would not show.
        EXPECT_EQ((*profile)["calib_dimension"].dump(), "{\"w\":" + std::to_string(c.w) + ",\"h\":" + std::to_string(c.h) + "}");
        EXPECT_EQ((*profile)["orig_dimension"], (*profile)["calib_dimension"]);
    }
}

TEST(VuzeCalibration, TheProfileOfAnOpenCvCalibration) {
    const std::string cali = opencv_calibration();
    ASSERT_TRUE(cali.starts_with("%YAML:1.0"));
    const auto r = read(cat({box("modl", bytes_of("Vuze XR")), box("rcrp", bytes_of("0 0 3840 2160")),
                             box("cali", bytes_of(cali))}));
    ASSERT_TRUE(r.samples);
    const TelemetrySample& s = (*r.samples)[0];
    const Json* document = json_tag(s, TagGroup::Default, TagKey::Metadata);
    ASSERT_NE(document, nullptr);
    // The document keeps every camera of the calibration. BuildLensProfile shows that the profile
    // itself is drawn from CAM_0 and fails when only CAM_1 is there.
    EXPECT_TRUE((*document)["CamModel_V2_Set"].contains("CAM_1"));
    const Json* profile = json_tag(s, TagGroup::Lens, TagKey::Data);
    ASSERT_NE(profile, nullptr);
    // Whole numbers must keep their ".0" in the output, so the matrix entries have to be stored as
    // floating point, not as integers.
    EXPECT_EQ((*profile)["fisheye_params"]["camera_matrix"].dump(),
              "[[1000.5,0.0,960.0],[0.0,1001.25,540.0],[0.0,0.0,1.0]]");
    EXPECT_EQ((*profile)["fisheye_params"]["distortion_coeffs"].size(), 5u);
    EXPECT_DOUBLE_EQ((*profile)["fisheye_params"]["distortion_coeffs"][4].get<double>(), 0.00005);

    // The tag's text form: compact, from the first key to the last.
    const auto& table = s.tag_map->at(TagGroup::Lens);
    const std::string text = tags_impl::format_tag_value(table.at(TagKey::Data).value);
    EXPECT_TRUE(text.starts_with("{\"calibrated_by\":\"Vuze\",\"camera_brand\":\"Vuze\",\"camera_model\":\" XR\""));
    EXPECT_TRUE(text.ends_with(",\"calibrator_version\":\"---\"}"));
    EXPECT_NE(text.find("\"frame_readout_time\":0.0,\"official\":true,"), std::string::npos);
    // Integers and floating-point values are told apart here as well: the offset is 0, while the
    // readout time above is 0.0.
    EXPECT_NE(text.find("\"sync_settings\":{\"initial_offset\":0,\"initial_offset_inv\":false,\"search_size\":0.5,"
                        "\"max_sync_points\":5,\"every_nth_frame\":1,\"time_per_syncpoint\":0.6,\"do_autosync\":false}"),
              std::string::npos);
    // The search starts at "calib_dimension" because the model before it holds a blank of its own;
    // from there on a blank could come only from loose formatting.
    EXPECT_EQ(text.find(' ', text.find("\"calib_dimension\"")), std::string::npos);
}

TEST(VuzeCalibration, OrderAndFailures) {
    const std::string cali = opencv_calibration();
    // Before any model: the document, no profile.
    auto r = read(cat({box("cali", bytes_of(cali)), box("modl", bytes_of("X"))}));
    ASSERT_TRUE(r.samples);
    EXPECT_NE(json_tag((*r.samples)[0], TagGroup::Default, TagKey::Metadata), nullptr);
    EXPECT_EQ(json_tag((*r.samples)[0], TagGroup::Lens, TagKey::Data), nullptr);
    EXPECT_EQ(r.log, std::vector<std::string>{"warn Failed to get lens profile"});

    // Text in front of the "%YAML" line makes the parse fail. The read still succeeds with the six
    // fixed tags, so a bad calibration costs the document and the profile but not the sample.
    r = read(box("cali", bytes_of("  \n%YAML:1.0\n")));
    ASSERT_TRUE(r.samples);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_TRUE(r.log[0].starts_with("warn Failed to parse YAML: "));
    EXPECT_EQ(tag_count((*r.samples)[0]), 6u);

    r = read(box("cali", bytes_of("a: [1, 2")));
    ASSERT_TRUE(r.samples);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_TRUE(r.log[0].starts_with("warn Failed to parse YAML: ")) << r.log[0];
    // The warning ends with the refused text on a line of its own, so a log shows what the camera
    // wrote.
    EXPECT_TRUE(r.log[0].ends_with("\na: [1, 2")) << r.log[0];
}

TEST(VuzeCalibration, BuildLensProfile) {
    // Builds the smallest document that can yield a profile: one camera with its matrix as an
    // object holding `data`, and the coefficients as a plain list.
    const auto set = [](const std::string& data, const std::string& coefficients) {
        return Json::parse("{\"CAM_0\":{\"K\":{\"rows\":3,\"data\":" + data + "},\"DistortionCoeffs\":" + coefficients + "}}");
    };
    const std::string nine = "[1,0,2,0,1,3,0,0,1]";
    const std::string four = "[0.1,0.2,0.3,0.4]";
    EXPECT_TRUE(v::build_lens_profile("m", set(nine, four), 1, 2));
    // What counts is the numbers in the list: a text entry after nine numbers does no harm, while
    // twelve numbers are refused.
    EXPECT_TRUE(v::build_lens_profile("m", set("[1,0,2,0,1,3,0,0,1,\"x\"]", four), 1, 2));
    EXPECT_FALSE(v::build_lens_profile("m", set("[1,0,2,0,1,3,0,0,1,0,0,0]", four), 1, 2));
    EXPECT_FALSE(v::build_lens_profile("m", set(nine, "[0.1,0.2,0.3]"), 1, 2));
    // The same four coefficients wrapped in an object are refused; the clip with matrix
    // coefficients in the last test ends the same way.
    EXPECT_FALSE(v::build_lens_profile("m", set(nine, "{\"data\":" + four + "}"), 1, 2));
    EXPECT_FALSE(v::build_lens_profile(std::nullopt, set(nine, four), 1, 2));
    EXPECT_FALSE(v::build_lens_profile("m", Json::parse("{\"CAM_1\":{}}"), 1, 2));
    // An empty model is a model, unlike nullopt above. It is what a camera named just "Vuze"
    // leaves after the prefix is cut, so its profile must still be built. Negative sizes pass
    // through unchanged.
    const auto empty_model = v::build_lens_profile("", set(nine, four), -1, 2);
    ASSERT_TRUE(empty_model);
    EXPECT_EQ((*empty_model)["camera_model"], Json(""));
    EXPECT_EQ((*empty_model)["calib_dimension"]["w"], Json(-1));
    EXPECT_EQ((*empty_model)["fisheye_params"]["camera_matrix"][2].dump(), "[0.0,0.0,1.0]");
}

TEST(VuzeRead, TinyBoxesAreReadThroughABuffer) {
    // 20,000 boxes of 4 bytes, each header reaching into the next, before a model box.
    Bytes file;
    // The bytes are 00 00 00 04 over and over: the header at offset 0 takes size 4 and, as its
    // name, the next box's size, then the walk moves on to offset 4.
    for (int i = 0; i < 20000; ++i) file = cat({std::move(file), ByteWriter().u32_be(4).take()});
    file = cat({std::move(file), box("modl", bytes_of("Vuze XR"))});
    motilog::probe_testing::CountingStream stream(file.size());
    stream.put(0, file);
    VuzeInfo state;
    const auto samples = v::read_samples(state, stream, [](double) {}, new_cancel_flag(), {});
    ASSERT_TRUE(samples) << samples.error().debug_text();
    // Reading each header from the stream by itself would take at least 20,000 calls. The limit of
    // 64 for some 80,000 bytes holds only if headers are served from a block already in memory.
    EXPECT_LT(stream.reads + stream.seeks, 64u);
}

TEST(VuzeRead, SizeZeroAndCancelEndTheWalk) {
    const Bytes later = box("bmdt", motion(5000, {}, {}));
    // Size 0 means the box runs to the end of the file, so the motion box behind it is part of its
    // content and is not read. Without this rule the walk would stay at the same offset forever.
    // The 64-bit form with size 0 has to end the same way.
    auto r = read(cat({ByteWriter().u32_be(0).text("free").take(), later}));
    ASSERT_TRUE(r.samples);
    EXPECT_TRUE(readings((*r.samples)[0], TagGroup::Gyroscope).empty());
    r = read(cat({ByteWriter().u32_be(1).text("free").u64_be(0).take(), later}));
    ASSERT_TRUE(r.samples);
    EXPECT_TRUE(readings((*r.samples)[0], TagGroup::Gyroscope).empty());

    const CancelFlag cancel = new_cancel_flag();
    // Set before the walk starts, so no box is read. Cancelling is no error: the caller gets a
    // sample with empty series and must look at the flag to know why.
    cancel->store(true);
    r = read(later, cancel);
    ASSERT_TRUE(r.samples);
    EXPECT_TRUE(readings((*r.samples)[0], TagGroup::Gyroscope).empty());
}

TEST(VuzeFile, AClipOfFfmpegsWithTheCameraBoxes) {
    const auto path = camera::fixtures() / "vuze.mp4";
    // Needs ffprobe on the path. Counting frames makes it decode the stream, so 25 shows that the
    // added camera boxes left the video readable.
    const auto probe = vbase_test::run_capture("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                               path.string() + "'");
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, "25\n");
    const Bytes file = camera::fixture_bytes("vuze.mp4");
    ASSERT_TRUE(v::detect_file(file));
    const auto r = read(file);
    ASSERT_TRUE(r.samples) << r.samples.error().debug_text();
    const TelemetrySample& s = (*r.samples)[0];
    // The clip holds the same kind of data as the tests above, so the same figures are expected:
    // two readings kept, and a last time of 1030 ms.
    EXPECT_EQ(r.state.model, " XR");
    EXPECT_EQ(readings(s, TagGroup::Gyroscope).size(), 2u);
    EXPECT_DOUBLE_EQ(s.duration_ms, 1030.0);
    const Json* profile = json_tag(s, TagGroup::Lens, TagKey::Data);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ((*profile)["calib_dimension"].dump(), "{\"w\":3840,\"h\":2160}");

    // Coefficients written as a matrix: the document but no profile.
    const auto matrix = read(camera::fixture_bytes("vuze-coefficients-matrix.mp4"));
    ASSERT_TRUE(matrix.samples);
    EXPECT_NE(json_tag((*matrix.samples)[0], TagGroup::Default, TagKey::Metadata), nullptr);
    EXPECT_EQ(json_tag((*matrix.samples)[0], TagGroup::Lens, TagKey::Data), nullptr);
}

}  // namespace
}  // namespace motilog::testing::vuze
