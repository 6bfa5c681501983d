#include "vbase/pool_lifetime.hpp"

#include <tbb/global_control.h>

#include <mutex>
#include <new>

namespace vbase::pool {

bool finish_workers() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    tbb::task_scheduler_handle handle{tbb::attach{}};
    return tbb::finalize(handle, std::nothrow);
}

}  // namespace vbase::pool
