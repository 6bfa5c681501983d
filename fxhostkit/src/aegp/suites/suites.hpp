#pragma once
// AEGP suites used outside the host objects: registration, the effect's own layer, and
// keyframe batches.
#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/aegp/stream.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/interact.hpp"
#include "fxhostkit/suite.hpp"

#include <optional>

namespace fxhostkit::aegp::suites {

// "AEGP Utility Suite" 13.
class UtilitySuite {
public:
    static Result<UtilitySuite> acquire();
    // Registers under the name "Vantorix"; the host's plug-in id.
    Result<std::int32_t> register_with_aegp() const;

private:
    explicit UtilitySuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

// "AEGP PF Interface Suite" 1, from the input record's bundle.
struct PfInterfaceSuite {
    static Result<Layer> effect_layer(pf::InteractSuites& bundle, abi::EffectRef effect_ref);
};

// A batch of keyframes being added to one stream; it ends, committed unless told otherwise,
// before its suite is released.
class AddKeyframesInfo {
public:
    AddKeyframesInfo(SuiteRef suite, abi::AegpAddKeyframesInfoH batch) : suite_(std::move(suite)), batch_(batch) {}
    AddKeyframesInfo(AddKeyframesInfo&& other) noexcept;
    AddKeyframesInfo& operator=(AddKeyframesInfo&&) = delete;
    AddKeyframesInfo(const AddKeyframesInfo&) = delete;
    ~AddKeyframesInfo();

    abi::AegpAddKeyframesInfoH raw() const { return batch_; }
    void set_commit(bool commit) { commit_ = commit; }
    const SuiteRef& suite() const { return suite_; }

private:
    SuiteRef suite_;
    abi::AegpAddKeyframesInfoH batch_;
    bool commit_ = true;
};

// "AEGP Keyframe Suite" 5.
class KeyframeSuite {
public:
    static Result<KeyframeSuite> acquire();
    // Starts a batch; it carries its own Keyframe Suite, whose absence is an internal failure.
    Result<AddKeyframesInfo> add_keyframes(StreamRef& stream) const;
    static Result<std::int32_t> insert_keyframe(AddKeyframesInfo& batch, abi::AegpTime time);
    static Result<void> set_keyframe_value(AddKeyframesInfo& batch, std::int32_t index, abi::AegpStreamRefH stream,
                                           const StreamValue& value);

private:
    explicit KeyframeSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

}  // namespace fxhostkit::aegp::suites
