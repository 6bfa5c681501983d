#include "vantorix_core/settings.hpp"

#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/util/utf8.hpp"
#include "vbase/log.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/platform/folder.hpp"
#include "vbase/platform/user_folders.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace vantorix_core::settings {

namespace {

constexpr const char* kTarget = "vantorix_core::settings";
constexpr std::string_view kAppFolder = "Vantorix";
// A settings file is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxSettingsBytes = 16u << 20;

std::string join(std::string_view folder, std::string_view name) {
    return filesystem::path_join(folder, name, filesystem::kNativePathStyle);
}

std::string compute_data_dir() {
    auto dir = data_dir_for(vbase::platform::local_app_data_folder(), vbase::platform::has_package_identity(),
                            vbase::platform::profile_folder());
    if (!dir) {
        dir = join(vbase::platform::temp_folder(), kAppFolder);
        VLOG_ERROR(kTarget, "No local application data folder for this user; using {}", *dir);
    }
    (void)vbase::platform::create_folders(*dir);
    const std::string lens_profiles = join(*dir, "lens_profiles");
    if (auto created = vbase::platform::create_folders(lens_profiles); !created) {
        VLOG_ERROR(kTarget, "Failed to create lens profiles directory at {}: {}", lens_profiles,
                   created.error().message);
    }
    return *dir;
}

}  // namespace

std::optional<std::string> data_dir_for(const std::optional<std::string>& local_app_data, bool package_identity,
                                        const std::optional<std::string>& profile) {
    if (package_identity && profile) return join(join(join(*profile, "AppData"), "Local"), kAppFolder);
    if (!local_app_data) return std::nullopt;
    // The author's and the application's folder have the same name, so they are one.
    return join(*local_app_data, kAppFolder);
}

namespace {

// The process's data directory and settings, made on first use. Every directory ever made is
// kept, so that a reference `data_dir` returned stays valid across a reset for tests.
struct ProcessSettings {
    std::mutex mutex;
    std::atomic<const std::string*> dir{nullptr};
    std::deque<std::string> dirs;
    std::optional<vbase::Shared<SettingsMap>> store;
};

ProcessSettings& process_settings() {
    static ProcessSettings settings;
    return settings;
}

}  // namespace

const std::string& data_dir() {
    auto& state = process_settings();
    if (const auto* dir = state.dir.load(std::memory_order_acquire)) return *dir;
    std::lock_guard lock(state.mutex);
    if (const auto* dir = state.dir.load(std::memory_order_relaxed)) return *dir;
    const std::string& dir = state.dirs.emplace_back(compute_data_dir());
    state.dir.store(&dir, std::memory_order_release);
    return dir;
}

void reset_for_tests() {
    auto& state = process_settings();
    std::lock_guard lock(state.mutex);
    state.dir.store(nullptr, std::memory_order_release);
    state.store.reset();
}

SettingsMap parse_settings(std::string_view text) {
    SettingsMap map;
    // The JSON reader takes a NUL byte for the end of the text; here it is text after the
    // object, which makes the file malformed.
    if (!util::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return map;
    auto value = vbase::parse_json(text);
    if (!value || !value->is_object()) return map;
    for (auto& [key, member] : value->items()) map.insert_or_assign(key, std::move(member));
    return map;
}

vbase::Shared<SettingsMap> settings_store() {
    const std::string& dir = data_dir();
    auto& state = process_settings();
    std::lock_guard lock(state.mutex);
    if (!state.store) {
        const std::string path = join(dir, "settings.json");
        VLOG_INFO(kTarget, "Settings file path: {}", path);
        auto bytes = vbase::platform::read_whole_file(path, kMaxSettingsBytes);
        const std::string_view text =
            bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string_view();
        state.store = vbase::make_shared_locked<SettingsMap>(parse_settings(text));
    }
    return *state.store;
}

bool gpu_decode_allowed(const SettingsMap& settings) {
    const auto it = settings.find("gpudecode");
    return it == settings.end() || !it->second.is_boolean() || it->second.get<bool>();
}

namespace {
std::optional<std::string> non_empty_string(const SettingsMap& settings, const char* key) {
    const auto it = settings.find(key);
    if (it == settings.end() || !it->second.is_string()) return std::nullopt;
    const auto& text = it->second.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}
}  // namespace

std::optional<std::string> exe_location(const SettingsMap& settings) {
    return non_empty_string(settings, "exeLocation");
}

std::optional<std::string> last_project(const SettingsMap& settings) {
    return non_empty_string(settings, "lastProject");
}

}  // namespace vantorix_core::settings
