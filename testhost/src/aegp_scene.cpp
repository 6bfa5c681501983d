/*
 * Answers the After Effects AEGP suite calls of an effect from plain containers in an AegpScene,
 * so a test can build a composition, run the effect and then look at what it did. A test fills the
 * scene with the add functions and register_suites publishes the callbacks. Each callback notes
 * its name and takes the state lock before it touches the entries, which handles address by index.
 * Entries are marked freed, disposed or ended rather than erased, so the callbacks never shift an
 * index that a handle carries. keyframes_of and leak_report read the outcome under the same lock.
 */
#include "testhost/suite_table_pvt.hpp"
#include "testhost/aegp_scene.hpp"

#include "fxhostkit/text.hpp"
#include "testhost/ae_host.hpp"

#include <fmt/format.h>

#include <cstring>

namespace testhost {

namespace abi = fxhostkit::abi;

namespace {

using detail::at;
using detail::table;

// Given back when a handle names no live entry, when the entry lacks what is asked for, or when a
// checked argument is null or out of range. A callback that returns it has written nothing through
// its out pointer and changed nothing in the scene but the call log.
constexpr std::int32_t kParameter = 3;

// Looked up afresh on each use, because the suite functions are plain function pointers that carry
// no scene: the host active at the time of the call decides which scene answers.
AegpScene& scene() { return AeHost::active().scene(); }

// Handles are not pointers to anything: index 0 becomes 1 and index 4 becomes 5. The added one
// keeps the first entry from looking like a null handle.
template <typename H>
H to_handle(int id) {
    return reinterpret_cast<H>(static_cast<std::uintptr_t>(id + 1));
}

// Undoes to_handle: 5 gives index 4, and a null handle gives -1, which valid refuses.
template <typename H>
int from_handle(H handle) {
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle)) - 1;
}

// The sign is tested first, so the cast sees no negative number. With three entries 0 to 2 pass
// and 3 does not; an empty list accepts nothing.
template <typename List>
bool valid(const List& list, int id) {
    return id >= 0 && static_cast<std::size_t>(id) < list.size();
}

// Records the call and gives its configured result; the rest of the callback holds the scene.
#define TESTHOST_CALL(name)                                   \
    if (const auto code = scene().failure(name); code != 0) \
        return code;                                          \
    const auto held = scene().hold()

// Answers with the layer the test chose through set_effect_layer; the initial -1 gives an error
// and not a handle.
std::int32_t effect_layer(abi::EffectRef, abi::AegpLayerH* out) {
    // A configured failure returns from here, before the lock and before the arguments are looked
    // at, so it changes nothing but the call log. Otherwise `held` keeps the state mutex until the
    // function returns. That mutex is not recursive, so the code below must not call another
    // callback, keyframes_of or leak_report.
    TESTHOST_CALL("PfInterface.effect_layer");
    if (scene().effect_layer < 0) return kParameter;
    *out = to_handle<abi::AegpLayerH>(scene().effect_layer);
    return 0;
}

// A null name is recorded as an empty string, since a std::string must not be built from a null
// pointer. Every caller gets the scene's one plugin_id, and a repeated registration is listed
// again.
std::int32_t register_with_aegp(void*, const char* name, std::int32_t* out_id) {
    TESTHOST_CALL("Utility.register_with_aegp");
    scene().registrations.emplace_back(name != nullptr ? name : "");
    *out_id = scene().plugin_id;
    return 0;
}

// A freed block keeps its place and its text; only the mark changes. That lets a second free of
// the same handle be refused and leaves later handles on their own blocks. Locks are not looked at
// here; leak_report lists those still held.
std::int32_t memory_free(abi::AegpMemHandle handle) {
    TESTHOST_CALL("Memory.free");
    const int id = from_handle(handle);
    if (!valid(scene().memory, id) || scene().memory[id].freed) return kParameter;
    scene().memory[id].freed = true;
    return 0;
}

// Locks are counted, so two locks need two unlocks. The caller gets the block's own text and not a
// copy, so writes through the pointer change it.
std::int32_t memory_lock(abi::AegpMemHandle handle, void** out) {
    TESTHOST_CALL("Memory.lock");
    const int id = from_handle(handle);
    if (!valid(scene().memory, id) || scene().memory[id].freed) return kParameter;
    ++scene().memory[id].locks;
    *out = scene().memory[id].text.data();
    return 0;
}

