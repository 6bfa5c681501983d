/*
 * Exercises a keyframe store: evaluating it at a video time, consulting an external provider,
 * inserting keyframes, and loading and writing its JSON form. Series are held per kind and keyed
 * by microseconds, while lookups take milliseconds and multiply them by fps_scale. A lookup asks
 * the provider first, if there is one, and falls back to the stored keyframes when it has no
 * answer. Loading replaces the stored keyframes as a whole, or leaves none when a part is
 * malformed. The helper two_keyframes supplies the evaluation and provider tests, and json turns
 * literal text into the input of the loading tests.
 */
#include "vantorix_core/keyframes.hpp"
#include "vbase/json.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vantorix_core::keyframes::Easing;
using vantorix_core::keyframes::easing_from_name;
using vantorix_core::keyframes::easing_name;
using vantorix_core::keyframes::keyframe_type_from_name;
using vantorix_core::keyframes::keyframe_type_name;
using vantorix_core::keyframes::kKeyframeTypeCount;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeProvider;
using vantorix_core::keyframes::KeyframeStore;
using vantorix_core::keyframes::KeyframeType;

// Builds a ramp from 10 at time 0 to 20 at 1,000,000 µs, which is 1000 ms, so without easing 500
// ms gives 15. The shape between the two depends on both easings: how the first keyframe is left
// and how the second is reached.
KeyframeStore two_keyframes(Easing first, Easing second) {
    KeyframeStore store;
    auto& fov = store.keyframes[KeyframeType::Fov];
    fov[0] = Keyframe{.id = 1, .value = 10.0, .easing = first};
    fov[1000000] = Keyframe{.id = 2, .value = 20.0, .easing = second};
    return store;
}

TEST(Keyframes, StoredValuesAtVideoTimestamps) {
    KeyframeStore single;
    // The key is in microseconds, so this keyframe sits at 5 ms. A single keyframe holds its value
    // at all the times tried, far before and far after it.
    single.keyframes[KeyframeType::VideoRotation][5000] = Keyframe{.id = 1, .value = 42.0};
    KeyframeStore scaled = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    scaled.fps_scale = 2.0;
    const KeyframeStore linear = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    const KeyframeStore eased_out = two_keyframes(Easing::EaseOut, Easing::NoEasing);
    const KeyframeStore eased_in = two_keyframes(Easing::NoEasing, Easing::EaseIn);
    const KeyframeStore both = two_keyframes(Easing::EaseInOut, Easing::EaseInOut);
    const struct {
        const char* name;
        const KeyframeStore* store;
        KeyframeType kind;
        double t_ms;
        double expected;
        // Zero demands the exact double, which the held and linear cases must deliver. The eased
        // cases go through sine or cosine and get 1e-6: ease out then none gives about 12.93 at
        // the middle, none then ease in about 17.07. With both easings a quarter of the way in
        // gives about 11.46, where a straight line would give 12.5.
        double tolerance;
    } cases[] = {
        {"one keyframe long before", &single, KeyframeType::VideoRotation, -1e6, 42.0, 0},
        {"one keyframe long after", &single, KeyframeType::VideoRotation, 1e9, 42.0, 0},
        {"linear middle", &linear, KeyframeType::Fov, 500.0, 15.0, 0},
        {"before the first", &linear, KeyframeType::Fov, -100.0, 10.0, 0},
        {"after the last", &linear, KeyframeType::Fov, 2000.0, 20.0, 0},
        {"on a keyframe", &linear, KeyframeType::Fov, 1000.0, 20.0, 0},
        // The earlier keyframe easing out makes the segment start flat: 1 - cos(π/4).
        {"ease out then none", &eased_out, KeyframeType::Fov, 500.0, 10.0 + 10.0 * (1.0 - std::cos(M_PI / 4)), 1e-6},
        {"none then ease in", &eased_in, KeyframeType::Fov, 500.0, 10.0 + 10.0 * std::sin(M_PI / 4), 1e-6},
        {"both ease in and out", &both, KeyframeType::Fov, 500.0, 15.0, 1e-6},
        {"both ease, a quarter in", &both, KeyframeType::Fov, 250.0, 10.0 + 10.0 * (1 - std::cos(M_PI / 4)) / 2, 1e-6},
        // 250 ms of video is 500 ms of the keyframe time line.
        {"fps scale", &scaled, KeyframeType::Fov, 250.0, 15.0, 0},
    };
    for (const auto& c : cases) {
        const auto value = c.store->value_at_video_timestamp(c.kind, c.t_ms);
        // Stops the test here on a missing value, since the next line dereferences the optional.
        ASSERT_TRUE(value) << c.name;
        EXPECT_NEAR(*value, c.expected, c.tolerance) << c.name;
    }
    EXPECT_FALSE(linear.value_at_video_timestamp(KeyframeType::VideoRotation, 0.0));
    EXPECT_FALSE(linear.is_keyframed(KeyframeType::VideoRotation));
    EXPECT_TRUE(linear.is_keyframed(KeyframeType::Fov));

    KeyframeStore empty_series;
    // Indexing alone creates the series without any keyframe in it. Such a series must act like an
    // absent one: no value, and not keyframed.
    empty_series.keyframes[KeyframeType::Fov];
    EXPECT_FALSE(empty_series.value_at_video_timestamp(KeyframeType::Fov, 0.0));
    EXPECT_FALSE(empty_series.is_keyframed(KeyframeType::Fov));
}

