// The label under which a profile is shown.
#include "lens_profile_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lens_test;

// Builds a profile with fixed brand, model and lens names, so the labels differ by size, frame
// rate and settings. Each setting is JSON text; "7" parses to a number, which adds neither a size
// nor a rate to the label.
LensProfile acme(std::uint64_t w, std::uint64_t h, double fps, std::vector<const char*> settings = {}) {
    LensProfile p;
    p.camera_brand = "Acme";
    p.camera_model = "Z5";
    p.lens_model = "Wide";
    p.calib_dimension = {w, h};
    p.fps = fps;
    for (const char* setting : settings) p.compatible_settings.push_back(Json::parse(setting));
    return p;
}

// A label runs brand, model, resolution class, aspect, lens part, size and frame rate, with the
// rate at two decimals. A rate of 0 is left out. If either side of the size is zero, the whole
// label is "---".
TEST(LensProfileDisplayName, Labels) {
    // Takes the profile by value and returns the changed copy, so a case can alter fields that
    // acme fixes without leaving the table.
    const auto with = [](LensProfile p, const std::function<void(LensProfile&)>& change) {
        change(p);
        return p;
    };
    const struct {
        LensProfile profile;
        const char* label;
    } cases[] = {
        {acme(4000, 3000, 59.94), "Acme Z5 4k 4:3 Wide 4000x3000 59.94fps"},
        // A second size hides the resolution and the size.
        {acme(4000, 3000, 59.94, {R"({"width": 2704, "height": 2028})"}), "Acme Z5 4:3 Wide 59.94fps"},
        {acme(4000, 3000, 59.94, {R"({"width": 2704.0, "height": 2028})", "7"}),
         "Acme Z5 4k 4:3 Wide 4000x3000 59.94fps"},
        // Three or more frame rates hide the frame rate.
        {acme(4000, 3000, 59.94, {R"({"fps": 24})", R"({"fps": 25})", R"({"fps": 30})"}), "Acme Z5 4k 4:3 Wide 4000x3000"},
        {acme(1920, 1080, 30, {R"({"fps": 30})"}), "Acme Z5 1080p 16:9 Wide 1920x1080 30.00fps"},
        // Two rates: shown only when both are high-speed rates.
        {acme(1920, 1080, 240, {R"({"fps": 239.76})"}), "Acme Z5 1080p 16:9 Wide 1920x1080 240.00fps"},
        {acme(1920, 1080, 1.005, {R"({"fps": 1.005})"}), "Acme Z5 1080p 16:9 Wide 1920x1080"},
        {acme(1920, 1080, 240, {R"({"fps": 30})"}), "Acme Z5 1080p 16:9 Wide 1920x1080"},
        {acme(1920, 1080, 30, {R"({"fps": 240})"}), "Acme Z5 1080p 16:9 Wide 1920x1080"},
        // Nothing is trimmed or collapsed.
        {with(acme(1920, 1080, 0), [](LensProfile& p) { p.camera_brand = p.camera_model = p.lens_model = ""; }),
         " 1080p 16:9  1920x1080"},
        {with(acme(3840, 2160, 23.976), [](LensProfile& p) { p.camera_model = ""; }),
         "Acme 4k 16:9 Wide 3840x2160 23.98fps"},
        {acme(639, 480, 0), "Acme Z5  4:3 Wide 639x480"},
        // The lens part loses size and aspect words, and underscores become spaces.
        {with(acme(3840, 2160, 0), [](LensProfile& p) { p.lens_model = "Wide_4K_16by9.json"; }),
         "Acme Z5 4k 16:9 Wide   3840x2160"},
        {with(acme(3840, 2160, 0), [](LensProfile& p) { p.lens_model = "Wide_4k"; }), "Acme Z5 4k 16:9 Wide 4k 3840x2160"},
        {with(acme(3840, 2160, 0),
              [](LensProfile& p) {
                  // The lens part joins lens model, camera setting and note with spaces.
                  // "2.7K_4:3" shrinks to one space, since both words go and the underscore
                  // becomes a space. That makes three spaces before "v2", and three more follow it
                  // once 16:9 and 169 are gone.
                  p.camera_setting = "2.7K_4:3";
                  p.note = "v2 16:9 169";
              }),
         "Acme Z5 4k 16:9 Wide   v2   3840x2160"},
        // Aspect labels: the nearest ratio within 0.05, else reduced terms, else a ratio.
        {acme(4096, 2160, 0), "Acme Z5 C4k 1.90:1 Wide 4096x2160"},
        {acme(3840, 1600, 0), "Acme Z5 4k 12:5 Wide 3840x1600"},
        {acme(1920, 1440, 0), "Acme Z5 1440p 4:3 Wide 1920x1440"},
        {acme(1440, 1920, 0), "Acme Z5 720p 3:4 Wide 1440x1920"},
        {acme(1000, 700, 0), "Acme Z5 480p 10:7 Wide 1000x700"},
        {acme(3000, 3000, 0), "Acme Z5 2.7k 1:1 Wide 3000x3000"},
        {acme(2880, 2520, 0), "Acme Z5 2.7k 8:7 Wide 2880x2520"},
        {acme(1080, 1920, 0), "Acme Z5 480p 9:16 Wide 1080x1920"},
        {acme(0, 1080, 30), "---"},
        {acme(1920, 0, 30), "---"},
    };
    // The comparison is exact, so the runs of spaces in the expected labels count.
    for (const auto& c : cases) EXPECT_EQ(c.profile.display_name(), c.label);
}

// The widths come in pairs on either side of each limit, such as 3840 for 4k and 3839 for 2.7k.
// C4k covers only 4001 to 4999, as 4000 itself is still 4k.
TEST(LensProfileDisplayName, ResolutionClassFollowsTheWidth) {
    const struct {
        std::uint64_t w;
        const char* label;
    } cases[] = {
        {8000, "8k"},  {7999, "6k"},  {6000, "6k"},    {5999, "5k"},  {5000, "5k"},    {4999, "C4k"}, {4001, "C4k"},
        {4000, "4k"},  {3840, "4k"},  {3839, "2.7k"},  {2700, "2.7k"}, {2699, "2.5k"}, {2500, "2.5k"}, {2499, "2k"},
        {2000, "2k"},  {1999, "1080p"}, {1920, "1080p"}, {1919, "720p"}, {1280, "720p"}, {1279, "480p"}, {640, "480p"},
        {639, ""},
    };
    for (const auto& c : cases) {
        LensProfile p;
        p.calib_dimension = {c.w, 1000};
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // label. Brand and model are empty and leave a single space before the class. Below 640
        // the class is empty too, and the label starts with two spaces.
        EXPECT_EQ(p.display_name().rfind(std::string(" ") + c.label + " ", 0), 0u) << c.w << ": " << p.display_name();
    }
}

}  // namespace