// The zero test keeps the count from going negative, so an unlock without a lock is an error. The
// freed mark is not consulted: a block freed while locked can still be unlocked.
std::int32_t memory_unlock(abi::AegpMemHandle handle) {
    TESTHOST_CALL("Memory.unlock");
    const int id = from_handle(handle);
    if (!valid(scene().memory, id) || scene().memory[id].locks == 0) return kParameter;
    --scene().memory[id].locks;
    return 0;
}

std::int32_t item_type(abi::AegpItemH item, std::uint16_t* out) {
    TESTHOST_CALL("Item.type");
    const int id = from_handle(item);
    if (!valid(scene().items, id)) return kParameter;
    *out = scene().items[id].type;
    return 0;
}

std::int32_t item_dimensions(abi::AegpItemH item, std::int32_t* width, std::int32_t* height) {
    TESTHOST_CALL("Item.dimensions");
    const int id = from_handle(item);
    if (!valid(scene().items, id)) return kParameter;
    *width = scene().items[id].width;
    *height = scene().items[id].height;
    return 0;
}

std::int32_t item_pixel_aspect(abi::AegpItemH item, abi::Ratio* out) {
    TESTHOST_CALL("Item.pixel_aspect_ratio");
    const int id = from_handle(item);
    if (!valid(scene().items, id)) return kParameter;
    *out = scene().items[id].pixel_aspect;
    return 0;
}

// A composition item has footage -1 and is refused here, just as comp_from_item refuses a footage
// item, whose comp is -1.
std::int32_t main_footage(abi::AegpItemH item, abi::AegpFootageH* out) {
    TESTHOST_CALL("Footage.main_footage");
    const int id = from_handle(item);
    if (!valid(scene().items, id) || scene().items[id].footage < 0) return kParameter;
    *out = to_handle<abi::AegpFootageH>(scene().items[id].footage);
    return 0;
}

// Each call makes a new block, even for the same footage, and the caller has to free it through
// Memory.free or leak_report names it. The two numbers before the out pointer are ignored.
std::int32_t footage_path(abi::AegpFootageH footage, std::int32_t, std::int32_t, abi::AegpMemHandle* out) {
    TESTHOST_CALL("Footage.path");
    const int id = from_handle(footage);
    if (!valid(scene().footage, id)) return kParameter;
    AegpScene::MemBlock block;
    block.text = scene().footage[id];
    // The zero becomes part of the text and counts in its size: a path of 10 units gives a block
    // of 11.
    block.text.push_back(u'\0');
    scene().memory.push_back(std::move(block));
    *out = to_handle<abi::AegpMemHandle>(static_cast<int>(scene().memory.size()) - 1);
    return 0;
}

std::int32_t comp_from_item(abi::AegpItemH item, abi::AegpCompH* out) {
    TESTHOST_CALL("Comp.comp_from_item");
    const int id = from_handle(item);
    if (!valid(scene().items, id) || scene().items[id].comp < 0) return kParameter;
    *out = to_handle<abi::AegpCompH>(scene().items[id].comp);
    return 0;
}

// The way back from comp_from_item: add_comp_item stores both indexes, so going from its item to
// the comp and back ends at the same item.
std::int32_t item_from_comp(abi::AegpCompH comp, abi::AegpItemH* out) {
    TESTHOST_CALL("Comp.item_from_comp");
    const int id = from_handle(comp);
    if (!valid(scene().comps, id)) return kParameter;
    *out = to_handle<abi::AegpItemH>(scene().comps[id].item);
    return 0;
}

