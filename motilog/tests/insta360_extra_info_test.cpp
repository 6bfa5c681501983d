// The Insta360 camera-settings message: merge rules, the failures and the fields they name,
// and the JSON object built from it.
#include "motilog/insta360/extra_info.hpp"

#include "support/byte_writer.hpp"
#include "support/proto_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motilog::insta360::decode_insta360_extra_metadata;
using motilog::insta360::ExtraMetadata;
using motilog::insta360::extra_metadata_to_json;
using motilog::insta360::metadata_json_text;
using motilog::testing::ByteWriter;
using motilog::testing::Bytes;
using motilog::testing::ProtoWriter;
using Json = vbase::Json;

// A decode failure is recorded without ending the test, and an empty message is returned so that
// the caller has something to read. The error text is put in the failure output because the caller
// never sees it.
ExtraMetadata decoded(const ProtoWriter& w) {
    auto m = decode_insta360_extra_metadata(w.bytes());
    EXPECT_TRUE(m) << (m ? "" : m.error().text());
    return m ? *m : ExtraMetadata{};
}

// Goes through decoded(), so a message that cannot be decoded fails there first, and the JSON is
// then built from the default message.
Json json_of(const ProtoWriter& w) {
    auto j = extra_metadata_to_json(decoded(w));
    EXPECT_TRUE(j);
    return j ? *j : Json();
}

// A varint carries seven bits a byte, low bits first. Nine bytes of 0xFF give 63 one bits and the
// last byte, 0x01, gives the 64th, which makes −1 in 64 bits. The key is not part of it: callers
// write key(n, 0) before it.
Bytes ten_byte_minus_one() { return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}; }

// One payload holds the cases side by side, each on field numbers of its own, so that no case can
// disturb another.
TEST(Insta360ExtraMetadata, MergeRules) {
    ProtoWriter w;
    w.text(2, "Insta360 GO 2").text(2, "Insta360 ONE X2");                // the last text wins
    // The first part sets only x and the second only y. If the second replaced the first, x would
    // read 0 instead of 5.
    w.message(19, ProtoWriter().varint(1, 5)).message(19, ProtoWriter().varint(2, 7));  // merged
    // The packed body is the two bytes 00 02, followed by two entries with keys of their own. Both
    // forms add to the same list in wire order, giving 0, 2, 1, 9. The 0 has to stay, since in a
    // list it is an element and not an unset field.
    w.bytes(35, ProtoWriter().raw_varint(0).raw_varint(2).bytes()).varint(35, 1).varint(35, 9);  // packed, then not
    // These values have exact float forms, so the list can be compared with plain equality below.
    w.packed_f32(60, {0.5f, -2.0f}).f32(60, 3.0f);
    w.varint(62, 2);                                    // any non-zero is true
    w.key(20, 0).append(ten_byte_minus_one());          // int32 −1 as ten bytes
    // The nested message is present but one of its fields is not, so acc_range must read 0 while
    // gyro_cfg_info itself is set.
    w.message(65, ProtoWriter().varint(2, 2000));       // only the gyroscope range
    // Unknown numbers of every wire type, a group with a nested group among them, are skipped.
    w.varint(66, 1).fixed64(67, 2).text(68, "x").fixed32(69, 3);
    // Wire type 3 opens a group and 4 closes it, so the inner 71 has to close before 70. The
    // varint numbered 1 inside is a trap: at the top level field 1 is the serial number, a text,
    // and reading it there would fail on the wire type.
    w.key(70, 3).key(71, 3).varint(1, 1).key(71, 4).key(70, 4);
    const ExtraMetadata m = decoded(w);
    EXPECT_EQ(m.camera_type, "Insta360 ONE X2");
    ASSERT_TRUE(m.dimension);
    EXPECT_EQ(m.dimension->x, 5);
    EXPECT_EQ(m.dimension->y, 7);
    EXPECT_EQ(m.gps_sources, (std::vector<std::int32_t>{0, 2, 1, 9}));
    EXPECT_EQ(m.photo_rot, (std::vector<float>{0.5f, -2.0f, 3.0f}));
    EXPECT_TRUE(m.is_raw_gyro);
    EXPECT_EQ(m.frame_rate, -1);
    ASSERT_TRUE(m.gyro_cfg_info);
    EXPECT_EQ(m.gyro_cfg_info->acc_range, 0u);
    EXPECT_EQ(m.gyro_cfg_info->gyro_range, 2000u);
    // Field 13 was never written. A nested message exists only once its field has been seen.
    EXPECT_FALSE(m.user_options);
}

