/*
 * Checks how a plugin instance's state is turned into bytes and brought back, and how the store of
 * live instances behaves around that. Most tests encode sample parameters through stored(), damage
 * or vary a field, then go through decode_instance to look at the decoded values or through
 * unflatten_instance to see which instance id comes out. The store is shared by the tests of the
 * process, and a live id is answered from it without decoding, so a test that wants bytes decoded
 * must use an id that is not live yet. Log captures show which path a restore took.
 */
#include "effect_fixture.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vbase/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

namespace vantorix_adobe {
namespace {

using ::testing::HasSubstr;

// Encodes the full form. With std::nullopt for `base` the bytes end in a presence byte of 0; with
// a state they carry the presence byte and 72 bytes more.
std::vector<std::uint8_t> stored(std::uint64_t id, InstanceParams params, std::optional<BaseInstance> base) {
    return encode_instance(id, params, base);
}

// Puts entries in the f64, bool, string and i32 maps, the keyframed set and the speed list, so a
// round trip passes through all of them. Other tests lean on these values: the 12 characters of
// footage_path are counted in the byte offsets of the undecodable cases, and Smoothness 12.5 is
// the neighbour that must survive when another value is dropped.
InstanceParams sample_params() {
    auto p = new_instance_params();
    p.footage_path = "/clips/a.mp4";
    p.source_width = 3840;
    p.source_height = 2160;
    p.f64_values[ParamId::Smoothness] = 12.5;
    p.bool_values[ParamId::DisableStretch] = true;
    p.string_values[ParamId::ProjectPath] = "/clips/a.vantorix";
    p.i32_values[ParamId::Interpolation] = 2;
    p.keyframed_params.insert(ParamId::Fov);
    p.video_speeds = {50.0, 75.0};
    return p;
}

// The id must not be live beforehand, or unflatten_instance would hand back the existing instance
// and the bytes would never be decoded. Comparing the flattened bytes with the stored ones covers
// all encoded fields at once, without naming them.
TEST(SequenceData, RestoresAStoredInstanceUnderItsIdAndFlattensToTheSameBytes) {
    const std::uint64_t id = 0x1122334455667788ULL;
    std::string text = "42";
    auto base = new_base_instance(text);
    base.frame_count = 48;
    const auto params = sample_params();
    const auto bytes = stored(id, params, base);
    EXPECT_EQ(bytes.size(), encoded_size(params, true));
    ASSERT_FALSE(instance_is_live(id));
    EXPECT_EQ(unflatten_instance(bytes), id);
    const auto flat = flatten_instance(id);
    EXPECT_EQ(flat.header, 1);
    EXPECT_EQ(flat.bytes, bytes);
}

// Restored numbers drive loops over frames, allocations and values handed back to the host; a
// damaged or hostile project's are brought within what a clip has, and the sizes that stand
// for the output size parameters within those parameters' ranges; sound ones are kept.
TEST(SequenceData, RestoredNumbersAreBroughtWithinWhatAClipHas) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // One row gives stored numbers and what decoding must make of them. `width` is written to all
    // the size fields, but two limits apply: want_width is for the video width, want_output_width
    // for the source, output and timeline sizes.
    struct Case {
        const char* name;
        std::uint64_t frame_count, width;
        double fps;
        std::int32_t interpolation;
        std::uint64_t want_frames, want_width;
        double want_fps;
        std::int32_t want_interpolation;
        std::uint64_t want_output_width;  // of the sizes the output size parameters take
    };
    // Too large a frame count becomes 0, not the limit, and so does an fps that is negative or not
    // finite. A video width is cut to 65'535, while a size above 16'384 in the output group
    // becomes 0: 65'535 stays as the video width yet gives 0 for the others. An interpolation
    // index is clamped to the ends of the popup's choices, so the smallest int32 gives 0 and the
    // largest gives the count minus one.
    const Case cases[] = {
        {"a sound clip", 48, 3840, 29.97, 2, 48, 3840, 29.97, 2, 3840},
        {"the output parameters' largest size", 48, 16'384, 29.97, 2, 48, 16'384, 29.97, 2, 16'384},
        {"the import's largest clip", 10'000'000, 65'535, 240.0, 0, 10'000'000, 65'535, 240.0, 0, 0},
        {"2^62 frames", std::uint64_t{1} << 62, 1920, 30.0, 1, 0, 1920, 30.0, 1, 1920},
        {"2^64-1 frames and NaN fps", ~std::uint64_t{0}, 1920, kNan, 1, 0, 1920, 0.0, 1, 1920},
        {"a width of 2^31 and infinite fps", 48, std::uint64_t{1} << 31, kInf, 1, 48, 65'535, 0.0, 1, 0},
        {"a width of 2^64-1", 48, ~std::uint64_t{0}, 30.0, 1, 48, 65'535, 30.0, 1, 0},
        {"negative fps and the largest index", 48, 1920, -30.0, std::numeric_limits<std::int32_t>::max(), 48, 1920, 0.0,
         static_cast<std::int32_t>(*popup_choice_count(ParamId::Interpolation)) - 1, 1920},
        {"a negative index", 48, 1920, 30.0, std::numeric_limits<std::int32_t>::min(), 48, 1920, 30.0, 0, 1920},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = sample_params();
        params.source_width = c.width;
        params.source_height = c.width;
        params.fps = c.fps;
        params.i32_values[ParamId::Interpolation] = c.interpolation;
        std::string text = "7";
        auto base = new_base_instance(text);
        base.frame_count = c.frame_count;
        base.fps = c.fps;
        base.video_width = base.output_width = base.timeline_width = c.width;
        // decode_instance returns the decoded parts directly, so the same id 1 can serve all the
        // rows.
        const auto decoded = decode_instance(stored(1, params, base));
        ASSERT_TRUE(decoded.has_value());
        ASSERT_TRUE(decoded->base.has_value());
        EXPECT_EQ(decoded->base->frame_count, c.want_frames);
        EXPECT_EQ(decoded->base->fps, c.want_fps);
        EXPECT_EQ(decoded->params.fps, c.want_fps);
        EXPECT_EQ(decoded->base->video_width, c.want_width);
        for (const auto side : {decoded->params.source_width, decoded->params.source_height,
                                decoded->base->output_width, decoded->base->timeline_width})
            EXPECT_EQ(side, c.want_output_width);
        EXPECT_EQ(decoded->params.i32_values.at(ParamId::Interpolation), c.want_interpolation);
    }
}

// A restored parameter value the cache would answer with is kept only when it is finite and
// within its parameter's range; a speed list with a value that is not finite is made again.
TEST(SequenceData, RestoredFloatsOutsideTheirParametersGiveWayToTheHosts) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // `kept` tells whether the key is still in f64_values after decoding; a rejected value is
    // removed, not clamped to the nearest bound.
    struct Case {
        ParamId id;
        double value;
        bool kept;
    };
    // Pairs sit on both sides of a limit where possible: a rotation of -360.0 stays and -360.5
    // goes. Zoom limit 0.0 is the exception, kept although the smaller-than-range 10.0 beside it
    // is dropped.
    const Case cases[] = {
        {ParamId::InputRotation, kNan, false},   {ParamId::InputRotation, kInf, false},
        {ParamId::InputRotation, -kInf, false},  {ParamId::InputRotation, 1e300, false},
        {ParamId::InputRotation, -360.5, false}, {ParamId::InputRotation, -360.0, true},
        {ParamId::Smoothness, 0.5, false},       {ParamId::Smoothness, 300.0, true},
        {ParamId::OutputWidth, 16'385.0, false}, {ParamId::OutputWidth, 1.0, true},
        {ParamId::Fov, kNan, false},             {ParamId::Fov, 0.1, true},
        // The effect writes 0 for a project without a zoom limit: no limit, kept as written.
        {ParamId::ZoomLimit, 0.0, true},         {ParamId::ZoomLimit, 10.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << vantorix_plugin_base::param_id_name(c.id) << " " << c.value);
        auto params = sample_params();
        params.f64_values[c.id] = c.value;
        const auto decoded = decode_instance(stored(1, params, std::nullopt));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->params.f64_values.contains(c.id), c.kept);
        // Dropping one value must leave the others alone. The Smoothness rows are skipped because
        // there the sample's 12.5 has been overwritten by the value under test.
        if (c.id != ParamId::Smoothness) {
            EXPECT_EQ(decoded->params.f64_values.at(ParamId::Smoothness), 12.5);
        }
    }
    auto params = sample_params();
    // The hash has to fall to 0 together with the list; otherwise 77 would stay paired with a list
    // that is now empty.
    params.time_remap_hash = 77;
    params.video_speeds = {100.0, kNan, 50.0};
    const auto decoded = decode_instance(stored(1, params, std::nullopt));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->params.video_speeds.empty());
    EXPECT_EQ(decoded->params.time_remap_hash, 0u);
    // Finite is the only condition tested for speeds: a negative one, -40.0, comes back unchanged.
    params.video_speeds = {100.0, -40.0, 50.0};
    EXPECT_EQ(decode_instance(stored(1, params, std::nullopt))->params.video_speeds, params.video_speeds);
}

// Only the leading 8 bytes count when they name a live instance. The 40 bytes of 0xEE after them
// are no valid encoding, yet no fresh instance appears and the state flattens as before.
TEST(SequenceData, ALiveIdIsReusedWhateverFollows) {
    const auto id = create_instance();
    const auto before = flatten_instance(id).bytes;
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &id, 8);
    bytes.insert(bytes.end(), 40, 0xEE);
    EXPECT_EQ(unflatten_instance(bytes), id);
    EXPECT_EQ(flatten_instance(id).bytes, before);
}

// A user's saved settings are never dropped in silence: one warning names the saved instance,
// the field the bytes break off in and the instance that takes its place.
TEST(SequenceData, UndecodableBytesGiveAFreshInstanceAndOneWarning) {
    const std::uint64_t id = 0xABCDEF0012345678ULL;
    const auto params = sample_params();
    const auto good = stored(id, params, BaseInstance{});
    // Offsets inside the good form, found from its layout.
    const std::size_t footage_length = 8 + 1;
    // Sums what precedes the first f64 key: the id (8), one byte, the path's length (8) and its 12
    // characters, the instance id's length (8) and text, then 32 and 8 bytes more. Changing the
    // sample's footage path or the encoded layout means changing this sum, or the byte overwritten
    // below belongs to another field.
    const std::size_t first_f64_key = 8 + 1 + 8 + 12 + 8 + params.instance_id.size() + 32 + 8;
    // Returns a copy of the good form with one byte replaced, so a row differs from decodable
    // bytes in that place alone.
    auto with = [&](std::size_t offset, std::uint8_t value) {
        auto b = good;
        b[offset] = value;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* why;
    };
    // The text starts 8 bytes after its length, at byte 17. 0xC3 opens a two-byte UTF-8 sequence
    // and 0x28 cannot continue it; the length itself stays right.
    auto bad_utf8 = good;
    bad_utf8[footage_length + 8] = 0xC3;
    bad_utf8[footage_length + 9] = 0x28;
    auto long_text = good;
    // A length of 2^40 reaches far beyond the buffer, so decoding has to stop at the length, which
    // is why the warning names byte 9.
    const std::uint64_t huge = 1ULL << 40;
    std::memcpy(&long_text[footage_length], &huge, 8);
    // Counted from the end: the base state takes the last 72 bytes and its presence byte stands
    // just before them.
    const std::size_t presence = good.size() - 72 - 1;
    const std::size_t last_flag = good.size() - 1;
    const std::vector<Case> cases = {
        {"parameter id 52", with(first_f64_key, 52), "f64_values at byte"},
        {"bool byte 2", with(last_flag, 2), "the base state at byte"},
        {"presence byte 2", with(presence, 2), "the base state's presence at byte"},
        {"string past the end", long_text, "footage_path at byte 9"},
        {"invalid UTF-8", bad_utf8, "footage_path at byte"},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "the base state at byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture per row, so the count of one warning below is not mixed with those of earlier
        // rows.
        vbase::log::ScopedCapture capture;
        const auto before = instance_count();
        const auto restored = unflatten_instance(c.bytes);
        // The unreadable id must not become live: the replacement gets another id, and the store
        // grows by exactly that one instance.
        EXPECT_NE(restored, id);
        EXPECT_FALSE(instance_is_live(id));
        EXPECT_TRUE(instance_is_live(restored));
        EXPECT_EQ(instance_count(), before + 1);
        const auto warned = capture.find("could not be read");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].level, vbase::log::Level::Warn);
        EXPECT_THAT(warned[0].message, HasSubstr(std::to_string(id) + " ("));
        EXPECT_THAT(warned[0].message, HasSubstr(c.why));
        EXPECT_THAT(warned[0].message, HasSubstr("new instance " + std::to_string(restored)));
    }
    // With 0 to 7 bytes not even the id is complete, so the warning gives the byte count in place
    // of a saved id.
    for (std::size_t n = 0; n < 8; ++n) {
        vbase::log::ScopedCapture capture;
        const std::vector<std::uint8_t> few(n, 0x01);
        const auto restored = unflatten_instance(few);
        EXPECT_TRUE(instance_is_live(restored)) << n;
        const auto warned = capture.find("could not be read");
        ASSERT_EQ(warned.size(), 1u) << n;
        EXPECT_THAT(warned[0].message,
                    HasSubstr("of " + std::to_string(n) + " bytes could not be read (the instance id at byte 0"));
    }
    // The good form itself decodes, so the cases above fail for their own reason, and
    // restores without a word.
    vbase::log::ScopedCapture capture;
    // This has to come last: it makes `id` live, and from then on the damaged forms starting with
    // that id would be answered with the live instance instead of being decoded.
    EXPECT_EQ(unflatten_instance(good), id);
    EXPECT_THAT(capture.find("could not be read"), ::testing::IsEmpty());
}