// Builds the camera as an ordinary layer with no source item, so Layer.source_item refuses it
// while Layer.parent_comp works. It goes to the end of the comp's list, and the point argument is
// not recorded.
std::int32_t create_camera(const char16_t* name, abi::AegpFloatPoint, abi::AegpCompH comp, abi::AegpLayerH* out) {
    TESTHOST_CALL("Comp.create_camera");
    const int id = from_handle(comp);
    if (!valid(scene().comps, id) || name == nullptr) return kParameter;
    AegpScene::Layer layer;
    layer.parent_comp = id;
    // The name arrives as UTF-16 ended by a zero and is kept as UTF-8, so a test can compare it
    // with a plain string.
    layer.name = fxhostkit::utf16_to_utf8(fxhostkit::utf16_until_nul(name));
    scene().layers.push_back(layer);
    const int layer_id = static_cast<int>(scene().layers.size()) - 1;
    scene().comps[id].layers.push_back(layer_id);
    // Without these two streams new_layer_stream would refuse orientation and zoom on the new
    // camera. add_stream takes no lock itself, which matters because this callback already holds
    // the state mutex.
    scene().add_stream(layer_id, abi::kAegpStreamOrientation, 1);
    scene().add_stream(layer_id, abi::kAegpStreamZoom, 5);
    // The record keeps the comp's own index, not that of its item, and lets a test find created
    // cameras without searching the layers.
    scene().cameras.push_back({id, scene().layers[layer_id].name, layer_id});
    *out = to_handle<abi::AegpLayerH>(layer_id);
    return 0;
}

std::int32_t num_layers(abi::AegpCompH comp, std::int32_t* out) {
    TESTHOST_CALL("Layer.num_layers");
    const int id = from_handle(comp);
    if (!valid(scene().comps, id)) return kParameter;
    *out = static_cast<std::int32_t>(scene().comps[id].layers.size());
    return 0;
}

// The index is a position in the comp's list, not a scene-wide layer index: if the comp lists
// layers 2 and 5, index 1 gives the handle of layer 5. It is unsigned, so only the upper bound
// needs a test.
std::int32_t layer_by_index(abi::AegpCompH comp, std::uint32_t index, abi::AegpLayerH* out) {
    TESTHOST_CALL("Layer.layer_by_index");
    const int id = from_handle(comp);
    if (!valid(scene().comps, id) || index >= scene().comps[id].layers.size()) return kParameter;
    *out = to_handle<abi::AegpLayerH>(scene().comps[id].layers[index]);
    return 0;
}

// Expects the caller to hold the state lock. The pointer leads into a vector, so it must not be
// used after a push_back to layers.
AegpScene::Layer* layer_of(abi::AegpLayerH layer) {
    const int id = from_handle(layer);
    return valid(scene().layers, id) ? &scene().layers[id] : nullptr;
}

// A layer's field, as the Layer suite's getters answer it.
template <typename T>
std::int32_t read_layer(const char* call, abi::AegpLayerH layer, T AegpScene::Layer::* field, T* out) {
    // The lock is taken here on behalf of the getters that forward to this function. If one of
    // them used the macro too, the thread would lock a mutex it already holds and the call would
    // be logged twice.
    TESTHOST_CALL(call);
    auto* l = layer_of(layer);
    if (l == nullptr) return kParameter;
    *out = l->*field;
    return 0;
}

std::int32_t source_item(abi::AegpLayerH layer, abi::AegpItemH* out) {
    TESTHOST_CALL("Layer.source_item");
    auto* l = layer_of(layer);
    if (l == nullptr || l->source_item < 0) return kParameter;
    *out = to_handle<abi::AegpItemH>(l->source_item);
    return 0;
}

std::int32_t parent_comp(abi::AegpLayerH layer, abi::AegpCompH* out) {
    TESTHOST_CALL("Layer.parent_comp");
    auto* l = layer_of(layer);
    if (l == nullptr || l->parent_comp < 0) return kParameter;
    *out = to_handle<abi::AegpCompH>(l->parent_comp);
    return 0;
}

std::int32_t layer_flags(abi::AegpLayerH layer, std::uint32_t* out) {
    return read_layer("Layer.flags", layer, &AegpScene::Layer::flags, out);
}

// Any nonzero value sets the bits, zero clears them, and the other bits stay: flags 5 with flag 4
// and value 0 becomes 1.
std::int32_t set_layer_flag(abi::AegpLayerH layer, std::uint32_t flag, std::uint8_t value) {
    TESTHOST_CALL("Layer.set_flag");
    auto* l = layer_of(layer);
    if (l == nullptr) return kParameter;
    l->flags = value != 0 ? (l->flags | flag) : (l->flags & ~flag);
    return 0;
}

