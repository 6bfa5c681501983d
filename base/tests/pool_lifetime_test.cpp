#include "vbase/pool.hpp"
#include "vbase/pool_lifetime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Waits a moment for joined threads to leave the process's task list.
std::size_t settled_thread_count() {
    for (int i = 0; i < 200 && thread_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return thread_count();
}

// Long enough that the pool wakes its workers.
void busy_loop() {
    std::atomic<std::size_t> sum{0};
    vbase::pool::parallel_for(1 << 16, [&](std::size_t begin, std::size_t end) {
        std::size_t local = 0;
        for (std::size_t i = begin; i < end; ++i) local += i % 7;
        sum += local;
    });
    ASSERT_GT(sum.load(), 0u);
}

TEST(PoolLifetime, FinishingEndsEveryWorkerAndTheNextLoopStartsThePoolAgain) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: the pool has no workers";
    for (int round = 0; round < 3; ++round) {
        busy_loop();
        EXPECT_GT(thread_count(), 1u) << "round " << round;
        EXPECT_TRUE(vbase::pool::finish_workers()) << "round " << round;
        EXPECT_EQ(settled_thread_count(), 1u) << "round " << round;
    }
    // Nothing started: nothing to wait for.
    EXPECT_TRUE(vbase::pool::finish_workers());
}

TEST(PoolLifetime, AnotherLiveThreadOfThePoolKeepsTheWorkersWithoutAWait) {
    std::atomic<bool> looped{false}, release{false};
    std::thread other([&] {
        busy_loop();
        looped = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!looped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    busy_loop();
    EXPECT_FALSE(vbase::pool::finish_workers());
    busy_loop();  // the pool still works
    release = true;
    other.join();
    EXPECT_TRUE(vbase::pool::finish_workers());
    EXPECT_EQ(settled_thread_count(), 1u);
}

// The exit's closing waits for the loop that is on the pool, and every loop after it runs on
// its caller's thread alone, in one chunk.
TEST(PoolLifetime, ClosingForTheExitWaitsForTheLoopsOnThePoolAndRunsTheRestOnTheirCallers) {
    std::atomic<bool> inside{false}, release{false}, finished{false};
    std::thread looping([&] {
        vbase::pool::parallel_for(4, [&](std::size_t, std::size_t) {
            inside = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        finished = true;
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(vbase::pool::close_for_exit(std::chrono::milliseconds(20)));  // still on the pool
    release = true;
    EXPECT_TRUE(vbase::pool::close_for_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(finished);
    looping.join();
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    vbase::pool::parallel_for(1 << 16, [&](std::size_t begin, std::size_t end) {
        chunks.emplace_back(begin, end);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    EXPECT_EQ(chunks, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1 << 16}}));
    EXPECT_FALSE(elsewhere);
    vbase::pool::detail::g_closed = false;  // for the tests of this process that come later
}

// A teardown under way keeps the exit's closing waiting until it ends; after the closing none
// is granted, and the workers are not finished any more (the exit destroys the scheduler).
TEST(PoolLifetime, ClosingForTheExitWaitsForTheTeardownsHeldAndGrantsNoneAfter) {
    busy_loop();
    std::atomic<bool> holding{false}, release{false};
    std::thread teardown([&] {
        const vbase::pool::TeardownGuard guard;
        EXPECT_TRUE(guard);
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(vbase::pool::close_for_exit(std::chrono::milliseconds(20)));  // still held
    release = true;
    EXPECT_TRUE(vbase::pool::close_for_exit(std::chrono::seconds(10)));
    teardown.join();
    EXPECT_FALSE(vbase::pool::TeardownGuard());
    EXPECT_FALSE(vbase::pool::finish_workers());
    vbase::pool::detail::g_closed = false;  // for the tests of this process that come later
    EXPECT_TRUE(vbase::pool::TeardownGuard());
}

}  // namespace
