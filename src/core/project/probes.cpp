/*
 * Finds where a project's media lies now and whether the project brings its own motion data,
 * without loading either. A location is tried as stored and then beside the project, an image
 * sequence by the name of its first frame. The motion question narrows from text to parsed
 * document to gyro source, where the embedded record comes before the compact or JSON forms. A
 * part that does not parse or decode counts as holding no data.
 */
#include "vantorix_core/project/probes.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/motion_forms.hpp"
#include "vantorix_core/project/probes_pvt.hpp"
#include "vantorix_core/project/reading.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

namespace vantorix_core::project {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core";
// Characters that may stand between "%" and "d".
constexpr std::size_t kMaxWidthText = 5;

bool is_width_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Searching resumes after each match, so inserted text is not searched again. `from` must not be
// empty: it would match at `start` again and again and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string text_of(const vbase::Json* value) {
    const std::string* text = read_string(value);
    return text ? *text : std::string();
}

}  // namespace

// For "shot_%05d.png" and frame 7 the width text is "05", the width 5 and the result
// "shot_00007.png". A bare "%d" has no width text, so such a name stays as it is.
std::string first_frame_name(std::string_view name, std::uint32_t frame) {
    const std::size_t percent = name.find('%');
    if (percent == std::string_view::npos) return std::string(name);
    const std::size_t d = name.find('d', percent + 1);
    // The limit also keeps the width at 99999 or less, so the sum below cannot overflow and the
    // zero padding stays bounded.
    if (d == std::string_view::npos || d - percent - 1 > kMaxWidthText) return std::string(name);
    const std::string_view width_text = name.substr(percent + 1, d - percent - 1);
    if (!is_width_text(width_text)) return std::string(name);
    const std::string_view digits = width_text.front() == '+' ? width_text.substr(1) : width_text;
    std::size_t width = 0;
    for (const char c : digits) width = width * 10 + static_cast<std::size_t>(c - '0');
    std::string number = std::to_string(frame);
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return replace_all(name, name.substr(percent, d - percent + 1), number);
}

std::string get_new_videofile_url(std::string_view stored_url, const std::optional<std::string>& project_url,
                                  std::uint32_t image_sequence_start) {
    if (!project_url) return std::string(stored_url);
    if (filesystem::exists(stored_url)) return std::string(stored_url);
    VLOG_DEBUG(kLogTarget, "get_new_videofile_url: {}", stored_url);
    const std::string folder = filesystem::get_folder(*project_url);
    const std::string name = filesystem::get_filename(stored_url);
    // With start 1, "img_%04d.png" is looked for as "img_0001.png", but the URL is built from the
    // name with its placeholder.
    if (filesystem::exists_in_folder(folder, first_frame_name(name, image_sequence_start))) {
        return filesystem::get_file_url(folder, name, false);
    }
    return std::string(stored_url);
}

namespace detail {

bool gyro_source_has_data(const vbase::Json& gyro_source, bool embedded_has_data,
                          const std::vector<motilog::IMUData>* compact_samples) {
    if (!gyro_source.is_object()) return false;
    if (embedded_has_data) return true;
    const vbase::Json* raw_imu = member(gyro_source, gyro_key::kRawImu);
    const vbase::Json* quaternions = member(gyro_source, gyro_key::kQuaternions);
    // The type of "raw_imu" settles how both members are read. Beside a text, "quaternions" counts
    // only as compact text; otherwise it counts only as a JSON object.
    if (const std::string* compact = read_string(raw_imu)) {
        // A list handed in is final even when empty: the text is not decoded again, and the
        // orientations decide.
        if (compact_samples) {
            if (!compact_samples->empty()) return true;
        } else if (const auto samples = decode_compact_samples(*compact); samples && !samples->empty()) {
            return true;
        }
        const auto orientations = decode_compact_quaternions(text_of(quaternions));
        return orientations && !orientations->empty();
    }
    if (raw_imu && raw_imu->is_array() && !raw_imu->empty()) return true;
    return quaternions && quaternions->is_object() && !quaternions->empty();
}

}  // namespace detail

bool document_has_gyro_data(const vbase::Json& document) {
    const vbase::Json* gyro_source = object_member(document, key::kGyroSource);
    if (!gyro_source) return false;
    const auto record = decode_embedded_record(text_of(member(*gyro_source, gyro_key::kFileMetadata)));
    return detail::gyro_source_has_data(*gyro_source, record && record_has_motion_data(*record));
}

bool project_has_gyro_data(std::string_view project_text) {
    const auto document = vbase::parse_json(project_text);
    return document && document_has_gyro_data(*document);
}

}  // namespace vantorix_core::project