// The middle argument is ignored, here and in duration, so the stored time comes back whatever is
// passed.
std::int32_t in_point(abi::AegpLayerH layer, std::int32_t, abi::AegpTime* out) {
    return read_layer("Layer.in_point", layer, &AegpScene::Layer::in_point, out);
}

std::int32_t duration(abi::AegpLayerH layer, std::int32_t, abi::AegpTime* out) {
    return read_layer("Layer.duration", layer, &AegpScene::Layer::duration, out);
}

std::int32_t layer_offset(abi::AegpLayerH layer, abi::AegpTime* out) {
    return read_layer("Layer.offset", layer, &AegpScene::Layer::offset, out);
}

std::int32_t layer_stretch(abi::AegpLayerH layer, abi::Ratio* out) {
    return read_layer("Layer.stretch", layer, &AegpScene::Layer::stretch, out);
}

// A reference is an index into stream_refs, whose entry is in turn an index into streams. The
// answer is -1 both for a reference never made and for one already disposed, so callers need a
// single test. The caller holds the state lock.
int stream_of_ref(abi::AegpStreamRefH ref) {
    const int id = from_handle(ref);
    return valid(scene().stream_refs, id) ? scene().stream_refs[id] : -1;
}

// Adds a reference at each call, so two requests for the same stream give two handles that must
// each be disposed. A kind the layer has no stream for is an error; nothing is created on demand.
std::int32_t new_layer_stream(std::int32_t, abi::AegpLayerH layer, std::int32_t kind, abi::AegpStreamRefH* out) {
    TESTHOST_CALL("Stream.new_layer_stream");
    auto* l = layer_of(layer);
    if (l == nullptr || !l->streams.contains(kind)) return kParameter;
    scene().stream_refs.push_back(l->streams.at(kind));
    *out = to_handle<abi::AegpStreamRefH>(static_cast<int>(scene().stream_refs.size()) - 1);
    return 0;
}

// Only the reference ends; the stream and its keyframes stay. The slot becomes -1 and is not
// removed, so a second dispose fails and the other references keep their numbers.
std::int32_t dispose_stream(abi::AegpStreamRefH ref) {
    TESTHOST_CALL("Stream.dispose_stream");
    const int id = from_handle(ref);
    if (!valid(scene().stream_refs, id) || scene().stream_refs[id] < 0) return kParameter;
    scene().stream_refs[id] = -1;
    return 0;
}

std::int32_t stream_type(abi::AegpStreamRefH ref, std::int32_t* out) {
    TESTHOST_CALL("Stream.stream_type");
    const int stream = stream_of_ref(ref);
    if (stream < 0) return kParameter;
    *out = scene().streams[stream].type;
    return 0;
}

// The value comes from the first of these that exists: an entry in values_at for this time, the
// stream's keyframes, the constant value. The unnamed arguments have no influence.
std::int32_t new_stream_value(std::int32_t, abi::AegpStreamRefH ref, std::int32_t, const abi::AegpTime* time,
                              std::uint8_t, abi::AegpStreamValue* out) {
    TESTHOST_CALL("Stream.new_stream_value");
    const int stream = stream_of_ref(ref);
    if (stream < 0 || time == nullptr || out == nullptr) return kParameter;
    const auto& s = scene().streams[stream];
    // Matched on the time's value alone, without its scale: an entry under 15 answers both 15/30
    // and 15/60.
    const auto at = s.values_at.find(time->value);
    AegpScene::Words words = at != s.values_at.end() ? at->second : s.value;
    if (at == s.values_at.end() && !s.keys.empty()) {
        // Tested only where the division follows, so a zero scale still gets an answer from
        // values_at or from the constant value.
        if (time->scale == 0) return kParameter;
        // Keyframes are kept in seconds, so a time of 15 at scale 30 is read at 0.5.
        words = AegpScene::one_d(value_at(s.keys, static_cast<double>(time->value) / static_cast<double>(time->scale)));
    }
    out->stream = ref;
    // The destination sets the length, so Words has to be at least as large as the ABI's value
    // bytes.
    std::memcpy(out->val.bytes, words.data(), sizeof out->val.bytes);
    ++scene().live_stream_values;
    return 0;
}

// Only a count is kept: a non-null value lowers it by one, whichever call filled that value.
// leak_report lists a count that is not back at zero.
std::int32_t dispose_stream_value(abi::AegpStreamValue* value) {
    TESTHOST_CALL("Stream.dispose_stream_value");
    if (value == nullptr) return kParameter;
    --scene().live_stream_values;
    return 0;
}

