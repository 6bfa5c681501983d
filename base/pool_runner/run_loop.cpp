// The scheduler's side of the pool's loops, in a library that is never unloaded (see
// `vbase::pool::detail::run_loop`). It holds no state: every library of the process that
// runs loops may share it.
#include "vbase/pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace vbase::pool::detail {

void run_loop(std::size_t count, std::size_t grain, ChunkFn chunk, void* body) {
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                          [&](const tbb::blocked_range<std::size_t>& range) { chunk(body, range.begin(), range.end()); });
    });
}

}  // namespace vbase::pool::detail
