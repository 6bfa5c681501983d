// The flattened instance as the host hands it back, over arbitrary bytes: restoring never
// fails, and whatever decodes writes back to exactly the bytes it was read from.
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
        const auto again = flatten_instance(id).bytes;
        if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0) std::abort();
    }
    clear_instances();
    return 0;
}
