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

// The data directory, created with its "lens_profiles" sub-directory on the first call:
// "Vantorix" in the user's local application-data folder, when that is the user's own and no one
// else may write to it (a link there must lead to such a folder). Otherwise, or without such a
// folder, the user's private folder in the temporary directory takes its place, and when that
// cannot be had either there is none: what another user may write to could hold a settings file
// that starts their program, or a link at the log's name into someone's file.
const std::optional<std::string>& data_dir();
// Its "lens_profiles" sub-directory; none without a data directory.
std::optional<std::string> lens_profiles_dir();

// The user's private folder in the temporary directory, "vantorix-<user id>", which the log
// file's fallback uses too.
std::string private_temp_folder_name();

// Logs, once per process, why the data directory is not the user's own folder and what took its
// place (nothing when it is). The data directory is found before any log stands, so the log's
// set-up calls this once the log is there.
void log_data_dir_choice();

// The members of "settings.json" in the data directory, read on the first call and never
// written. A missing, unreadable, non-UTF-8 or malformed file gives an empty map.
vbase::Shared<SettingsMap> settings_store();

// The members of "settings.json" in the data directory as the file holds them now, read without
// following a link at its name; none without a data directory or a regular file to read.
std::optional<SettingsMap> read_settings_file();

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

// The choice behind `data_dir`, from the user's own folder ("Vantorix" in the local application
// data, none without one) and the temporary directory.
struct DataDirChoice {
    std::optional<std::string> dir;
    std::string notice;  // why the user's folder was not taken, and what was; empty when it was
};
DataDirChoice choose_data_dir(const std::optional<std::string>& users_folder, std::string_view temp_folder);

// The values that the plug-in reads, with their defaults.
// "gpudecode": GPU video decoding is allowed unless the value is JSON false.
bool gpu_decode_allowed(const SettingsMap& settings);
// "exeLocation": the desktop application's executable, when a non-empty string.
std::optional<std::string> exe_location(const SettingsMap& settings);
// "lastProject": the project the desktop application saved last, when a non-empty string.
std::optional<std::string> last_project(const SettingsMap& settings);

}  // namespace vantorix_core::settings
