#pragma once
// Reader-writer locking of shared state.
//
// `RwLock<T>` owns a value and hands it out through guards:
//   read()              shared, blocks until granted
//   write()             exclusive, blocks until granted
//   upgradable_read()   shared with plain readers but exclusive among upgraders and
//                       writers; `std::move(guard).upgrade()` turns it into a write guard
//                       without letting another writer in between
//   try_*_until / try_*_for   try now, then wait until the deadline; nullopt on timeout
//
// Waiting writers take precedence over new readers, but the readers that wait when a writer
// lets go go in before the next writer. A thread must never take a read lock it already holds:
// the second request can wait behind a writer that waits for the first.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vbase {

// The bare lock, with the three modes and deadlines.
class UpgradableSharedMutex {
public:
    using Clock = std::chrono::steady_clock;

    void lock_shared() { (void)try_lock_shared_until(Clock::time_point::max()); }
    bool try_lock_shared_until(Clock::time_point deadline);
    void unlock_shared();

    void lock() { (void)try_lock_until(Clock::time_point::max()); }
    bool try_lock_until(Clock::time_point deadline);
    void unlock();

    void lock_upgradable() { (void)try_lock_upgradable_until(Clock::time_point::max()); }
    bool try_lock_upgradable_until(Clock::time_point deadline);
    void unlock_upgradable();
    // Upgradable -> exclusive. Waits for the plain readers to leave.
    void upgrade();
    // Exclusive -> shared, with no writer between: what the writer made is what it reads.
    void downgrade();

private:
    template <typename Ready>
    bool wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Ready ready);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t readers_ = 0;
    std::size_t waiting_writers_ = 0;
    std::size_t waiting_readers_ = 0;
    // The waiting readers that were already waiting at the latest writer's release (`unlock`).
    std::size_t senior_readers_ = 0;
    std::uint64_t writer_releases_ = 0;
    bool writer_ = false;
    bool upgradable_ = false;
};

template <typename T>
class RwLock;

template <typename T>
class ReadGuard {
public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
        if (lock_) lock_->mutex_.unlock_shared();
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }
    const T& get() const { return lock_->value_; }

private:
    friend class RwLock<T>;
    explicit ReadGuard(const RwLock<T>* lock) : lock_(lock) {}
    const RwLock<T>* lock_;
};

template <typename T>
class WriteGuard {
public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
        if (lock_) lock_->mutex_.unlock();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }
    T& get() const { return lock_->value_; }

private:
    friend class RwLock<T>;
    template <typename>
    friend class UpgradableGuard;
    explicit WriteGuard(RwLock<T>* lock) : lock_(lock) {}
    RwLock<T>* lock_;
};

template <typename T>
class UpgradableGuard {
public:
    UpgradableGuard(UpgradableGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    UpgradableGuard& operator=(UpgradableGuard&&) = delete;
    ~UpgradableGuard() {
        if (lock_) lock_->mutex_.unlock_upgradable();
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }
    const T& get() const { return lock_->value_; }

    WriteGuard<T> upgrade() && {
        RwLock<T>* lock = std::exchange(lock_, nullptr);
        lock->mutex_.upgrade();
        return WriteGuard<T>(lock);
    }

private:
    friend class RwLock<T>;
    explicit UpgradableGuard(RwLock<T>* lock) : lock_(lock) {}
    RwLock<T>* lock_;
};

template <typename T>
class RwLock {
public:
    using Clock = UpgradableSharedMutex::Clock;

    RwLock() = default;
    template <typename... Args>
    explicit RwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit RwLock(T value) : value_(std::move(value)) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    ReadGuard<T> read() const {
        mutex_.lock_shared();
        return ReadGuard<T>(this);
    }
    WriteGuard<T> write() {
        mutex_.lock();
        return WriteGuard<T>(this);
    }
    UpgradableGuard<T> upgradable_read() {
        mutex_.lock_upgradable();
        return UpgradableGuard<T>(this);
    }

    std::optional<ReadGuard<T>> try_read_until(Clock::time_point deadline) const {
        if (!mutex_.try_lock_shared_until(deadline)) return std::nullopt;
        return ReadGuard<T>(this);
    }
    std::optional<WriteGuard<T>> try_write_until(Clock::time_point deadline) {
        if (!mutex_.try_lock_until(deadline)) return std::nullopt;
        return WriteGuard<T>(this);
    }
    template <typename Rep, typename Period>
    std::optional<ReadGuard<T>> try_read_for(std::chrono::duration<Rep, Period> wait) const {
        return try_read_until(Clock::now() + wait);
    }
    template <typename Rep, typename Period>
    std::optional<WriteGuard<T>> try_write_for(std::chrono::duration<Rep, Period> wait) {
        return try_write_until(Clock::now() + wait);
    }

private:
    friend class ReadGuard<T>;
    friend class WriteGuard<T>;
    friend class UpgradableGuard<T>;
    mutable UpgradableSharedMutex mutex_;
    T value_{};
};

// A reference-counted holder of separately lockable state.
template <typename T>
using Shared = std::shared_ptr<RwLock<T>>;

template <typename T, typename... Args>
Shared<T> make_shared_locked(Args&&... args) {
    return std::make_shared<RwLock<T>>(std::in_place, std::forward<Args>(args)...);
}

}  // namespace vbase
