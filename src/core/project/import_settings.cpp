// The stabilization settings ("stabilization": parameters, smoothing algorithm, horizon
// lock, two integration settings) and the output settings ("output": size, interpolation).
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/import_pvt.hpp"
#include "vantorix_core/project/reading.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <array>

namespace vantorix_core::project::detail {

namespace {

namespace k = stabilization_key;

constexpr std::string_view kLogTarget = "vantorix_core::project";
// The desktop application's default is 5.
constexpr std::uint64_t kMaxZoomIterations = 100;

// Elements 0 to N-1 of an array: a number gives its value, anything else (or a missing
// element) 0.
template <std::size_t N>
std::array<double, N> leading_numbers(const vbase::Json& array) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N && i < array.size(); ++i) out[i] = read_number(&array[i]).value_or(0.0);
    return out;
}

ReadoutDirection direction_from_index(std::int32_t index) {
    if (index >= 0 && index < static_cast<std::int32_t>(kReadoutDirections.size())) {
        return kReadoutDirections[static_cast<std::size_t>(index)];
    }
    return ReadoutDirection::TopToBottom;
}

void read_parameters(const vbase::Json& s, StabilizationParams& p) {
    if (const auto v = read_number(s, k::kFov)) p.fov = *v;
    if (const auto v = read_number(s, k::kFrameReadoutTime)) {
        // The sign only tells the direction; the time is kept as written.
        p.frame_readout_time = *v;
        if (*v < 0.0) p.frame_readout_direction = ReadoutDirection::BottomToTop;
    }
    if (const auto v = read_i32(s, k::kFrameReadoutDirection)) p.frame_readout_direction = direction_from_index(*v);
    if (const std::string* name = read_string(s, k::kFrameReadoutDirection)) {
        p.frame_readout_direction = readout_direction_from_name(*name).value_or(ReadoutDirection::TopToBottom);
    }
    if (const auto v = read_number(s, k::kAdaptiveZoomWindow)) p.adaptive_zoom_window = *v;
    if (const auto v = read_number(s, k::kLensCorrectionAmount)) p.lens_correction_amount = *v;
    if (const auto v = read_i32(s, k::kFrameOffset)) p.frame_offset = *v;
    // The older form of the direction, read last so that it wins.
    if (read_bool(s, k::kHorizontalRs) == true) {
        p.frame_readout_direction =
            p.frame_readout_time < 0.0 ? ReadoutDirection::RightToLeft : ReadoutDirection::LeftToRight;
    }
    // Reading never clears the zoom limit.
    if (const auto v = read_number(s, k::kMaxZoom)) p.max_zoom = *v;
    // A negative count of iterations is no count; the writer never emits one. Each iteration
    // smooths the whole clip again, and one whose limit no smoothing can meet runs them all,
    // so a project cannot ask for any number it likes.
    if (const auto v = read_signed(s, k::kMaxZoomIterations); v && *v >= 0) {
        if (static_cast<std::uint64_t>(*v) <= kMaxZoomIterations) {
            p.max_zoom_iterations = static_cast<std::uint64_t>(*v);
        } else {
            VLOG_WARN(kLogTarget, "Zoom limit iterations {} ignored: more than {}", *v, kMaxZoomIterations);
        }
    }
    if (const auto v = read_number(s, k::kVideoSpeed)) p.video_speed = *v;
    if (const auto v = read_bool(s, k::kVideoSpeedAffectsSmoothing)) p.video_speed_affects_smoothing = *v;
    if (const auto v = read_bool(s, k::kVideoSpeedAffectsZooming)) p.video_speed_affects_zooming = *v;
    if (const auto v = read_bool(s, k::kVideoSpeedAffectsZoomingLimit)) p.video_speed_affects_zooming_limit = *v;
    if (const vbase::Json* a = array_member(s, k::kAdaptiveZoomCenterOffset)) {
        const auto xy = leading_numbers<2>(*a);
        p.adaptive_zoom_center_offset = {xy[0], xy[1]};
    }
    if (const vbase::Json* a = array_member(s, k::kAdditionalRotation)) p.additional_rotation = leading_numbers<3>(*a);
    if (const vbase::Json* a = array_member(s, k::kAdditionalTranslation)) {
        p.additional_translation = leading_numbers<3>(*a);
    }
    if (const auto v = read_i32(s, k::kAdaptiveZoomMethod)) p.adaptive_zoom_method = *v;
}

}  // namespace

void import_stabilization(ImportContext& ctx) {
    vbase::Json* s = member(ctx.document, key::kStabilization);
    if (!s || !s->is_object()) return;
    CoreManager& m = ctx.manager;

    auto params = m.params->write();
    read_parameters(*s, *params);

    if (const std::string* method = read_string(*s, k::kMethod)) {
        const std::vector<std::string> names = m.smoothing->read()->names();
        const auto found = std::find(names.begin(), names.end(), *method);
        const std::size_t choice =
            found == names.end() ? smoothing::Smoothing::kDefaultIndex : static_cast<std::size_t>(found - names.begin());
        m.smoothing->write()->set_current(choice);
    }

    auto smoothing = m.smoothing->write();
    if (const vbase::Json* list = array_member(*s, k::kSmoothingParams)) {
        for (const vbase::Json& element : *list) {
            const std::string* name = read_string(element, k::kParamName);
            const auto value = read_number(element, k::kParamValue);
            if (name && value) smoothing->current().set_parameter(*name, *value);
        }
    }
    const auto amount = read_number(*s, k::kHorizonLockAmount);
    const auto roll = amount ? read_number(*s, k::kHorizonLockRoll) : std::nullopt;
    if (amount && roll) {
        smoothing->horizon_lock.amount = *amount;
        smoothing->horizon_lock.roll = *roll;
        smoothing->horizon_lock.enabled = *amount > kHorizonLockOnAbove;
    }
    // Each changed integration setting integrates the motion data again at once.
    if (const auto v = read_bool(*s, k::kUseGravityVectors)) {
        auto g = m.gyro->write();
        if (g->use_gravity_vectors != *v) {
            g->use_gravity_vectors = *v;
            g->integrate();
        }
    }
    if (const auto v = read_i32(*s, k::kHorizonLockIntegrationMethod)) {
        auto g = m.gyro->write();
        if (g->horizon_lock_integration_method != *v) {
            g->horizon_lock_integration_method = *v;
            g->integrate();
        }
    }
    remove_member(*s, k::kAdaptiveZoomFovs);
}

void import_output(ImportContext& ctx) {
    const vbase::Json* output = object_member(ctx.document, key::kOutput);
    if (!output) return;
    if (const auto width = read_unsigned(*output, output_key::kOutputWidth)) {
        if (const auto height = read_unsigned(*output, output_key::kOutputHeight)) {
            ctx.pending_size = {*width, *height, true};
            if (ctx.is_preset) ctx.manager.input->write()->requested_output_size = std::pair{*width, *height};
        }
    }
    if (const std::string* name = read_string(*output, output_key::kInterpolation)) {
        const auto kind = stabilization::interpolation_kind_from_name(*name);
        ctx.manager.stabilization->write()->interpolation = kind;
    }
}

}  // namespace vantorix_core::project::detail
