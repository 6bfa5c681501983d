// YAML to JSON over arbitrary text: any outcome but a crash, a hang or a value deeper than
// the cap is fine; a value must also write out.
#include "motilog/util/yaml_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

int depth(const vbase::Json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& child : value) deepest = std::max(deepest, depth(child));
    return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = motilog::util::yaml_to_json(text);
    if (!value) return 0;
    if (depth(*value) > vbase::kMaxJsonDepth) std::abort();
    (void)value->dump(-1, ' ', false, vbase::Json::error_handler_t::replace);
    return 0;
}
