// The library's exported symbols, and nothing else: the effect's entries, the GPU filter's
// entry, the two driver hints that ask for the discrete GPU, and the initialisers of the
// debugger-output logger; and what the library itself does when it is loaded and unloaded.
#include "vantorix_adobe/lib/entry.hpp"
#include "vantorix_adobe/lib/global_data.hpp"
#include "vantorix_adobe/lib/library_threads.hpp"
#include "vantorix_adobe/lib/logging.hpp"
#include "vantorix_adobe/premiere/gpu_filter.hpp"
#include "static_objects.hpp"

#include <cstdint>

#define VANTORIX_EXPORT extern "C" __attribute__((visibility("default")))

VANTORIX_EXPORT std::int32_t PluginDataEntryFunction2(void* host, vantorix_adobe::RegisterEffectFn callback,
                                                      const void* basic_suite, const char* host_name,
                                                      const char* host_version) {
    return vantorix_adobe::plugin_data_entry(host, callback, basic_suite, host_name, host_version);
}

VANTORIX_EXPORT std::int32_t EffectMain(std::uint32_t command, fxhostkit::abi::InData* in_data,
                                        fxhostkit::abi::OutData* out_data, fxhostkit::abi::ParamDef** params,
                                        fxhostkit::abi::World* output, void* extra) {
    return vantorix_adobe::effect_main(command, in_data, out_data, params, output, extra);
}

VANTORIX_EXPORT std::int32_t xGPUFilterEntry(std::uint32_t host_version, std::int32_t* index, std::int32_t startup,
                                            cuthostkit::abi::PrSuites* suites, cuthostkit::abi::FilterFunctions* functions,
                                            cuthostkit::abi::FilterInfo* info) {
    return vantorix_adobe::premiere::gpu_filter_entry(host_version, index, startup, suites, functions, info);
}

VANTORIX_EXPORT const std::uint32_t NvOptimusEnablement = 1;
VANTORIX_EXPORT const std::int32_t AmdPowerXpressRequestHighPerformance = 1;

namespace {

// The worker pool across the library's load and unload; a host may unload the library without
// setting the effect down. Made when the library is loaded, so destroyed at its unload after
// every static object made later.
struct ThreadsOfTheLoad {
    ThreadsOfTheLoad() { vantorix_adobe::keep_scheduler_code(); }
    ThreadsOfTheLoad(const ThreadsOfTheLoad&) = delete;
    ThreadsOfTheLoad& operator=(const ThreadsOfTheLoad&) = delete;
    ~ThreadsOfTheLoad() { (void)vantorix_adobe::end_library_threads(); }
};
const ThreadsOfTheLoad g_threads_of_the_load;

// What a host that unloads the library without setting the effect down leaves: the records
// of its registrations, with their instances and managers; then the static objects. The
// loader runs this at an unload, and at the process's exit, when everything is left as it
// is (see static_objects.hpp).
__attribute__((destructor)) void release_at_unload() noexcept {
    if (vantorix_adobe::exports::process_exits()) return;
    try {
        vantorix_adobe::release_global_records();
    } catch (...) {
    }
    vantorix_adobe::exports::run_static_destructors();
}

void debug_output(vbase::log::Level level) noexcept {
    try {
        vantorix_adobe::install_debug_output_logger(level);
    } catch (...) {
    }
}
}  // namespace

VANTORIX_EXPORT void vantorix_log_to_debug_output_error() { debug_output(vbase::log::Level::Error); }
VANTORIX_EXPORT void vantorix_log_to_debug_output_warn() { debug_output(vbase::log::Level::Warn); }
VANTORIX_EXPORT void vantorix_log_to_debug_output_info() { debug_output(vbase::log::Level::Info); }
VANTORIX_EXPORT void vantorix_log_to_debug_output_debug() { debug_output(vbase::log::Level::Debug); }
VANTORIX_EXPORT void vantorix_log_to_debug_output_trace() { debug_output(vbase::log::Level::Trace); }