// No bytes at all is a valid message, not an underflow.
TEST(Insta360ExtraMetadata, EmptyPayloadIsTheDefaultMessage) {
    const ExtraMetadata m = decoded(ProtoWriter());
    EXPECT_TRUE(m.camera_type.empty());
    EXPECT_EQ(m.first_frame_timestamp, 0);
    EXPECT_FALSE(m.is_raw_gyro);
    EXPECT_TRUE(m.photo_rot.empty());
    EXPECT_FALSE(m.dimension || m.user_options || m.window_crop_info || m.gyro_cfg_info);
}

// The whole error text is compared, so the wording, the order of the field names and the brackets
// are all fixed by this table. Each message has a single fault, which leaves one possible reason.
TEST(Insta360ExtraMetadata, FailuresNameTheirFieldsInnermostFirst) {
    struct Case {
        const char* name;
        ProtoWriter message;
        std::string text;  // the error's text
    };
    std::vector<Case> cases;
    // The writer's text() gives wire type 2, where creation_time takes a varint.
    cases.push_back({"wrong wire type of a varint field", ProtoWriter().text(7, "x"),
                     "invalid wire type: length-delimited (2) (ExtraMetadata.creation_time)"});
    // The fault is in field 1 of the inner message. The inner name comes first and the field that
    // holds the message is added after it.
    cases.push_back({"wrong wire type inside the user options",
                     ProtoWriter().message(13, ProtoWriter().varint(1, 3)),
                     "invalid wire type: varint (0) (ExtraUserOptions.filter, ExtraMetadata.user_options)"});
    // Six bytes are one float and a half.
    cases.push_back({"packed floats of 6 bytes", ProtoWriter().bytes(60, Bytes(6, 0)),
                     "packed fixed32 length not a multiple of 4 (ExtraMetadata.photo_rot)"});
    // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is not one.
    cases.push_back({"text that is not UTF-8", ProtoWriter().bytes(1, {0xC3, 0x28}),
                     "invalid UTF-8 in string field (ExtraMetadata.serial_number)"});
    cases.push_back({"a double with 7 bytes left", ProtoWriter().key(25, 1).append(Bytes(7, 0)),
                     "buffer underflow (ExtraMetadata.rolling_shutter_time)"});
    // Each 0x80 says that another byte follows. A 64-bit varint ends by its tenth byte, so the
    // eleventh is refused even though all the value bits are zero.
    cases.push_back({"a varint of 11 bytes", ProtoWriter().key(10, 0).append(Bytes(10, 0x80)).append({0x00}),
                     "invalid varint (ExtraMetadata.total_time)"});
    // The length says 5 and one byte is left. This has a text of its own, apart from the underflow
    // of a fixed-size value.
    cases.push_back({"a length past the end", ProtoWriter().key(2, 2).raw_varint(5).append({'a'}),
                     "delimited length exceeded (ExtraMetadata.camera_type)"});
    // 0x08 is the key of field 1 as a varint, with no value after it. The outer length of 1 is
    // correct, so the fault belongs to x inside the dimension.
    cases.push_back({"a nested message cut inside", ProtoWriter().bytes(19, {0x08}),
                     "buffer underflow (Vector2.x, ExtraMetadata.dimension)"});
    // A field the schema does not know names nothing: its fault lies in the body around it.
    cases.push_back({"an unknown field cut inside the user options", ProtoWriter().message(13, ProtoWriter().key(99, 1)),
                     "buffer underflow (ExtraMetadata.user_options)"});
    // Wire type 4 with no group open. No known field is involved, so the text has no brackets.
    cases.push_back({"an end-group marker without its start", ProtoWriter().key(70, 4), "unexpected end group"});
    // Every start has its end, so the depth is the only thing wrong with this message.
    ProtoWriter deep;
    for (int i = 0; i < 200; ++i) deep.key(70, 3);
    for (int i = 0; i < 200; ++i) deep.key(70, 4);
    cases.push_back({"groups nested 200 deep", deep, "recursion limit exceeded"});
    // Number 0 with wire type 0 gives the tag value 0; field numbers start at 1.
    cases.push_back({"field number 0", ProtoWriter().key(0, 0).raw_varint(1), "invalid tag value: 0"});
    // A case that decodes has no error to read, so the assertion ends the test there. A wrong text
    // only marks its case and the loop goes on.
    for (const auto& c : cases) {
        const auto m = decode_insta360_extra_metadata(c.message.bytes());
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().text(), c.text) << c.name;
    }
}

