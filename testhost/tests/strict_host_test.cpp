// The test host against deliberately broken plug-in routines: each fault it is built to catch
// makes a check fail, and the sound form of the same routine passes.
#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/pf/handle.hpp"
#include "fxhostkit/pf/interact_callbacks.hpp"
#include "fxhostkit/pf/parameters.hpp"
#include "fxhostkit/suite.hpp"
#include "testhost/ae_host.hpp"
#include "testhost/arb_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace testhost {
namespace {

using namespace ::testing;
namespace abi = fxhostkit::abi;
namespace pf = fxhostkit::pf;

class StrictHost : public ::testing::Test {
protected:
    // Runs a routine that breaks the host's rules and expects the host to catch it: under
    // AddressSanitizer the access itself ends the process, otherwise the heap reports it.
    void expect_caught(const std::function<void()>& routine, const char* sanitizer_says, const char* heap_says) {
        // EXPECT_DEATH runs the routine in a child process, so this process's heap stays as it
        // was. The other branch runs it here and leaves its entry in misuse(), so a test has to
        // check for an empty misuse list before it calls this.
        if constexpr (HandleHeap::kAddressSanitizer) {
            // This style starts the test binary afresh for the child and runs the test again up to
            // this statement, instead of only forking.
            GTEST_FLAG_SET(death_test_style, "threadsafe");
            EXPECT_DEATH(routine(), sanitizer_says);
        } else {
            routine();
            EXPECT_THAT(host.heap().misuse(), Contains(HasSubstr(heap_says)));
        }
    }

    // Declared before the scope, so the scope ends first and the basic suite it was given is still
    // there.
    AeHost host;
    fxhostkit::BasicSuiteScope scope{host.in_data().basic_suite};
};

TEST_F(StrictHost, APointerKeptPastItsUnlockIsCaught) {
    auto handle = pf::Handle::new_u64(1);
    ASSERT_TRUE(handle);
    // Sound: the pointer is taken again after each unlock.
    for (std::uint64_t value : {2u, 3u}) {
        auto* data = static_cast<std::uint64_t*>(handle->lock());
        *data = value;
        handle->unlock();
    }
    auto* fresh = static_cast<const std::uint64_t*>(handle->lock());
    EXPECT_EQ(*fresh, 3u);
    handle->unlock();
    EXPECT_THAT(host.heap().misuse(), IsEmpty());

    // The heap moves a block at its last unlock, so the stale pointer leads to the place the block
    // has left.
    expect_caught(
        [&] {
            auto* stale = static_cast<std::uint64_t*>(handle->lock());
            handle->unlock();
            *stale = 4;
        },
        "use-after-free", "after its unlock");
    // Holds in both builds: the 4 went to the abandoned block, or was written only in the child
    // process.
    auto* data = static_cast<const std::uint64_t*>(handle->lock());
    EXPECT_EQ(*data, 3u) << "the write went nowhere the handle can see";
    handle->unlock();
}

TEST_F(StrictHost, AWritePastAHandlesEndIsCaught) {
    // A text value's record is 24 bytes; a routine that takes it for 32 writes past the end.
    auto handle = pf::Handle::new_text(pf::make_text_value("x"));
    ASSERT_TRUE(handle);
    EXPECT_EQ(host.heap().size_of(handle->raw()), sizeof(pf::ArbTextValue));
    auto* data = static_cast<std::uint8_t*>(handle->lock());
    // Writing the same bytes back over the full record shows that a write up to the very end is
    // accepted, and keeps the text the value refers to.
    const pf::ArbTextValue kept = *reinterpret_cast<const pf::ArbTextValue*>(data);
    std::memcpy(data, &kept, sizeof kept);
    handle->unlock();
    EXPECT_THAT(host.heap().misuse(), IsEmpty());

    expect_caught(
        [&] {
            auto* bytes = static_cast<std::uint8_t*>(handle->lock());
            // Touches bytes 24 to 31. Under AddressSanitizer this line ends the process; otherwise
            // the damage is found by the unlock that follows, so the routine needs that call.
            std::memset(bytes + sizeof(pf::ArbTextValue), 0, 8);
            handle->unlock();
        },
        "use-after-poison", "write past the end of a handle of 24 bytes, found at unlock");
}

// One text parameter added as the plug-in adds it, its callbacks served by `callback`.
class TextParameter : public StrictHost {
protected:
    static constexpr pf::ParamKey kKey{1, "ProjectPath"};

    void SetUp() override {
        abi::ParamDef def{};
        def.param_type = 11;
        // Keeps the low 16 bits of the name's hash; a result such as 0x8001 becomes a negative id,
        // -32767.
        def.u.arbitrary.id = static_cast<std::int16_t>(static_cast<std::uint32_t>(pf::param_id_hash(kKey.name)) & 0xFFFF);
        auto handle = pf::Handle::new_text(pf::make_text_value(""));
        ASSERT_TRUE(handle);
        // The default has to outlive this function's local handle, so ownership passes to the host
        // here.
        def.u.arbitrary.dephault = handle->give_to_host();
        ASSERT_EQ(host.params().add(-1, def), 0);
    }

