#pragma once
// What the core's libFuzzer targets share: logging that formats every message and delivers
// none, a loud stop when a property breaks, a scratch folder for readers that take paths, and
// a mutation of compact texts that works on their payload.
#include "vantorix_core/gyro_source/file_metadata_cbor.hpp"
#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/util/base91.hpp"
#include "vantorix_core/util/zlib_stream.hpp"
#include "vbase/log.hpp"

#include <tbb/global_control.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace fuzz_support {

// Format every message, so that the log texts of the readers are exercised too.
inline void quiet_full_logging() {
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
}

// Every parallel loop on the calling thread alone: runs stay reproducible and several
// targets can run side by side without taking the whole machine.
inline void one_worker_thread() {
    static const tbb::global_control control(tbb::global_control::max_allowed_parallelism, 1);
}

// A broken property: libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// A compact text (basE91 of a zlib stream) whose payload libFuzzer has mutated, or none when
// `text` does not inflate to at most `max_payload` bytes. Mutating the text itself nearly
// always breaks the stream's checksum, so the readers behind the inflation would never see
// a changed payload.
inline std::optional<std::string> mutate_compact_payload(std::string_view text, std::size_t max_payload) {
    auto payload = vantorix_core::gyro_source::base91_deflate_decode(text, max_payload);
    if (!payload) return std::nullopt;
    const std::size_t size = payload->size();
    payload->resize(std::max<std::size_t>(std::min(max_payload, size * 2), size + 1));
    payload->resize(LLVMFuzzerMutate(payload->data(), size, payload->size()));
    // Level 1: the harness should spend its time in the readers, not in deflate.
    const auto compressed = vantorix_core::util::zlib_deflate(*payload, 1);
    if (!compressed) return std::nullopt;
    return vantorix_core::util::base91_encode(*compressed);
}

// A record's CBOR map: equal maps mean equal records, also where a value is NaN.
inline std::vector<std::uint8_t> record_cbor(const vantorix_core::TelemetryFileMetadata& record) {
    std::vector<std::uint8_t> out;
    vantorix_core::gyro_source::encode_file_metadata_cbor(record, out);
    return out;
}

// One folder per process below the system's temporary folder, removed at exit.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorix-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("cannot create a scratch folder");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes the bytes as the file `name` of the folder, replacing it; its path.
    std::filesystem::path write(std::string_view name, const std::uint8_t* data, std::size_t size) const {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace fuzz_support