TEST(Keyframes, ExtremeKeysStayFinite) {
    KeyframeStore store;
    auto& fov = store.keyframes[KeyframeType::Fov];
    // The distance between these two keys does not fit in a signed 64-bit integer, so computing it
    // in that type would overflow. The times ±1e300 and NaN likewise have no 64-bit integer
    // equivalent, and converting them directly would be undefined. Each lookup must still yield a
    // finite value.
    fov[std::numeric_limits<std::int64_t>::min()] = Keyframe{.value = 0.0};
    fov[std::numeric_limits<std::int64_t>::max()] = Keyframe{.value = 1.0};
    for (const double t : {0.0, 1e300, -1e300, std::nan("")}) {
        const auto value = store.value_at_video_timestamp(KeyframeType::Fov, t);
        ASSERT_TRUE(value);
        EXPECT_TRUE(std::isfinite(*value)) << t;
    }
}

TEST(Keyframes, ProviderAnswersFirstWithScaledTimes) {
    // Declared before the store because the provider keeps a reference to it, so it is destroyed
    // after the store and the copy made below.
    std::vector<double> asked;
    KeyframeStore store = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    store.fps_scale = 2.0;
    store.keyframe_provider = std::make_shared<KeyframeProvider>(
        [&asked](const KeyframeStore&, KeyframeType kind, double t) -> std::optional<double> {
            asked.push_back(t);
            // Answers for one kind that has no stored keyframes and declines the rest, so both the
            // provider path and the fallback are exercised with one callback.
            if (kind == KeyframeType::MaxZoom) return 7.0;
            return std::nullopt;
        });
    EXPECT_EQ(store.value_at_video_timestamp(KeyframeType::MaxZoom, 100.0), 7.0);
    // Nothing from the provider: the stored keyframes answer.
    EXPECT_EQ(store.value_at_video_timestamp(KeyframeType::Fov, 250.0), 15.0);
    // MaxZoom counts as keyframed purely because the provider answers for it. Fov counts through
    // its stored keyframes, and VideoSpeed has neither.
    EXPECT_TRUE(store.is_keyframed(KeyframeType::MaxZoom));
    EXPECT_TRUE(store.is_keyframed(KeyframeType::Fov));
    EXPECT_FALSE(store.is_keyframed(KeyframeType::VideoSpeed));
    // Lookups scale the time; the keyframed test asks at exactly 0.
    EXPECT_EQ(asked, (std::vector<double>{200.0, 500.0, 0.0, 0.0, 0.0}));

    // A copy shares the provider.
    const KeyframeStore copy = store;
    // Compares the pointers, so a cloned provider with the same behaviour would fail.
    EXPECT_EQ(copy.keyframe_provider, store.keyframe_provider);
    EXPECT_EQ(copy.value_at_video_timestamp(KeyframeType::MaxZoom, 0.0), 7.0);
}

}  // namespace

