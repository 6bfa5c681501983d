#pragma once
// One object per thread that leaves nothing in the thread to keep the library loaded.
//
//   static vbase::ThreadSlot<Cache> caches;
//   Cache& mine = caches.get();
//
// A thread-local object with a destructor makes the loader keep the library that holds its
// code mapped until the thread ends; a host that keeps its render threads in a pool would then
// never see the library go at its unload. Here each thread's object is made on first use and
// destroyed when its thread ends, through a thread key, which keeps nothing loaded; the slot's
// own end (with the static objects, at the library's unload) deletes the key and destroys the
// objects of the threads still alive.
#include "vbase/failure.hpp"

#include <pthread.h>

#include <mutex>

namespace vbase {

template <typename T>
class ThreadSlot {
public:
    ThreadSlot() { VCHECK(::pthread_key_create(&key_, &thread_ended) == 0, "No thread key left for a thread slot"); }
    ~ThreadSlot() {
        (void)::pthread_key_delete(key_);
        std::lock_guard lock(mutex_);
        while (live_ != nullptr) {
            auto* held = live_;
            live_ = held->next;
            delete held;
        }
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's object.
    T& get() {
        if (auto* held = static_cast<Held*>(::pthread_getspecific(key_))) return held->value;
        auto* held = new Held{this};
        {
            std::lock_guard lock(mutex_);
            held->next = live_;
            if (live_ != nullptr) live_->previous = held;
            live_ = held;
        }
        (void)::pthread_setspecific(key_, held);
        return held->value;
    }

private:
    struct Held {
        ThreadSlot* slot;
        Held* previous = nullptr;
        Held* next = nullptr;
        T value{};
    };

    static void thread_ended(void* data) {
        auto* held = static_cast<Held*>(data);
        {
            auto& slot = *held->slot;
            std::lock_guard lock(slot.mutex_);
            if (held->previous != nullptr) held->previous->next = held->next;
            else slot.live_ = held->next;
            if (held->next != nullptr) held->next->previous = held->previous;
        }
        delete held;
    }

    pthread_key_t key_{};
    std::mutex mutex_;
    Held* live_ = nullptr;
};

}  // namespace vbase
