#pragma once
// The process-wide pool of worker threads (oneTBB). Every data-parallel loop of the system
// goes through these helpers; a body gets an index range and shares no mutable state.
// Calls nest safely: a body that itself calls these helpers runs on the same pool.
//
// Each loop is isolated: while its caller waits, the caller's thread runs only chunks of
// that loop, never a task of another loop. Callers may hold read locks around a loop
// (the frame transform holds the gyro lock around its rows); without isolation a waiting
// thread could pick up another loop's task that takes the same read lock again, which
// deadlocks behind a queued writer.
#include <tbb/task_arena.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vbase::pool {

namespace detail {
// The loops on the pool now, and whether the pool is closed (see `close_for_exit`).
extern std::atomic<int> g_loops_running;
extern std::atomic<bool> g_closed;

// One chunk of a loop's body: `body` is the caller's, [begin, end) the chunk.
using ChunkFn = void (*)(void* body, std::size_t begin, std::size_t end);

// The scheduler's side of a loop, isolated as above. It lives in a small library of its own
// (`vantorix_pool_runner`), which stays loaded for the life of the process: a worker runs the
// scheduler's code of a task for a moment after the task's last chunk has let the caller go on,
// and a host may unload the library that called the loop in that moment, while the workers live
// on (another of its threads keeps the scheduler). Only the chunks run in the caller's code,
// and they have all returned by then.
[[gnu::visibility("default")]] void run_loop(std::size_t count, std::size_t grain, ChunkFn chunk, void* body);

struct CountedLoop {
    CountedLoop() { g_loops_running.fetch_add(1, std::memory_order_seq_cst); }
    ~CountedLoop() { g_loops_running.fetch_sub(1, std::memory_order_seq_cst); }
    CountedLoop(const CountedLoop&) = delete;
    CountedLoop& operator=(const CountedLoop&) = delete;
};
}  // namespace detail

// Calls body(begin, end) on disjoint chunks that cover [0, count); on the calling thread
// alone, in one chunk, once the pool is closed.
template <typename Body>
void parallel_for(std::size_t count, Body&& body, std::size_t grain = 1) {
    if (count == 0) return;
    // Counted before the closure is read: `close_for_exit` sees this loop, or it sees the pool closed.
    const detail::CountedLoop counted;
    if (detail::g_closed.load(std::memory_order_seq_cst)) {
        body(std::size_t{0}, count);
        return;
    }
    using BodyType = std::remove_reference_t<Body>;
    detail::run_loop(
        count, grain < 1 ? 1 : grain,
        [](void* b, std::size_t begin, std::size_t end) { (*static_cast<BodyType*>(b))(begin, end); },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// Maps fn over the indices [0, count); the results are in index order.
template <typename Fn>
auto ordered_map(std::size_t count, Fn&& fn) -> std::vector<std::invoke_result_t<Fn&, std::size_t>> {
    using R = std::invoke_result_t<Fn&, std::size_t>;
    // vector<bool> packs bits, so concurrent writes to neighbours would race.
    if constexpr (std::is_default_constructible_v<R> && !std::is_same_v<R, bool>) {
        std::vector<R> results(count);
        parallel_for(count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) results[i] = fn(i);
        });
        return results;
    } else {
        std::vector<std::optional<R>> slots(count);
        parallel_for(count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) slots[i].emplace(fn(i));
        });
        std::vector<R> results;
        results.reserve(count);
        for (auto& slot : slots) results.push_back(std::move(*slot));
        return results;
    }
}

// Maps fn over the elements of a range; the results are in input order.
template <typename Range, typename Fn>
auto ordered_map_each(const Range& inputs, Fn&& fn) {
    return ordered_map(std::size(inputs), [&](std::size_t i) { return fn(inputs[i]); });
}

// Runs fn with at most `threads` workers taking part (benchmarks, tests).
template <typename Fn>
decltype(auto) with_max_threads(int threads, Fn&& fn) {
    tbb::task_arena arena(threads < 1 ? 1 : threads);
    return arena.execute(std::forward<Fn>(fn));
}

inline int worker_count() { return tbb::this_task_arena::max_concurrency(); }

}  // namespace vbase::pool
