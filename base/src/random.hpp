#pragma once
// A fast per-thread generator (xoshiro256**) for identifiers and jitter; not for secrets.
#include <cstdint>

namespace vbase {

std::uint64_t random_u64();
// Uniform in [0, 1).
double random_unit();

// wyrand: the identifiers of the effect's instances. One step from `state`; the per-thread
// form is seeded on first use from the high-resolution clock and the thread's identity.
std::uint64_t wyrand_next(std::uint64_t& state);
std::uint64_t wyrand_u64();

}  // namespace vbase
