#include "vantorix_core/settings.hpp"

#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/util/utf8.hpp"
#include "vbase/log.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/platform/folder.hpp"
#include "vbase/platform/private_folder.hpp"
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

std::optional<SettingsMap> read_settings_in(const std::optional<std::string>& dir) {
    if (!dir) return std::nullopt;
    // The folder was private to the user when it was chosen; it is checked again, and the file is
    // read through it, so that nothing put in its place since is read instead.
    auto folder = vbase::platform::PrivateFolder::open(*dir);
    if (!folder) return std::nullopt;
    auto bytes = folder->read_file("settings.json", kMaxSettingsBytes);
    if (!bytes) return std::nullopt;
    return parse_settings(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

DataDirChoice compute_data_dir() {
    DataDirChoice choice =
        choose_data_dir(data_dir_for(vbase::platform::local_app_data_folder(), vbase::platform::has_package_identity(),
                                     vbase::platform::profile_folder()),
                        vbase::platform::temp_folder());
    if (!choice.dir) return choice;
    const std::string lens_profiles = join(*choice.dir, "lens_profiles");
    if (auto created = vbase::platform::create_folders(lens_profiles); !created) {
        VLOG_ERROR(kTarget, "Failed to create lens profiles directory at {}: {}", lens_profiles,
                   created.error().message);
    }
    return choice;
}

}  // namespace

std::optional<std::string> data_dir_for(const std::optional<std::string>& local_app_data, bool package_identity,
                                        const std::optional<std::string>& profile) {
    if (package_identity && profile) return join(join(join(*profile, "AppData"), "Local"), kAppFolder);
    if (!local_app_data) return std::nullopt;
    // The author's and the application's folder have the same name, so they are one.
    return join(*local_app_data, kAppFolder);
}

std::string private_temp_folder_name() { return fmt::format("vantorix-{}", vbase::platform::user_id()); }

DataDirChoice choose_data_dir(const std::optional<std::string>& users_folder, std::string_view temp_folder) {
    std::string refused;
    if (users_folder) {
        if (const auto slash = users_folder->find_last_of('/'); slash != std::string::npos && slash > 0) {
            (void)vbase::platform::create_folders(users_folder->substr(0, slash));
        }
        // A link there is the user's own choice of place; the place itself is held to the rules.
        auto own = vbase::platform::PrivateFolder::open(*users_folder, {.create = true, .follow_link = true});
        if (own) return {own->path(), {}};
        refused = fmt::format("The data directory {} is not used: it is {}", *users_folder,
                              vbase::platform::describe(own.error()));
    } else {
        refused = "No local application data folder for this user";
    }
    // Named in a folder that everyone may write to, so no link is followed there.
    const std::string fallback = join(temp_folder, private_temp_folder_name());
    auto own = vbase::platform::PrivateFolder::open(fallback, {.create = true});
    if (own) return {own->path(), fmt::format("{}; using {}", refused, own->path())};
    return {std::nullopt, fmt::format("{}; {} is {} as well, so there is no data directory", refused, fallback,
                                      vbase::platform::describe(own.error()))};
}

namespace {

// The process's data directory and settings, made on first use. Every directory ever made is
// kept, so that a reference `data_dir` returned stays valid across a reset for tests.
struct ProcessSettings {
    std::mutex mutex;
    std::atomic<const std::optional<std::string>*> dir{nullptr};
    std::deque<std::optional<std::string>> dirs;
    std::string notice;
    bool notice_logged = false;
    std::optional<vbase::Shared<SettingsMap>> store;
};

ProcessSettings& process_settings() {
    static ProcessSettings settings;
    return settings;
}

}  // namespace

const std::optional<std::string>& data_dir() {
    auto& state = process_settings();
    if (const auto* dir = state.dir.load(std::memory_order_acquire)) return *dir;
    std::lock_guard lock(state.mutex);
    if (const auto* dir = state.dir.load(std::memory_order_relaxed)) return *dir;
    DataDirChoice choice = compute_data_dir();
    const auto& dir = state.dirs.emplace_back(std::move(choice.dir));
    state.notice = std::move(choice.notice);
    state.notice_logged = false;
    state.dir.store(&dir, std::memory_order_release);
    return dir;
}

std::optional<std::string> lens_profiles_dir() {
    const auto& dir = data_dir();
    if (!dir) return std::nullopt;
    return join(*dir, "lens_profiles");
}

void log_data_dir_choice() {
    (void)data_dir();
    auto& state = process_settings();
    std::lock_guard lock(state.mutex);
    if (state.notice_logged || state.notice.empty()) return;
    VLOG_WARN(kTarget, "{}", state.notice);
    state.notice_logged = true;
}

void reset_for_tests() {
    auto& state = process_settings();
    std::lock_guard lock(state.mutex);
    state.dir.store(nullptr, std::memory_order_release);
    state.notice.clear();
    state.notice_logged = false;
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
    const auto& dir = data_dir();
    auto& state = process_settings();
    std::lock_guard lock(state.mutex);
    if (!state.store) {
        if (dir) VLOG_INFO(kTarget, "Settings file path: {}", join(*dir, "settings.json"));
        state.store = vbase::make_shared_locked<SettingsMap>(read_settings_in(dir).value_or(SettingsMap{}));
    }
    return *state.store;
}

std::optional<SettingsMap> read_settings_file() { return read_settings_in(data_dir()); }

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
