#pragma once
// The plug-in base's parameter access for both hosts. Every operation consults or updates the
// instance's cache first, so what the plug-in wrote reads back at once and what the host cannot
// deliver in the current command still has an answer. Cache locks are held only around the
// map access; no host call is made while one is held.
#include "cuthostkit/types.hpp"
#include "fxhostkit/pf/parameters.hpp"
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/lib/layer_time.hpp"
#include "vantorix_plugin_base/host_params.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantorix_adobe {

using vantorix_plugin_base::ParamError;
using vantorix_plugin_base::ParamResult;
using vantorix_plugin_base::ParamTime;

// What the Premiere filter's frame offers: parameter reads at a host index and time, the
// next keyframe after time -1, and the texts of memory blocks.
class PremiereParamSource {
public:
    virtual ~PremiereParamSource() = default;
    virtual cuthostkit::Result<cuthostkit::ParamValue> read(std::int32_t index, std::int64_t time) = 0;
    // Success when the host names a keyframe after time -1.
    virtual cuthostkit::Result<void> next_keyframe(std::int32_t index) = 0;
    // The flat text form of a memory block, none when it holds none.
    virtual std::optional<std::string> memory_text(const cuthostkit::ParamMemory& block) = 0;
    std::int64_t clip_time = 0;
    std::int64_t ticks_per_frame = 0;
};

class HostParamsAdapter final : public vantorix_plugin_base::HostParams {
public:
    enum class Kind : std::uint8_t { AfterEffects = 0, AfterEffectsReadOnly = 1, Premiere = 2 };

    HostParamsAdapter(fxhostkit::pf::Parameters& params, SharedParams cache, bool read_only = false)
        : kind_(read_only ? Kind::AfterEffectsReadOnly : Kind::AfterEffects), ae_(&params), cache_(std::move(cache)) {}
    HostParamsAdapter(PremiereParamSource& source, SharedParams cache)
        : kind_(Kind::Premiere), pr_(&source), cache_(std::move(cache)) {}

    Kind kind() const { return kind_; }

    ParamResult<void> set_enabled(ParamId id, bool enabled) override;
    ParamResult<void> set_label(ParamId id, std::string_view text) override;
    ParamResult<void> reserved_op3(std::string_view) override { return {}; }
    ParamResult<void> set_f64(ParamId id, double value) override;
    ParamResult<double> get_f64(ParamId id) override;
    ParamResult<double> get_f64_at(ParamId id, const ParamTime& time) override;
    ParamResult<void> set_bool(ParamId id, bool value) override;
    ParamResult<bool> get_bool(ParamId id) override;
    ParamResult<bool> get_bool_at(ParamId id, const ParamTime& time) override;
    ParamResult<void> set_string(ParamId id, std::string_view text) override;
    ParamResult<std::string> get_string(ParamId id) override;
    ParamResult<void> set_i32(ParamId id, std::int32_t value) override;
    ParamResult<std::int32_t> get_i32(ParamId id) override;
    bool is_keyframed(ParamId id) override;
    std::vector<ParamId> reserved_list15() override { return {}; }
    ParamResult<void> reserved_op16(const vantorix_plugin_base::HostKeyframe&) override { return {}; }
    ParamResult<void> reserved_op17() override { return {}; }
    std::uint64_t keyframe_time_base() override;
    std::string control_label(ParamId id) override;

    // Where the host's values caught up are kept afterwards: by the host alone, whose undo then
    // takes the frames back with them, or also by the instance, at a set-up (which is no step of
    // the host's undo of its own).
    enum class CaughtUp : std::uint8_t { HostHolds, InstanceKeeps };
    // On the host's interface thread: writes into the host's parameters what the instance's
    // renders learned since the host's last such call (an adapter of a render writes none of the
    // host's values): the values they cached, and the controls' enabled states and labels. A
    // parameter the user animated keeps its keyframes; a number the host already holds is not
    // written again. `skipped`: a parameter the user has just set, whose host value is newer.
    // After Effects only, and only with the host's definitions, which alone take a write.
    void catch_up_host(std::optional<ParamId> skipped = std::nullopt, CaughtUp kept = CaughtUp::HostHolds);

    // The cached numbers among `ids` that the host's own parameters hold alike are left to the
    // host: the instance follows what the host does with them next (an undo among it).
    void leave_to_host(std::span<const ParamId> ids);

private:
    bool premiere() const { return kind_ == Kind::Premiere; }
    // Whether the instance leaves numbers the host holds to the host: in After Effects, whose
    // undo changes them without a word, with the host's definitions. Premiere's filter reads
    // the instance's numbers before its own host's.
    bool undone_with_host() const;
    // A setter of a render's adapter: the host takes what it writes at its next call on its
    // interface thread.
    bool for_host_later() const { return kind_ == Kind::AfterEffectsReadOnly; }
    std::optional<std::int32_t> premiere_index(ParamId id) const;
    // The check-out in After Effects of a clip frame's value: at the layer time at which the
    // host shows that frame.
    ParamResult<fxhostkit::pf::ParamDef> checkout_at(ParamId id, const ParamTime& time);
    ParamResult<void> push_copy(ParamId id, const std::function<ParamResult<void>(fxhostkit::pf::ParamDef&)>& edit);
    // Writes a cached number into the host unless it holds it already or the user animated it;
    // true where the host holds the cached number afterwards.
    bool catch_up_number(ParamId id);

    Kind kind_;
    fxhostkit::pf::Parameters* ae_ = nullptr;
    PremiereParamSource* pr_ = nullptr;
    SharedParams cache_;
    // Where the effect's layer shows clip times, asked of the host at the first keyframed read.
    std::shared_ptr<LayerClock> clock_;
};

}  // namespace vantorix_adobe
