// The IMU axis orientation of one payload: MTRX from the file, a matrix built from ORIN and
// ORIO, or the camera model.
#include "motilog/gopro/gopro.hpp"
#include "motilog/value_format.hpp"
#include "vbase/log.hpp"

namespace motilog::gopro {

using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagTable;

namespace {

constexpr std::string_view kLogTarget = "motilog::gopro";
constexpr float kAxisThreshold = 0.5f;  // a component strictly beyond ±0.5 names the row's axis

struct ModelOrientation {
    std::string_view model_part;
    std::string_view orientation;
};
// Tested in this order; a later match wins.
constexpr ModelOrientation kModelOrientations[] = {{"HERO6", "ZyX"}, {"HERO7 Silver", "YXz"}};

// Changes only A to Z, independent of the locale, so other characters in the axis texts match only
// themselves.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Row per output axis, column per input axis: 1 for the same letter, -1 for the same letter in
// the other case, 0 otherwise.
void add_matrix_from_axes(const TagGroup& group, TagTable& table) {
    // A matrix already in the table is kept; the axis texts only fill in for a missing one.
    if (!table.contains(TagKey::OrientationIn) || !table.contains(TagKey::OrientationOut) ||
        table.contains(TagKey::Matrix))
        return;
    const std::string* in = table.get_string(TagKey::OrientationIn);
    const std::string* out = table.get_string(TagKey::OrientationOut);
    // Equal lengths make the matrix square.
    if (!in || !out || in->empty() || out->empty() || in->size() != out->size()) return;
    std::vector<float> values;
    values.reserve(in->size() * out->size());
    // The output axis is the outer loop, which gives the row order that mtrx_to_orientation
    // expects. Input "YxZ" and output "ZXY" give the rows 0 0 1, 0 -1 0 and 1 0 0, which read back
    // as "ZyX".
    for (const char o : *out)
        for (const char i : *in) values.push_back(i == o ? 1.0f : fold_ascii(i) == fold_ascii(o) ? -1.0f : 0.0f);
    using Rows = std::vector<std::vector<float>>;
    // All values go into one inner row, because orientation_for takes the whole matrix from the
    // first row.
    table.insert_or_assign(TagKey::Matrix,
                           TagDescription{group, TagKey::Matrix, std::nullopt, "MTRX",
                                          LazyValue<Rows>::from_parsed(Rows{std::move(values)}, &format_value_debug<Rows>)});
}

std::optional<std::string> orientation_for(const GoProState& state, const TagTable& table) {
    // A matrix in the table settles the result: if it is empty or invalid the answer is none, and
    // the camera model is not tried.
    if (const auto* rows = table.get_vec_vec_f32(TagKey::Matrix)) {
        if (rows->empty() || rows->front().empty()) return std::nullopt;
        auto letters = mtrx_to_orientation(rows->front());
        if (!letters) VLOG_WARN(kLogTarget, "Invalid MTRX {}", format_value_debug(rows->front()));
        return letters;
    }
    if (!state.model) return std::nullopt;
    std::optional<std::string> found;
    for (const auto& entry : kModelOrientations)
        if (state.model->find(entry.model_part) != std::string::npos) found = std::string(entry.orientation);
    return found;
}

bool is_imu_group(const TagGroup& group) {
    return group == TagGroup::Gyroscope || group == TagGroup::Accelerometer || group == TagGroup::Magnetometer;
}

}  // namespace

// Takes nine values row by row and gives one letter per row, upper case for positive and lower
// case for negative. The first component beyond the threshold decides. A row without one, such as
// 0.5 0.5 0, makes the whole result none.
std::optional<std::string> mtrx_to_orientation(std::span<const float> values) {
    if (values.size() != 9) return std::nullopt;
    std::string out;
    for (std::size_t row = 0; row < 3; ++row) {
        const float* v = values.data() + 3 * row;
        char letter = 0;
        for (std::size_t axis = 0; axis < 3 && !letter; ++axis) {
            if (v[axis] > kAxisThreshold) letter = static_cast<char>('X' + axis);
            else if (v[axis] < -kAxisThreshold) letter = static_cast<char>('x' + axis);
        }
        if (!letter) return std::nullopt;
        out += letter;
    }
    return out;
}

void apply_imu_orientation(const GoProState& state, tags_impl::GroupedTags& tags) {
    for (auto& [group, table] : tags) {
        // Has to run before orientation_for, which reads the matrix it may add. It runs for every
        // group, while the orientation tag goes to the IMU groups only.
        add_matrix_from_axes(group, table);
        if (!is_imu_group(group)) continue;
        auto orientation = orientation_for(state, table);
        if (!orientation) continue;
        // Replaces an orientation already in the table. Only the inner table changes, so the loop
        // over the groups stays valid.
        table.insert_or_assign(TagKey::Orientation,
                               TagDescription{group, TagKey::Orientation, std::nullopt, "IMUO",
                                              LazyValue<std::string>::from_parsed(std::move(*orientation),
                                                                                  &format_value_display<std::string>)});
    }
}

}  // namespace motilog::gopro
