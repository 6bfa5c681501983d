// The effect as it is installed. It needs no OpenCL loader to load (a machine without GPU
// drivers has none): it opens the loader at run time. It finds its WebGPU library beside
// itself, and nowhere else: the effect and the library are copied to a fresh folder, as an
// installation lays them out, and the copy is loaded through the test host; a library planted
// in the working folder of a copy without one is never opened.
#include "effect_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vantorix_adobe::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kWebGpuLibrary = fs::path(VANTORIX_ADOBE_LIBRARY).parent_path() / "libwebgpu_wrapper.so";

// Whether the process maps a file at `path`.
bool mapped(const fs::path& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with(" " + path.string())) return true;
    }
    return false;
}

// A fresh folder with a copy of the effect, and of the WebGPU library when asked. Copies, not
// links: the loader takes a file it has open under another name for the same library.
struct Installed : TestFolder {
    Installed(const std::string& name, bool with_webgpu) : TestFolder("vantorix-" + name) {
        fs::copy_file(VANTORIX_ADOBE_LIBRARY, path() / "vantorix_adobe.so");
        if (with_webgpu) fs::copy_file(kWebGpuLibrary, path() / kWebGpuLibrary.filename());
    }
};

// Loads the copy and sets it up as a host does, which starts the GPU back ends (WebGPU, as
// OpenCL is switched off).
void set_up(const fs::path& folder) {
    testhost::EffectLibrary library((folder / "vantorix_adobe.so").string());
    ASSERT_TRUE(library.loaded()) << library.error();
    HostedEffect effect(abi::kApplIdAfterEffects, &library);
    ASSERT_EQ(effect.call(RawCommand::GlobalSetup), 0);
}

TEST(InstalledLibrary, NeedsNoOpenClLoader) {
    FILE* pipe = ::popen("readelf -d " VANTORIX_ADOBE_LIBRARY " 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) listing += chunk;
    ASSERT_EQ(::pclose(pipe), 0) << listing;
    ASSERT_NE(listing.find("(NEEDED)"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("libOpenCL"), std::string::npos) << listing;
}

TEST(InstalledLibrary, OpensTheWebGpuLibraryFromItsOwnFolderOnly) {
    if (!fs::exists(kWebGpuLibrary)) GTEST_SKIP() << "no WebGPU library beside the built effect (scripts/setup-deps)";
    const char* no_opencl = std::getenv("NO_OPENCL");
    ::setenv("NO_OPENCL", "1", 1);

    // A copy without the library, run from a folder where one is planted: not opened.
    const Installed bare("bare", false);
    const Installed planted("planted", true);
    const fs::path previous = fs::current_path();
    fs::current_path(planted.path());
    set_up(bare.path());
    fs::current_path(previous);
    EXPECT_FALSE(mapped(planted.path() / kWebGpuLibrary.filename()));

    const Installed moved("moved", true);
    set_up(moved.path());
    EXPECT_TRUE(mapped(moved.path() / kWebGpuLibrary.filename())) << "the copy beside the moved effect";

    if (no_opencl != nullptr) {
        ::setenv("NO_OPENCL", no_opencl, 1);
    } else {
        ::unsetenv("NO_OPENCL");
    }
}

}  // namespace
}  // namespace vantorix_adobe::testing
