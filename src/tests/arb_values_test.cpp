// The effect's text parameters kept as a host keeps them: their values made, copied, saved and
// restored only through the effect's own callbacks.
#include "effect_fixture.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"

#include <gmock/gmock.h>

namespace vantorix_adobe {
namespace {

namespace abi = fxhostkit::abi;
using ::testing::IsEmpty;
using testing::HostedEffect;

// The returned string is a copy, so it stays valid after the host replaces the value. The handle
// must be non-null and hold an ArbTextValue, as nothing here checks it.
std::string text_in(abi::Handle handle) {
    return std::string(fxhostkit::pf::text_of(*static_cast<const fxhostkit::pf::ArbTextValue*>(*handle)));
}

TEST(TextValues, ASavedProjectAndADuplicateKeepEveryTextThroughTheEffectsCallbacks) {
    HostedEffect effect(abi::kApplIdAfterEffects);
    effect.start();
    effect.new_instance();
    const auto indexes = effect.values.indexes();
    ASSERT_EQ(indexes.size(), 6u);
    const std::size_t project = *param_index_of(ParamId::ProjectPath);
    const std::size_t data = *param_index_of(ParamId::ProjectData);
    // Texts with bytes that a flat form must carry whole.
    ASSERT_EQ(effect.values.scan(project, R"({"val":"/clips/take \"1\"/caf\u00e9.vantorix"})"), 0);
    // Inside the raw string \" and \n are JSON escapes, so the stored text holds real quotes and
    // one line feed.
    ASSERT_EQ(effect.values.scan(data, R"({"val":"{\"gyro\":[1,2,3]}\n"})"), 0);
    EXPECT_EQ(text_in(effect.host.params().record(project).u.arbitrary.value), "/clips/take \"1\"/caf\xC3\xA9.vantorix");

    // The copies are taken before the reopen and read after it, so their text must not depend on
    // the values that were replaced.
    const auto copies = effect.values.duplicate();
    ASSERT_EQ(copies.size(), 6u);
    const auto saved = effect.values.save();
    ASSERT_EQ(effect.values.reopen(saved), 0);
    EXPECT_EQ(text_in(effect.host.params().record(project).u.arbitrary.value), "/clips/take \"1\"/caf\xC3\xA9.vantorix");
    EXPECT_EQ(text_in(effect.host.params().record(data).u.arbitrary.value), "{\"gyro\":[1,2,3]}\n");
    // Copies come in the order of indexes, so the project's copy is found by position.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (indexes[i] == project) {
            EXPECT_EQ(text_in(copies[i]), "/clips/take \"1\"/caf\xC3\xA9.vantorix");
        }
    }
    EXPECT_THAT(effect.values.misuse(), IsEmpty());
    EXPECT_THAT(effect.host.heap().misuse(), IsEmpty());
}

}  // namespace
}  // namespace vantorix_adobe
