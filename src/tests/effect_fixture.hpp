#pragma once
// An effect driven by the in-process test host, through the built shared library or through
// the static library's entry, with the records carried from call to call as a host does.
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/pf/command.hpp"
#include "fxhostkit/pf/parameters.hpp"
#include "testhost/ae_host.hpp"
#include "testhost/arb_values.hpp"
#include "testhost/effect_library.hpp"
#include "testhost/undo_history.hpp"
#include "vantorix_adobe/lib/entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace vantorix_adobe::testing {

using fxhostkit::pf::RawCommand;
namespace abi = fxhostkit::abi;

// A fresh folder of the test process's own in the temporary folder, named by `prefix` and the
// process id, removed with all it holds when the object goes, also after a failed assertion or
// an exception. A child process that inherits it leaves it alone.
class TestFolder {
public:
    explicit TestFolder(const std::string& prefix)
        : path_(std::filesystem::path(::testing::TempDir()) / (prefix + "-" + std::to_string(::getpid()))),
          owner_(::getpid()) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    ~TestFolder() {
        std::error_code ignored;
        if (::getpid() == owner_) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    pid_t owner_;
};

class HostedEffect {
public:
    // Through the shared library at the path the build gives.
    static std::unique_ptr<testhost::EffectLibrary> open_library() {
        auto library = std::make_unique<testhost::EffectLibrary>(VANTORIX_ADOBE_LIBRARY);
        EXPECT_TRUE(library->loaded()) << library->error();
        return library;
    }

    explicit HostedEffect(std::uint32_t appl_id, const testhost::EffectLibrary* library = nullptr)
        : host(appl_id), library_(library) {}
    // A host ends every registration with GlobalSetdown, and disposes of the text values it holds, through the effect, before that.
    ~HostedEffect() {
        if (global != nullptr) {
            EXPECT_EQ(values.dispose_all(), 0);
            call(RawCommand::GlobalSetdown);
        }
        EXPECT_THAT(values.misuse(), ::testing::IsEmpty());
    }
    HostedEffect(const HostedEffect&) = delete;
    HostedEffect& operator=(const HostedEffect&) = delete;

    // `with_params`: the host's list of definitions comes with the command; the smart render
    // commands go without, as a host sends them, and check their parameters out.
    std::int32_t call(RawCommand command, void* extra = nullptr, abi::World* output = nullptr,
                      bool with_params = true) {
        host.activate();  // effects of one process take turns
        auto& in = host.in_data();
        in.global_data = global;
        in.sequence_data = sequence;
        std::memset(&host.out_data(), 0, sizeof(abi::OutData));
        std::memcpy(host.out_data().return_msg, message_seed, sizeof message_seed);
        pointers_ = host.params().pointers();
        abi::ParamDef** params = with_params && pointers_.size() > 1 ? pointers_.data() : nullptr;
        const auto raw = static_cast<std::uint32_t>(command);
        // The definitions hold the values at the command's time, and the host keeps what the
        // effect changed of them.
        host.params().present_at(in.current_time, in.time_scale);
        const std::int32_t result = library_ != nullptr
                                        ? library_->effect_main(raw, &in, &host.out_data(), params, output, extra)
                                        : effect_main(raw, &in, &host.out_data(), params, output, extra);
        host.params().keep_changes_at(in.current_time, in.time_scale);
        if (command == RawCommand::GlobalSetup) global = host.out_data().global_data;
        if (command == RawCommand::GlobalSetdown) global = host.out_data().global_data;
        return result;
    }

    // GlobalSetup then ParamsSetup, both succeeding.
    void start() {
        ASSERT_EQ(call(RawCommand::GlobalSetup), 0);
        ASSERT_EQ(call(RawCommand::ParamsSetup), 0);
        num_params = host.out_data().num_params;
        // The host gives each text parameter a value of its own: the effect's copy of the default.
        ASSERT_EQ(values.adopt_defaults(), 0);
    }
    // SequenceSetup; the new sequence data becomes the instance's.
    std::uint64_t new_instance() {
        sequence = nullptr;
        EXPECT_EQ(call(RawCommand::SequenceSetup), 0);
        sequence = host.out_data().sequence_data;
        return sequence_id();
    }
    std::uint64_t sequence_id() const { return id_in(sequence); }
    static std::uint64_t id_in(abi::Handle handle) {
        std::uint64_t id = 0;
        if (handle != nullptr) std::memcpy(&id, *handle, 8);
        return id;
    }
    // SequenceResetup of an effect whose stored sequence data holds `bytes`, in a handle the
    // host made and disposes of; the handle the effect answers with. `sequence` is kept.
    abi::Handle resetup(const std::vector<std::uint8_t>& bytes) {
        const auto kept = sequence;
        sequence = host.heap().create_with(bytes);
        EXPECT_EQ(call(RawCommand::SequenceResetup), 0);
        const auto answered = host.out_data().sequence_data;
        host.heap().dispose(sequence);
        sequence = kept;
        return answered;
    }
    // A second effect made as a host duplicates this one: from a copy of its flattened
    // sequence data while it lives on.
    abi::Handle duplicate() {
        (void)values.duplicate();
        return resetup(flattened());
    }
    std::vector<std::uint8_t> flattened() {
        EXPECT_EQ(call(RawCommand::GetFlattenedSequenceData), 0);
        const auto handle = host.out_data().sequence_data;
        if (handle == nullptr) return {};
        auto bytes = host.heap().bytes_of(handle);
        host.heap().dispose(handle);
        return bytes;
    }

    // The host's state as its undo keeps it.
    testhost::HostState state() { return {host.params().values(), values.save(), flattened()}; }
    // The host back in a state its undo kept: the parameters' values and texts, and the effect's
    // sequence data ended and set up again from the flattened form kept with them.
    void return_to(const testhost::HostState& kept) {
        host.params().restore(kept.params);
        EXPECT_EQ(values.reopen(kept.texts), 0);
        EXPECT_EQ(call(RawCommand::SequenceSetdown), 0);
        sequence = resetup(kept.sequence);
    }

    testhost::AeHost host;
    // The text parameters' values, kept as a host keeps them.
    testhost::ArbValues values{host.params(),
                               [this](abi::ArbCallbackExtra& extra) { return call(RawCommand::ArbitraryCallback, &extra); }};
    abi::Handle global = nullptr;
    abi::Handle sequence = nullptr;
    // What ParamsSetup answered.
    std::int32_t num_params = 0;
    // What the host's message field holds before a call.
    char message_seed[256] = {};

private:
    const testhost::EffectLibrary* library_;
    std::vector<abi::ParamDef*> pointers_;
};

}  // namespace vantorix_adobe::testing