namespace {

// Upper bound for ids that the store draws itself, in set and when a loaded keyframe has no "id".
// It does not limit ids given in a file, which may go up to 4294967295.
constexpr std::uint32_t kMaxRandomId = 2147483639;

// Text that does not parse is recorded as a test failure and replaced by a default Json. The
// optional is thus never dereferenced empty, and a typo in a test's literal is not mistaken for a
// rejection by the loader.
vbase::Json json(std::string_view text) {
    auto parsed = vbase::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : vbase::Json();
}

TEST(Keyframes, NamesOfKindsAndEasings) {
    // The project file's names are the variant names, and the discriminant is the position.
    const struct {
        // Spot checks of the numeric positions: inserting or reordering a kind before one of these
        // shifts its number and fails here.
        KeyframeType kind;
        int value;
        const char* name;
    } kinds[] = {
        {KeyframeType::Fov, 0, "Fov"},
        {KeyframeType::ZoomingCenterY, 4, "ZoomingCenterY"},
        {KeyframeType::AdditionalTranslationZ, 11, "AdditionalTranslationZ"},
        {KeyframeType::BackgroundFeather, 13, "BackgroundFeather"},
        {KeyframeType::LightRefractionCoeff, 17, "LightRefractionCoeff"},
        {KeyframeType::SmoothingParamTimeConstant2, 19, "SmoothingParamTimeConstant2"},
        {KeyframeType::VideoSpeed, 24, "VideoSpeed"},
    };
    for (const auto& c : kinds) {
        EXPECT_EQ(static_cast<int>(c.kind), c.value) << c.name;
        EXPECT_EQ(keyframe_type_name(c.kind), c.name);
        EXPECT_EQ(keyframe_type_from_name(c.name), c.kind) << c.name;
    }
    // Covers each position below the count. If two kinds shared a name, that name could lead back
    // to only one of them, so the round trip would fail for the other.
    for (std::size_t i = 0; i < kKeyframeTypeCount; ++i) {
        const auto kind = static_cast<KeyframeType>(i);
        EXPECT_EQ(keyframe_type_from_name(keyframe_type_name(kind)), kind) << i;
    }
    EXPECT_FALSE(keyframe_type_from_name("fov"));
    EXPECT_FALSE(keyframe_type_from_name(""));
    // The number after VideoSpeed, 24, has an empty name. As the line above shows, an empty name
    // maps to no kind, so an invalid kind does not turn into a valid one on the way back.
    EXPECT_EQ(keyframe_type_name(static_cast<KeyframeType>(25)), "");

    for (const auto& [easing, name] : {std::pair{Easing::NoEasing, "NoEasing"}, std::pair{Easing::EaseIn, "EaseIn"},
                                       std::pair{Easing::EaseOut, "EaseOut"}, std::pair{Easing::EaseInOut, "EaseInOut"}}) {
        EXPECT_EQ(easing_name(easing), name);
        EXPECT_EQ(easing_from_name(name), easing);
    }
    // Straight interpolation goes by the name "NoEasing"; "Linear" is not accepted as a synonym.
    EXPECT_FALSE(easing_from_name("Linear"));
}

// A new value joins an existing keyframe up to 1000 µs away on either side. The merge replaces
// only the value, while the timestamp, id and easing of the existing keyframe stay.
TEST(Keyframes, SetMergesWithinAMillisecond) {
    KeyframeStore store;
    store.set(KeyframeType::Fov, 5'000'000, 1.0);
    // Taken as a copy, so the id from before the later calls is still there to compare with.
    const Keyframe first = store.keyframes.at(KeyframeType::Fov).at(5'000'000);
    EXPECT_EQ(first.easing, Easing::EaseInOut);
    EXPECT_GE(first.id, 1u);
    EXPECT_LE(first.id, kMaxRandomId);

    // Moves the easing away from the EaseInOut that set gives a new keyframe; otherwise a merge
    // that reset the easing would go unnoticed.
    store.keyframes[KeyframeType::Fov][5'000'000].easing = Easing::EaseOut;
    store.set(KeyframeType::Fov, 5'000'500, 2.0);
    store.set(KeyframeType::Fov, 4'999'000, 3.0);  // both ends of the window are included
    ASSERT_EQ(store.keyframes.at(KeyframeType::Fov).size(), 1u);
    const Keyframe merged = store.keyframes.at(KeyframeType::Fov).at(5'000'000);
    EXPECT_EQ(merged.value, 3.0);
    EXPECT_EQ(merged.id, first.id);
    EXPECT_EQ(merged.easing, Easing::EaseOut);

    // At 1001 µs from the existing keyframe this is just outside the window, so a second keyframe
    // with default easing appears.
    store.set(KeyframeType::Fov, 5'001'001, 4.0);
    const auto& series = store.keyframes.at(KeyframeType::Fov);
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series.at(5'001'001).value, 4.0);
    EXPECT_EQ(series.at(5'001'001).easing, Easing::EaseInOut);

