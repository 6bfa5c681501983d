#include "vbase/json.hpp"

#include <fmt/format.h>

namespace vbase {

namespace {
struct TooDeep {};
}  // namespace

Result<Json, std::string> parse_json(std::string_view text, int max_depth) {
    // The parser stops at a NUL as at the end of the text; JSON allows none anywhere.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return err(fmt::format("invalid character NUL at byte {}", nul));
    const auto limit_depth = [max_depth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit_depth);
    } catch (const TooDeep&) {
        return err(fmt::format("JSON nested deeper than {} levels", max_depth));
    } catch (const Json::exception& e) {
        return err(std::string(e.what()));
    }
}

}  // namespace vbase
