#pragma once
// The one door through which the plug-in base reaches the host's parameters: reading and
// writing values, labels and enabled states by `ParamId`. The host plug-in implements it
// once for both hosts, over its per-instance cache of values.
#include "vantorix_plugin_base/param_id.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorix_plugin_base {

// The point in time of a keyframed read. The plug-in base always fills both.
struct ParamTime {
    std::optional<double> frame;
    std::optional<std::int64_t> timestamp_us;
};

// A failed host parameter operation: the host's own 32-bit error code, or a text such as
// "Param not found". The plug-in base passes it on or drops it, and never looks inside.
struct ParamError {
    std::variant<std::int32_t, std::string> value;

    static ParamError code(std::int32_t host_code) { return ParamError{host_code}; }
    static ParamError text(std::string message) { return ParamError{std::move(message)}; }

    std::string to_string() const;
    std::string debug_text() const;
    friend bool operator==(const ParamError&, const ParamError&) = default;
};

template <typename T>
using ParamResult = vbase::Result<T, ParamError>;

// One project keyframe as the write-back hands it to the host's keyframe operation.
struct HostKeyframe {
    ParamId id;
    std::int64_t timestamp_us = 0;
    double value = 0.0;
};

// Seventeen operations, in this order. A value written by a setter is what the matching
// getter of the same identifier answers next within the same instance, with the
// implementation's fixed exceptions (VideoSpeed, Status, and the output size pair it keeps).
class HostParams {
public:
    virtual ~HostParams() = default;

    virtual ParamResult<void> set_enabled(ParamId id, bool enabled) = 0;
    // For Status this is `set_string` of Status.
    virtual ParamResult<void> set_label(ParamId id, std::string_view text) = 0;
    // The host's message operation: a text to show the user, if the host can.
    virtual ParamResult<void> reserved_op3(std::string_view message) = 0;
    virtual ParamResult<void> set_f64(ParamId id, double value) = 0;
    virtual ParamResult<double> get_f64(ParamId id) = 0;
    virtual ParamResult<double> get_f64_at(ParamId id, const ParamTime& time) = 0;
    virtual ParamResult<void> set_bool(ParamId id, bool value) = 0;
    virtual ParamResult<bool> get_bool(ParamId id) = 0;
    virtual ParamResult<bool> get_bool_at(ParamId id, const ParamTime& time) = 0;
    virtual ParamResult<void> set_string(ParamId id, std::string_view text) = 0;
    virtual ParamResult<std::string> get_string(ParamId id) = 0;
    virtual ParamResult<void> set_i32(ParamId id, std::int32_t index) = 0;
    virtual ParamResult<std::int32_t> get_i32(ParamId id) = 0;
    // A host failure answers false.
    virtual bool is_keyframed(ParamId id) = 0;
    // Nothing calls it.
    virtual std::vector<ParamId> reserved_list15() = 0;
    // The host's keyframe operation: one project keyframe of the write-back.
    virtual ParamResult<void> reserved_op16(const HostKeyframe& keyframe) = 0;
    // No caller.
    virtual ParamResult<void> reserved_op17() = 0;

    // What keyframed reads depend on beyond the parameters' own keys: a value that changes
    // where `get_f64_at` of the same frame may read another time (the command's time step and
    // scale, along which a remapped layer is read, and the remapping itself), and a caching of
    // keyframed values is read again for. 0 for a host whose reads depend on nothing else.
    virtual std::uint64_t keyframe_time_base() { return 0; }

    // The name under which the user sees the control of `id`, for texts that name controls.
    virtual std::string control_label(ParamId id) { return std::string(param_id_name(id)); }
};

}  // namespace vantorix_plugin_base

template <>
struct fmt::formatter<vantorix_plugin_base::ParamError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const vantorix_plugin_base::ParamError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
