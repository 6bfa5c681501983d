/*
 * Runs the wrappers for items, footage, compositions, layers, streams and keyframes against a
 * scripted host scene. Each test fills the scene, calls through the wrappers, then checks the
 * returned values as well as what the scene and the suite registry recorded: calls made, memory
 * freed, suites acquired and released. Failures are provoked by withholding a suite, by naming a
 * call in the scene's failure table, or by storing a type number the wrappers don't accept.
 */
#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/aegp/stream.hpp"
#include "fxhostkit/aegp/suites/suites.hpp"
#include "fxhostkit/pf/interact.hpp"
#include "host_fixture.hpp"
#include "vbase/log.hpp"

namespace fxhostkit::aegp {
namespace {

using namespace ::testing;
using fxhostkit::testing::failure_text;
using fxhostkit::testing::HostTest;

class Aegp : public HostTest {
protected:
    // Counts acquisitions for one exact name and version, so zero also results when the version
    // differs from the one the wrapper requests.
    int grants(const std::string& name, std::int32_t version) { return host.registry().acquisitions(name, version); }
};

TEST_F(Aegp, FootagePathsConvertFromUtf16AndTheirMemoryIsFreed) {
    struct Case {
        std::u16string path;
        std::string expected;
    };
    // The unpaired surrogates, a high one before 'b' and a low one at the end, each become EF BF
    // BD. The expected literal is split before "b" because a hex escape would otherwise take that
    // letter as another digit.
    const Case cases[] = {
        {u"C:\\clips\\gopro.mp4", "C:\\clips\\gopro.mp4"},
        {u"", ""},
        {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b"},
        {std::u16string(u"x") + char16_t(0xDC00), "x\xEF\xBF\xBD"},
        {u"\U0001F3A5 clip", "\xF0\x9F\x8E\xA5 clip"},
    };
    for (const auto& c : cases) {
        // The scene numbers its objects from 0 and a handle is that number plus one, so the first
        // object doesn't end up with a null handle. The other handles built in these tests follow
        // the same rule.
        Item item(reinterpret_cast<abi::AegpItemH>(
            static_cast<std::uintptr_t>(host.scene().add_footage_item(c.path, 1920, 1080) + 1)));
        auto footage = Footage::main_footage(item);
        ASSERT_TRUE(footage);
        EXPECT_EQ(footage->path().value(), c.expected);
    }
    // Looks at the blocks of all cases together, the empty path included: reading a path must both
    // unlock and free the memory the host handed over.
    for (const auto& block : host.scene().memory) {
        EXPECT_TRUE(block.freed);
        EXPECT_EQ(block.locks, 0);
    }
}

TEST_F(Aegp, FootagePathWithoutTheMemorySuite) {
    host.registry().set_absent("AEGP Memory Suite", 1);
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    Item item(reinterpret_cast<abi::AegpItemH>(static_cast<std::uintptr_t>(host.scene().add_footage_item(u"p", 1, 1) + 1)));
    auto footage = Footage::main_footage(item);
    ASSERT_TRUE(footage);
    EXPECT_EQ(footage->path().error(), Error::MissingSuite);
    EXPECT_EQ(capture.entries().at(0).message,
              "Suite not found: AEGP_MemorySuite1 kAEGPMemorySuite kAEGPMemorySuiteVersion1");
    // Nothing can free the host's handle without the suite.
    host.scene().memory.clear();
}

TEST_F(Aegp, AFootageItemIsNoCompAndTheCompSuiteIsNotAsked) {
    const int footage_item = host.scene().add_footage_item(u"clip.mp4", 1920, 1080, {4, 3});
    Item item(reinterpret_cast<abi::AegpItemH>(static_cast<std::uintptr_t>(footage_item + 1)));
    EXPECT_EQ(item.item_type().value(), ItemType::Footage);
    EXPECT_EQ(item.as_comp().error(), Error::Parameter);
    // Zero acquisitions, and no recorded call below, show that the item's type was enough to
    // refuse the conversion before the composition suite was involved.
    EXPECT_EQ(grants("AEGP Comp Suite", 25), 0);
    EXPECT_THAT(host.scene().calls, Not(Contains("Comp.comp_from_item")));
    const auto ratio = item.pixel_aspect_ratio().value();
    EXPECT_EQ(ratio.num, 4);
    EXPECT_EQ(ratio.den, 3u);

    // Puts a number outside the known item types into the scene. Reading it is a hard failure with
    // a message, not an Error result, hence failure_text.
    host.scene().items[footage_item].type = 5;
    EXPECT_EQ(failure_text([&] { (void)item.item_type(); }), "Unknown enum value ItemType: 5");
}

TEST_F(Aegp, TheEffectLayersCompositionAndItsLayers) {
    const int comp_item = host.scene().add_comp_item(3840, 2160);
    const int footage_item = host.scene().add_footage_item(u"clip.mp4", 1920, 1080);
    const int layer = host.scene().add_layer(comp_item, footage_item);
    // The values are chosen so that mistakes in sign or scale show: the offset is -15/30, half a
    // second before zero, and the stretch is -3/2, with the sign in the numerator because the
    // denominators are unsigned.
    host.scene().layers[layer].flags = abi::kAegpLayerFlagTimeRemapping;
    host.scene().layers[layer].in_point = {30, 30};
    host.scene().layers[layer].offset = {-15, 30};
    host.scene().layers[layer].stretch = {-3, 2};
    // Ties the effect reference in in_data to this layer, which is what effect_layer looks up
    // below.
    host.scene().set_effect_layer(layer);

    pf::InteractSuites bundle;
    auto effect_layer = suites::PfInterfaceSuite::effect_layer(bundle, host.in_data().effect_ref);
    ASSERT_TRUE(effect_layer);
    EXPECT_EQ(effect_layer->flags().value(), abi::kAegpLayerFlagTimeRemapping);
    EXPECT_EQ(effect_layer->in_point().value().value, 30);
    const auto offset = effect_layer->offset().value();
    EXPECT_EQ(offset.value, -15);
    EXPECT_EQ(offset.scale, 30u);
    const auto stretch = effect_layer->stretch().value();
    EXPECT_EQ(stretch.num, -3);
    EXPECT_EQ(stretch.den, 2u);
    auto comp = effect_layer->parent_comp();
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->num_layers().value(), 1);
    EXPECT_EQ(comp->item().value().dimensions().value(), (std::pair<std::int32_t, std::int32_t>{3840, 2160}));
    auto source = comp->layer_by_index(0).value().source_item();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->item_type().value(), ItemType::Footage);
    ASSERT_TRUE(effect_layer->set_flag(abi::kAegpLayerFlagVideoActive, false));

