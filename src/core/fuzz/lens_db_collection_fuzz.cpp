// A lens profile collection from arbitrary bytes, as the lens database reads a ".cbor.gz"
// file. Input that is a gzip member already is read as it is; any other input is taken for
// the collection's CBOR payload and compressed first, so that the search reaches the payload
// reader instead of stopping at the checksum.
#include "fuzz_support.hpp"

#include "vantorix_core/lens_profile_database.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

bool is_gzip(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b; }

std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    // 15 window bits, +16 for the gzip wrapper; level 1 keeps the harness quick.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fuzz_support::fail("deflateInit2");
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fuzz_support::fail("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    fuzz_support::one_worker_thread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::vector<std::uint8_t> collection =
        is_gzip(input) ? std::vector<std::uint8_t>(input.begin(), input.end()) : gzip(input);
    // No profile directory: the bytes stand in for the built-in collection, which takes the
    // same reader.
    vantorix_core::LensProfileDatabase database;
    database.load_all_from("", collection);
    if (!database.loaded()) fuzz_support::fail("the database is not marked loaded");
    (void)database.find("a");
    return 0;
}
