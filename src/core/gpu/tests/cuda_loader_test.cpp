// The CUDA loader against stand-in runtime and driver libraries built with the tests, placed
// under the platform's library names in folders the resolver trusts.
#include "vantorix_core/gpu/wgpu_interop_cuda.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace cuda = vantorix_core::gpu::cuda;
namespace fs = std::filesystem;

// A temporary folder that the resolver trusts, holding libraries under "lib<name>.so"
// for a platform name "<name>.dll".
struct TrustedFolder {
    fs::path dir;
    TrustedFolder() {
        // The process id keeps test programs running side by side apart, and the counter separates
        // two folders made within one test, as the planted-library test needs.
        dir = fs::temp_directory_path() / ("vantorix_cuda_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        fs::create_directories(dir);
    }
    ~TrustedFolder() {
        std::error_code ec;
        // Passing an error code selects the overload that reports failure through it, so a folder
        // that cannot be removed does not throw out of the destructor.
        fs::remove_all(dir, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
    // Cuts the name at its last ".dll", so "nvcuda.dll" becomes "libnvcuda.so". A name without
    // that suffix is kept whole, because substr takes npos as "to the end".
    static std::string file_for(std::string_view platform_name) {
        std::string stem(platform_name.substr(0, platform_name.rfind(".dll")));
        return "lib" + stem + ".so";
    }
    fs::path place(const char* built, std::string_view platform_name) const {
        const fs::path target = dir / file_for(platform_name);
        fs::copy_file(built, target, fs::copy_options::overwrite_existing);
        return target;
    }
    // Both kinds of library are looked up in this one folder, through the same name mapping that
    // place() uses. The lambda captures nothing, so it does not depend on the folder object's
    // lifetime.
    cuda::LibraryResolver resolver() const {
        cuda::LibraryResolver r;
        r.file_name = [](std::string_view name) -> std::optional<std::string> { return file_for(name); };
        r.runtime_folders = {dir};
        r.driver_folders = {dir};
        return r;
    }
};

bool is_loaded(const fs::path& path) {
    // RTLD_NOLOAD yields a handle only when the library is already in the process. That handle
    // counts as a reference, so it is closed again; otherwise the check itself would keep the
    // library loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(CudaLoader, FirstPresentRuntimeNameLoadsAndTheDriverFollows) {
    TrustedFolder folder;
    folder.place(FAKE_CUDA_runtime, "cudart64_110.dll");
    folder.place(FAKE_CUDA_driver, "nvcuda.dll");
    vbase::log::ScopedCapture capture;
    const auto library = cuda::load_cuda_library(folder.resolver());
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_EQ(library->runtime_name, "cudart64_110.dll");
    EXPECT_EQ(capture.find("Loaded cudart64_110.dll").size(), 1u);
    // Starting from -1 shows that the 1 was written through the loaded entry point.
    int device = -1;
    EXPECT_EQ(library->get_device(&device), 0);
    EXPECT_EQ(device, 1);
    std::uint8_t uuid[16] = {};
    ASSERT_EQ(library->device_uuid(uuid, 1), 0);
    // The 16 bytes are written as 32 lowercase hex digits without separators.
    EXPECT_EQ(cuda::uuid_text(uuid), "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");
}

TEST(CudaLoader, DriverWithoutTheV2UuidEntryFallsBackToThePlainOne) {
    TrustedFolder folder;
    folder.place(FAKE_CUDA_runtime, "cudart64_12.dll");
    folder.place(FAKE_CUDA_driver_no_uuid_v2, "nvcuda.dll");
    const auto library = cuda::load_cuda_library(folder.resolver());
    ASSERT_TRUE(library) << library.error().message;
    std::uint8_t uuid[16] = {};
    ASSERT_EQ(library->device_uuid(uuid, 0), 0);
    // The bytes differ from the pattern the full driver gives in the test above.
    EXPECT_EQ(cuda::uuid_text(uuid), "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0");
}

TEST(CudaLoader, MissingDriverReleasesTheRuntime) {
    TrustedFolder folder;
    const fs::path runtime = folder.place(FAKE_CUDA_runtime, "cudart64_121.dll");
    const auto library = cuda::load_cuda_library(folder.resolver());
    ASSERT_FALSE(library);
    // The runtime is present, so the message must name the driver as what is missing.
    EXPECT_NE(library.error().message.find("nvcuda.dll"), std::string::npos);
    EXPECT_FALSE(is_loaded(runtime));
}

// Both files open here, and the load fails on one absent symbol. The error names that symbol, and
// neither library may stay in the process.
TEST(CudaLoader, DriverLackingTheTwoDimensionalCopyFailsTheLoad) {
    TrustedFolder folder;
    const fs::path runtime = folder.place(FAKE_CUDA_runtime, "cudart64_121.dll");
    const fs::path driver = folder.place(FAKE_CUDA_driver_no_copy_2d, "nvcuda.dll");
    const auto library = cuda::load_cuda_library(folder.resolver());
    ASSERT_FALSE(library);
    EXPECT_NE(library.error().message.find("cuMemcpy2D_v2"), std::string::npos);
    EXPECT_FALSE(is_loaded(runtime));
    EXPECT_FALSE(is_loaded(driver));
}

TEST(CudaLoader, LibrariesPlantedInTheWorkingFolderAreNeverLoaded) {
    TrustedFolder trusted;
    TrustedFolder planted;
    const fs::path runtime = planted.place(FAKE_CUDA_runtime, "cudart64_121.dll");
    const fs::path driver = planted.place(FAKE_CUDA_driver, "nvcuda.dll");
    // The system's own names too, for the system resolver.
    fs::copy_file(FAKE_CUDA_runtime, planted.dir / "libcudart.so.12");
    fs::copy_file(FAKE_CUDA_driver, planted.dir / "libcuda.so.1");
    const fs::path previous = fs::current_path();
    fs::current_path(planted.dir);
    cuda::LibraryResolver relative = trusted.resolver();
    relative.runtime_folders.push_back(".");  // a relative folder is no trusted folder
    // An empty folder joined to a file name leaves the bare name, which is relative too.
    relative.driver_folders.push_back("");
    const auto from_trusted = cuda::load_cuda_library(relative);
    const auto from_system = cuda::load_cuda_library(cuda::system_resolver());
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before the planted folder is deleted.
    fs::current_path(previous);
    EXPECT_FALSE(from_trusted);
    EXPECT_FALSE(from_system);
    EXPECT_FALSE(is_loaded(runtime));
    EXPECT_FALSE(is_loaded(driver));
    EXPECT_FALSE(is_loaded(planted.dir / "libcudart.so.12"));
}

TEST(CudaLoader, NoRuntimeAnywhereIsALoadError) {
    TrustedFolder folder;
    const auto library = cuda::load_cuda_library(folder.resolver());
    EXPECT_FALSE(library);
}

TEST(CudaResultNames, KnownCodesByNameOthersInDecimal) {
    EXPECT_EQ(cuda::cuda_result_name(0), "CUDA_SUCCESS");
    EXPECT_EQ(cuda::cuda_result_name(500), "CUDA_ERROR_NOT_FOUND");
    EXPECT_EQ(cuda::cuda_result_name(999), "CUDA_ERROR_UNKNOWN");
    EXPECT_EQ(cuda::cuda_result_name(912), "912");
    EXPECT_EQ(cuda::cuda_result_name(-3), "-3");
    // The capture starts before both calls and must end up with one entry: the call returning 2 is
    // logged under its name, and the one returning 0 stays silent.
    vbase::log::ScopedCapture capture;
    EXPECT_FALSE(cuda::check_call("cuMemCreate", 2));
    EXPECT_TRUE(cuda::check_call("cuMemCreate", 0));
    // Stops the test on an empty capture, where front() would be undefined.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries().front().message, "Call to cuMemCreate failed: CUDA_ERROR_OUT_OF_MEMORY");
}

}  // namespace
