#pragma once
// What the plug-in base asks of the system and of the core's file readers: the file-open
// dialog, the message box, starting a program, loading a video and reading its metadata.
// The defaults are the platform layer's and the core's; a test puts recording stand-ins in
// place for a scope.
#include "vantorix_core/core_error.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/video_metadata.hpp"
#include "vbase/platform/dialogs.hpp"
#include "vbase/platform/process.hpp"
#include "vbase/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_plugin_base {

struct BaseServices {
    std::function<std::optional<std::string>(const vbase::platform::FileDialogRequest&)> pick_file =
        vbase::platform::pick_file_to_open;
    std::function<void(std::string_view)> show_message = vbase::platform::show_message;
    std::function<vbase::Result<void, vbase::platform::OsError>(const vbase::platform::ProcessStart&)> start_process =
        vbase::platform::start_process;
    std::function<vbase::Result<vantorix_core::VideoMetadata, vantorix_core::CoreError>(vantorix_core::CoreManager&,
                                                                                      std::string_view url)>
        load_video_file = [](vantorix_core::CoreManager& manager, std::string_view url) {
            return manager.load_video_file(url, std::nullopt);
        };
    std::function<vbase::Result<vantorix_core::VideoMetadata, vantorix_core::CoreError>(std::string_view path)>
        read_video_metadata = vantorix_core::read_video_metadata;
};

// The services in place.
const BaseServices& services();

// Puts `replacement` in place for the lifetime of the object; not thread-safe against
// calls running meanwhile.
class ScopedServices {
public:
    explicit ScopedServices(BaseServices replacement);
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    BaseServices services_;
    const BaseServices* previous_;
};

}  // namespace vantorix_plugin_base
