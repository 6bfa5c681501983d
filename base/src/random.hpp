#pragma once
// A fast per-thread generator (xoshiro256**) for identifiers and jitter; not for secrets.
#include <cstdint>

namespace vbase {

std::uint64_t random_u64();
// Uniform in [0, 1).
double random_unit();

}  // namespace vbase
