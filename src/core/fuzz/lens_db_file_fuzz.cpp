// One profile file and one preset file of a user's lens profile folder, both holding the
// same arbitrary bytes, read by the lens database from disk (its reader takes a folder). A
// preset is listed without being parsed, but only when its file is text.
#include "fuzz_support.hpp"

#include "vantorix_core/lens_profile_database.hpp"
#include "vantorix_core/util/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace {

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fuzz_support::fail("cannot write " + path.string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    fuzz_support::one_worker_thread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz_support::ScratchDir folder;
    write_file(folder.path() / "lens.json", data, size);
    write_file(folder.path() / "preset.vantorix", data, size);

    // No built-in collection: only the two files fill the database.
    vantorix_core::LensProfileDatabase database;
    database.load_all_from(folder.path().string(), {});
    if (!database.loaded()) fuzz_support::fail("the database is not marked loaded");
    const bool is_text = vantorix_core::util::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    if (is_text != (database.get((folder.path() / "preset.vantorix").string()) != nullptr)) {
        fuzz_support::fail(is_text ? "a preset that is text is not listed" : "a preset that is no text is listed");
    }
    if (const auto* profile = database.find("lens.json")) (void)profile->display_name();
    return 0;
}
