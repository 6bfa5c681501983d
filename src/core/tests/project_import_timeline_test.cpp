// Keyframes, trim ranges, background and light refraction of a project.
#include "project_import_support.hpp"

#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace project_test {
namespace {

using vantorix_core::keyframes::Easing;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;
using Ranges = std::vector<std::pair<double, double>>;

// Stores one Fov keyframe before the import, so a test can tell three outcomes apart: Fov still
// there (left alone), Fov gone with others in its place (replaced), or an empty map (cleared).
CoreManager* with_stored_keyframe(CoreManager& m) {
    m.keyframes->write()->set(KeyframeType::Fov, 0, 1.5);
    return &m;
}

TEST(ProjectKeyframes, AWellFormedObjectReplacesTheStoredKeyframes) {
    CoreManager m;
    with_stored_keyframe(m);
    // A keyframe may be an object with named members or an array in the order id, value, easing.
    // Timestamps are object keys, so they arrive as text, and "-1000" has to become the number
    // -1000.
    import_text(m, R"({"keyframes": {"VideoSpeed": {"-1000": {"id": 7, "value": 2.0, "easing": "EaseIn"},
                                                    "2000": [8, 0.5, "NoEasing"]}}})");
    const auto store = m.keyframes->read();
    // The import replaces and does not merge: Fov goes although the document never mentions it.
    EXPECT_FALSE(store->keyframes.contains(KeyframeType::Fov));
    ASSERT_TRUE(store->keyframes.contains(KeyframeType::VideoSpeed));
    const auto& speed = store->keyframes.at(KeyframeType::VideoSpeed);
    EXPECT_EQ(speed.at(-1000), (Keyframe{7, 2.0, Easing::EaseIn}));
    EXPECT_EQ(speed.at(2000), (Keyframe{8, 0.5, Easing::NoEasing}));
}

TEST(ProjectKeyframes, AnyPresentValueThatIsNotWholeEmptiesTheStore) {
    // One bad part costs the whole object: the Fov entry beside "Wobble" is dropped with it, and
    // so is the stored keyframe. Timestamp keys such as "0.5" and "+5" count as bad, as does a
    // number given as text.
    for (const char* value : {"null", "[]", "{}", R"({"Fov": {"0": {"value": 1, "easing": "EaseIn"}}, "Wobble": {}})",
                              R"({"Fov": {"0.5": {"value": 1, "easing": "EaseIn"}}})",
                              R"({"Fov": {"+5": {"value": 1, "easing": "EaseIn"}}})",
                              R"({"Fov": {"0": {"value": "1", "easing": "EaseIn"}}})"}) {
        // A new manager for each value, since a store emptied by one value would let the next pass
        // without doing anything.
        CoreManager m;
        with_stored_keyframe(m);
        import_text(m, std::string(R"({"keyframes": )") + value + "}");
        EXPECT_TRUE(m.keyframes->read()->keyframes.empty()) << value;
    }
}

TEST(ProjectKeyframes, AnAbsentKeyLeavesThemAlone) {
    CoreManager m;
    with_stored_keyframe(m);
    // "keyframe" is not the key "keyframes", so the import sees no keyframes at all. That differs
    // from a present null, which clears the store.
    import_text(m, R"({"keyframe": {}})");
    EXPECT_TRUE(m.keyframes->read()->keyframes.contains(KeyframeType::Fov));
}

struct TrimCase {
    const char* name;
    double duration_ms;  // of the clip before the document's trim keys are read
    // The inside of the document's object; the test adds the outer braces.
    const char* members;
    Ranges expected;  // the manager starts with [(0.3, 0.7)]
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrimCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimRanges : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimRanges, ReadsTheThreeFormsInOrder) {
    const TrimCase& c = GetParam();
    CoreManager m;
    {
        // The inner block ends this write access before import_text works on the same params.
        auto p = m.params->write();
        p->duration_ms = c.duration_ms;
        p->trim_ranges = {{0.3, 0.7}};
    }
    import_text(m, std::string("{") + c.members + "}");
    // Exact comparison of doubles holds because 1000 / 10000, correctly rounded, is the same
    // double as the literal 0.1. Multiplying by a reciprocal instead could be off in the last bit.
    EXPECT_EQ(m.params->read()->trim_ranges, c.expected);
}

// Must equal the range the test stores beforehand. No case's document contains it, so finding it
// afterwards means the ranges were left alone, while an empty list means they were cleared.
const Ranges kHeld{{0.3, 0.7}};

