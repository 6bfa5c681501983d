#pragma once
// The per-user folders of the operating system, as the system names them for the current
// user and process. Nothing is created or cached here.
#include <cstdint>
#include <optional>
#include <string>

namespace vbase::platform {

// The user's folder for local application data: the LOCALAPPDATA environment variable when
// it holds an absolute path, else the XDG data folder (XDG_DATA_HOME when absolute, else
// ".local/share" in the home folder). None when neither can be formed.
std::optional<std::string> local_app_data_folder();

// Whether the process runs with a package identity, which moves its local application data
// below the profile folder. Processes here never have one.
bool has_package_identity();

// The user's profile (home) folder.
std::optional<std::string> profile_folder();

// The number by which the system knows the user that the process acts for (its effective id).
std::uint64_t user_id();

// The folder for temporary files: TMPDIR when absolute, else "/tmp".
std::string temp_folder();

}  // namespace vbase::platform
