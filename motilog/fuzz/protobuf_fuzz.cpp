// The Insta360 settings message over arbitrary bytes: decoded, and its JSON object built
// and written out; a failure's text names its fields.
#include "motilog/insta360/extra_info.hpp"
#include "tag_text.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = motilog::insta360::decode_insta360_extra_metadata({data, size});
    if (!message) {
        if (message.error().text().empty()) std::abort();
        return 0;
    }
    const auto json = motilog::insta360::extra_metadata_to_json(*message);
    // Building the object cannot fail for a decoded message.
    if (!json || json->size() != 65) std::abort();
    const std::string text = motilog::insta360::metadata_json_text(*json);
    if (text.empty()) std::abort();
    return 0;
}
