#pragma once
// The test host's memory handles, as strict as a real host's. Each handle is the address of
// a master pointer; the block it points at is exactly the size asked for, followed by guard
// bytes that are checked at every unlock and at dispose. The last unlock moves the block: a new
// one takes the bytes, the old one is filled with a poison pattern and given up, so a pointer
// kept past its unlock reads poison and a write through it is caught. Under AddressSanitizer
// the guard bytes are poisoned and given-up blocks are freed, so either access fails at once;
// otherwise given-up blocks stay in a quarantine whose poison is checked. Knobs make the next
// allocations or locks fail; the leak report lists the handles nobody disposed.
#include "fxhostkit/abi/records.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TESTHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTHOST_ASAN 1
#endif
#endif

namespace testhost {

class HandleHeap {
public:
    HandleHeap() = default;
    ~HandleHeap();
    HandleHeap(const HandleHeap&) = delete;
    HandleHeap& operator=(const HandleHeap&) = delete;

    fxhostkit::abi::Handle create(std::size_t size);
    // A handle the host made itself, holding the bytes.
    fxhostkit::abi::Handle create_with(std::span<const std::uint8_t> bytes);
    void* lock(fxhostkit::abi::Handle handle);
    void unlock(fxhostkit::abi::Handle handle);
    void dispose(fxhostkit::abi::Handle handle);

    bool contains(fxhostkit::abi::Handle handle) const;
    std::size_t size_of(fxhostkit::abi::Handle handle) const;
    std::vector<std::uint8_t> bytes_of(fxhostkit::abi::Handle handle) const;
    int lock_count(fxhostkit::abi::Handle handle) const;
    std::size_t live_count() const;
    int disposals() const;

    // Live handles, "handle of N bytes, locked K times" each; empty when none leaked.
    std::vector<std::string> leak_report() const;
    // Operations on handles the heap does not know (never made, or disposed already), writes
    // past a block's end and writes into a block after its unlock moved it.
    std::vector<std::string> misuse() const;

    // The byte that fills a block given up at an unlock or a dispose.
    static constexpr std::uint8_t kPoison = 0xDD;
    static constexpr std::size_t kGuardBytes = 16;
    // Under AddressSanitizer the faults end the process at the faulty access instead.
#if defined(TESTHOST_ASAN)
    static constexpr bool kAddressSanitizer = true;
#else
    static constexpr bool kAddressSanitizer = false;
#endif

    void fail_new(bool fail) { fail_new_ = fail; }
    void fail_lock(bool fail) { fail_lock_ = fail; }

private:
    struct Block {
        void* master = nullptr;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        int locks = 0;
    };
    struct Retired {
        std::uint8_t* data;
        std::size_t size;  // with the guard bytes
    };

    Block* find(fxhostkit::abi::Handle handle) const;
    // Under the mutex.
    std::uint8_t* allocate(std::size_t size);
    void check_guard(const Block& block, const char* when);
    void retire(std::uint8_t* data, std::size_t size);
    // A line for a given-up block whose poison was overwritten, or empty.
    static std::string overwritten(const Retired& retired);

    mutable std::mutex mutex_;
    std::map<fxhostkit::abi::Handle, std::unique_ptr<Block>> blocks_;
    std::vector<Retired> quarantine_;
    std::vector<std::string> misuse_;
    int disposals_ = 0;
    bool fail_new_ = false;
    bool fail_lock_ = false;
};

}  // namespace testhost
