// Settings of the Vulkan CPU device (lavapipe) for this test binary, made before its first
// device exists (when lavapipe reads them); a value already in the environment is kept. The
// device rasterises on the test's own thread, so that a test takes the one core that a
// parallel ctest counts it for, and its compiled shaders go to a cache in the build tree,
// which later runs reuse and a clean build starts without. (A ctest ENVIRONMENT property of
// the discovered tests keeps only its first entry.)
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kSettingsMade = [] {
    ::setenv("LP_NUM_THREADS", "0", 0);
    ::setenv("MESA_SHADER_CACHE_DIR", VANTORIX_GPU_TEST_SHADER_CACHE, 0);
    return true;
}();

}  // namespace
