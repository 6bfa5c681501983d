// The scheduler's side of the pool's loops, in a library that is never unloaded (see
// `vbase::pool::detail::run_loop`). It holds no state: every library of the process that
// runs loops may share it.
#include "vbase/pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vbase::pool::detail {

namespace {

// The scheduler is not built with ThreadSanitizer, which sees none of its hand-offs: a loop's
// hand-over to the workers and back is made known to it, so that what the caller wrote before
// the loop and what the chunks wrote in it are not taken for races (whose reports, one for each
// address, cost it time that grows with all those before).
#if defined(__SANITIZE_THREAD__)
void hand_over(void* loop) { __tsan_release(loop); }
void take_over(void* loop) { __tsan_acquire(loop); }
#else
void hand_over(void*) {}
void take_over(void*) {}
#endif

}  // namespace

void run_loop(std::size_t count, std::size_t grain, ChunkFn chunk, void* body) {
    int loop = 0;
    hand_over(&loop);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain), [&](const tbb::blocked_range<std::size_t>& range) {
            take_over(&loop);
            chunk(body, range.begin(), range.end());
            hand_over(&loop);
        });
    });
    take_over(&loop);
}

}  // namespace vbase::pool::detail
