#pragma once
// The DrawBot drawing of a test host: brushes, fonts and images made (images with a copy of
// their pixels) and whether they were released, and every drawing call with its decoded text,
// colour, rectangle and origin.
#include "fxhostkit/abi/suites.hpp"
#include "testhost/suite_registry.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testhost {

class DrawLog {
public:
    struct Object {
        std::string kind;  // "brush", "font" or "image"
        bool released = false;
        fxhostkit::abi::DrawColor colour{};
        float size = 0.0f;
        std::uint32_t width = 0, height = 0, row_bytes = 0;
        std::int32_t pixel_layout = 0;
        std::vector<std::uint8_t> pixels;
    };
    struct Call {
        std::string op;  // "paint_rect", "draw_string" or "draw_image"
        std::string text;
        fxhostkit::abi::DrawColor colour{};
        fxhostkit::abi::DrawRect rect{};
        fxhostkit::abi::DrawPoint origin{};
        int object = -1;  // the image
        int brush = -1;
        int font = -1;
        float opacity = 0.0f;
        std::int32_t alignment = 0, truncation = 0;
        float truncation_width = 0.0f;
    };

    // The drawing reference the custom UI suite gives for any context.
    fxhostkit::abi::DrawRef drawing() const;

    std::vector<Object> objects;
    std::vector<Call> calls;
    // Object releases in order, by object number.
    std::vector<int> releases;
    float default_font_size = 11.0f;
    std::map<std::string, std::int32_t> failures;

    std::int32_t failure(const std::string& call) const;
    std::vector<std::string> leak_report() const;
    void register_suites(SuiteRegistry& registry);

    // The drawing as one of its callbacks changes it: each holds this for its whole run, as
    // effects of a host draw from more than one thread.
    [[nodiscard]] std::unique_lock<std::mutex> hold() const { return std::unique_lock(mutex_); }

private:
    mutable std::mutex mutex_;
};

}  // namespace testhost
