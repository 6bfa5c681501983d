// Duplicated effects against the same effect brought back: a duplicate is set up from the
// original's sequence data while the original lives on and must part from it; a reopened
// project or an undo sets the same effect up again and must find its own instance.
#include "render_fixture.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"

#include <gtest/gtest.h>

namespace vantorix_adobe::testing {
namespace {

InstanceParams params_of(std::uint64_t id) { return *(*find_instance(id))->read()->params->read(); }
bool claimed(std::uint64_t id) { return (*find_instance(id))->read()->vantorix->instance_id_unique; }

class Duplicate : public SampleRender {
protected:
    // A command on the effect whose sequence data is `on`.
    std::int32_t change(abi::Handle on, ParamId id) {
        const auto kept = std::exchange(effect.sequence, on);
        std::int32_t index = static_cast<std::int32_t>(*param_index_of(id));
        const auto result = effect.call(RawCommand::UserChangedParam, &index);
        effect.sequence = kept;
        return result;
    }
    ManagerRef manager_of(abi::Handle on) {
        const auto kept = std::exchange(effect.sequence, on);
        auto* box = pre_render(world(kArgb32));
        ManagerRef manager = box != nullptr ? box->context.manager : nullptr;
        effect.host.release_pre_render_data();
        effect.sequence = kept;
        return manager;
    }
    static std::pair<std::uint64_t, std::uint64_t> processing_size(const ManagerRef& manager) {
        const auto p = manager->params->read();
        return {p->output_width, p->output_height};
    }
    abi::ParamDef& record(ParamId id) { return effect.host.params().record(*param_index_of(id)); }
};

TEST_F(Duplicate, OfAClaimedEffectGetsAnInstanceAndAManagerOfItsOwn) {
    ASSERT_EQ(change(effect.sequence, ParamId::Smoothness), 0);  // the effect claims an identity
    const std::uint64_t original = effect.sequence_id();
    ASSERT_TRUE(claimed(original));
    {
        // As the plug-in base's own claim leaves it: the identity text also among the cached values.
        auto p = (*find_instance(original))->read()->params->write();
        p->string_values[ParamId::InstanceId] = p->instance_id;
        p->f64_values[ParamId::Fov] = 1.25;
    }
    const ManagerRef original_manager = manager_of(effect.sequence);
    ASSERT_NE(original_manager, nullptr);
    const auto original_size = processing_size(original_manager);
    const InstanceParams before = params_of(original);

    const abi::Handle copy_handle = effect.duplicate();
    const std::uint64_t copy = HostedEffect::id_in(copy_handle);
    EXPECT_NE(copy, original);
    EXPECT_EQ(effect.sequence_id(), original);
    EXPECT_TRUE(claimed(copy));
    InstanceParams copied = params_of(copy);
    EXPECT_NE(copied.instance_id, before.instance_id);
    EXPECT_EQ(copied.string_values.at(ParamId::InstanceId), copied.instance_id);
    copied.instance_id = before.instance_id;
    copied.string_values[ParamId::InstanceId] = before.instance_id;
    EXPECT_EQ(copied, before);  // everything else as the original has it

    const ManagerRef copy_manager = manager_of(copy_handle);
    ASSERT_NE(copy_manager, nullptr);
    EXPECT_NE(copy_manager, original_manager);

    // Settings changed on the duplicate stay the duplicate's: an output of another shape.
    record(ParamId::OutputWidth).u.float_slider.value = 160.0;
    record(ParamId::OutputHeight).u.float_slider.value = 160.0;
    ASSERT_EQ(change(copy_handle, ParamId::OutputWidth), 0);
    ASSERT_EQ(change(copy_handle, ParamId::Fov), 0);
    EXPECT_EQ(HostedEffect::id_in(copy_handle), copy);  // claimed: no further copy
    EXPECT_NE(processing_size(copy_manager), original_size);
    EXPECT_EQ(processing_size(original_manager), original_size);
    EXPECT_EQ(params_of(original), before);
    EXPECT_NE(params_of(copy).instance_id, before.instance_id);  // also after the cached values went back
    EXPECT_EQ(manager_of(effect.sequence), original_manager);
    effect.host.heap().dispose(copy_handle);
}

// The copy rule gives an unclaimed effect an instance of its own; the one it leaves, which no
// effect names any more, lets go of its clips at once rather than at GlobalSetdown. One that
// another effect still names keeps them.
TEST_F(Duplicate, TheInstanceACopyLeavesBehindReleasesItsManagers) {
    const auto managers_of = [](std::uint64_t id) { return (*find_instance(id))->read()->vantorix->managers.size(); };
    const std::uint64_t left = effect.sequence_id();
    ASSERT_FALSE(claimed(left));
    ASSERT_NE(manager_of(effect.sequence), nullptr);
    ASSERT_EQ(managers_of(left), 1u);
    ASSERT_EQ(change(effect.sequence, ParamId::Smoothness), 0);
    const std::uint64_t own = effect.sequence_id();
    ASSERT_NE(own, left);
    EXPECT_EQ(managers_of(left), 0u);
    EXPECT_TRUE(instance_is_live(left));
    ASSERT_NE(manager_of(effect.sequence), nullptr);
    EXPECT_EQ(managers_of(own), 1u);

    // Two live handles of one unclaimed instance: the copy leaves it to the other effect.
    const abi::Handle other = effect.host.heap().create_with(effect.host.heap().bytes_of(effect.sequence));
    (*find_instance(own))->write()->vantorix->instance_id_unique = false;
    hold_sequence(other, own);
    ASSERT_EQ(change(effect.sequence, ParamId::Smoothness), 0);
    EXPECT_NE(effect.sequence_id(), own);
    EXPECT_EQ(managers_of(own), 1u);
    release_sequence(other);
    effect.host.heap().dispose(other);
}

// The sequence-data life of one effect in a host, without the clip.
class BroughtBack : public ::testing::Test {
protected:
    BroughtBack() {
        effect.start();
        id = effect.new_instance();
        (*find_instance(id))->write()->vantorix->instance_id_unique = true;
    }
    HostedEffect effect{abi::kApplIdAfterEffects};
    std::uint64_t id = 0;
};

TEST_F(BroughtBack, AnUndoneDeletionOrAReopenedProjectKeepsTheInstance) {
    const auto saved = effect.flattened();
    const std::size_t count = instance_count();
    // Deleted, then brought back by an undo.
    ASSERT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
    effect.sequence = effect.resetup(saved);
    EXPECT_EQ(effect.sequence_id(), id);
    // Saved (the live handle replaced by the flattened one) and opened again.
    ASSERT_EQ(effect.call(RawCommand::SequenceFlatten), 0);
    const auto flattened = effect.host.out_data().sequence_data;
    effect.sequence = effect.resetup(effect.host.heap().bytes_of(flattened));
    effect.host.heap().dispose(flattened);
    EXPECT_EQ(effect.sequence_id(), id);
    EXPECT_EQ(instance_count(), count);
}

TEST_F(BroughtBack, BothEffectsSetUpFromOneFlattenedFormPart) {
    ASSERT_EQ(effect.call(RawCommand::SequenceFlatten), 0);
    const auto flattened = effect.host.out_data().sequence_data;
    const auto bytes = effect.host.heap().bytes_of(flattened);
    effect.host.heap().dispose(flattened);
    // The host sets up the original and its duplicate from the same bytes, in either order.
    const auto first = effect.resetup(bytes);
    const auto second = effect.resetup(bytes);
    EXPECT_EQ(HostedEffect::id_in(first), id);
    EXPECT_NE(HostedEffect::id_in(second), id);
    EXPECT_TRUE(instance_is_live(HostedEffect::id_in(second)));
    effect.host.heap().dispose(second);
    effect.sequence = first;
}

TEST_F(BroughtBack, ACopyOfTheLiveHandleParts) {
    const auto copied = effect.resetup(effect.host.heap().bytes_of(effect.sequence));
    EXPECT_NE(HostedEffect::id_in(copied), id);
    effect.host.heap().dispose(copied);
    // The effect's own live handle set up again keeps its instance.
    const auto kept = effect.sequence;
    ASSERT_EQ(effect.call(RawCommand::SequenceResetup), 0);
    effect.sequence = effect.host.out_data().sequence_data;
    effect.host.heap().dispose(kept);
    EXPECT_EQ(effect.sequence_id(), id);
}

TEST_F(BroughtBack, TheIdACopyReplacedIsFreeToComeBack) {
    (*find_instance(id))->write()->vantorix->instance_id_unique = false;
    const auto before_change = effect.flattened();
    std::int32_t index = static_cast<std::int32_t>(*param_index_of(ParamId::Fov));
    ASSERT_EQ(effect.call(RawCommand::UserChangedParam, &index), 0);
    const std::uint64_t copy = effect.sequence_id();
    ASSERT_NE(copy, id);
    // An undo of the change brings back the flattened form from before it: no effect holds that id now.
    const auto undone = effect.resetup(before_change);
    EXPECT_EQ(HostedEffect::id_in(undone), id);
    effect.host.heap().dispose(undone);
    // The copy's id is the effect's: a duplicate of it parts.
    const auto duplicate = effect.duplicate();
    EXPECT_NE(HostedEffect::id_in(duplicate), copy);
    effect.host.heap().dispose(duplicate);
}

}  // namespace
}  // namespace vantorix_adobe::testing
