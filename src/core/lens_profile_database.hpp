#pragma once
// The lens profiles known to a core manager, by key: a profile's `identifier` when it has
// one, otherwise the place it was read from.
#include "vantorix_core/lens_profile/lens_profile.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vantorix_core {

class LensProfileDatabase {
public:
    // The profile stored under exactly this key, or nothing. Never fails.
    const LensProfile* get(std::string_view key) const;

    // Stores `profile` under `key` unless that key is present already; tells whether it did.
    bool insert(std::string key, LensProfile profile);

private:
    std::map<std::string, LensProfile, std::less<>> profiles_;
};

}  // namespace vantorix_core
