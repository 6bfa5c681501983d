#include "vantorix_core/lens_profile_database.hpp"

namespace vantorix_core {

const LensProfile* LensProfileDatabase::get(std::string_view key) const {
    const auto it = profiles_.find(key);
    return it == profiles_.end() ? nullptr : &it->second;
}

bool LensProfileDatabase::insert(std::string key, LensProfile profile) {
    return profiles_.try_emplace(std::move(key), std::move(profile)).second;
}

}  // namespace vantorix_core