TEST(Insta360MetadataJson, EmptyMessageHasAll65KeysInFieldOrder) {
    const Json j = json_of(ProtoWriter());
    // The position in this list is the field number: gps_sources is the 35th entry and
    // gyro_cfg_info the 65th. Comparing the whole lists catches a missing key, an extra one and a
    // changed order alike.
    const std::vector<std::string> keys = {
        "serial_number", "camera_type", "fw_version", "file_type", "offset", "ip", "creation_time", "export_time",
        "file_size", "total_time", "gps", "orientation", "user_options", "gyro", "hdr_state", "hdr_identifier",
        "original_offset", "trigger_source", "dimension", "frame_rate", "image_translate", "gamma_mode",
        "thumbnail_gyro_index", "first_frame_timestamp", "rolling_shutter_time", "file_group_info",
        "window_crop_info", "gyro_timestamp", "is_has_gyro_timestamp", "timelapse_interval", "gyro_calib",
        "evo_status_mode", "evo_status_id", "original_offset_3d", "gps_sources", "first_gps_timestamp",
        "orientation_calib", "is_collected", "recycle_time", "total_frames", "is_selfie", "is_flowstate_online",
        "is_dewarp", "resolution_size", "battery_type", "cam_posture", "fov_type", "distance", "fov",
        "gyro_filter_type", "gyro_type", "media_data_rotate_angel", "offset_v2", "offset_v3", "original_offset_v2",
        "original_offset_v3", "focus_sensor", "expect_output_type", "timelapse_interval_in_millisecond", "photo_rot",
        "audio_mode", "is_raw_gyro", "raw_capture_type", "pts_type", "gyro_cfg_info"};
    std::vector<std::string> got;
    for (const auto& [key, value] : j.items()) got.push_back(key);
    EXPECT_EQ(got, keys);
    // A nested message that was not sent keeps its key with a null, so the set of keys does not
    // depend on the input.
    for (const char* key : {"user_options", "dimension", "image_translate", "thumbnail_gyro_index", "file_group_info",
                            "window_crop_info", "resolution_size", "gyro_cfg_info"})
        EXPECT_TRUE(j[key].is_null()) << key;
    EXPECT_EQ(j["gps_sources"], Json::array());
    EXPECT_EQ(j["photo_rot"], Json::array());
    EXPECT_EQ(j["offset_v3"], "");  // an empty text is no number list
    // No bytes give an empty text, not an object with zeros in it.
    EXPECT_EQ(j["gyro"], "");
    EXPECT_EQ(j["fov_type"], "FovTypeUnknown");
    // Unsigned, signed and real numbers stay apart in the text.
    const std::string text = metadata_json_text(j);
    // The comma at the end of each pattern closes the number: "0," does not match a creation_time
    // written as 0.0.
    EXPECT_NE(text.find(R"("creation_time":0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("rolling_shutter_time":0.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("is_raw_gyro":false,)"), std::string::npos) << text;
}

