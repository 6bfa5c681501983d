#include "vbase/rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(RwLock, ReadersShareWritersExclude) {
    auto shared = vbase::make_shared_locked<int>(5);
    {
        auto a = shared->read();
        auto b = shared->try_read_for(10ms);  // a second reader on another "thread" of control
        ASSERT_TRUE(b);
        EXPECT_EQ(**b, 5);
        EXPECT_FALSE(shared->try_write_for(20ms));
    }
    {
        auto w = shared->write();
        *w = 6;
        EXPECT_FALSE(shared->try_read_for(20ms));
        EXPECT_FALSE(shared->try_write_for(1ms));
    }
    EXPECT_EQ(*shared->read(), 6);
}

TEST(RwLock, DeadlineGivesUpThenSucceedsOnceFree) {
    vbase::RwLock<int> lock(1);
    auto writer = lock.write();
    const auto start = std::chrono::steady_clock::now();
    auto late = std::async(std::launch::async, [&] { return lock.try_write_for(50ms).has_value(); });
    EXPECT_FALSE(late.get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    auto patient = std::async(std::launch::async, [&] { return lock.try_read_for(5s).has_value(); });
    std::this_thread::sleep_for(20ms);
    { auto released = std::move(writer); }
    EXPECT_TRUE(patient.get());
}

TEST(RwLock, UpgradeKeepsOutOtherWritersAndWaitsForReaders) {
    vbase::RwLock<int> lock(0);
    auto upgradable = lock.upgradable_read();
    // Plain readers still get in beside the upgradable holder...
    auto reader = lock.try_read_for(10ms);
    ASSERT_TRUE(reader);
    // ...but neither a writer nor a second upgrader does.
    EXPECT_FALSE(lock.try_write_for(10ms));

    std::atomic<bool> upgraded{false};
    std::thread upgrader([&, guard = std::move(upgradable)]() mutable {
        auto writer = std::move(guard).upgrade();
        upgraded = true;
        *writer = 42;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(upgraded) << "upgrade must wait for the reader";
    reader.reset();
    upgrader.join();
    EXPECT_TRUE(upgraded);
    EXPECT_EQ(*lock.read(), 42);
}

TEST(RwLock, WaitingWriterHoldsBackNewReaders) {
    vbase::RwLock<int> lock(0);
    auto first = lock.read();
    auto writer = std::async(std::launch::async, [&] {
        auto w = lock.write();
        *w = 1;
    });
    std::this_thread::sleep_for(30ms);
    // A writer is queued: a new reader waits rather than starving it.
    EXPECT_FALSE(lock.try_read_for(20ms));
    { auto released = std::move(first); }
    writer.get();
    EXPECT_EQ(*lock.read(), 1);
}

TEST(RwLock, TimedOutWriterReleasesWaitingReaders) {
    vbase::RwLock<int> lock(0);
    auto first = lock.read();
    auto writer = std::async(std::launch::async, [&] { return lock.try_write_for(40ms).has_value(); });
    std::this_thread::sleep_for(10ms);
    auto reader = std::async(std::launch::async, [&] { return lock.try_read_for(2s).has_value(); });
    EXPECT_FALSE(writer.get());
    EXPECT_TRUE(reader.get());
}

// Two writers that take the lock in turn without a pause always leave one of them waiting:
// a reader that waited for waiting writers alone would never go in. It goes in at the next
// release, ahead of the writer waiting then.
TEST(RwLock, WritersInTurnDoNotHoldAReaderBackForGood) {
    vbase::RwLock<int> lock(0);
    std::atomic<bool> stop{false};
    const auto write_in_turn = [&] {
        while (!stop) {
            auto w = lock.write();
            ++*w;
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread first(write_in_turn), second(write_in_turn);
    std::this_thread::sleep_for(20ms);
    int entered = 0;
    for (int i = 0; i < 5; ++i) entered += lock.try_read_for(10s).has_value() ? 1 : 0;
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(entered, 5);
    EXPECT_GT(*lock.read(), 0);
}

// A writer that turns its hold into a shared one reads what it wrote: a writer waiting then
// stays out until it lets go, and the readers that waited share the hold at once.
TEST(RwLock, ADowngradedWriterKeepsWritersOutAndLetsWaitingReadersIn) {
    vbase::UpgradableSharedMutex mutex;
    mutex.lock();
    std::atomic<bool> written{false};
    auto writer = std::async(std::launch::async, [&] {
        mutex.lock();
        written = true;
        mutex.unlock();
    });
    auto reader = std::async(std::launch::async, [&] {
        const bool in = mutex.try_lock_shared_until(std::chrono::steady_clock::now() + 5s);
        if (in) mutex.unlock_shared();
        return in;
    });
    std::this_thread::sleep_for(30ms);
    mutex.downgrade();
    EXPECT_TRUE(reader.get());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(written) << "the waiting writer went in while the downgraded hold lasted";
    mutex.unlock_shared();
    writer.get();
    EXPECT_TRUE(written);
}

}  // namespace
