/*
 * Finds per-user folders from the environment first and falls back to fixed or looked-up paths.
 * Each variable passes through one absolute-path filter, and the data folder builds on the profile
 * folder when neither of its own variables qualifies.
 */
#include "vbase/platform/user_folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vbase::platform {

namespace {

// An environment value that names an absolute path.
std::optional<std::string> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as absent, so callers move on to their next
    // choice.
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::string joined(std::string folder, std::string_view name) {
    // HOME=/ thus gives /.local/share, without a doubled slash.
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

}  // namespace

std::optional<std::string> profile_folder() {
    if (auto home = absolute_from_environment("HOME")) return home;
    // Without HOME the account database knows it.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd record {};
    struct passwd* found = nullptr;
    // An unknown user is reported as success with a null record, so the return code alone is not
    // enough.
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    // Copied out because pw_dir points into the local buffer.
    return std::string(found->pw_dir);
}

std::optional<std::string> local_app_data_folder() {
    if (auto folder = absolute_from_environment("LOCALAPPDATA")) return folder;
    if (auto folder = absolute_from_environment("XDG_DATA_HOME")) return folder;
    if (auto home = profile_folder()) return joined(joined(std::move(*home), ".local"), "share");
    return std::nullopt;
}

bool has_package_identity() { return false; }

std::uint64_t user_id() { return ::geteuid(); }

std::string temp_folder() { return absolute_from_environment("TMPDIR").value_or("/tmp"); }

}  // namespace vbase::platform