    // Two keyframes in the window: the earlier one takes the value.
    store.set(KeyframeType::Fov, 5'000'900, 5.0);
    EXPECT_EQ(series.at(5'000'000).value, 5.0);
    EXPECT_EQ(series.at(5'001'001).value, 4.0);

    // Other kinds are untouched; extreme timestamps do not overflow the window.
    store.set(KeyframeType::MaxZoom, std::numeric_limits<std::int64_t>::max(), 6.0);
    store.set(KeyframeType::MaxZoom, std::numeric_limits<std::int64_t>::min(), 7.0);
    EXPECT_EQ(store.keyframes.at(KeyframeType::MaxZoom).size(), 2u);
    EXPECT_EQ(series.size(), 2u);
}

// A keyframe may be an object or an array of id, value and easing, and an easing may be a string
// or an object with one member set to null. Both spellings are mixed here, along with an unknown
// member, negative timestamps and the largest 32-bit id.
TEST(Keyframes, LoadsBothKeyframeForms) {
    KeyframeStore store;
    store.fps_scale = 0.5;
    store.keyframes[KeyframeType::VideoSpeed][0] = Keyframe{.id = 9, .value = 2.0};
    // This provider wraps an empty Fn. It stays in place during the lookups at the end of the
    // test, which must treat it as having no answer.
    store.keyframe_provider = std::make_shared<KeyframeProvider>(KeyframeProvider::Fn{});
    const auto provider = store.keyframe_provider;
    store.load_from_json(json(R"({
        "Fov": {
            "0": {"id": 4294967295, "value": 10, "easing": "EaseOut", "note": "ignored"},
            "1000000": [0, 20.5, {"EaseIn": null}],
            "-2000": {"id": 7, "value": -1e-3, "easing": "NoEasing"},
            "0500": {"id": 8, "value": 1, "easing": "EaseInOut"},
            "500": {"id": 9, "value": 2, "easing": "EaseInOut"}
        },
        "MaxZoom": {"10": {"value": 150.0, "easing": {"NoEasing": null}}},
        "VideoRotation": {}
    })"));

    const auto& fov = store.keyframes.at(KeyframeType::Fov);
    // Five members yield four keyframes, because "0500" and "500" parse to the same number.
    ASSERT_EQ(fov.size(), 4u);
    EXPECT_EQ(fov.at(0), (Keyframe{.id = 4294967295u, .value = 10.0, .easing = Easing::EaseOut}));
    EXPECT_EQ(fov.at(1'000'000), (Keyframe{.id = 0, .value = 20.5, .easing = Easing::EaseIn}));
    EXPECT_EQ(fov.at(-2000), (Keyframe{.id = 7, .value = -1e-3, .easing = Easing::NoEasing}));
    // "0500" and "500" are one timestamp; the later member wins.
    EXPECT_EQ(fov.at(500), (Keyframe{.id = 9, .value = 2.0, .easing = Easing::EaseInOut}));

    // Without "id" a keyframe draws one.
    const Keyframe zoom = store.keyframes.at(KeyframeType::MaxZoom).at(10);
    // The drawn id is not predictable, so only its range can be checked.
    EXPECT_GE(zoom.id, 1u);
    EXPECT_LE(zoom.id, kMaxRandomId);
    EXPECT_EQ(zoom.value, 150.0);

    // The old keyframes are gone; the scale and provider stay.
    EXPECT_FALSE(store.keyframes.contains(KeyframeType::VideoSpeed));
    EXPECT_EQ(store.fps_scale, 0.5);
    // The very same provider object must survive the load, not an equivalent one.
    EXPECT_EQ(store.keyframe_provider, provider);

    // An empty series loads but animates nothing.
    EXPECT_FALSE(store.value_at_video_timestamp(KeyframeType::VideoRotation, 0.0));
    EXPECT_FALSE(store.is_keyframed(KeyframeType::VideoRotation));
}