// The id text decides who owns it: a stored "777" is taken over but not marked unique, while an
// empty text is replaced by a generated one that is marked unique and written back to the
// parameters.
TEST(SequenceData, AbsentStateIsMadeFromTheStoredIdText) {
    vbase::log::ScopedCapture capture;
    auto params = sample_params();
    params.instance_id = "777";
    const auto bytes = stored(5, params, std::nullopt);
    EXPECT_EQ(bytes.size(), encoded_size(params, true) - 72);
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_EQ(unflatten_instance(bytes), 5u);
    EXPECT_EQ(capture.find("_self.vantorix is none: true | instance_id: 777").size(), 1u);
    EXPECT_EQ(capture.find("new_base_instance: \"777\"").size(), 1u);
    const auto instance = *find_instance(5);
    EXPECT_TRUE(instance->read()->vantorix.has_value());
    EXPECT_FALSE(instance->read()->vantorix->instance_id_unique);

    // An empty stored text gets a fresh one and claims it.
    params.instance_id.clear();
    EXPECT_EQ(unflatten_instance(stored(6, params, std::nullopt)), 6u);
    EXPECT_EQ(capture.find("new_base_instance: \"\"").size(), 1u);
    const auto claimed = *find_instance(6);
    EXPECT_TRUE(claimed->read()->vantorix->instance_id_unique);
    EXPECT_FALSE(claimed->read()->params->read()->instance_id.empty());
}

