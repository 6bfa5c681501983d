#pragma once
// Shared by the project import and probe tests: one import call with its outcome, the test
// data folder, a scratch folder on disk, and a gyro loader that records what it is asked.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/project/import.hpp"
#include "vbase/json.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace project_test {

using vantorix_core::CoreManager;
using vantorix_core::TelemetryFileMetadata;
using vbase::Json;

inline std::string projects_dir() { return std::string(VANTORIX_TEST_DATA_DIR) + "/projects"; }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string fixture(const std::string& name) { return read_file(projects_dir() + "/" + name); }

struct Imported {
    Json document;
    bool is_preset = false;
};

// Imports `text`; fails the test when the import returns an error.
inline Imported import_text(CoreManager& manager, const std::string& text,
                            const std::optional<std::string>& project_path = std::nullopt) {
    Imported out;
    auto result = vantorix_core::project::import_project_file(manager, text, project_path,
                                                              vantorix_core::gyro_source::new_cancel_flag(),
                                                              out.is_preset);
    if (!result) {
        ADD_FAILURE() << "import failed: " << result.error().to_string();
        return out;
    }
    out.document = std::move(result).value();
    return out;
}

// The import's result, an error included.
inline vbase::Result<Json, vantorix_core::CoreError> try_import(CoreManager& manager, const std::string& text) {
    bool is_preset = false;
    return vantorix_core::project::import_project_file(manager, text, std::nullopt,
                                                       vantorix_core::gyro_source::new_cancel_flag(), is_preset);
}

inline Imported import_json(CoreManager& manager, const Json& document,
                            const std::optional<std::string>& project_path = std::nullopt) {
    return import_text(manager, document.dump(), project_path);
}

// A folder of its own below the system's temporary folder, removed at the end of the test.
class ScratchDir {
public:
    ScratchDir()
        : path_(std::filesystem::temp_directory_path() /
                ("vantorix-project-" + std::to_string(vbase::random_u64()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path() const { return path_.string(); }
    std::string path(const std::string& relative) const { return (path_ / relative).string(); }
    std::string url(const std::string& relative) const { return vantorix_core::filesystem::path_to_url(path(relative)); }
    // Writes a file (and its folders) and returns its path.
    std::string write(const std::string& relative, const std::string& content = "x") const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// Records each load; with `record` set it loads that record, as a file reader would.
class RecordingLoader : public vantorix_core::gyro_source::GyroLoader {
public:
    struct Call {
        std::string url;
        bool is_main_video = false;
    };
    std::vector<Call> calls;
    std::optional<TelemetryFileMetadata> record;
    std::optional<vantorix_core::CoreError> failure;

    vbase::Result<void, vantorix_core::CoreError> load_gyro_data(CoreManager& manager, std::string_view url,
                                                                 bool is_main_video,
                                                                 const vantorix_core::gyro_source::FileLoadOptions&,
                                                                 const vantorix_core::gyro_source::CancelFlag&) override {
        calls.push_back({std::string(url), is_main_video});
        if (failure) return vbase::err(*failure);
        if (record) {
            auto g = manager.gyro->write();
            g->filepath = std::string(url);
            g->load_from_telemetry(*record);
        }
        return {};
    }
};

inline std::shared_ptr<RecordingLoader> install_loader(CoreManager& manager) {
    auto loader = std::make_shared<RecordingLoader>();
    manager.gyro_loader = loader;
    return loader;
}

}  // namespace project_test