// Loading is all or nothing: a rejected load also drops the keyframes the store held before,
// rather than keeping them.
TEST(Keyframes, OneMalformedPartRejectsTheWholeObjectWithAWarning) {
    // Each case puts one bad keyframe next to a good kind; nothing at all may load, and the
    // warning has to say what was wrong.
    const struct {
        // One member of the outer JSON object, without the braces around it; the loop places it
        // after a valid Fov series.
        const char* bad;
        // Part of the expected warning. Several cases sit just past a limit: 9223372036854775808
        // is one above the largest 64-bit timestamp, and 4294967296 one above the largest id. An
        // id must be written as an integer, so 5.0 and 1e3 fail although their values are whole. A
        // null id is an error too, whereas leaving "id" out of an object is allowed.
        const char* reason;
    } cases[] = {
        {R"("Zoom": {})", "unknown keyframe kind \"Zoom\""},
        {R"("fov": {})", "unknown keyframe kind \"fov\""},
        {R"("MaxZoom": [])", "MaxZoom: the keyframes are an array"},
        {R"("MaxZoom": null)", "MaxZoom: the keyframes are null"},
        {R"("MaxZoom": {"1.5": [1, 2, "EaseIn"]})", "\"1.5\" is not a timestamp"},
        {R"("MaxZoom": {"+5": [1, 2, "EaseIn"]})", "\"+5\" is not a timestamp"},
        {R"("MaxZoom": {"": [1, 2, "EaseIn"]})", "\"\" is not a timestamp"},
        {R"("MaxZoom": {"-": [1, 2, "EaseIn"]})", "\"-\" is not a timestamp"},
        {R"("MaxZoom": {" 5": [1, 2, "EaseIn"]})", "\" 5\" is not a timestamp"},
        {R"("MaxZoom": {"9223372036854775808": [1, 2, "EaseIn"]})", "is not a timestamp"},
        {R"("MaxZoom": {"5": {"id": 1, "value": 2}})", "MaxZoom at 5: missing \"easing\""},
        {R"("MaxZoom": {"5": {"id": 1, "easing": "EaseIn"}})", "MaxZoom at 5: missing \"value\""},
        {R"("MaxZoom": {"5": {"id": -1, "value": 2, "easing": "EaseIn"}})", "\"id\" -1 is negative"},
        {R"("MaxZoom": {"5": {"id": 4294967296, "value": 2, "easing": "EaseIn"}})", "does not fit in 32 bits"},
        {R"("MaxZoom": {"5": {"id": 5.0, "value": 2, "easing": "EaseIn"}})", "\"id\" is 5.0"},
        {R"("MaxZoom": {"5": {"id": 1e3, "value": 2, "easing": "EaseIn"}})", "\"id\" is 1000.0"},
        {R"("MaxZoom": {"5": {"id": null, "value": 2, "easing": "EaseIn"}})", "\"id\" is null"},
        {R"("MaxZoom": {"5": {"id": "1", "value": 2, "easing": "EaseIn"}})", "\"id\" is a string"},
        {R"("MaxZoom": {"5": {"value": "2", "easing": "EaseIn"}})", "\"value\" is a string"},
        {R"("MaxZoom": {"5": {"value": null, "easing": "EaseIn"}})", "\"value\" is null"},
        {R"("MaxZoom": {"5": {"value": 2, "easing": "Linear"}})", "unknown easing \"Linear\""},
        {R"("MaxZoom": {"5": {"value": 2, "easing": "easein"}})", "unknown easing \"easein\""},
        {R"("MaxZoom": {"5": {"value": 2, "easing": {"EaseIn": 1}}})", "\"easing\" is an object"},
        {R"("MaxZoom": {"5": {"value": 2, "easing": {"EaseIn": null, "EaseOut": null}}})", "\"easing\" is an object"},
        {R"("MaxZoom": {"5": {"value": 2, "easing": 1}})", "\"easing\" is a number"},
        {R"("MaxZoom": {"5": []})", "holds 0 elements"},
        {R"("MaxZoom": {"5": [1, 2]})", "holds 2 elements"},
        {R"("MaxZoom": {"5": [1, 2, "EaseIn", 4]})", "holds 4 elements"},
        {R"("MaxZoom": {"5": [-1, 2, "EaseIn"]})", "\"id\" -1 is negative"},
        {R"("MaxZoom": {"5": 3})", "a keyframe is a number"},
    };
    for (const auto& c : cases) {
        KeyframeStore store;
        // An old keyframe, so that the empty store expected below proves it was cleared as well as
        // the valid Fov series not being loaded.
        store.keyframes[KeyframeType::Fov][0] = Keyframe{.value = 1.0};
        const std::string text = std::string(R"({"Fov": {"0": [1, 1.0, "NoEasing"]}, )") + c.bad + "}";
        // Has to exist before the load so that the warning is recorded. Being local to the loop
        // body, it starts afresh for each case.
        vbase::log::ScopedCapture capture;
        store.load_from_json(json(text));
        EXPECT_TRUE(store.keyframes.empty()) << c.bad;
        const auto warnings = capture.find("Keyframes not loaded");
        // Exactly one warning per rejected object. The assertion also guards the indexing of the
        // first element below.
        ASSERT_EQ(warnings.size(), 1u) << c.bad;
        EXPECT_EQ(warnings[0].level, vbase::log::Level::Warn);
        EXPECT_EQ(warnings[0].target, "vantorix_core::keyframes");
        EXPECT_NE(warnings[0].message.find(c.reason), std::string::npos) << warnings[0].message;
    }

    // Valid JSON whose top level is an array, null, a number or a string. The load must leave the
    // store empty and report the type once, not fail silently.
    for (const char* text : {"[]", "null", "3", R"("Fov")"}) {
        KeyframeStore store;
        vbase::log::ScopedCapture capture;
        store.load_from_json(json(text));
        EXPECT_TRUE(store.keyframes.empty());
        EXPECT_EQ(capture.find("not an object").size(), 1u) << text;
    }
}

