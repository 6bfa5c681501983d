/*
 * Follows host memory handles through creation, borrowing, handing over and locking, with the test
 * host's heap counting what is alive, locked and disposed. Owned handles are disposed when their
 * wrapper ends, while borrowed and given ones are left to the host. The error table injects a
 * failure at each stage of creation and checks that neither a handle nor a suite is left behind.
 */
#include "fxhostkit/pf/handle.hpp"
#include "host_fixture.hpp"

#include <cstring>

namespace fxhostkit::pf {
namespace {

using namespace ::testing;
using fxhostkit::testing::failure_text;
using fxhostkit::testing::HostTest;

class Handles : public HostTest {};

enum class Make { Bytes, Text, U64 };

// Lets the error table run one situation against each way of making a handle.
Result<Handle> make(Make kind) {
    switch (kind) {
        case Make::Bytes: return Handle::new_with_bytes({1, 0, 7, 7});
        case Make::Text: return Handle::new_text(make_text_value("project"));
        case Make::U64: return Handle::new_u64(0x1122334455667788);
    }
    return vbase::err(Error::Generic);
}

TEST_F(Handles, OwnedHandlesHoldTheirValueAndAreDisposedAtTheEnd) {
    {
        auto bytes = Handle::new_with_bytes({1, 0, 7, 7});
        auto id = Handle::new_u64(0x1122334455667788);
        auto text = Handle::new_text(make_text_value("project"));
        ASSERT_TRUE(bytes && id && text);
        EXPECT_EQ(host.heap().bytes_of(bytes->raw()), (std::vector<std::uint8_t>{1, 0, 7, 7}));
        EXPECT_EQ(host.heap().size_of(id->raw()), 8u);
        std::uint64_t value = 0;
        std::memcpy(&value, *id->raw(), sizeof value);  // through the master pointer, unlocked
        EXPECT_EQ(value, 0x1122334455667788u);
        // The handle's memory holds the text record itself, so its 24 bytes do not depend on the
        // length of the text.
        EXPECT_EQ(host.heap().size_of(text->raw()), 24u);
        EXPECT_EQ(text_of(*static_cast<const ArbTextValue*>(*text->raw())), "project");
        EXPECT_EQ(host.heap().live_count(), 3u);
    }
    EXPECT_EQ(host.heap().live_count(), 0u);
    EXPECT_EQ(host.heap().disposals(), 3);
}

// The same failure gives different errors by the way of making: without the suite, bytes report
// MissingSuite but text and numbers InvalidCallback, and a failed lock gives OutOfMemory or
// InvalidIndex. Callers may see these codes, so unifying them changes behaviour.
TEST_F(Handles, ErrorTablesOfTheThreeWaysToMakeAHandle) {
    struct Case {
        Make kind;
        const char* situation;
        Error expected;
    };
    const Case cases[] = {
        {Make::Bytes, "suite", Error::MissingSuite},    {Make::Text, "suite", Error::InvalidCallback},
        {Make::U64, "suite", Error::InvalidCallback},   {Make::Bytes, "new", Error::OutOfMemory},
        {Make::Text, "new", Error::OutOfMemory},        {Make::U64, "new", Error::OutOfMemory},
        {Make::Bytes, "lock", Error::OutOfMemory},      {Make::Text, "lock", Error::InvalidIndex},
        {Make::U64, "lock", Error::InvalidIndex},
    };
    for (const auto& c : cases) {
        const std::string situation = c.situation;
        // All three switches are set on every pass, which also turns off the one left on by the
        // previous row.
        host.registry().set_absent("PF Handle Suite", 2, situation == "suite");
        host.heap().fail_new(situation == "new");
        host.heap().fail_lock(situation == "lock");
        auto handle = make(c.kind);
        ASSERT_FALSE(handle) << situation;
        EXPECT_EQ(handle.error(), c.expected) << situation << " " << static_cast<int>(c.kind);
        EXPECT_TRUE(host.registry().balanced()) << situation;
        // In the "lock" rows the memory already exists when the failure comes, so the constructor
        // has to dispose it before returning the error.
        EXPECT_EQ(host.heap().live_count(), 0u) << situation;
    }
}

TEST_F(Handles, ABorrowedHandleIsNeverDisposed) {
    const std::uint8_t bytes[] = {1, 2, 3};
    const abi::Handle raw = host.heap().create_with(bytes);
    {
        auto borrowed = Handle::from_raw(raw);
        ASSERT_TRUE(borrowed);
        EXPECT_FALSE(borrowed->owned());
        // A move must carry the borrowed state along; if the target counted as owner, the end of
        // this scope would dispose the host's handle.
        auto moved = std::move(*borrowed);
    }
    EXPECT_TRUE(host.heap().contains(raw));
    EXPECT_EQ(failure_text([] { (void)Handle::from_raw(nullptr); }), "assertion failed: !handle.is_null()");
    host.heap().dispose(raw);
}

TEST_F(Handles, AHandleGivenToTheHostStaysAlive) {
    abi::Handle given = nullptr;
    {
        auto handle = Handle::new_u64(5);
        ASSERT_TRUE(handle);
        given = handle->give_to_host();
    }
    EXPECT_TRUE(host.heap().contains(given));
    // Only the memory changes owner. The wrapper still returns the suite it had acquired.
    EXPECT_TRUE(host.registry().balanced());
    host.heap().dispose(given);
}

TEST_F(Handles, LockOfAnArbitraryParameter) {
    abi::ParamDef def{};
    // The zeroed definition has a null handle value, which is refused before any locking.
    EXPECT_EQ(HandleLock::new_for(def).error(), Error::InvalidParms);

    auto handle = Handle::new_text(make_text_value("x"));
    ASSERT_TRUE(handle);
    def.u.arbitrary.value = handle->raw();
    {
        auto lock = HandleLock::new_for(def);
        ASSERT_TRUE(lock);
        EXPECT_EQ(text_of(*static_cast<const ArbTextValue*>(lock->data())), "x");
        EXPECT_EQ(host.heap().lock_count(handle->raw()), 1);
    }
    // The lock's destructor brings the count from 1 back to 0, while `handle` goes on owning the
    // memory.
    EXPECT_EQ(host.heap().lock_count(handle->raw()), 0);

    host.heap().fail_lock(true);
    // With a handle present, a refused lock is Generic and an absent suite InvalidCallback, so the
    // three causes can be told apart by their errors.
    EXPECT_EQ(HandleLock::new_for(def).error(), Error::Generic);
    host.heap().fail_lock(false);
    host.registry().set_absent("PF Handle Suite", 2);
    EXPECT_EQ(HandleLock::new_for(def).error(), Error::InvalidCallback);
    host.registry().set_absent("PF Handle Suite", 2, false);
}

}  // namespace
}  // namespace fxhostkit::pf
