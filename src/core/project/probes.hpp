#pragma once
// Two questions about a project that the import and the plug-in base ask before they load
// anything: where a project's media lies now, and whether the project carries motion data
// of its own. Both keep no state, never fail and report nothing but their answer and the
// debug lines of the file access they do.
#include "vbase/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_core::project {

// The location of a project's video or motion-data file: `stored_url` itself while it
// exists (or when there is no project location to look beside), else the same file name
// in the project's folder when a file of that name is there, else `stored_url` again.
// The name of an image sequence, which holds a frame-number placeholder such as "%05d", is
// looked for by its first frame, `image_sequence_start`; the result keeps the placeholder.
std::string get_new_videofile_url(std::string_view stored_url, const std::optional<std::string>& project_url,
                                  std::uint32_t image_sequence_start);

// The name of the first frame of an image sequence: the first "%", a width of at most five
// characters (digits, optionally after one "+") and a "d" make the placeholder, and every
// occurrence of it becomes `frame` in decimal, zero-padded to the width. Any other name
// comes back unchanged.
std::string first_frame_name(std::string_view name, std::uint32_t frame);

// Whether a project text carries its own motion data: samples or orientations in its
// embedded file metadata record, in its compact "raw_imu" and "quaternions" texts, or in
// its JSON "raw_imu" array and "quaternions" object. Text that is no JSON object has none.
bool project_has_gyro_data(std::string_view project_text);
// The same for a parsed document.
bool document_has_gyro_data(const vbase::Json& document);

}  // namespace vantorix_core::project