TEST(Keyframes, WrittenFormReadsBack) {
    KeyframeStore store;
    store.keyframes[KeyframeType::Fov][-5] = Keyframe{.id = 3, .value = 1.25, .easing = Easing::EaseIn};
    store.keyframes[KeyframeType::Fov][1'000'000] = Keyframe{.id = 4294967295u, .value = 2.0, .easing = Easing::NoEasing};
    store.keyframes[KeyframeType::VideoSpeed][0] = Keyframe{.id = 0, .value = -0.5, .easing = Easing::EaseInOut};
    // An empty series, which must be written as {} and come back as an empty series rather than
    // vanish.
    store.keyframes[KeyframeType::LockHorizonRoll];
    const vbase::Json written = store.serialize();
    // Pins the exact text: object form for each keyframe, easing as a string, and 2.0 keeping its
    // decimal point. LockHorizonRoll was added last but is written before VideoSpeed, so the
    // output does not follow insertion order.
    EXPECT_EQ(written.dump(),
              R"({"Fov":{"-5":{"id":3,"value":1.25,"easing":"EaseIn"},)"
              R"("1000000":{"id":4294967295,"value":2.0,"easing":"NoEasing"}},)"
              R"("LockHorizonRoll":{},)"
              R"("VideoSpeed":{"0":{"id":0,"value":-0.5,"easing":"EaseInOut"}}})");

    KeyframeStore read;
    read.load_from_json(*vbase::parse_json(written.dump()));
    EXPECT_EQ(read.keyframes, store.keyframes);

    // A value JSON cannot carry is left out rather than written as null, which would make
    // the whole object unreadable on the next load.
    store.keyframes[KeyframeType::Fov][7] = Keyframe{.id = 1, .value = std::nan("")};
    // Infinity is the second kind of number that JSON has no notation for; it must be dropped in
    // the same way as NaN.
    store.keyframes[KeyframeType::Fov][8] = Keyframe{.id = 1, .value = INFINITY};
    KeyframeStore reread;
    reread.load_from_json(*vbase::parse_json(store.serialize().dump()));
    // Compared with the result of the first load, not with the store, which still holds the two
    // non-finite keyframes. Equality means that only those two were dropped and the rest of the
    // Fov series survived.
    EXPECT_EQ(reread.keyframes, read.keyframes);
}

}  // namespace