// An array in "trim_ranges_ms" decides alone, even when it is skipped for want of a duration: with
// a duration of 1 the fractions beside it are not used and the held range stays. Only a value that
// is no array lets "trim_ranges" through. In bad_elements_skipped just [500, 1000] is a pair of
// numbers, giving 500 / 10000 = 0.05 and 1000 / 10000 = 0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimRanges,
    ::testing::Values(
        TrimCase{"none", 10000, R"("name": "x")", kHeld},
        TrimCase{"start_and_end", 10000, R"("trim_start": 0.1, "trim_end": 0.9)", Ranges{{0.1, 0.9}}},
        TrimCase{"start_alone", 10000, R"("trim_start": 0.1)", kHeld},
        TrimCase{"end_alone", 10000, R"("trim_end": 0.9)", kHeld},
        TrimCase{"empty_ms_list_wins", 10000, R"("trim_start": 0.1, "trim_end": 0.9, "trim_ranges_ms": [])", Ranges{}},
        TrimCase{"ms_divided_by_duration", 10000, R"("trim_ranges_ms": [[1000, 2000]])", Ranges{{0.1, 0.2}}},
        // The whole clip stays a one-pair list here.
        TrimCase{"whole_clip", 10000, R"("trim_ranges_ms": [[0, 10000]])", Ranges{{0.0, 1.0}}},
        TrimCase{"bad_elements_skipped", 10000, R"("trim_ranges_ms": [[1000, 2000, 3000], [500, 1000], [7, "x"], 5])",
                 Ranges{{0.05, 0.1}}},
        TrimCase{"ms_not_an_array", 10000, R"("trim_ranges_ms": "x", "trim_ranges": [[0.2, 0.4]])", Ranges{{0.2, 0.4}}},
        TrimCase{"ms_list_over_fractions", 10000, R"("trim_ranges_ms": [[1000, 2000]], "trim_ranges": [[0.2, 0.4]])",
                 Ranges{{0.1, 0.2}}},
        TrimCase{"fractions_stored_as_read", 10000, R"("trim_ranges": [[0.6, 0.3], [0.1, 0.2]])",
                 Ranges{{0.6, 0.3}, {0.1, 0.2}}},
        TrimCase{"fractions_without_a_pair", 10000, R"("trim_ranges": [[0.6]])", Ranges{}},
        // Without a known duration milliseconds cannot be turned into fractions: skipped.
        TrimCase{"ms_without_duration_skipped", 0, R"("trim_ranges_ms": [[1000, 2000]])", kHeld},
        TrimCase{"ms_with_duration_one_skipped", 1, R"("trim_ranges_ms": [[1000, 2000]], "trim_ranges": [[0.2, 0.4]])",
                 kHeld},
        TrimCase{"ms_nan_duration_skipped", std::numeric_limits<double>::quiet_NaN(), R"("trim_ranges_ms": [[10, 20]])",
                 kHeld},
        TrimCase{"empty_ms_without_duration", 0, R"("trim_ranges_ms": [])", Ranges{}},
        // The document's own duration counts: "video_info" is read first.
        TrimCase{"duration_from_the_document", 0,
                 R"("video_info": {"duration_ms": 4000}, "trim_ranges_ms": [[1000, 2000]])", Ranges{{0.25, 0.5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised cases run under the suite name Cases/TrimRanges, so this plain TEST does not
// clash with their fixture class.
TEST(TrimRanges, SkippedMillisecondsAreReported) {
    CoreManager m;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    import_text(m, R"({"trim_ranges_ms": [[1000, 2000], [3000, 4000]]})");
    const auto warnings = capture.find("Skipping 2 trim ranges in milliseconds");
    // One warning carries the count of both ranges, not one warning for each.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, vbase::log::Level::Warn);
}

TEST(Background, ColourModeMarginsAndRefraction) {
    CoreManager m;
    // The colour needs four elements, but one that is no number becomes 0 instead of spoiling the
    // rest.
    import_text(m, R"({"background_color": [1, 0.5, "x", 1], "background_mode": 2, "background_margin": 0.1,
                       "background_margin_feather": 0.05, "light_refraction_coefficient": -2})");
    // Copies the params, so no read access is still open when the second import writes them.
    const auto p = *m.params->read();
    EXPECT_EQ(p.background_color, (std::array<float, 4>{1.0f, 0.5f, 0.0f, 1.0f}));
    EXPECT_EQ(p.background_mode, 2);
    EXPECT_EQ(p.background_margin, 0.1);
    EXPECT_EQ(p.background_margin_feather, 0.05);
    EXPECT_EQ(p.light_refraction_coefficient, -2.0);
    // Colour channels are 32-bit floats, rounded from the double.
    import_text(m, R"({"background_color": [0.1, 0.2, 0.3, 0.4], "light_refraction_coefficient": 1.33})");
    EXPECT_EQ(m.params->read()->background_color, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(m.params->read()->light_refraction_coefficient, 1.33);
}

TEST(Background, ValuesOfOtherShapesOrTypesLeaveTheSettings) {
    CoreManager m;
    import_text(m, R"({"background_color": [1, 0, 0], "background_mode": 2.0, "background_margin": "0.1",
                       "background_margin_feather": null, "light_refraction_coefficient": [1]})");
    const auto p = *m.params->read();
    // From here on the expected values are those a new manager starts with.
    EXPECT_EQ(p.background_color, (std::array<float, 4>{}));
    EXPECT_EQ(p.background_mode, 0);
    EXPECT_EQ(p.background_margin, 0.0);
    EXPECT_EQ(p.background_margin_feather, 0.0);
    EXPECT_EQ(p.light_refraction_coefficient, 1.0);
}

TEST(Background, ModesOutsideTheFourAreZero) {
    // The number is narrowed to 32 bits before the range check: 4294967298 is 2^32 + 2 and leaves
    // 2. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it is not
    // taken and the held mode stays.
    const std::pair<const char*, int> cases[] = {{"2", 2}, {"3", 3}, {"7", 0}, {"-1", 0}, {"4294967298", 2},
                                                 {"9223372036854775808", 1}};
    for (const auto& [text, expected] : cases) {
        CoreManager m;
        // Starting from 1 separates a value that is ignored (1 stays) from one that is read but
        // out of range (0).
        m.params->write()->background_mode = 1;
        import_text(m, std::string(R"({"background_mode": )") + text + "}");
        EXPECT_EQ(m.params->read()->background_mode, expected) << text;
    }
}

}  // namespace
}  // namespace project_test