    // A host handle points to a pointer to the block, hence the two dereferences to reach the
    // record.
    std::string value_text() {
        const abi::Handle value = host.params().record(1).u.arbitrary.value;
        return std::string(pf::text_of(*static_cast<const pf::ArbTextValue*>(*value)));
    }
    // Needs a value in the record, so adopt_defaults has to run first.
    void set_value_text(std::string_view text) {
        auto* value = static_cast<pf::ArbTextValue*>(*host.params().record(1).u.arbitrary.value);
        // The old text is freed before the record is overwritten, since its only reference is lost
        // with the assignment.
        pf::free_text_value(*value);
        *value = pf::make_text_value(text);
    }

    std::vector<std::int32_t> selectors;
    // Notes the selector before passing the call on, so a call that fails is listed too. The
    // plug-in's result becomes 0 for success or the raw error code, as a host expects.
    ArbValues values{host.params(), [this](abi::ArbCallbackExtra& extra) {
                         selectors.push_back(extra.which);
                         auto result = pf::arbitrary_callback(&extra, kKey);
                         return result ? 0 : fxhostkit::to_raw(result.error());
                     }};
};

TEST_F(TextParameter, ValuesLiveOnlyThroughThePluginsCallbacksInAHostsOrder) {
    ASSERT_EQ(values.adopt_defaults(), 0);
    const abi::Handle first = host.params().record(1).u.arbitrary.value;
    ASSERT_NE(first, nullptr);
    // The value is a handle of its own, so editing it leaves the default unchanged.
    EXPECT_NE(first, host.params().record(1).u.arbitrary.dephault);
    // The accented letter takes two bytes in UTF-8, so a round trip that mishandled bytes above
    // 0x7F would show.
    set_value_text("/clips/a \xC3\xA9.vantorix");

    const auto copies = values.duplicate();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(pf::text_of(*static_cast<const pf::ArbTextValue*>(*copies[0])), "/clips/a \xC3\xA9.vantorix");
    const auto saved = values.save();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(1), pf::encode_flat("/clips/a \xC3\xA9.vantorix"));
    ASSERT_EQ(values.reopen(saved), 0);
    EXPECT_EQ(value_text(), "/clips/a \xC3\xA9.vantorix");
    ASSERT_EQ(values.dispose_all(), 0);

    // One save accounts for five calls: size and flatten make the saved bytes, then unflatten,
    // compare and dispose check them on a temporary value. The last three disposals belong to
    // dispose_all.
    EXPECT_THAT(selectors, ElementsAre(abi::kArbCopy,                                       // the value
                                       abi::kArbCopy,                                       // the duplicate's
                                       abi::kArbFlatSize, abi::kArbFlatten,                 // saved
                                       abi::kArbUnflatten, abi::kArbCompare, abi::kArbDispose,  // checked
                                       abi::kArbDispose, abi::kArbUnflatten,                // reopened
                                       abi::kArbDispose, abi::kArbDispose, abi::kArbDispose));
    EXPECT_THAT(values.misuse(), IsEmpty());
    EXPECT_THAT(host.leak_report(), IsEmpty());
}

TEST_F(TextParameter, AValueThatSkipsFlattenIsCaught) {
    struct Case {
        const char* name;
        // Returns true when it has answered the call itself, with success, and false to pass the
        // call to the plug-in's callback.
        std::function<bool(abi::ArbCallbackExtra&)> broken;
        const char* reported;
    };
    // The first case breaks nothing and has a null report: it shows that the check stays quiet for
    // a sound callback, so the reports of the other two come from their faults.
    const Case cases[] = {
        {"the plug-in's own callback", [](abi::ArbCallbackExtra&) { return false; }, nullptr},
        // The flat form of the empty text, whatever the value holds.
        {"a flatten that writes a stale value",
         [](abi::ArbCallbackExtra& extra) {
             if (extra.which != abi::kArbFlatten) return false;
             const auto flat = pf::encode_flat("");
             std::memcpy(extra.u.flatten_func.buffer, flat.data(), flat.size());
             return true;
         },
         "does not come back through FLATTEN and UNFLATTEN"},
        // Success without writing the buffer at all.
        {"a flatten that writes nothing",
         [](abi::ArbCallbackExtra& extra) { return extra.which == abi::kArbFlatten; },
         "UNFLATTEN of parameter 1 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps one case's misuse entries out of the next. The
        // fixture's own values object takes no part in this test.
        ArbValues fresh(host.params(), [&](abi::ArbCallbackExtra& extra) {
            if (c.broken(extra)) return 0;
            auto result = pf::arbitrary_callback(&extra, kKey);
            return result ? 0 : fxhostkit::to_raw(result.error());
        });
        ASSERT_EQ(fresh.adopt_defaults(), 0);
        // The text must not be empty: the stale flatten writes the flat form of an empty text,
        // which would then match the value and go unnoticed.
        set_value_text("/clips/a.vantorix");
        (void)fresh.save();
        if (c.reported == nullptr)
            EXPECT_THAT(fresh.misuse(), IsEmpty());
        else
            EXPECT_THAT(fresh.misuse(), Contains(HasSubstr(c.reported)));
        (void)fresh.dispose_all();
    }
    // The broken callbacks replace only the flatten call, so disposals still reach the plug-in and
    // nothing may be left over.
    EXPECT_THAT(host.leak_report(), IsEmpty());
}

}  // namespace
}  // namespace testhost
