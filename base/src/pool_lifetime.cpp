#include "vbase/pool_lifetime.hpp"

#include "vbase/pool.hpp"

#include <tbb/global_control.h>

#include <mutex>
#include <thread>
#include <new>

namespace vbase::pool {

namespace detail {
// Constant-initialised and trivially destroyed: read by loops at any time, also during the exit.
constinit std::atomic<int> g_loops_running{0};
constinit std::atomic<bool> g_closed{false};
}  // namespace detail

namespace {
constinit std::atomic<int> g_teardowns{0};
}  // namespace

// Counted before the closure is read, as a loop is: the exit's close sees this teardown, or the
// teardown sees the pool closed.
TeardownGuard::TeardownGuard() noexcept {
    g_teardowns.fetch_add(1, std::memory_order_seq_cst);
    granted_ = !detail::g_closed.load(std::memory_order_seq_cst);
    if (!granted_) g_teardowns.fetch_sub(1, std::memory_order_seq_cst);
}

TeardownGuard::~TeardownGuard() {
    if (granted_) g_teardowns.fetch_sub(1, std::memory_order_seq_cst);
}

bool close_for_exit(std::chrono::milliseconds wait) {
    detail::g_closed.store(true, std::memory_order_seq_cst);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (detail::g_loops_running.load(std::memory_order_seq_cst) != 0 ||
           g_teardowns.load(std::memory_order_seq_cst) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool finish_workers() {
    const TeardownGuard teardown;
    if (!teardown) return false;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    tbb::task_scheduler_handle handle{tbb::attach{}};
    return tbb::finalize(handle, std::nothrow);
}

}  // namespace vbase::pool
