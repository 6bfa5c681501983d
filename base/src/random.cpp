/*
 * Provides two independent per-thread generators, each seeded on its thread's first use. Their
 * state is thread-local, so calls need no lock and threads do not share a sequence position. The
 * stepping form of wyrand instead advances a state that the caller owns.
 */
#include "vbase/random.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <thread>
#include <random>

namespace vbase {

namespace {

// k must lie in 1 to 63, since a shift by 64 is undefined; the callers here pass 7 and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

struct Xoshiro256 {
    std::array<std::uint64_t, 4> s{};

    Xoshiro256() {
        std::random_device device;
        // splitmix64 spreads the seed over the whole state and never leaves it all zero.
        std::uint64_t seed = (std::uint64_t{device()} << 32) ^ device();
        for (auto& word : s) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        // Saved before s[1] is overwritten below; the order of these updates defines the sequence.
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

Xoshiro256& generator() {
    thread_local Xoshiro256 instance;
    return instance;
}

}  // namespace

std::uint64_t random_u64() { return generator().next(); }

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding never
// yields 1.0.
double random_unit() { return static_cast<double>(random_u64() >> 11) * 0x1.0p-53; }

std::uint64_t wyrand_next(std::uint64_t& state) {
    state += 0x2d358dccaa6c78a5ULL;
    const auto product = static_cast<unsigned __int128>(state) * (state ^ 0x8bb84b93962eacc9ULL);
    // Folds the high half of the 128-bit product into the low half.
    return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
}

std::uint64_t wyrand_u64() {
    thread_local std::uint64_t state = [] {
        const auto ticks = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        return ticks ^ (thread * 0x9E3779B97F4A7C15ULL);
    }();
    return wyrand_next(state);
}

}  // namespace vbase
