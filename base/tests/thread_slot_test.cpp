#include "vbase/thread_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts the objects alive, by the thread that made them.
struct Counted {
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    ~Counted() { --alive; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    int uses = 0;
};

TEST(ThreadSlot, EachThreadHasItsOwnObjectUntilItEndsOrTheSlotDoes) {
    std::atomic<bool> made{false}, done{false};
    std::thread lives_on;
    {
        vbase::ThreadSlot<Counted> slot;
        Counted& mine = slot.get();
        ++mine.uses;
        EXPECT_EQ(&slot.get(), &mine);
        EXPECT_EQ(slot.get().uses, 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_EQ(slot.get().uses++, 0); });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(Counted::alive, 1);  // the ended threads' went with them
        {
            vbase::ThreadSlot<Counted> other;
            EXPECT_NE(&other.get(), &mine);
            EXPECT_EQ(Counted::alive, 2);
        }
        EXPECT_EQ(Counted::alive, 1);
        // A thread that lives on past the slot, as a host's render thread outlives a library.
        lives_on = std::thread([&] {
            (void)slot.get();
            made = true;
            while (!done) std::this_thread::yield();
        });
        while (!made) std::this_thread::yield();
        EXPECT_EQ(Counted::alive, 2);
    }
    // The slot's end took every thread's object, the living thread's too.
    EXPECT_EQ(Counted::alive, 0);
    done = true;
    lives_on.join();  // and nothing is left to run when that thread ends
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