// No instance is stored under 0x5555; the call must throw rather than return empty bytes that a
// host would save.
TEST(SequenceData, FlatteningADeadIdIsAnInternalFailure) {
    EXPECT_THROW(flatten_instance(0x5555), vbase::InternalFailure);
}

// `held` shares ownership of the first instance, so replacing it under `a` and then clearing the
// store only removes the store's references. The id text in the parameters is also distinct from
// the store's numeric id.
TEST(InstanceStore, CreateFindReplaceAndClear) {
    const auto a = create_instance();
    const auto b = create_instance();
    EXPECT_NE(a, b);
    auto held = *find_instance(a);
    EXPECT_NE(held->read()->params->read()->instance_id, std::to_string(a));
    EXPECT_FALSE(find_instance(0x1234).has_value());
    auto replacement = vbase::make_shared_locked<Instance>(
        Instance{vbase::make_shared_locked<InstanceParams>(new_instance_params()), BaseInstance{}});
    insert_instance(a, replacement);
    EXPECT_EQ(find_instance(a)->get(), replacement.get());
    clear_instances();
    EXPECT_FALSE(find_instance(b).has_value());
    EXPECT_EQ(held->read()->params->read()->marker, 1);  // still usable while held
}

// Four threads use the one store at once, going through both restore paths: the first unflatten
// finds a live id, the second has to decode.
TEST(SequenceData, InstancesAreMadeFlattenedAndRestoredOnSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const auto id = create_instance();
                auto bytes = flatten_instance(id).bytes;
                if (unflatten_instance(bytes) != id) ++wrong;
                // The same contents under an id never seen: restored under that id.
                const std::uint64_t other = (std::uint64_t{0xF0} << 56) | (std::uint64_t(t) << 32) | std::uint64_t(i);
                // Overwrites just the leading id. Thread number and loop index make it differ
                // across all 80 rounds, for example 0xF000000300000013 for thread 3 and round 19,
                // so no thread meets another's instance.
                std::memcpy(bytes.data(), &other, 8);
                if (unflatten_instance(bytes) != other) ++wrong;
                if (flatten_instance(other).bytes != bytes) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The host hands the live 8-byte form back to SequenceResetup: the instance keeps its state.
TEST(SequenceResetup, ALiveEightByteHandleKeepsItsInstance) {
    testing::HostedEffect effect(fxhostkit::abi::kApplIdAfterEffects);
    effect.start();
    // The path is then set on the live instance only, so finding "kept" after the resetup shows
    // that the state was not rebuilt from defaults.
    const auto id = effect.new_instance();
    (*find_instance(id))->read()->params->write()->footage_path = "kept";
    ASSERT_EQ(effect.call(testing::RawCommand::SequenceResetup), 0);
    const auto handle = effect.host.out_data().sequence_data;
    ASSERT_NE(handle, nullptr);
    std::uint64_t restored = 0;
    std::memcpy(&restored, *handle, 8);
    EXPECT_EQ(restored, id);
    EXPECT_EQ((*find_instance(id))->read()->params->read()->footage_path, "kept");
    // The handle returned in the out data is the caller's to release, here on the host's heap once
    // the id has been copied out.
    effect.host.heap().dispose(handle);
}

}  // namespace
}  // namespace vantorix_adobe