    // Makes the named call return host error 1, which the wrapper must hand on as Error::Generic
    // instead of a count.
    host.scene().failures["Layer.num_layers"] = 1;
    EXPECT_EQ(comp->num_layers().error(), Error::Generic);
}

TEST_F(Aegp, ObjectsReleaseTheirSuitesInTheOrderOfTheirTable) {
    const int comp_item = host.scene().add_comp_item(10, 10);
    const int layer_id = host.scene().add_layer(comp_item, comp_item);
    {
        Layer layer(reinterpret_cast<abi::AegpLayerH>(static_cast<std::uintptr_t>(layer_id + 1)));
        ASSERT_TRUE(layer.flags());
        host.scene().add_stream(layer_id, abi::kAegpStreamTimeRemap, 5, testhost::AegpScene::one_d(1.0));
        auto stream = Stream::new_for_layer(42, layer, abi::kAegpStreamTimeRemap);
        ASSERT_TRUE(stream);
        // Drops the events of the setup, so that what remains comes from the end of this block.
        // Locals die in reverse order, the stream before the layer, and the expected list depends
        // on that.
        host.registry().clear_events();
    }
    std::vector<std::string> releases;
    for (const auto& event : host.registry().events())
        if (!event.acquire) releases.push_back(event.name);
    // The stream reference ends first (disposed through a suite of its own), then the layer
    // releases its Layer Suite before its Stream Suite.
    EXPECT_THAT(releases, ElementsAre("AEGP Stream Suite", "AEGP Layer Suite", "AEGP Stream Suite"));
    EXPECT_THAT(host.scene().calls, Contains("Stream.dispose_stream"));
}

TEST_F(Aegp, StreamValuesByTheStreamsType) {
    const int comp_item = host.scene().add_comp_item(10, 10);
    const int layer_id = host.scene().add_layer(comp_item, comp_item);
    Layer layer(reinterpret_cast<abi::AegpLayerH>(static_cast<std::uintptr_t>(layer_id + 1)));
    // The four words are the bit patterns of the doubles 1.0, 2.0, 3.0 and 4.0, so f64(0) and
    // f64(3) below check the first and last component.
    const int stream_id = host.scene().add_stream(layer_id, abi::kAegpStreamTimeRemap, 6,
                                                  {0x3FF0000000000000, 0x4000000000000000, 0x4008000000000000,
                                                   0x4010000000000000});
    auto stream = Stream::new_for_layer(42, layer, abi::kAegpStreamTimeRemap);
    ASSERT_TRUE(stream);
    auto colour = Stream::value_at(42, *stream, 0, 30);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->kind, 7);
    EXPECT_EQ(colour->f64(0), 1.0);
    EXPECT_EQ(colour->f64(3), 4.0);

