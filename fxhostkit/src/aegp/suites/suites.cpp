#include "fxhostkit/aegp/suites/suites.hpp"

#include "fxhostkit/ending.hpp"
#include "fxhostkit/suites.hpp"

namespace fxhostkit::aegp::suites {

namespace us = abi::aegp_utility_suite;
namespace pis = abi::aegp_pf_interface_suite;
namespace ks = abi::aegp_keyframe_suite;

Result<UtilitySuite> UtilitySuite::acquire() {
    VTRY(auto suite, acquire_suite(fxhostkit::suites::kAegpUtility));
    return UtilitySuite(std::move(suite));
}

Result<std::int32_t> UtilitySuite::register_with_aegp() const {
    std::int32_t id = 0;
    VTRY_VOID(call_suite<us::RegisterWithAegp>(suite_, us::kRegisterWithAegp, nullptr, "Vantorix", &id));
    return id;
}

Result<Layer> PfInterfaceSuite::effect_layer(pf::InteractSuites& bundle, abi::EffectRef effect_ref) {
    VTRY(const auto* suite, bundle.pf_interface().force());
    abi::AegpLayerH layer = nullptr;
    VTRY_VOID(call_suite<pis::EffectLayer>(*suite, pis::kEffectLayer, effect_ref, &layer));
    return Layer(layer);
}

AddKeyframesInfo::AddKeyframesInfo(AddKeyframesInfo&& other) noexcept
    : suite_(std::move(other.suite_)), batch_(other.batch_), commit_(other.commit_) {
    other.batch_ = nullptr;
}

AddKeyframesInfo::~AddKeyframesInfo() {
    if (batch_ == nullptr) return;
    end_quietly("fxhostkit::aegp::suites::keyframe", "a keyframe batch", [&] {
        (void)call_suite<ks::EndAddKeyframes>(suite_, ks::kEndAddKeyframes, static_cast<std::uint8_t>(commit_), batch_);
    });
}

Result<KeyframeSuite> KeyframeSuite::acquire() {
    VTRY(auto suite, acquire_suite(fxhostkit::suites::kAegpKeyframe));
    return KeyframeSuite(std::move(suite));
}

Result<AddKeyframesInfo> KeyframeSuite::add_keyframes(StreamRef& stream) const {
    abi::AegpAddKeyframesInfoH batch = nullptr;
    VTRY_VOID(call_suite<ks::StartAddKeyframes>(suite_, ks::kStartAddKeyframes, stream.raw(), &batch));
    auto own = try_acquire_suite(fxhostkit::suites::kAegpKeyframe.name, fxhostkit::suites::kAegpKeyframe.version);
    if (!own) {
        (void)call_suite<ks::EndAddKeyframes>(suite_, ks::kEndAddKeyframes, std::uint8_t{0}, batch);
        vbase::fail("The keyframe suite went missing while a batch was started");
    }
    return AddKeyframesInfo(std::move(*own), batch);
}

Result<std::int32_t> KeyframeSuite::insert_keyframe(AddKeyframesInfo& batch, abi::AegpTime time) {
    std::int32_t index = 0;
    VTRY_VOID(call_suite<ks::AddKeyframe>(batch.suite(), ks::kAddKeyframe, batch.raw(), abi::kAegpLayerTime, &time, &index));
    return index;
}

Result<void> KeyframeSuite::set_keyframe_value(AddKeyframesInfo& batch, std::int32_t index, abi::AegpStreamRefH stream,
                                               const StreamValue& value) {
    const auto host = value.to_host(stream);
    return call_suite<ks::SetAddKeyframe>(batch.suite(), ks::kSetAddKeyframe, batch.raw(), index, &host);
}

}  // namespace fxhostkit::aegp::suites
