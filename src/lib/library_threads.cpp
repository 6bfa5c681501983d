#include "vantorix_adobe/lib/library_threads.hpp"

#include "vbase/pool.hpp"
#include "vbase/pool_lifetime.hpp"

#include <dlfcn.h>
#include <link.h>
#include <tbb/global_control.h>

#include <cstdint>

namespace vantorix_adobe {

namespace {

// Any function of the scheduler's library, to find that library by address.
const void* scheduler_address() { return reinterpret_cast<const void*>(&tbb::detail::r1::finalize); }

struct LoadOrder {
    const void* ours = reinterpret_cast<const void*>(&end_library_threads);
    const void* scheduler = scheduler_address();
    int index = 0;
    int our_index = -1;
    int scheduler_index = -1;
};

bool contains(const dl_phdr_info& info, const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const auto& segment = info.dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
        if (at >= start && at - start < segment.p_memsz) return true;
    }
    return false;
}

// True when this code is a library loaded into the process and the scheduler came in after
// it, as its dependency. A program linked with the scheduler, or one that loaded it first,
// keeps it loaded anyway.
bool scheduler_came_with_us() {
    LoadOrder order;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& o = *static_cast<LoadOrder*>(data);
            if (o.our_index < 0 && contains(*info, o.ours)) o.our_index = o.index;
            if (o.scheduler_index < 0 && contains(*info, o.scheduler)) o.scheduler_index = o.index;
            ++o.index;
            return 0;
        },
        &order);
    return order.our_index > 0 && order.scheduler_index > order.our_index;
}

}  // namespace

// A reference to the loaded library that holds `address` that is never given back: it is
// never unloaded.
void keep_loaded(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return;
    (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void keep_scheduler_code() {
    // The loops' own library, whose code the workers may still be leaving when this one goes.
    keep_loaded(reinterpret_cast<const void*>(&vbase::pool::detail::run_loop));
    if (scheduler_came_with_us()) keep_loaded(scheduler_address());
}

bool end_library_threads() { return vbase::pool::finish_workers(); }

}  // namespace vantorix_adobe