    // The scene is changed under the live Stream object, which shows that the type is read again
    // at each value_at. Only time 15 gets its own value, 0.5, so the result also proves that the
    // requested time reached the host.
    host.scene().streams[stream_id].type = 5;
    host.scene().streams[stream_id].values_at[15] = testhost::AegpScene::one_d(0.5);
    auto one = Stream::value_at(42, *stream, 15, 30);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->kind, 6);
    EXPECT_EQ(one->f64(0), 0.5);
    // A one-component value must leave the unused words at zero.
    EXPECT_EQ(one->words[3], 0u);

    for (const std::int32_t rejected : {7, 8, 13}) {
        host.scene().streams[stream_id].type = rejected;
        EXPECT_EQ(failure_text([&] { (void)Stream::value_at(42, *stream, 0, 30); }),
                  fmt::format("Unknown enum value StreamType: {}", rejected));
    }
    host.scene().streams[stream_id].type = 5;
    // The value itself is read successfully here; the refused disposal alone turns the whole call
    // into an error.
    host.scene().failures["Stream.dispose_stream_value"] = 1;
    EXPECT_EQ(Stream::value_at(42, *stream, 0, 30).error(), Error::Generic);
    host.scene().live_stream_values = 0;
    EXPECT_EQ(stream_value_kind(1), 3);
    EXPECT_EQ(stream_value_kind(12), 11);
}

TEST_F(Aegp, CamerasAndTheirKeyframes) {
    const int comp_item = host.scene().add_comp_item(1920, 1080);
    // Compositions have numbers of their own, so the item number has to go through comp_of before
    // the plus-one rule applies.
    Comp comp(reinterpret_cast<abi::AegpCompH>(static_cast<std::uintptr_t>(host.scene().comp_of(comp_item) + 1)));
    // The explicit length 15 (8 + 1 + 6) keeps the zero inside the string; built from the bare
    // literal it would stop after "Smoothed". The name is refused before the host is called, as
    // the two checks below confirm.
    EXPECT_EQ(comp.create_camera(std::string("Smoothed\0camera", 15)).error(), Error::InvalidParms);
    EXPECT_TRUE(host.scene().cameras.empty());
    EXPECT_THAT(host.scene().calls, Not(Contains("Comp.create_camera")));

    auto camera = comp.create_camera("Smoothed camera \xC3\xA9");
    ASSERT_TRUE(camera);
    ASSERT_EQ(host.scene().cameras.size(), 1u);
    EXPECT_EQ(host.scene().cameras[0].name, "Smoothed camera \xC3\xA9");

    auto zoom = Stream::new_for_layer(42, *camera, abi::kAegpStreamZoom);
    ASSERT_TRUE(zoom);
    auto keyframes = suites::KeyframeSuite::acquire();
    ASSERT_TRUE(keyframes);
    {
        // The batch lives only in this inner block. Its end closes the batch, so the checks on
        // ended and committed have to stand after the brace.
        auto batch = keyframes->add_keyframes(*zoom);
        ASSERT_TRUE(batch);
        for (std::int32_t frame = 0; frame < 3; ++frame) {
            // The host assigns the index, and the value is then set under that index in the same
            // batch.
            auto index = suites::KeyframeSuite::insert_keyframe(*batch, {frame, 30});
            ASSERT_TRUE(index);
            ASSERT_TRUE(suites::KeyframeSuite::set_keyframe_value(*batch, *index, zoom->raw(),
                                                                  StreamValue::one_d(100.0 + frame)));
        }
    }
    ASSERT_EQ(host.scene().batches.size(), 1u);
    const auto& batch = host.scene().batches[0];
    EXPECT_TRUE(batch.ended);
    EXPECT_TRUE(batch.committed);
    ASSERT_EQ(batch.keys.size(), 3u);
    EXPECT_EQ(batch.keys[2].first.value, 2);
    double last = 0;
    // The scene keeps key values as raw storage, so the double is copied out bytewise. Frame 2 was
    // given 100.0 + 2.
    std::memcpy(&last, batch.keys[2].second.data(), sizeof last);
    EXPECT_EQ(last, 102.0);
}

TEST_F(Aegp, RegistrationUnderTheEffectsName) {
    auto utility = suites::UtilitySuite::acquire();
    ASSERT_TRUE(utility);
    // The value 42 is the id the scripted host returns, the same number the stream tests pass as
    // their first argument.
    EXPECT_EQ(utility->register_with_aegp().value(), 42);
    EXPECT_THAT(host.scene().registrations, ElementsAre("Vantorix"));
}

}  // namespace
}  // namespace fxhostkit::aegp
