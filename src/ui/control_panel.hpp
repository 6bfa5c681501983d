#pragma once
// The effect's own areas of the host's control panel: the logo, and the status of the
// instance with the loaded project, lens and preset, drawn through DrawBot on draw events.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/error.hpp"
#include "vantorix_adobe/lib/commands.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vantorix_adobe {

fxhostkit::Result<void> draw_control_panel(std::uint64_t id, CommandContext& context, fxhostkit::abi::EventExtra& extra);

// The logo as the panel draws it: blue, green, red, alpha bytes, not premultiplied.
struct LogoImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_bytes = 0;
};
// Decoded once per process from the image the library carries.
const LogoImage& logo_image();

// The text of `Status`: the instance's cached one, else the host's, else empty.
fxhostkit::Result<std::string> read_status_text(fxhostkit::pf::Parameters& params, std::uint64_t id);
// The cached text of a parameter as it is now, read without waiting for the instance (a
// frame's set-up may hold it for a whole load); `InvalidParms` when it holds no such text.
fxhostkit::Result<std::string> cached_param_string(std::uint64_t id, ParamId param);

}  // namespace vantorix_adobe
