// The flattened instance as the host hands it back, over arbitrary bytes: restoring never
// fails, and whatever decodes writes a form that reads back to itself.
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"
#include "vbase/log.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorix_adobe;
    static const bool quiet = [] {
        vbase::log::clear_sinks();
        return true;
    }();
    (void)quiet;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto decoded = decode_instance(bytes);
    const auto id = unflatten_instance(bytes);
    if (!instance_is_live(id)) std::abort();
    if (decoded) {
        if (id != decoded->id) std::abort();
        // A repeated key keeps its later entry, so the written form is the canonical one: it
        // reads back to itself, and a stored state flattens to it again.
        const auto canonical = encode_instance(decoded->id, decoded->params, decoded->base);
        const auto again = decode_instance(canonical);
        if (!again || encode_instance(again->id, again->params, again->base) != canonical) std::abort();
        if (decoded->base && flatten_instance(id).bytes != canonical) std::abort();
    }
    clear_instances();
    return 0;
}
