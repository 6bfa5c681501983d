#pragma once
// Import of a project document of the desktop application (JSON, ".vantorix") into a core
// manager: video facts, motion data, lens calibration, stabilization and output settings,
// sync offsets, keyframes, trim ranges and background, then one recomputation of what
// depends on them. Presets (documents without a "videofile") load the same way.
//
// Project values are read leniently: a missing key and a key whose value fails its reading
// test are alike, and the setting keeps the value it had; so a preset can be laid over a
// manager that already holds a clip. Where a project names its motion-data file but
// carries no usable motion data, the file is loaded through the manager's gyro loader.
#include "vantorix_core/core_error.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/video_metadata.hpp"
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_core::project {

// The most frames a project's clip may have, as a video's.
inline constexpr std::uint64_t kMaxFrameCount = kMaxClipFrames;
// The largest width or height of a video, in pixels: the 16-bit fields of an MP4 sample
// description. Every frame builds one matrix per video line, so a larger size in a document
// would only ever reach an allocation no frame can have.
inline constexpr std::uint64_t kMaxVideoSide = 65'535;

// Reads `text` into `manager` and returns the document as the import left it: "videofile"
// and "gyro_source"."filepath" hold the located files, and the bulky motion members,
// "offsets" and "stabilization"."adaptive_zoom_fovs" are gone.
//
// `project_path`: a URL or path of the file the text came from; a moved video is looked for
// beside it, and a preset without a "name" is named after it. `cancel` is handed on to a
// file load. `is_preset` is written once the document is known to be an object: true when
// it names no video.
//
// Text that is no JSON fails with JSONError and touches nothing; a JSON value other than an
// object comes back as it is and touches nothing; a video or output width or height above
// 65,535 pixels, which no video has, fails with JSONError naming the value and the bound and
// touches nothing. So does a clip's frame rate, duration or frame count that no clip has, or
// that its frame count or motion data needs and the document leaves out, unless the
// document's other facts give it and its own motion data confirms them: then it is repaired,
// with one warning. Otherwise the import never fails: what it cannot read it skips, a failed
// file load is logged, and a failure inside (memory running out) comes back as an error. It takes the manager's locks one
// step at a time and holds none while a file loads.
vbase::Result<vbase::Json, CoreError> import_project_file(CoreManager& manager, std::string_view text,
                                                          const std::optional<std::string>& project_path,
                                                          const gyro_source::CancelFlag& cancel, bool& is_preset);

}  // namespace vantorix_core::project
