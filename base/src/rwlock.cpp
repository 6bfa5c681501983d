#include "vbase/rwlock.hpp"

namespace vbase {

template <typename Ready>
bool UpgradableSharedMutex::wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                       Ready ready) {
    if (deadline == Clock::time_point::max()) {
        changed_.wait(lock, ready);
        return true;
    }
    return changed_.wait_until(lock, deadline, ready);
}

bool UpgradableSharedMutex::try_lock_shared_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const std::uint64_t arrived = writer_releases_;
    ++waiting_readers_;
    // A reader that was waiting when a writer let go goes in before the next writer: writers
    // that follow each other without a pause would otherwise hold it back for good.
    const bool granted =
        wait_until(lock, deadline, [&] { return !writer_ && (waiting_writers_ == 0 || writer_releases_ != arrived); });
    --waiting_readers_;
    const bool senior = writer_releases_ != arrived;
    if (senior) --senior_readers_;
    if (granted) {
        ++readers_;
    } else if (senior && senior_readers_ == 0) {
        // The writers this reader held back may go on.
        lock.unlock();
        changed_.notify_all();
    }
    return granted;
}

void UpgradableSharedMutex::unlock_shared() {
    {
        std::lock_guard lock(mutex_);
        --readers_;
    }
    changed_.notify_all();
}

bool UpgradableSharedMutex::try_lock_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ++waiting_writers_;
    const bool granted =
        wait_until(lock, deadline, [&] { return !writer_ && !upgradable_ && readers_ == 0 && senior_readers_ == 0; });
    --waiting_writers_;
    if (granted) {
        writer_ = true;
    } else {
        // Readers held back by this writer may go on.
        lock.unlock();
        changed_.notify_all();
    }
    return granted;
}

void UpgradableSharedMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
        ++writer_releases_;
        senior_readers_ = waiting_readers_;
    }
    changed_.notify_all();
}

void UpgradableSharedMutex::downgrade() {
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
        ++readers_;
        // The readers waiting now share the hold, as at a writer's release.
        ++writer_releases_;
        senior_readers_ = waiting_readers_;
    }
    changed_.notify_all();
}

bool UpgradableSharedMutex::try_lock_upgradable_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!wait_until(lock, deadline, [&] { return !writer_ && !upgradable_ && waiting_writers_ == 0; }))
        return false;
    upgradable_ = true;
    return true;
}

void UpgradableSharedMutex::unlock_upgradable() {
    {
        std::lock_guard lock(mutex_);
        upgradable_ = false;
    }
    changed_.notify_all();
}

void UpgradableSharedMutex::upgrade() {
    std::unique_lock lock(mutex_);
    ++waiting_writers_;
    changed_.wait(lock, [&] { return readers_ == 0; });
    --waiting_writers_;
    upgradable_ = false;
    writer_ = true;
}

}  // namespace vbase
