#pragma once
// One registration of the built effect library in a host process, for the programs that drive
// the library as a whole host does (unloads, exits, several registrations): its own effect
// host, the global data of its GlobalSetup, its text values, and effects on layers of the
// bundled sample clip rendered through SmartPreRender and SmartRender. Each call makes the
// session's host the active one, so that sessions of one process take turns. Failures are
// thrown as `SessionFailure`.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/pf/command.hpp"
#include "testhost/ae_host.hpp"
#include "testhost/arb_values.hpp"
#include "testhost/effect_library.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

struct SessionFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The facts of the bundled sample clip (its clip.json).
struct SampleFacts {
    std::filesystem::path dir;
    std::int32_t width = 0, height = 0, duration_ms = 0;
};
SampleFacts read_sample_facts(const std::filesystem::path& dir);

class EffectSession {
public:
    EffectSession(const EffectLibrary& library, std::uint32_t appl_id);
    // Disposes of the text values through the effect; sets nothing down.
    ~EffectSession();
    EffectSession(const EffectSession&) = delete;
    EffectSession& operator=(const EffectSession&) = delete;

    AeHost& host() { return host_; }
    fxhostkit::abi::Handle global() const { return global_; }

    // One EffectMain call with the session's records; its result.
    std::int32_t call(fxhostkit::pf::RawCommand command, fxhostkit::abi::Handle sequence = nullptr, void* extra = nullptr);
    // The same, throwing unless it answered 0.
    void expect(fxhostkit::pf::RawCommand command, fxhostkit::abi::Handle sequence = nullptr, void* extra = nullptr);

    // GlobalSetup and ParamsSetup; the text parameters get their values.
    void start();
    // An effect on a layer that shows the sample clip, whose project the effect finds beside
    // the footage: SequenceSetup's sequence data.
    fxhostkit::abi::Handle add_effect(const SampleFacts& clip);
    // SmartPreRender and SmartRender of the frame at `time_us` on the calling thread; throws
    // unless both answer 0 and the output was written.
    void render(fxhostkit::abi::Handle sequence, const SampleFacts& clip, std::int32_t time_us = 500'000);
    // GetFlattenedSequenceData: the flattened bytes.
    std::vector<std::uint8_t> flatten(fxhostkit::abi::Handle sequence);
    void set_down_effect(fxhostkit::abi::Handle sequence);
    void set_down();

private:
    AeHost host_;
    const EffectLibrary& library_;
    fxhostkit::abi::Handle global_ = nullptr;
    ArbValues values_;
    bool values_adopted_ = false;
};

}  // namespace testhost
