/*
 * Lays out, for the compiler alone, how to reach functions in the effect host's suites: a constant
 * gives a function's slot and the alias of the same name gives the signature to call it through.
 * Callers pair the two, as call_suite does with is::ItemType and is::kItemType in objects.cpp.
 * Nothing in the language ties a slot to its alias, so a wrong pair compiles and calls the wrong
 * function. The structs cross the same boundary, with layouts pinned by static_assert. References
 * chain between suites: an effect leads to a layer, a layer to its streams, a stream to its
 * keyframes.
 */
#pragma once
// Function positions and signatures of the effect host's suites. Every function but those of
// the handle suite returns the host's error code, 0 for success, and gives its results
// through out pointers.
#include "fxhostkit/abi/records.hpp"

#include <cstddef>
#include <cstdint>

namespace fxhostkit::abi {

// "PF Handle Suite" 2.
namespace handle_suite {
// Slots follow the constants, not the order of the aliases: GetSize is declared second but sits at
// slot 4. With no error code here, results come back directly as a handle, a size or a pointer.
inline constexpr int kNewHandle = 0, kLock = 1, kUnlock = 2, kDispose = 3, kGetSize = 4;
using NewHandle = Handle (*)(std::uint64_t size);
using GetSize = std::uint64_t (*)(Handle);
using Lock = void* (*)(Handle);
using Unlock = void (*)(Handle);
using Dispose = void (*)(Handle);
}  // namespace handle_suite

// "PF Effect Sequence Data Suite" 1.
namespace effect_sequence_data_suite {
// The result is a Handle, the type the handle suite locks, and not a pointer to the data itself.
// The type does not carry the const of the name, so the compiler will not stop a write.
inline constexpr int kConstSequenceData = 0;
using ConstSequenceData = std::int32_t (*)(EffectRef, Handle* out);
}

// "PF Effect UI Suite" 1.
namespace effect_ui_suite {
inline constexpr int kSetOptionsButtonName = 0;
using SetOptionsButtonName = std::int32_t (*)(EffectRef, const char* name);
}

// "PF Effect Custom UI Suite" 1.
namespace custom_ui_suite {
// The drawing reference arrives untyped, while the DrawBot suites take a DrawRef, so handing it on
// needs a cast.
inline constexpr int kDrawingReference = 0;
using DrawingReference = std::int32_t (*)(void* context, void** out_drawing_ref);
}

// "PF Param Utils Suite" 3.
namespace param_utils_suite {
// Slots 1 to 4 are skipped. A constant added here needs the function's position in the host's
// table, not the next free number.
inline constexpr int kUpdateParamUi = 0, kKeyframeCount = 5;
using UpdateParamUi = std::int32_t (*)(EffectRef, std::int32_t index, const ParamDef* def);
using KeyframeCount = std::int32_t (*)(EffectRef, std::int32_t index, std::int32_t* out_count);
}

// "PF AE App Suite" 6.
namespace app_suite {
inline constexpr int kBgColor = 0;
using BgColor = std::int32_t (*)(AppColor* out);
}

// "PF Pixel Format Suite" 1.
namespace pixel_format_suite {
// Formats are added one per call, and clearing comes first because it empties the list that the
// adds build up.
inline constexpr int kClearSupportedFormats = 0, kAddSupportedFormat = 1, kPremierePixelFormat = 2;
using ClearSupportedFormats = std::int32_t (*)(EffectRef);
using AddSupportedFormat = std::int32_t (*)(EffectRef, std::uint32_t premiere_format);
using PremierePixelFormat = std::int32_t (*)(const World* world, std::uint32_t* out_format);
}  // namespace pixel_format_suite

// "PF World Suite" 2.
namespace world_suite {
// This signature is identical to PremierePixelFormat above, so the compiler cannot tell them
// apart. The slot must go with the right suite.
inline constexpr int kPixelFormat = 2;
using PixelFormat = std::int32_t (*)(const World* world, std::uint32_t* out_format);
}

// "PF GPU Device Suite" 1.
namespace gpu_device_suite {
inline constexpr int kDeviceInfo = 1, kGpuWorldData = 12;
using DeviceInfo = std::int32_t (*)(EffectRef, std::uint32_t device_index, GpuDeviceInfo* out);
using GpuWorldData = std::int32_t (*)(EffectRef, World* world, void** out_data);
}  // namespace gpu_device_suite

// AEGP objects are opaque host references.
using AegpItemH = struct AegpItem*;
using AegpCompH = struct AegpComp*;
using AegpLayerH = struct AegpLayer*;
using AegpFootageH = struct AegpFootage*;
using AegpStreamRefH = struct AegpStreamRef*;
using AegpMemHandle = struct AegpMemBlock*;
using AegpAddKeyframesInfoH = struct AegpAddKeyframesInfo*;

// A time in seconds as the fraction value / scale: 48 over 24 is 2 seconds. Equal times can differ
// field by field, as 1/2 and 12/24 do, so compare by cross-multiplying in 64 bits. A scale of 0 is
// no time at all.
struct AegpTime {
    std::int32_t value;
    std::uint32_t scale;
};
static_assert(sizeof(AegpTime) == 8);

// CreateCamera takes this by value, so its member types decide how the argument is passed, not
// just how it lies in memory.
struct AegpFloatPoint {
    double x, y;
};
static_assert(sizeof(AegpFloatPoint) == 16);

// Passed as time_mode to get times on the layer's own clock instead of the comp's.
inline constexpr std::int32_t kAegpLayerTime = 0;

// A stream's value: the stream it belongs to, then 32 bytes of value.
struct AegpStreamValue {
    AegpStreamRefH stream;
    // No tag says which member holds the value. StreamType tells the stream's type, and that
    // decides which one to read.
    union {
        double values[4];
        std::int32_t i32;
        std::uint64_t u64;
        // Spans all 32 bytes, the same as four doubles, so a value can be copied whole without
        // knowing its type.
        std::uint8_t bytes[32];
    } val;
};
static_assert(offsetof(AegpStreamValue, val) == 8);
// 8 bytes of stream and padding plus 32 of value. The host fills the struct through a pointer, so
// a smaller one would let it write past the end.
static_assert(sizeof(AegpStreamValue) == 40);

// Layer flags.
inline constexpr std::uint32_t kAegpLayerFlagVideoActive = 0x1;
// Flags are single bits and combine in the mask that Flags returns: 0x411 has all three set. Test
// them with a bitwise and, not with equality.
inline constexpr std::uint32_t kAegpLayerFlagFrameBlending = 0x10;
inline constexpr std::uint32_t kAegpLayerFlagTimeRemapping = 0x400;

// Layer stream kinds the effect reads or writes.
inline constexpr std::int32_t kAegpStreamTimeRemap = 7;
// Stream kinds are plain numbers, not bits, and go one at a time to NewLayerStream.
inline constexpr std::int32_t kAegpStreamOrientation = 10;
inline constexpr std::int32_t kAegpStreamZoom = 11;

namespace aegp_pf_interface_suite {
// The step from the effect's world into AEGP: the layer it yields is where the comp, item and
// stream calls can start.
inline constexpr int kEffectLayer = 0;
using EffectLayer = std::int32_t (*)(EffectRef, AegpLayerH* out);
}
namespace aegp_utility_suite {
// Registration has to come before stream work, since NewLayerStream and NewStreamValue both take
// the plugin id it returns.
inline constexpr int kRegisterWithAegp = 9;
using RegisterWithAegp = std::int32_t (*)(void* global_refcon, const char* name, std::int32_t* out_plugin_id);
}
namespace aegp_memory_suite {
// Memory is readable only between Lock and Unlock, and Free ends the handle.
inline constexpr int kFree = 1, kLock = 2, kUnlock = 3;
using Free = std::int32_t (*)(AegpMemHandle);
using Lock = std::int32_t (*)(AegpMemHandle, void** out_ptr);
using Unlock = std::int32_t (*)(AegpMemHandle);
}  // namespace aegp_memory_suite
namespace aegp_item_suite {
// The item type is written as 16 bits, so its variable must be a uint16_t, unlike the 32-bit
// dimensions.
inline constexpr int kItemType = 5, kDimensions = 16, kPixelAspectRatio = 17;
using ItemType = std::int32_t (*)(AegpItemH, std::uint16_t* out_type);
using Dimensions = std::int32_t (*)(AegpItemH, std::int32_t* out_width, std::int32_t* out_height);
using PixelAspectRatio = std::int32_t (*)(AegpItemH, Ratio* out);
}  // namespace aegp_item_suite
namespace aegp_footage_suite {
// Path gives its text in a memory handle that the caller must free through the memory suite.
inline constexpr int kMainFootage = 0, kPath = 3;
using MainFootage = std::int32_t (*)(AegpItemH, AegpFootageH* out);
using Path = std::int32_t (*)(AegpFootageH, std::int32_t frame, std::int32_t file_index, AegpMemHandle* out_utf16);
}  // namespace aegp_footage_suite
namespace aegp_comp_suite {
inline constexpr int kCompFromItem = 0, kItemFromComp = 1, kCreateCamera = 23;
using CompFromItem = std::int32_t (*)(AegpItemH, AegpCompH* out);
using ItemFromComp = std::int32_t (*)(AegpCompH, AegpItemH* out);
using CreateCamera = std::int32_t (*)(const char16_t* name, AegpFloatPoint centre, AegpCompH, AegpLayerH* out);
}  // namespace aegp_comp_suite
namespace aegp_layer_suite {
// Offset and Stretch together map layer time to comp time: offset + layer time * stretch. With an
// offset of 3 s and a stretch of 2/1, layer time 4 s falls at comp time 11 s.
inline constexpr int kNumLayers = 0, kLayerByIndex = 1, kSourceItem = 4, kParentComp = 6, kFlags = 10, kSetFlag = 11,
                     kInPoint = 15, kDuration = 16, kOffset = 18, kStretch = 20;
using NumLayers = std::int32_t (*)(AegpCompH, std::int32_t* out);
using LayerByIndex = std::int32_t (*)(AegpCompH, std::uint32_t index, AegpLayerH* out);
using SourceItem = std::int32_t (*)(AegpLayerH, AegpItemH* out);
using ParentComp = std::int32_t (*)(AegpLayerH, AegpCompH* out);
using Flags = std::int32_t (*)(AegpLayerH, std::uint32_t* out_flags);
using SetFlag = std::int32_t (*)(AegpLayerH, std::uint32_t flag, std::uint8_t value);
using InPoint = std::int32_t (*)(AegpLayerH, std::int32_t time_mode, AegpTime* out);
using Duration = std::int32_t (*)(AegpLayerH, std::int32_t time_mode, AegpTime* out);
// The comp time of the layer's time 0.
using Offset = std::int32_t (*)(AegpLayerH, AegpTime* out);
// How much longer the layer's time runs in the comp; negative where it runs backwards.
using Stretch = std::int32_t (*)(AegpLayerH, Ratio* out);
}  // namespace aegp_layer_suite
namespace aegp_stream_suite {
// NewLayerStream pairs with DisposeStream, and NewStreamValue with DisposeStreamValue. Dispose of
// a value before the stream it came from.
inline constexpr int kNewLayerStream = 3, kDisposeStream = 7, kStreamType = 12, kNewStreamValue = 13,
                     kDisposeStreamValue = 14;
using NewLayerStream = std::int32_t (*)(std::int32_t plugin_id, AegpLayerH, std::int32_t stream_kind,
                                        AegpStreamRefH* out);
using DisposeStream = std::int32_t (*)(AegpStreamRefH);
using StreamType = std::int32_t (*)(AegpStreamRefH, std::int32_t* out_type);
using NewStreamValue = std::int32_t (*)(std::int32_t plugin_id, AegpStreamRefH, std::int32_t time_mode,
                                        const AegpTime* time, std::uint8_t pre_expression, AegpStreamValue* out);
using DisposeStreamValue = std::int32_t (*)(AegpStreamValue*);
}  // namespace aegp_stream_suite
namespace aegp_keyframe_suite {
// Keyframes are added as a batch: start, then for each one add it and set its value at the index
// AddKeyframe returned, then end. A nonzero commit applies the batch and zero drops it.
inline constexpr int kStartAddKeyframes = 16, kAddKeyframe = 17, kSetAddKeyframe = 18, kEndAddKeyframes = 19;
using StartAddKeyframes = std::int32_t (*)(AegpStreamRefH, AegpAddKeyframesInfoH* out);
using AddKeyframe = std::int32_t (*)(AegpAddKeyframesInfoH, std::int32_t time_mode, const AegpTime* time,
                                     std::int32_t* out_index);
using SetAddKeyframe = std::int32_t (*)(AegpAddKeyframesInfoH, std::int32_t index, const AegpStreamValue* value);
using EndAddKeyframes = std::int32_t (*)(std::uint8_t commit, AegpAddKeyframesInfoH);
}  // namespace aegp_keyframe_suite

// DrawBot: opaque references, colours, points and rectangles of 32-bit floats.
using DrawRef = struct DrawbotDrawing*;
using DrawSupplierRef = struct DrawbotSupplier*;
using DrawSurfaceRef = struct DrawbotSurface*;
using DrawObjectRef = struct DrawbotObject*;

struct DrawColor {
    float red, green, blue, alpha;
};
static_assert(sizeof(DrawColor) == 16);
struct DrawPoint {
    float x, y;
};
static_assert(sizeof(DrawPoint) == 8);
// Stored as a corner and an extent: a span from 10 to 30 across is left 10, width 20.
struct DrawRect {
    float left, top, width, height;
};
static_assert(sizeof(DrawRect) == 16);

// Four bytes a pixel with blue first, unlike DrawColor, which starts with red. A row of 100 pixels
// needs a row_bytes of at least 400.
inline constexpr std::int32_t kDrawPixelLayoutBgra32 = 6;

namespace drawbot_draw_suite {
inline constexpr int kSupplier = 0, kSurface = 1;
using Supplier = std::int32_t (*)(DrawRef, DrawSupplierRef* out);
using Surface = std::int32_t (*)(DrawRef, DrawSurfaceRef* out);
}  // namespace drawbot_draw_suite
namespace drawbot_supplier_suite {
// Brushes, fonts and images share the type DrawObjectRef, so the compiler will not catch one
// passed for another. Each one made here is given back with Release.
inline constexpr int kNewBrush = 1, kDefaultFontSize = 3, kNewDefaultFont = 4, kNewImageFromBuffer = 5, kRelease = 12;
using NewBrush = std::int32_t (*)(DrawSupplierRef, const DrawColor* colour, DrawObjectRef* out);
using DefaultFontSize = std::int32_t (*)(DrawSupplierRef, float* out_size);
using NewDefaultFont = std::int32_t (*)(DrawSupplierRef, float size, DrawObjectRef* out);
using NewImageFromBuffer = std::int32_t (*)(DrawSupplierRef, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t row_bytes, std::int32_t pixel_layout, const void* data,
                                            DrawObjectRef* out);
using Release = std::int32_t (*)(DrawObjectRef);
}  // namespace drawbot_supplier_suite
namespace drawbot_surface_suite {
// PaintRect takes a colour directly, while DrawString needs a brush and then a font. The text has
// no length argument, so it must end in a NUL.
inline constexpr int kPaintRect = 2, kDrawString = 9, kDrawImage = 10;
using PaintRect = std::int32_t (*)(DrawSurfaceRef, const DrawColor* colour, const DrawRect* rect);
using DrawString = std::int32_t (*)(DrawSurfaceRef, DrawObjectRef brush, DrawObjectRef font, const char16_t* text,
                                    const DrawPoint* origin, std::int32_t alignment, std::int32_t truncation,
                                    float truncation_width);
using DrawImage = std::int32_t (*)(DrawSurfaceRef, DrawObjectRef image, const DrawPoint* origin, float opacity);
}  // namespace drawbot_surface_suite

}  // namespace fxhostkit::abi
