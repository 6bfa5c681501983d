// Decoding of the DJI metadata messages: the proto3 rules (absent parts, merging, packed and
// unpacked lists, skipped numbers), the failures with their context, and the clip JSON.
#include "motilog/dji/product_meta.hpp"

#include "support/proto_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using motilog::dji::ClipMeta;
using motilog::dji::DecodeError;
using motilog::dji::ProductMeta;
using motilog::testing::Bytes;
using motilog::testing::ProtoWriter;
using Context = std::vector<std::pair<std::string_view, std::string_view>>;

// The error text is streamed only when the expectation fails, so error() is not called on a good
// result. After a failed decode the test goes on with a default message, whose optional parts are
// all absent.
ProductMeta decoded(const ProtoWriter& w) {
    auto result = ProductMeta::decode(w.bytes());
    EXPECT_TRUE(result) << result.error().debug_text();
    return result ? *result : ProductMeta{};
}

// The counterpart of decoded(). A sample that decodes against expectation gives a default error,
// so error() is never called on a good result and the caller's own comparisons still run.
DecodeError failure(const ProtoWriter& w) {
    auto result = ProductMeta::decode(w.bytes());
    EXPECT_FALSE(result);
    return result ? DecodeError{} : result.error();
}

TEST(DjiProductMeta, EmptyAndUnknownOnlySamplesHaveNoParts) {
    // The second sample uses numbers that ProductMeta does not know, one of them a group: wire
    // type 3 opens it and wire type 4 with the same number closes it. Skipping them must not
    // create any of the three parts.
    for (const auto& w : {ProtoWriter(), ProtoWriter().varint(4, 1).text(99, "x").fixed64(5, 1).key(7, 3).key(7, 4)}) {
        const ProductMeta m = decoded(w);
        EXPECT_FALSE(m.clip_meta);
        EXPECT_FALSE(m.stream_meta);
        EXPECT_FALSE(m.frame_meta);
    }
    // A field sent with length 0 is present, unlike one that was not sent: clip_meta exists here,
    // but its own parts are still absent.
    const ProductMeta empty_clip = decoded(ProtoWriter().bytes(1, {}));
    ASSERT_TRUE(empty_clip.clip_meta);
    EXPECT_FALSE(empty_clip.clip_meta->clip_meta_header);
    EXPECT_FALSE(empty_clip.clip_meta->sensor_fps);
}

TEST(DjiProductMeta, NumbersOutsideTheTablesAreSkippedWhateverTheirWireType) {
    // Each pairs one known field with unknown numbers of every wire type around it.
    const auto noise = [](std::uint32_t n) {
        // The group holds a varint numbered 1, which is a known number in the bodies around it. It
        // belongs to the group and must be skipped with it; read as a field of the enclosing body
        // it would be a wrong wire type or a stray value.
        return ProtoWriter().varint(n, 1).fixed32(n, 2).fixed64(n, 3).text(n, "x").key(n, 3).varint(1, 4).key(n, 4);
    };
    // The noise numbers are chosen per message: 6 and 7 for the clip, 4 for its header, 2 and 4
    // for the stream, 5 for the attitude entry. Unknown fields stand before the known one in the
    // first two messages and after it in the frame, so skipping has to stop exactly at the next
    // key in both orders.
    ProtoWriter clip = noise(6);
    clip.append(noise(7).bytes()).message(1, ProtoWriter().append(noise(4).bytes()).text(10, "FC100"));
    ProtoWriter stream = noise(2);
    stream.message(3, ProtoWriter().append(noise(4).bytes()).f32(3, 25.0f));
    ProtoWriter frame;
    frame.message(3, ProtoWriter().message(2, ProtoWriter().message(3, ProtoWriter().f32(1, 1.0f).append(noise(5).bytes()))));
    const ProductMeta m = decoded(ProtoWriter().message(1, clip).message(2, stream).message(3, frame));
    ASSERT_TRUE(m.clip_meta && m.clip_meta->clip_meta_header && m.stream_meta && m.stream_meta->video_stream_meta);
    ASSERT_TRUE(m.frame_meta && m.frame_meta->imu_frame_meta && m.frame_meta->imu_frame_meta->imu_attitude_after_fusion);
    EXPECT_EQ(m.clip_meta->clip_meta_header->product_name, "FC100");
    EXPECT_EQ(m.stream_meta->video_stream_meta->framerate, 25.0f);
    const auto& attitude = m.frame_meta->imu_frame_meta->imu_attitude_after_fusion->attitude;
    ASSERT_EQ(attitude.size(), 1u);
    EXPECT_EQ(attitude[0].quaternion_w, 1.0f);
    // Components that were not sent read as 0, the proto3 default. The noise after quaternion_w
    // must not have leaked into them.
    EXPECT_EQ(attitude[0].quaternion_x, 0.0f);
    EXPECT_EQ(attitude[0].quaternion_z, 0.0f);
}

