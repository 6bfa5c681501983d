#include "vbase/random.hpp"

#include <array>
#include <random>

namespace vbase {

namespace {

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

double random_unit() { return static_cast<double>(random_u64() >> 11) * 0x1.0p-53; }

}  // namespace vbase