TEST(Insta360MetadataJson, EnumerationNamesAndNumbers) {
    ProtoWriter w;
    w.varint(47, 3).key(15, 0).append(ten_byte_minus_one()).varint(52, 2);
    // Three values go in and two names come out. A list drops a value without a name, while a
    // single field keeps it as a number, as hdr_state does below.
    w.bytes(35, ProtoWriter().raw_varint(0).raw_varint(7).raw_varint(2).bytes());
    // Field 10 is sent twice and one name is expected: the −1 is dropped from this list too.
    w.message(13, ProtoWriter().varint(10, 3).key(10, 0).append(ten_byte_minus_one()).varint(7, 2));
    w.message(26, ProtoWriter().varint(1, 17).text(3, "grp"));
    Json j = json_of(w);
    EXPECT_EQ(j["fov_type"], "FovTypeUltrawide");
    EXPECT_EQ(j["hdr_state"], -1);
    EXPECT_EQ(j["media_data_rotate_angel"], 2);  // a number between names stays a number
    EXPECT_EQ(j["gps_sources"], Json::parse(R"(["Gsv", "Remote"])"));
    EXPECT_EQ(j["user_options"]["offset_convert_states"], Json::parse(R"(["StitchOptimization"])"));
    EXPECT_EQ(j["user_options"]["logo_type"], "InstaLogo");
    EXPECT_EQ(j["file_group_info"]["type"], "VideoSlowmotion");
    EXPECT_EQ(j["file_group_info"]["identify"], "grp");

    // The same two fields the other way round: 40 has no name for fov_type and stays a number,
    // while 6 has one for the angle.
    j = json_of(ProtoWriter().varint(47, 40).varint(52, 6));
    EXPECT_EQ(j["fov_type"], 40);
    EXPECT_EQ(j["media_data_rotate_angel"], "MediaDataRotateAngle90");
}

TEST(Insta360MetadataJson, OffsetTextsBecomeNumbersWhenEveryPieceParses) {
    struct Case {
        const char* text;
        Json expected;
    };
    // The underscore is the only separator, and one bad piece keeps the whole text. "1_2_" and
    // "_1" have an empty piece, "1 _2" has a space after the 1, and "1;2" is a single piece that
    // is no number. NaN and infinity do parse, but JSON has no form for them, so they become null.
    const std::vector<Case> cases = {
        {"2_150.5_-3e2", Json::parse("[2.0, 150.5, -300.0]")},
        {"1_2_", "1_2_"},
        {"1_nan_3", Json::parse("[1.0, null, 3.0]")},
        {"1;2", "1;2"},
        {"_1", "_1"},
        {"1 _2", "1 _2"},
        {"INF_-Infinity", Json::parse("[null, null]")},
    };
    for (const auto& c : cases) {
        // One text goes into three fields: two that are turned into numbers and one that must stay
        // text.
        const Json j = json_of(ProtoWriter().text(5, c.text).text(54, c.text).text(34, c.text));
        EXPECT_EQ(j["offset"], c.expected) << c.text;
        EXPECT_EQ(j["offset_v3"], c.expected) << c.text;
        EXPECT_EQ(j["original_offset_3d"], c.text);  // never replaced
    }
}

TEST(Insta360MetadataJson, CalibrationBytesAndWidenedFloats) {
    // The timestamp comes first here, then six doubles: 8 + 6 × 8 = 56 bytes.
    ByteWriter gyro;
    gyro.u64_le(77);
    for (int i = 1; i <= 6; ++i) gyro.f64_le(i * 0.5);
    gyro.zeros(8);  // 64 bytes: only the first 56 are read
    // The calibration has the same 56 bytes in the other order, with the doubles before the
    // timestamp.
    ByteWriter calib;
    for (int i = 1; i <= 6; ++i) calib.f64_le(-i);
    calib.u64_le(1700000000);
    // One byte short of the 56 that the layout needs.
    const Bytes short_gyro(55, 0xAB);

    Json j = json_of(ProtoWriter().bytes(14, gyro.bytes()).bytes(31, calib.bytes()).f32(60, 0.1f));
    EXPECT_EQ(j["gyro"], Json::parse(R"({"numbers": [0.5, 1.0, 1.5, 2.0, 2.5, 3.0], "timestamp": 77})"));
    EXPECT_EQ(j["gyro_calib"], Json::parse(R"({"numbers": [-1.0, -2.0, -3.0, -4.0, -5.0, -6.0], "unix_timestamp": 1700000000})"));
    // 0.1f is not 0.1: widened to a double it is 0.10000000149011612, and the text has to show
    // that value without rounding it back.
    EXPECT_EQ(metadata_json_text(j["photo_rot"]), "[0.10000000149011612]");
    // Key order within the replaced objects: "numbers" first.
    EXPECT_EQ(metadata_json_text(j["gyro"]).rfind(R"({"numbers":)", 0), 0u);

    // Bytes too short for the layout are kept as lower-case hex, here 110 characters for 55 bytes.
    j = json_of(ProtoWriter().bytes(14, short_gyro));
    std::string hex;
    for (int i = 0; i < 55; ++i) hex += "ab";
    EXPECT_EQ(j["gyro"], hex);
}

}  // namespace