// Several batches may be open at once, even for one stream. The batch keeps the stream's index and
// not the reference, so the reference may be disposed before the batch ends.
std::int32_t start_add_keyframes(abi::AegpStreamRefH ref, abi::AegpAddKeyframesInfoH* out) {
    TESTHOST_CALL("Keyframe.start_add_keyframes");
    const int stream = stream_of_ref(ref);
    if (stream < 0) return kParameter;
    scene().batches.push_back({stream, {}, false, false});
    *out = to_handle<abi::AegpAddKeyframesInfoH>(static_cast<int>(scene().batches.size()) - 1);
    return 0;
}

// Ended batches are refused, so their keys cannot change after the commit decision and a second
// end fails. Call it with the state lock held; the pointer is good until batches grows.
AegpScene::Batch* open_batch(abi::AegpAddKeyframesInfoH batch) {
    const int id = from_handle(batch);
    if (!valid(scene().batches, id) || scene().batches[id].ended) return nullptr;
    return &scene().batches[id];
}

// The index given back is the order of adding, not the order in time. The key's value is all zero
// until set_add_keyframe fills it.
std::int32_t add_keyframe(abi::AegpAddKeyframesInfoH batch, std::int32_t, const abi::AegpTime* time,
                          std::int32_t* out_index) {
    TESTHOST_CALL("Keyframe.add_keyframe");
    auto* b = open_batch(batch);
    if (b == nullptr || time == nullptr) return kParameter;
    b->keys.push_back({*time, {}});
    *out_index = static_cast<std::int32_t>(b->keys.size()) - 1;
    return 0;
}

std::int32_t set_add_keyframe(abi::AegpAddKeyframesInfoH batch, std::int32_t index, const abi::AegpStreamValue* value) {
    TESTHOST_CALL("Keyframe.set_add_keyframe");
    auto* b = open_batch(batch);
    if (b == nullptr || value == nullptr || index < 0 || static_cast<std::size_t>(index) >= b->keys.size())
        return kParameter;
    // The bytes are taken as they are, with no regard to the stream's type; setting the same index
    // again overwrites them.
    std::memcpy(b->keys[static_cast<std::size_t>(index)].second.data(), value->val.bytes, sizeof value->val.bytes);
    return 0;
}

// Committing does not touch the stream: new_stream_value goes on answering from the stream's own
// values, and the committed keys show in keyframes_of. With commit zero the batch stays recorded
// but is left out there.
std::int32_t end_add_keyframes(std::uint8_t commit, abi::AegpAddKeyframesInfoH batch) {
    TESTHOST_CALL("Keyframe.end_add_keyframes");
    auto* b = open_batch(batch);
    if (b == nullptr) return kParameter;
    b->ended = true;
    b->committed = commit != 0;
    return 0;
}

#undef TESTHOST_CALL

