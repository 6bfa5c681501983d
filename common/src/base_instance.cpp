/*
 * Creates and copies the state of a plugin instance and links its keyframe record to the managers
 * that render with it. The record pairs a set of values with a provider that answers from exactly
 * those values; a change replaces both instead of editing them. A manager keeps the provider it
 * was given until install_keyframe_store or FrameKeyframes::apply hands it another, and comparing
 * provider pointers tells whether it is up to date.
 */
#include "vantorix_plugin_base/base_instance.hpp"

#include "vantorix_core/smoothing/checksum.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <functional>
#include <vector>

namespace vantorix_plugin_base {

namespace {
constexpr const char* kTarget = "vantorix_plugin_base";
}

// The copy gets a keyframe record behind a lock of its own, so replacing the values of one
// instance leaves the other's alone. A field missing from this list would silently take its
// default in the copy.
BaseInstance::BaseInstance(const BaseInstance& other)
    : managers(other.managers),
      write_back_pending(other.write_back_pending),
      video_width(other.video_width),
      video_height(other.video_height),
      output_width(other.output_width),
      output_height(other.output_height),
      timeline_width(other.timeline_width),
      timeline_height(other.timeline_height),
      frame_count(other.frame_count),
      fps(other.fps),
      param_keyframes(vbase::make_shared_locked<ParamKeyframes>(*other.param_keyframes->read())),
      has_motion_data(other.has_motion_data),
      instance_id_unique(other.instance_id_unique),
      cache_keyframes_every_frame(other.cache_keyframes_every_frame),
      framebuffer_inverted(other.framebuffer_inverted),
      stretch_scales_size(other.stretch_scales_size),
      rotation_from_video(other.rotation_from_video),
      extra_flag_7(other.extra_flag_7),
      built(other.built),
      failed_load(other.failed_load),
      set_by_user(other.set_by_user) {}

BaseInstance& BaseInstance::operator=(const BaseInstance& other) {
    if (this != &other) {
        // The copy is finished before anything here changes, so an exception while copying leaves
        // this instance as it was.
        BaseInstance copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BaseInstance new_base_instance(std::string& instance_id) {
    VLOG_INFO(kTarget, "new_base_instance: {}", instance_id);
    // Written through the reference, so the caller receives the generated id; an id that is
    // already set stays.
    if (instance_id.empty()) instance_id = std::to_string(vbase::random_u64());
    BaseInstance base;
    base.stretch_scales_size = false;
    base.rotation_from_video = true;
    return base;
}

std::string manager_cache_key(std::string_view project_path, bool disable_stretch, std::string_view instance_id) {
    std::string key;
    // 5 is the length of "false", the longer flag text, so the appends need no further allocation.
    key.reserve(project_path.size() + 5 + instance_id.size());
    key += project_path;
    key += disable_stretch ? "true" : "false";
    key += instance_id;
    return key;
}

std::optional<double> ParamKeyframeProvider::call(const vantorix_core::keyframes::KeyframeStore& asking_store,
                                                  vantorix_core::keyframes::KeyframeType kind,
                                                  double timestamp_ms) const {
    // A kind the asking store has keyframes for gets no answer from here; a missing or empty list
    // falls through to the values below.
    if (values_->use_project_keyframes) {
        const auto own = asking_store.keyframes.find(kind);
        if (own != asking_store.keyframes.end() && !own->second.empty()) return std::nullopt;
    }
    return values_->store.value_at_video_timestamp(kind, timestamp_ms);
}

bool ParamKeyframeProvider::varies(vantorix_core::keyframes::KeyframeType kind) const {
    return values_->store.varies(kind);
}

SharedKeyframeProvider keyframe_provider_of(SharedParamKeyframeValues values) {
    using vantorix_core::keyframes::KeyframeStore;
    using vantorix_core::keyframes::KeyframeType;
    // Both lambdas hold copies of this object, which keep the values alive after the record has
    // moved on to others. Each call makes a new provider, so its pointer identifies one set of
    // values.
    const ParamKeyframeProvider answer(std::move(values));
    return std::make_shared<vantorix_core::keyframes::KeyframeProvider>(
        [answer](const KeyframeStore& asking, KeyframeType kind, double timestamp_ms) {
            return answer.call(asking, kind, timestamp_ms);
        },
        [answer](const KeyframeStore&, KeyframeType kind) { return answer.varies(kind); });
}

void ParamKeyframes::replace(SharedParamKeyframeValues next) {
    // Has to come before the move below, which leaves next empty.
    provider = keyframe_provider_of(next);
    values = std::move(next);
    ++version;
}

void install_keyframe_store(const SharedParamKeyframes& param_keyframes,
                            const vbase::Shared<vantorix_core::keyframes::KeyframeStore>& manager_keyframes) {
    // A statement of its own: the record's read lock ends here, before the manager's write lock is
    // taken, so the two are never held together.
    SharedKeyframeProvider provider = param_keyframes->read()->provider;
    manager_keyframes->write()->keyframe_provider = std::move(provider);
}

// Compares pointers, not contents: a provider rebuilt from equal values counts as a different one.
bool renders_with(const vantorix_core::CoreManager& manager, const SharedKeyframeProvider& provider) {
    return manager.keyframes->read()->keyframe_provider == provider;
}

bool FrameKeyframes::current(const vantorix_core::CoreManager& manager) const {
    return renders_with(manager, provider_);
}

// Unlike install_keyframe_store, this also asks for a full recompute, after the keyframe lock is
// released.
void FrameKeyframes::apply(vantorix_core::CoreManager& manager) const {
    manager.keyframes->write()->keyframe_provider = provider_;
    manager.request_full_recompute();
}

void set_use_project_keyframes(ParamKeyframes& record, bool on) {
    // An unchanged flag keeps the provider and version, so managers using them stay current.
    if (record.values->use_project_keyframes == on) return;
    // Existing providers share the old values, so the flag is set on a copy and their answers do
    // not change midway.
    auto values = std::make_shared<ParamKeyframeValues>(*record.values);
    values->use_project_keyframes = on;
    record.replace(std::move(values));
}

// Never returns 0, as a hash of 0 becomes 1. std::hash promises equal results only within one run
// of the program, so the number must not be stored.
std::uint64_t text_fingerprint(std::string_view text) {
    const std::uint64_t h = std::hash<std::string_view>{}(text) ^ (text.size() * 0x9E3779B97F4A7C15ULL);
    return h == 0 ? 1 : h;
}

std::uint64_t hash_text(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The end byte is part of the hash, even for empty text; leaving it out would change the
    // results.
    bytes.push_back(0xFF);
    return vantorix_core::smoothing::siphash13(bytes);
}

}  // namespace vantorix_plugin_base
