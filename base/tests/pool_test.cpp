/*
 * Runs small loops on the pool and checks what callers rely on: results in input order, every
 * index run once, and exceptions handed back to the caller. Loops are also started from inside
 * other loops, where a waiting thread must not pick up a second outer body. Most checks compare
 * with values computed from the index, so they hold however the work is split among threads.
 */
#include "vbase/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <vector>

namespace {

TEST(Pool, OrderedMapKeepsInputOrder) {
    const auto squares = vbase::pool::ordered_map(10000, [](std::size_t i) { return i * i; });
    ASSERT_EQ(squares.size(), 10000u);
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);

    const std::vector<std::string> words = {"a", "bb", "ccc"};
    const auto lengths = vbase::pool::ordered_map_each(words, [](const std::string& w) { return w.size(); });
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 3}));

    // bool results do not share bytes between workers.
    const auto even = vbase::pool::ordered_map(1000, [](std::size_t i) { return i % 2 == 0; });
    for (std::size_t i = 0; i < even.size(); ++i) ASSERT_EQ(even[i], i % 2 == 0);
}

// Without a default constructor, results cannot be made as a vector of empty values that is filled
// in later.
struct NoDefault {
    explicit NoDefault(std::size_t v) : value(v) {}
    std::size_t value;
};

TEST(Pool, ResultsWithoutDefaultConstructor) {
    const auto values = vbase::pool::ordered_map(100, [](std::size_t i) { return NoDefault(i + 1); });
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i].value, i + 1);
}

TEST(Pool, NestedCallsFromInsideThePool) {
    const auto sums = vbase::pool::ordered_map(64, [](std::size_t row) {
        const auto inner = vbase::pool::ordered_map(256, [row](std::size_t i) { return row + i; });
        return std::accumulate(inner.begin(), inner.end(), std::size_t{0});
    });
    // Row r sums r + i for i from 0 to 255: row 2 gives 2 * 256 + 32640 = 33152.
    for (std::size_t row = 0; row < sums.size(); ++row) ASSERT_EQ(sums[row], row * 256 + 255 * 256 / 2);
}

TEST(Pool, ParallelForCoversEveryIndexOnce) {
    // Atomic, so that an index run twice on two threads is counted as 2 and not lost in a race.
    std::vector<std::atomic<int>> hits(5000);
    vbase::pool::parallel_for(hits.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) ++hits[i];
    }, 64);
    for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
    // An empty loop must not call its body, not even with an empty range.
    vbase::pool::parallel_for(0, [](std::size_t, std::size_t) { FAIL(); });
}

TEST(Pool, AWaitingCallerRunsOnlyItsOwnLoop) {
    // An outer loop whose bodies each hold a per-thread "lock" around an inner loop: a thread
    // waiting in the inner loop must never start another outer body, or it would take the
    // lock a second time.
    thread_local int held = 0;
    std::atomic<int> reentered{0};
    vbase::pool::parallel_for(512, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // held belongs to the thread that runs the body. The old value is 0 on a first entry;
            // 1 means that this thread is already inside another outer body.
            if (held++ > 0) ++reentered;
            vbase::pool::parallel_for(256, [](std::size_t b, std::size_t e) {
                volatile double sink = 0;
                for (std::size_t k = b; k < e; ++k) sink = sink + static_cast<double>(k);
            });
            --held;
        }
    });
    EXPECT_EQ(reentered.load(), 0);
}

TEST(Pool, ExceptionsReachTheCaller) {
    // One failing row of 100 is enough, and its exception keeps its type.
    EXPECT_THROW(vbase::pool::ordered_map(100, [](std::size_t i) {
                     if (i == 57) throw std::runtime_error("row failed");
                     return i;
                 }),
                 std::runtime_error);
}

TEST(Pool, ThreadLimit) {
    // The count is read inside the callback, while the limit holds, and handed out as its result.
    const int seen = vbase::pool::with_max_threads(1, [] { return vbase::pool::worker_count(); });
    EXPECT_EQ(seen, 1);
}

}  // namespace