// A free function, so that the names below are the suite functions rather than members of AegpScene.
void register_all(SuiteRegistry& registry) {
    namespace a = abi;
    // The slot constant decides which suite function a callback stands in for, so a new callback
    // needs its own constant and the signature the ABI gives that slot.
    registry.provide("AEGP PF Interface Suite", 1, table(4, {at(a::aegp_pf_interface_suite::kEffectLayer, &effect_layer)}));
    registry.provide("AEGP Utility Suite", 13, table(16, {at(a::aegp_utility_suite::kRegisterWithAegp, &register_with_aegp)}));
    registry.provide("AEGP Memory Suite", 1,
                     table(8, {at(a::aegp_memory_suite::kFree, &memory_free), at(a::aegp_memory_suite::kLock, &memory_lock),
                           at(a::aegp_memory_suite::kUnlock, &memory_unlock)}));
    registry.provide("AEGP Item Suite", 14,
                     table(24, {at(a::aegp_item_suite::kItemType, &item_type),
                           at(a::aegp_item_suite::kDimensions, &item_dimensions),
                           at(a::aegp_item_suite::kPixelAspectRatio, &item_pixel_aspect)}));
    registry.provide("AEGP Footage Suite", 11,
                     table(8, {at(a::aegp_footage_suite::kMainFootage, &main_footage),
                           at(a::aegp_footage_suite::kPath, &footage_path)}));
    registry.provide("AEGP Comp Suite", 25,
                     table(32, {at(a::aegp_comp_suite::kCompFromItem, &comp_from_item),
                           at(a::aegp_comp_suite::kItemFromComp, &item_from_comp),
                           at(a::aegp_comp_suite::kCreateCamera, &create_camera)}));
    registry.provide("AEGP Layer Suite", 13,
                     table(24, {at(a::aegp_layer_suite::kNumLayers, &num_layers),
                           at(a::aegp_layer_suite::kLayerByIndex, &layer_by_index),
                           at(a::aegp_layer_suite::kSourceItem, &source_item),
                           at(a::aegp_layer_suite::kParentComp, &parent_comp), at(a::aegp_layer_suite::kFlags, &layer_flags),
                           at(a::aegp_layer_suite::kSetFlag, &set_layer_flag), at(a::aegp_layer_suite::kInPoint, &in_point),
                           at(a::aegp_layer_suite::kDuration, &duration), at(a::aegp_layer_suite::kOffset, &layer_offset),
                           at(a::aegp_layer_suite::kStretch, &layer_stretch)}));
    registry.provide("AEGP Stream Suite", 11,
                     table(16, {at(a::aegp_stream_suite::kNewLayerStream, &new_layer_stream),
                           at(a::aegp_stream_suite::kDisposeStream, &dispose_stream),
                           at(a::aegp_stream_suite::kStreamType, &stream_type),
                           at(a::aegp_stream_suite::kNewStreamValue, &new_stream_value),
                           at(a::aegp_stream_suite::kDisposeStreamValue, &dispose_stream_value)}));
    registry.provide("AEGP Keyframe Suite", 5,
                     table(24, {at(a::aegp_keyframe_suite::kStartAddKeyframes, &start_add_keyframes),
                           at(a::aegp_keyframe_suite::kAddKeyframe, &add_keyframe),
                           at(a::aegp_keyframe_suite::kSetAddKeyframe, &set_add_keyframe),
                           at(a::aegp_keyframe_suite::kEndAddKeyframes, &end_add_keyframes)}));
    // Suites the effect acquires with its objects but calls nothing of.
    const auto unused = [] { return std::vector<a::SuiteFunction>(8, nullptr); };
    // The slots are null, so an effect that starts to call one of these suites needs a real table
    // here first.
    registry.provide("AEGP Effect Suite", 4, unused());
    registry.provide("AEGP Light Suite", 2, unused());
    registry.provide("AEGP Layer Mask Suite", 7, unused());
    registry.provide("AEGP Dynamic Stream Suite", 5, unused());
}

}  // namespace

// The call is logged before its result is looked up, so calls made to fail are in the log too.
// This mutex is released before the macro takes the state lock, so a callback does not hold both
// at once. find leaves `failures` as it is, where operator[] would add an entry.
std::int32_t AegpScene::failure(const std::string& call) {
    std::lock_guard lock(calls_mutex_);
    calls.push_back(call);
    const auto it = failures.find(call);
    return it == failures.end() ? 0 : it->second;
}

// Clears the log alone; configured failures, registrations and the scene stay, so a test can look
// at the calls of one phase.
void AegpScene::forget_calls() {
    std::lock_guard lock(calls_mutex_);
    calls.clear();
}

// Returns the item's index, not the footage's; the two differ once composition items lie in
// between. The path goes in first because the item refers to the last footage entry.
int AegpScene::add_footage_item(std::u16string path, std::int32_t width, std::int32_t height, abi::Ratio pixel_aspect) {
    footage.push_back(std::move(path));
    items.push_back({4, width, height, pixel_aspect, -1, static_cast<int>(footage.size()) - 1});
    return static_cast<int>(items.size()) - 1;
}

int AegpScene::add_comp_item(std::int32_t width, std::int32_t height) {
    // The two entries name each other, so the comp's index is taken before the comp exists: with 3
    // items and 1 comp present, item 3 gets comp 1 and comp 1 gets item 3. The item's index is
    // returned, which is what add_layer expects.
    items.push_back({2, width, height, {1, 1}, static_cast<int>(comps.size()), -1});
    comps.push_back({static_cast<int>(items.size()) - 1, {}});
    return static_cast<int>(items.size()) - 1;
}

