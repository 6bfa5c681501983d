#pragma once
// The per-user data directory (log file, "lens_profiles", "settings.json") and the
// read-only settings of the companion desktop application. Both are process-wide values,
// computed once on first use; every later call returns the same one.
#include "vbase/json.hpp"
#include "vbase/rwlock.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantorix_core::settings {

using SettingsMap = std::unordered_map<std::string, vbase::Json>;

// The data directory, created with its "lens_profiles" sub-directory on the first call.
// It is "Vantorix" in the user's local application-data folder; without such a folder the
// error is logged and the temporary folder takes its place.
const std::string& data_dir();

// The members of "settings.json" in the data directory, read on the first call and never
// written. A missing, unreadable, non-UTF-8 or malformed file gives an empty map.
vbase::Shared<SettingsMap> settings_store();

// Tests only: forgets the data directory and the settings, so that the next use computes and
// reads them again, as the first use in a new process does.
void reset_for_tests();

// The members of a settings text: one JSON object with only white space around it, a later
// member winning over an earlier one of the same key. Anything else gives an empty map.
SettingsMap parse_settings(std::string_view text);

// The data directory for a local application-data folder; a package identity moves it to
// the profile folder's "AppData/Local", when that folder is known.
std::optional<std::string> data_dir_for(const std::optional<std::string>& local_app_data, bool package_identity,
                                        const std::optional<std::string>& profile);

// The values that the plug-in reads, with their defaults.
// "gpudecode": GPU video decoding is allowed unless the value is JSON false.
bool gpu_decode_allowed(const SettingsMap& settings);
// "exeLocation": the desktop application's executable, when a non-empty string.
std::optional<std::string> exe_location(const SettingsMap& settings);
// "lastProject": the project the desktop application saved last, when a non-empty string.
std::optional<std::string> last_project(const SettingsMap& settings);

}  // namespace vantorix_core::settings
