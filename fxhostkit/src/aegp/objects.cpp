/*
 * Wraps raw host references in Item, Footage, Comp and Layer objects whose methods call the host
 * and return a Result. A method forces the lazy suite cell it needs, calls one function through
 * its slot and wraps or returns the out value, while a failure at either step leaves early with
 * the error. The objects lead to one another: an item to its comp or footage, a comp to its
 * layers, a layer back to its source item and parent comp. Cells are picked by number, so their
 * order in a constructor must match the indexes in the methods.
 */
#include "fxhostkit/aegp/objects.hpp"

#include "fxhostkit/suites.hpp"
#include "fxhostkit/text.hpp"

namespace fxhostkit::aegp {

namespace is = abi::aegp_item_suite;
namespace fs = abi::aegp_footage_suite;
namespace cs = abi::aegp_comp_suite;
namespace ls = abi::aegp_layer_suite;
namespace ms = abi::aegp_memory_suite;

// Accepts 0 to 4. The check stands before the cast, and since raw is unsigned an upper bound is
// enough.
ItemType item_type_from_raw(std::uint16_t raw) {
    VCHECK(raw < 5, "Unknown enum value ItemType: {}", raw);
    return static_cast<ItemType>(raw);
}

// Cell 0 is the item suite, 1 footage and 2 comp. Footage::main_footage also reads cell 1 from
// outside, so a new suite belongs at the end.
Item::Item(abi::AegpItemH item)
    : item_(item),
      cells_({LazySuite(suites::kAegpItem), LazySuite(suites::kAegpFootage), LazySuite(suites::kAegpComp)}) {}

Result<ItemType> Item::item_type() {
    VTRY(const auto* suite, cells_[0].force());
    std::uint16_t type = 0;
    VTRY_VOID(call_suite<is::ItemType>(*suite, is::kItemType, item_, &type));
    return item_type_from_raw(type);
}

// Width comes first in the pair.
Result<std::pair<std::int32_t, std::int32_t>> Item::dimensions() {
    VTRY(const auto* suite, cells_[0].force());
    std::int32_t width = 0, height = 0;
    VTRY_VOID(call_suite<is::Dimensions>(*suite, is::kDimensions, item_, &width, &height));
    return std::pair{width, height};
}

Result<abi::Ratio> Item::pixel_aspect_ratio() {
    VTRY(const auto* suite, cells_[0].force());
    abi::Ratio ratio{};
    VTRY_VOID(call_suite<is::PixelAspectRatio>(*suite, is::kPixelAspectRatio, item_, &ratio));
    return ratio;
}

// Asks for the type first, so an item that is not a comp gives Error::Parameter without
// CompFromItem being called.
Result<Comp> Item::as_comp() {
    VTRY(const auto type, item_type());
    if (type != ItemType::Comp) return vbase::err(Error::Parameter);
    VTRY(const auto* suite, cells_[2].force());
    abi::AegpCompH comp = nullptr;
    VTRY_VOID(call_suite<cs::CompFromItem>(*suite, cs::kCompFromItem, item_, &comp));
    VCHECK(comp != nullptr, "assertion failed: !comp.is_null()");
    return Comp(comp);
}

// The footage suite is cell 0 here but cell 1 in Item.
Footage::Footage(abi::AegpFootageH footage) : footage_(footage), cells_({LazySuite(suites::kAegpFootage)}) {}

// Borrows the item's footage cell, since no Footage exists yet to supply its own.
Result<Footage> Footage::main_footage(Item& item) {
    VTRY(const auto* suite, item.cells_[1].force());
    abi::AegpFootageH footage = nullptr;
    VTRY_VOID(call_suite<fs::MainFootage>(*suite, fs::kMainFootage, item.raw(), &footage));
    return Footage(footage);
}

// Copies the host's UTF-16 path into a UTF-8 string of its own, so the result outlives the host
// memory. When all goes well the handle sees lock, copy, unlock, then lock, unlock and free from
// end.
Result<std::string> Footage::path() {
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpMemHandle memory = nullptr;
    // The two zeros are the frame and the file index.
    VTRY_VOID(call_suite<fs::Path>(*suite, fs::kPath, footage_, 0, 0, &memory));
    VTRY(const auto memory_suite, acquire_suite(suites::kAegpMemory));

    // Ends the host's memory handle: one more lock and unlock, then free.
    const auto end = [&] {
        void* ignored = nullptr;
        (void)call_suite<ms::Lock>(memory_suite, ms::kLock, memory, &ignored);
        VCHECK(call_suite<ms::Unlock>(memory_suite, ms::kUnlock, memory), "Failed to unlock a memory handle");
        (void)call_suite<ms::Free>(memory_suite, ms::kFree, memory);
    };

    void* data = nullptr;
    // The handle already exists when this lock fails, so it is ended before the error goes back.
    if (auto locked = call_suite<ms::Lock>(memory_suite, ms::kLock, memory, &data); !locked) {
        end();
        return vbase::err(locked.error());
    }
    // The host gives no length, so the text is read up to its NUL. This must come before the
    // unlock, while data is still valid.
    std::string path = utf16_to_utf8(utf16_until_nul(static_cast<const char16_t*>(data)));
    // Balances the lock above, because end adds a lock and unlock of its own.
    VCHECK(call_suite<ms::Unlock>(memory_suite, ms::kUnlock, memory), "Failed to unlock a memory handle");
    end();
    return path;
}

// Cell 0, the comp suite, serves item and create_camera; cell 1, the layer suite, serves the layer
// count and lookup.
Comp::Comp(abi::AegpCompH comp) : comp_(comp), cells_({LazySuite(suites::kAegpComp), LazySuite(suites::kAegpLayer)}) {}

Result<Item> Comp::item() {
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpItemH item = nullptr;
    VTRY_VOID(call_suite<cs::ItemFromComp>(*suite, cs::kItemFromComp, comp_, &item));
    return Item(item);
}

Result<std::int32_t> Comp::num_layers() {
    VTRY(const auto* suite, cells_[1].force());
    std::int32_t count = 0;
    VTRY_VOID(call_suite<ls::NumLayers>(*suite, ls::kNumLayers, comp_, &count));
    return count;
}

// The index goes to the host unchecked; num_layers gives the bound, with layers counted from 0.
Result<Layer> Comp::layer_by_index(std::uint32_t index) {
    VTRY(const auto* suite, cells_[1].force());
    abi::AegpLayerH layer = nullptr;
    VTRY_VOID(call_suite<ls::LayerByIndex>(*suite, ls::kLayerByIndex, comp_, index, &layer));
    return Layer(layer);
}

// The name is converted before any host call, so one that cannot be converted gives
// Error::InvalidParms and no camera. The converted string must live through the call, which gets a
// pointer into it.
Result<Layer> Comp::create_camera(std::string_view name) {
    const auto wide = utf8_to_utf16_nul(name);
    if (!wide) return vbase::err(Error::InvalidParms);
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpLayerH layer = nullptr;
    VTRY_VOID(call_suite<cs::CreateCamera>(*suite, cs::kCreateCamera, wide->c_str(), abi::AegpFloatPoint{0.0, 0.0},
                                           comp_, &layer));
    return Layer(layer);
}

// The methods below use cell 0, the layer suite, so it must stay first.
Layer::Layer(abi::AegpLayerH layer)
    : layer_(layer),
      cells_({LazySuite(suites::kAegpLayer), LazySuite(suites::kAegpEffect), LazySuite(suites::kAegpLight),
              LazySuite(suites::kAegpMask), LazySuite(suites::kAegpStream), LazySuite(suites::kAegpDynamicStream)}) {}

Result<Item> Layer::source_item() {
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpItemH item = nullptr;
    VTRY_VOID(call_suite<ls::SourceItem>(*suite, ls::kSourceItem, layer_, &item));
    return Item(item);
}

Result<Comp> Layer::parent_comp() {
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpCompH comp = nullptr;
    VTRY_VOID(call_suite<ls::ParentComp>(*suite, ls::kParentComp, layer_, &comp));
    return Comp(comp);
}

// Returns the whole mask: 0x401 & kAegpLayerFlagTimeRemapping is nonzero, so remapping is on.
Result<std::uint32_t> Layer::flags() {
    VTRY(const auto* suite, cells_[0].force());
    std::uint32_t flags = 0;
    VTRY_VOID(call_suite<ls::Flags>(*suite, ls::kFlags, layer_, &flags));
    return flags;
}

// Changes one flag per call. The host takes a byte, hence the cast from bool.
Result<void> Layer::set_flag(std::uint32_t flag, bool value) {
    VTRY(const auto* suite, cells_[0].force());
    return call_suite<ls::SetFlag>(*suite, ls::kSetFlag, layer_, flag, static_cast<std::uint8_t>(value));
}

Result<abi::AegpTime> Layer::in_point() {
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpTime time{};
    VTRY_VOID(call_suite<ls::InPoint>(*suite, ls::kInPoint, layer_, abi::kAegpLayerTime, &time));
    return time;
}

// On the same clock as in_point, so the two add up: in at 1 s and lasting 4 s, the layer ends at
// layer time 5 s. With offset 3 s and stretch 2/1 that is comp time 13 s.
Result<abi::AegpTime> Layer::duration() {
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpTime time{};
    VTRY_VOID(call_suite<ls::Duration>(*suite, ls::kDuration, layer_, abi::kAegpLayerTime, &time));
    return time;
}

// Takes no time mode, as the result is a comp time.
Result<abi::AegpTime> Layer::offset() {
    VTRY(const auto* suite, cells_[0].force());
    abi::AegpTime time{};
    VTRY_VOID(call_suite<ls::Offset>(*suite, ls::kOffset, layer_, &time));
    return time;
}

// The sign matters: a negative ratio puts later layer times earlier in the comp, so in and out
// points swap order there.
Result<abi::Ratio> Layer::stretch() {
    VTRY(const auto* suite, cells_[0].force());
    abi::Ratio stretch{};
    VTRY_VOID(call_suite<ls::Stretch>(*suite, ls::kStretch, layer_, &stretch));
    return stretch;
}

}  // namespace fxhostkit::aegp
