#pragma once
// The surroundings of a plug-in base test: a data directory of its own (so the settings file
// and lens folder are the test's), recording stand-ins for the dialogs, the message box, the
// process start and the video loader, a host and a plug-in global.
#include "fake_host.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/settings.hpp"
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/services.hpp"
#include "vbase_test/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorix_plugin_base::testing {

inline std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorix-base-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::string& path) {
    auto text = vantorix_core::filesystem::read_to_string(path);
    return text ? *text : std::string();
}

inline std::string sample_project_path() { return std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic/clip.vantorix"; }

struct Recorded {
    std::deque<std::optional<std::string>> dialog_answers;  // none: cancelled
    std::vector<vbase::platform::FileDialogRequest> dialogs;
    std::vector<std::string> messages;
    std::vector<vbase::platform::ProcessStart> starts;
    std::optional<vbase::platform::OsError> start_error;
    // Stands in for a video reader: fills the manager, or fails as the placeholder does.
    std::function<vbase::Result<vantorix_core::VideoMetadata, vantorix_core::CoreError>(vantorix_core::CoreManager&,
                                                                                      std::string_view)>
        load_video;
    std::optional<std::int32_t> video_rotation;  // what the video's metadata states
};

class BaseTest : public ::testing::Test {
protected:
    BaseTest()
        : dir_(make_temp_dir()),
          env_("LOCALAPPDATA", dir_.c_str()),
          recorded_(std::make_shared<Recorded>()),
          services_(make_services(recorded_)) {
        // The data directory and settings are the test's own, as in a new process.
        vantorix_core::settings::reset_for_tests();
    }
    ~BaseTest() override {
        vantorix_core::settings::reset_for_tests();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static BaseServices make_services(const std::shared_ptr<Recorded>& r) {
        BaseServices s;
        s.pick_file = [r](const vbase::platform::FileDialogRequest& request) -> std::optional<std::string> {
            r->dialogs.push_back(request);
            if (r->dialog_answers.empty()) return std::nullopt;
            auto answer = r->dialog_answers.front();
            r->dialog_answers.pop_front();
            return answer;
        };
        s.show_message = [r](std::string_view text) { r->messages.emplace_back(text); };
        s.start_process = [r](const vbase::platform::ProcessStart& start) -> vbase::Result<void, vbase::platform::OsError> {
            r->starts.push_back(start);
            if (r->start_error) return vbase::err(*r->start_error);
            return {};
        };
        s.load_video_file = [r](vantorix_core::CoreManager& manager, std::string_view url)
            -> vbase::Result<vantorix_core::VideoMetadata, vantorix_core::CoreError> {
            if (r->load_video) return r->load_video(manager, url);
            return manager.load_video_file(url, std::nullopt);
        };
        s.read_video_metadata = [r](std::string_view path)
            -> vbase::Result<vantorix_core::VideoMetadata, vantorix_core::CoreError> {
            if (r->video_rotation) return vantorix_core::VideoMetadata{*r->video_rotation};
            return vantorix_core::read_video_metadata(path);
        };
        return s;
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    vbase_test::ScopedEnv env_;
    std::shared_ptr<Recorded> recorded_;
    ScopedServices services_;
    FakeHost host_;
    PluginGlobal global_;
};

}  // namespace vantorix_plugin_base::testing