// Takes the composition's item index, not its comp index. An item without a composition gives -1,
// and the checked access below then throws std::out_of_range.
int AegpScene::add_layer(int comp_item, int source_item) {
    const int comp = comp_of(comp_item);
    layers.push_back({});
    layers.back().source_item = source_item;
    layers.back().parent_comp = comp;
    const int id = static_cast<int>(layers.size()) - 1;
    comps.at(static_cast<std::size_t>(comp)).layers.push_back(id);
    return id;
}

// A second stream of the same kind takes over the layer's entry. The earlier one stays in streams,
// and references already handed out go on naming it.
int AegpScene::add_stream(int layer, std::int32_t kind, std::int32_t type, Words value) {
    streams.push_back({layer, kind, type, value, {}, {}});
    const int id = static_cast<int>(streams.size()) - 1;
    layers.at(static_cast<std::size_t>(layer)).streams[kind] = id;
    return id;
}

// The double's bits fill the first word and the rest is zero, so no stray bits get in when two
// Words are compared.
AegpScene::Words AegpScene::one_d(double value) {
    Words words{};
    std::memcpy(words.data(), &value, sizeof value);
    return words;
}

// Sets the flag and the keys together, so the layer's flags and its stream agree. Calling it again
// replaces the keys and does not merge them. It takes no lock, so a test that changes a scene in
// use keeps hold() around it.
void AegpScene::remap_layer(int layer, std::vector<TimeKey> keys) {
    sort_by_time(keys);
    auto& l = layers.at(static_cast<std::size_t>(layer));
    l.flags |= abi::kAegpLayerFlagTimeRemapping;
    const auto existing = l.streams.find(abi::kAegpStreamTimeRemap);
    // add_stream grows streams but not layers, so `l` stays valid across the call.
    const int stream = existing != l.streams.end() ? existing->second : add_stream(layer, abi::kAegpStreamTimeRemap, 5);
    streams.at(static_cast<std::size_t>(stream)).keys = std::move(keys);
}

// Takes the state lock itself, so the calling thread must not already have hold(). An unknown
// layer throws; a layer without that stream gives an empty map.
std::map<double, AegpScene::Words> AegpScene::keyframes_of(int layer, std::int32_t kind) const {
    const std::lock_guard lock(state_mutex_);
    std::map<double, Words> keys;
    const auto& l = layers.at(static_cast<std::size_t>(layer));
    const auto stream = l.streams.find(kind);
    if (stream == l.streams.end()) return keys;
    // Batches are visited in the order they were started, not ended, and that order decides which
    // key wins. Times meet in seconds: 15/30 and 1/2 both land on 0.5.
    for (const auto& batch : batches) {
        if (batch.stream != stream->second || !batch.committed) continue;
        for (const auto& [time, words] : batch.keys)
            if (time.scale != 0) keys[static_cast<double>(time.value) / static_cast<double>(time.scale)] = words;
    }
    return keys;
}

// Locks for itself, as keyframes_of does. An empty list means nothing was left open; a block
// neither freed nor unlocked gives two lines.
std::vector<std::string> AegpScene::leak_report() const {
    const std::lock_guard lock(state_mutex_);
    std::vector<std::string> report;
    for (std::size_t i = 0; i < stream_refs.size(); ++i)
        if (stream_refs[i] >= 0) report.push_back(fmt::format("stream reference {} not disposed", i));
    if (live_stream_values != 0) report.push_back(fmt::format("{} stream values not disposed", live_stream_values));
    for (std::size_t i = 0; i < memory.size(); ++i) {
        if (!memory[i].freed) report.push_back(fmt::format("memory handle {} not freed", i));
        if (memory[i].locks != 0) report.push_back(fmt::format("memory handle {} locked {} times", i, memory[i].locks));
    }
    for (std::size_t i = 0; i < batches.size(); ++i)
        if (!batches[i].ended) report.push_back(fmt::format("keyframe batch {} never ended", i));
    return report;
}

// Only function pointers go to the registry. Nothing ties them to this object, as they find their
// scene through the active host.
void AegpScene::register_suites(SuiteRegistry& registry) {
    register_all(registry);
}

}  // namespace testhost
