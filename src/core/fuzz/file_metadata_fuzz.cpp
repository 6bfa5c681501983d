// The compact text of a file metadata record (basE91, zlib, CBOR) from arbitrary text, as
// project files carry it. A record that decodes must encode to a text that decodes to the
// same record. Most mutations change the payload of a text that inflates, the others the
// text itself.
#include "fuzz_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_cbor.hpp"
#include "vantorix_core/gyro_source/file_metadata_compact.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using namespace vantorix_core::gyro_source;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    fuzz_support::one_worker_thread();
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    if (seed % 4 != 0) {
        const auto text = fuzz_support::mutate_compact_payload(
            std::string_view(reinterpret_cast<const char*>(data), size), std::size_t{1} << 20);
        if (text && text->size() <= max_size) {
            std::memcpy(data, text->data(), text->size());
            return text->size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = decode_file_metadata(text);
    const auto inflated = base91_deflate_decode(text);
    if (!record) {
        if (record.error().kind == FileMetadataError::Kind::Other && !inflated) {
            fuzz_support::fail("a payload error for a text that does not inflate");
        }
        return 0;
    }
    if (!inflated) fuzz_support::fail("a record from a text that does not inflate");

    const auto encoded = encode_file_metadata(*record);
    if (!encoded) fuzz_support::fail("a decoded record does not encode");
    const auto again = decode_file_metadata(*encoded);
    if (!again) fuzz_support::fail("an encoded record does not decode: " + again.error().message);
    if (fuzz_support::record_cbor(*again) != fuzz_support::record_cbor(*record))
        fuzz_support::fail("an encoded record decodes different");
    return 0;
}