TEST(DjiProductMeta, PackedAndSingleCoefficientsJoinInOrder) {
    // One field number carries a packed run of four floats and then two single floats. A decoder
    // has to accept both forms for a repeated scalar and append in the order of arrival, giving
    // six values.
    const ProtoWriter coefficients =
        ProtoWriter().packed_f32(1, {0.1f, 0.2f, 0.3f, 0.4f}).f32(1, 0.5f).f32(1, 0.6f);
    const ProductMeta m = decoded(ProtoWriter().message(1, ProtoWriter().message(3, coefficients)));
    EXPECT_EQ(m.clip_meta->distortion_coefficients->coeffients,
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    // The exposure list, varints both ways.
    ProtoWriter exposure;
    // The packed body holds two varints: 0x96 0x01 is 0x16 + (1 << 7) = 22 + 128 = 150, and 0x07
    // is 7. The separate varint 9 then joins the same list.
    exposure.bytes(1, {0x96, 0x01, 0x07}).varint(1, 9);
    const ProductMeta f = decoded(ProtoWriter().message(3, ProtoWriter().message(2, ProtoWriter().message(4, exposure))));
    EXPECT_EQ(f.frame_meta->camera_frame_meta->exposure_time->exposure_time, (std::vector<std::uint32_t>{150, 7, 9}));
}

TEST(DjiProductMeta, ScalarsTakeTheLastValueAndMessagesMerge) {
    const ProtoWriter header = ProtoWriter()
                                   .varint(2, 0xFFFFFFFFFFFFFFFFu)  // frame_timestamp: all 64 bits
                                   .varint(3, 0x1'0000'0005u)       // stream_id: the low 32 bits
                                   .varint(4, 2);                   // check_code_enable
    const auto attitude = [](float w) {
        return ProtoWriter().message(3, ProtoWriter().message(2, ProtoWriter().message(3, ProtoWriter().f32(1, w))));
    };
    // frame_meta is sent twice, and each copy carries part of the header and one attitude entry.
    // The second copy must merge into the first instead of replacing it.
    ProtoWriter first = attitude(1.0f);
    first.message(1, ProtoWriter().varint(1, 10));
    ProtoWriter second = attitude(0.5f);
    second.message(1, header);
    const ProductMeta m = decoded(ProtoWriter()
                                      .message(1, ProtoWriter().message(1, ProtoWriter().text(10, "A").text(10, "B")))
                                      .message(3, first)
                                      .message(3, second));
    EXPECT_EQ(m.clip_meta->clip_meta_header->product_name, "B");
    const auto& h = *m.frame_meta->frame_meta_header;
    // The sequence number came with the first copy alone. It survives because the second header
    // does not carry that field.
    EXPECT_EQ(h.frame_seq_num, 10u);
    EXPECT_EQ(h.frame_timestamp, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(h.stream_id, 5u);
    // The value sent was 2: any varint other than 0 reads as true, not just 1.
    EXPECT_TRUE(h.check_code_enable);
    ASSERT_TRUE(m.frame_meta->imu_frame_meta && m.frame_meta->imu_frame_meta->imu_attitude_after_fusion);
    const auto& list = m.frame_meta->imu_frame_meta->imu_attitude_after_fusion->attitude;
    // Repeated fields are joined across the two copies in the order sent, where a scalar would
    // have kept the last value.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].quaternion_w, 1.0f);
    EXPECT_EQ(list[1].quaternion_w, 0.5f);
}

TEST(DjiProductMeta, FailuresNameTheFieldsThatEncloseThem) {
    struct Case {
        const char* name;
        ProtoWriter sample;
        std::string description;
        // Pairs of message and field name, from the innermost field outwards to ProductMeta. The
        // list is empty when the fault lies in the sample itself, outside any known field, as with
        // field number 0.
        Context context;
    };
    // 0xC3 opens a two-byte UTF-8 sequence and needs a following byte from 0x80 to 0xBF; 0x28 is
    // not one.
    const Bytes not_utf8{'S', 'N', 0xC3, 0x28};
    // The cut samples are written byte by byte. 0x08 is the key of field 1 as a varint (1 << 3 |
    // 0), and a last byte of 0x80 or 0xFF has its top bit set, promising another byte that never
    // comes. A key with wire type 2, a length of 10 and a single byte of content makes the length
    // run past the body instead, which is reported with a different text.
    const std::vector<Case> cases = {
        {"clip_meta as a varint", ProtoWriter().varint(1, 5), "invalid wire type: varint (0)",
         {{"ProductMeta", "clip_meta"}}},
        {"product_sn not UTF-8",
         ProtoWriter().message(1, ProtoWriter().message(1, ProtoWriter().bytes(5, not_utf8))),
         "invalid UTF-8 in string field",
         {{"ClipMetaHeader", "product_sn"}, {"ClipMeta", "clip_meta_header"}, {"ProductMeta", "clip_meta"}}},
        {"focal length as a varint", ProtoWriter().message(1, ProtoWriter().message(8, ProtoWriter().varint(1, 3))),
         "invalid wire type: varint (0)",
         {{"DigitalFocalLength", "focal_length"}, {"ClipMeta", "digital_focal_length"}, {"ProductMeta", "clip_meta"}}},
        {"coefficients of 6 bytes", ProtoWriter().message(1, ProtoWriter().message(3, ProtoWriter().bytes(1, {1, 2, 3, 4, 5, 6}))),
         "packed fixed32 length not a multiple of 4",
         {{"LensDistortionCoefficients", "coeffients"}, {"ClipMeta", "distortion_coefficients"}, {"ProductMeta", "clip_meta"}}},
        // A value that runs past its body is the fault of its own field, named like the others.
        {"cut varint in the frame", ProtoWriter().message(3, ProtoWriter().append({0x08, 0x80})), "buffer underflow",
         {{"FrameMeta", "frame_meta_header"}, {"ProductMeta", "frame_meta"}}},
        {"cut frame_seq_num",
         ProtoWriter().message(3, ProtoWriter().message(1, ProtoWriter().varint(2, 7).append({0x08, 0xFF}))),
         "buffer underflow",
         {{"FrameMetaHeader", "frame_seq_num"}, {"FrameMeta", "frame_meta_header"}, {"ProductMeta", "frame_meta"}}},
        {"product_sn length past its header",
         ProtoWriter().message(1, ProtoWriter().message(1, ProtoWriter().key(5, 2).raw_varint(10).append({'S'}))),
         "delimited length exceeded",
         {{"ClipMetaHeader", "product_sn"}, {"ClipMeta", "clip_meta_header"}, {"ProductMeta", "clip_meta"}}},
        {"clip_meta length past the sample", ProtoWriter().key(1, 2).raw_varint(10).append({1}),
         "delimited length exceeded", {{"ProductMeta", "clip_meta"}}},
        {"length past the sample", ProtoWriter().key(2, 2).raw_varint(10).append({1}), "delimited length exceeded",
         {{"ProductMeta", "stream_meta"}}},
        {"cut float", ProtoWriter().message(1, ProtoWriter().message(11, ProtoWriter().key(1, 5).append({0, 0}))),
         "buffer underflow",
         {{"SensorFrameRate", "sensor_frame_rate"}, {"ClipMeta", "sensor_fps"}, {"ProductMeta", "clip_meta"}}},
        // Faults of a key, or of a field the schema does not know, lie in the body around it.
        {"cut unknown field", ProtoWriter().message(2, ProtoWriter().key(9, 0).append({0x80})), "buffer underflow",
         {{"ProductMeta", "stream_meta"}}},
        {"cut key", ProtoWriter().message(1, ProtoWriter().append({0x80})), "buffer underflow",
         {{"ProductMeta", "clip_meta"}}},
        {"field number 0", ProtoWriter().varint(0, 1), "invalid tag value: 0", {}},
        {"unknown group too deep",
         [] {
             ProtoWriter w;
             // All 101 groups are opened before the first is closed, so they nest instead of
             // following one another. The unknown number 9 has no name, which leaves stream_meta
             // as the innermost field in the context.
             for (int i = 0; i < 101; ++i) w.key(9, 3);
             for (int i = 0; i < 101; ++i) w.key(9, 4);
             return ProtoWriter().message(2, w);
         }(),
         "recursion limit exceeded", {{"ProductMeta", "stream_meta"}}},
    };
    for (const auto& c : cases) {
        const DecodeError e = failure(c.sample);
        EXPECT_EQ(e.description, c.description) << c.name;
        EXPECT_EQ(e.context, c.context) << c.name;
    }
    // The text form of an error quotes the description and lists the context under the label
    // stack, in the same order as the vector.
    EXPECT_EQ(failure(cases[0].sample).debug_text(),
              R"x(DecodeError { description: "invalid wire type: varint (0)", stack: [("ProductMeta", "clip_meta")] })x");
}

TEST(DjiProductMeta, ClipJsonKeepsFieldOrderAndNullsAbsentParts) {
    ClipMeta clip;
    clip.clip_meta_header.emplace();
    clip.clip_meta_header->product_name = "DJI X";
    clip.clip_meta_header->meta_encryption_type = -1;
    // The largest 64-bit unsigned value must be printed with all its digits. A detour through
    // double would round it to 2^64.
    clip.clip_meta_header->clip_timestamp = 18446744073709551615u;
    clip.distortion_coefficients.emplace();
    // 0.1f is widened to double before printing, hence 0.10000000149011612 in the text. JSON has
    // no NaN or infinity, so such values become null, in a list as well as in a plain field.
    clip.distortion_coefficients->coeffients = {0.1f, std::numeric_limits<float>::quiet_NaN()};
    clip.sensor_fps.emplace();
    clip.sensor_fps->sensor_frame_rate = std::numeric_limits<float>::infinity();
    // A part that is present shows all its fields, unset ones with their defaults such as an empty
    // text or 0, while an absent part is a single null under its key.
    EXPECT_EQ(motilog::dji::meta_to_json(clip).dump(),
              R"({"clip_meta_header":{"proto_file_name":"","library_proto_version":"","product_proto_version":"",)"
              R"("product_sn":"","product_firmware_version":"","meta_encryption_type":-1,"meta_compression_type":0,)"
              R"("clip_timestamp":18446744073709551615,"product_name":"DJI X"},"clip_streams_meta":null,)"
              R"("distortion_coefficients":{"coeffients":[0.10000000149011612,null]},"sensor_readout_time":null,)"
              R"("sensor_read_direction":null,"digital_focal_length":null,"eis_status":null,"imu_sampling_rate":null,)"
              R"("sensor_fps":{"sensor_frame_rate":null}})");
}

}  // namespace
