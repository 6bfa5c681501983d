// The CBOR map of a file metadata record from arbitrary bytes. A record that decodes must
// encode to bytes that decode to the same record, and encoding that again gives the same
// bytes.
#include "fuzz_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_cbor.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    fuzz_support::one_worker_thread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorix_core::gyro_source;
    const auto record = decode_file_metadata_cbor(std::span<const std::uint8_t>(data, size));
    if (!record) {
        (void)record.error().to_string();
        return 0;
    }
    std::vector<std::uint8_t> written;
    encode_file_metadata_cbor(*record, written);
    const auto again = decode_file_metadata_cbor(written);
    if (!again) fuzz_support::fail("written bytes do not read back: " + again.error().to_string());
    std::vector<std::uint8_t> rewritten;
    encode_file_metadata_cbor(*again, rewritten);
    if (rewritten != written) fuzz_support::fail("written bytes read back different");
    return 0;
}
