/*
 * Mirrors the memory that the effect host shares with a plug-in, so field order, widths and gaps
 * are fixed by the host and not by this code. The entry function receives InData, OutData, the
 * parameter definitions, an output world and an untyped extra record, whose real type depends on
 * the command. Smart rendering takes two steps: pre-render checks out layers under ids and may
 * leave data behind, and render uses the same ids and that data. Reserved arrays fill the distance
 * between fields, and the assertions stop the build if a change moves one.
 */
#pragma once
// The effect host's records as the entry call receives them: input and output data, parameter
// definitions, worlds and the commands' extra records. Plain records at the host's 64-bit byte
// offsets, each checked below; the bytes the binding never reads are kept as reserved space.
#include "fxhostkit/abi/basic_suite.hpp"

#include <cstddef>
#include <cstdint>

namespace fxhostkit::abi {

// An opaque host reference passed back to every effect suite function.
using EffectRef = void*;
// A host memory handle: the address of the host's master pointer to the data block, so the
// data can be reached without a lock as `*handle`.
using Handle = void**;

// Holds edges, not an origin with a size: a 1920 by 1080 area at the origin is {0, 0, 1920, 1080}.
struct Rect {
    std::int32_t left, top, right, bottom;
};
static_assert(sizeof(Rect) == 16);

// The two parts differ in sign. Dividing them directly turns num into an unsigned number, so -1
// over 2 would give 2147483647; convert both to a signed or floating type first.
struct Ratio {
    std::int32_t num;
    std::uint32_t den;
};
static_assert(sizeof(Ratio) == 8);

// Declared ahead because the function types below take pointers to these records, while InData,
// which holds such functions, comes before their definitions.
struct ParamDef;
struct CustomUiInfo;
struct World;

using CheckoutParamFn = std::int32_t (*)(EffectRef, std::int32_t index, std::int32_t time, std::int32_t time_step,
                                         std::uint32_t time_scale, ParamDef* out);
using CheckinParamFn = std::int32_t (*)(EffectRef, ParamDef* def);
using AddParamFn = std::int32_t (*)(EffectRef, std::int32_t index, ParamDef* def);
using RegisterUiFn = std::int32_t (*)(EffectRef, CustomUiInfo* info);

// The interact functions at the start of the input record.
struct InteractCallbacks {
    // Fills the caller's ParamDef with the parameter's value at the given time. Each successful
    // checkout has to be matched by a checkin_param on the same definition.
    CheckoutParamFn checkout_param;
    CheckinParamFn checkin_param;
    AddParamFn add_param;
    // Covers 0x18 to 0x28, so that register_ui is the sixth pointer of the table.
    SuiteFunction reserved0[2];
    RegisterUiFn register_ui;
    // Sixteen pointers from 0x30 to 0xB0. InData holds this table by value, so a wrong count here
    // would shift each field after it.
    SuiteFunction reserved1[16];
};
static_assert(offsetof(InteractCallbacks, checkout_param) == 0x00);
static_assert(offsetof(InteractCallbacks, checkin_param) == 0x08);
static_assert(offsetof(InteractCallbacks, add_param) == 0x10);
static_assert(offsetof(InteractCallbacks, register_ui) == 0x28);
static_assert(sizeof(InteractCallbacks) == 0xB0);

using CopyWorldFn = std::int32_t (*)(EffectRef, World* src, World* dst, Rect* src_rect, Rect* dst_rect);

// InData only points to this table, so the layout has to be right just as far as the last entry
// used. Do not copy it by value as if it were the whole table.
struct UtilityCallbacks {
    // Eight pointers of 8 bytes put copy at offset 64.
    SuiteFunction reserved[8];
    CopyWorldFn copy;
};
static_assert(offsetof(UtilityCallbacks, copy) == 64);
static_assert(sizeof(UtilityCallbacks) == 72);

// Application ids of the input record (four-character codes).
inline constexpr std::uint32_t kApplIdAfterEffects = 0x46585443;  // "FXTC"
// The letters read from the high byte of the number downwards: 0x50 is P. A little-endian machine
// stores them the other way round, so compare the id as a number and not as text.
inline constexpr std::uint32_t kApplIdPremiere = 0x50724D72;      // "PrMr"

// The gaps are written as the next field's offset minus the end of the previous one, so each can
// be checked against the assertions below. To name a field inside a gap, split the array in two
// and keep both outer offsets.
struct InData {
    InteractCallbacks inter;
    UtilityCallbacks* utils;
    EffectRef effect_ref;
    // effect_ref ends at 0xC0, and these 12 bytes reach to 0xCC.
    std::uint8_t reserved0[0xCC - 0xC0];
    std::uint32_t appl_id;
    std::uint8_t reserved1[0xE0 - 0xD0];
    // Counts units of 1/time_scale seconds: 50 with a time_scale of 25 is 2 seconds. time_scale is
    // unsigned, so convert before dividing a time that may be negative.
    std::int32_t current_time;
    std::int32_t time_step;
    std::uint8_t reserved2[0xF0 - 0xE8];
    std::uint32_t time_scale;
    std::uint8_t reserved3[0xFC - 0xF4];
    std::int32_t width;
    std::int32_t height;
    std::uint8_t reserved4[0x11C - 0x104];
    // The resolution the host is rendering at, per axis: 1/2 means half size. Distances given in
    // full-size pixels have to be scaled by it.
    Ratio downsample_x;
    Ratio downsample_y;
    std::uint8_t reserved5[0x138 - 0x12C];
    // The global and sequence data are handles, which need one more dereference to reach the
    // block; frame_data is a plain pointer.
    Handle global_data;
    Handle sequence_data;
    void* frame_data;
    std::uint8_t reserved6[0x180 - 0x150];
    // The way to all other suites. The table is the host's and is only read, hence the const.
    const BasicSuite* basic_suite;
};
static_assert(offsetof(InData, inter) == 0x00);
static_assert(offsetof(InData, utils) == 0xB0);
static_assert(offsetof(InData, effect_ref) == 0xB8);
static_assert(offsetof(InData, appl_id) == 0xCC);
static_assert(offsetof(InData, current_time) == 0xE0);
static_assert(offsetof(InData, time_step) == 0xE4);
static_assert(offsetof(InData, time_scale) == 0xF0);
static_assert(offsetof(InData, width) == 0xFC);
static_assert(offsetof(InData, height) == 0x100);
static_assert(offsetof(InData, downsample_x) == 0x11C);
static_assert(offsetof(InData, downsample_y) == 0x124);
static_assert(offsetof(InData, global_data) == 0x138);
static_assert(offsetof(InData, sequence_data) == 0x140);
static_assert(offsetof(InData, frame_data) == 0x148);
static_assert(offsetof(InData, basic_suite) == 0x180);
static_assert(sizeof(InData) == 0x188);

// Shares several field names with InData but not their places: global_data is at 0x28 here and at
// 0x138 there. Copy single fields between the two, never a block.
struct OutData {
    std::uint32_t my_version;
    std::uint8_t reserved0[0x28 - 0x04];
    Handle global_data;
    std::int32_t num_params;
    // Fills 0x34 to 0x38, where the next handle must start on a multiple of 8.
    std::uint8_t reserved1[4];
    Handle sequence_data;
    std::uint8_t reserved2[8];
    void* frame_data;
    std::int32_t width;
    std::int32_t height;
    std::uint8_t reserved3[8];
    std::uint32_t out_flags;
    // Holds 255 characters and the terminating zero. It ends at 0x164, right before reserved
    // bytes, so a longer text would run into them.
    char return_msg[256];
    std::uint8_t reserved4[0x190 - 0x164];
    // A second word of flags, far from out_flags; the two sets of bits are separate and must not
    // be mixed.
    std::uint32_t out_flags2;
    // Rounds the record up from 0x194 to 0x198, a multiple of the 8-byte pointer alignment.
    std::uint8_t reserved5[4];
};
static_assert(offsetof(OutData, my_version) == 0x00);
static_assert(offsetof(OutData, global_data) == 0x28);
static_assert(offsetof(OutData, num_params) == 0x30);
static_assert(offsetof(OutData, sequence_data) == 0x38);
static_assert(offsetof(OutData, frame_data) == 0x48);
static_assert(offsetof(OutData, width) == 0x50);
static_assert(offsetof(OutData, height) == 0x54);
static_assert(offsetof(OutData, out_flags) == 0x60);
static_assert(offsetof(OutData, return_msg) == 0x64);
static_assert(offsetof(OutData, out_flags2) == 0x190);
static_assert(sizeof(OutData) == 0x198);

// World flags.
inline constexpr std::uint32_t kWorldFlagDeep = 0x1;
inline constexpr std::uint32_t kWorldFlagWriteable = 0x2;
inline constexpr std::uint32_t kWorldFlagFloat = 0x2000000;
// Comes to 0x2000003. Masking world_flags with its complement leaves just the bits this code has
// no name for.
inline constexpr std::uint32_t kWorldFlagsKnown = kWorldFlagDeep | kWorldFlagWriteable | kWorldFlagFloat;

// A host world: a CPU pixel buffer. It fits the value part of a layer parameter.
struct World {
    std::uint8_t reserved0[16];
    std::uint32_t world_flags;
    std::uint8_t reserved1[4];
    // Row y starts at data + y * row_bytes, which also holds for a negative row size: with -7680,
    // row 2 starts 15360 bytes before data. Step by row_bytes and not by width, since rows may be
    // padded.
    void* data;
    std::int32_t row_bytes;  // negative when the rows are stored bottom-up
    std::int32_t width;
    std::int32_t height;
    Rect extent_hint;
    // extent_hint ends at byte 60. The full 120 bytes matter because a World sits inside
    // ParamValue.
    std::uint8_t reserved2[120 - 60];
};
static_assert(offsetof(World, world_flags) == 16);
static_assert(offsetof(World, data) == 24);
static_assert(offsetof(World, row_bytes) == 32);
static_assert(offsetof(World, width) == 36);
static_assert(offsetof(World, height) == 40);
static_assert(offsetof(World, extent_hint) == 44);
static_assert(sizeof(World) == 120);

// Value parts of a parameter definition.
struct CheckBoxDef {
    std::int32_t value;  // 0 or 1
    // The default's type differs from kind to kind: one byte here, 16 bits for a popup, a float
    // for a slider and a handle for arbitrary data. Writing it through the wrong union member
    // would overwrite neighbouring fields.
    std::uint8_t dephault;
    std::uint8_t reserved[3];
    const char* text;
};
static_assert(offsetof(CheckBoxDef, dephault) == 4);
static_assert(offsetof(CheckBoxDef, text) == 8);
static_assert(sizeof(CheckBoxDef) == 16);

// With the names "A|B|C", num_choices is 3 and the value 2 selects B; zero selects nothing valid.
struct PopupDef {
    std::int32_t value;  // 1-based
    std::int16_t num_choices;
    std::int16_t dephault;  // 1-based
    const char* names;      // option texts separated by "|"
};
static_assert(offsetof(PopupDef, num_choices) == 4);
static_assert(offsetof(PopupDef, dephault) == 6);
static_assert(offsetof(PopupDef, names) == 8);
static_assert(sizeof(PopupDef) == 16);

// Has no default, so the bytes after value are reserved and text stays at offset 8, as in
// CheckBoxDef.
struct ButtonDef {
    std::int32_t value;
    std::uint8_t reserved[4];
    const char* text;
};
static_assert(offsetof(ButtonDef, text) == 8);
static_assert(sizeof(ButtonDef) == 16);

// The value is a double while the limits and the default are floats. A default of 0.1 is rounded
// to float, so it does not compare equal to the double 0.1.
struct FloatSliderDef {
    double value;
    double phase;
    char value_desc[32];
    // Two ranges: the valid one limits what may be entered, and the slider one is what dragging
    // covers, which may be narrower.
    float valid_min, valid_max, slider_min, slider_max;
    float dephault;
    // The number of decimal places shown; it does not round the stored value.
    std::int16_t precision;
    std::int16_t display_flags;
    std::int32_t fs_flags;
    float curve_tolerance;
    std::uint8_t use_exponent;
    std::uint8_t reserved[3];
    float exponent;
};
static_assert(offsetof(FloatSliderDef, phase) == 8);
static_assert(offsetof(FloatSliderDef, value_desc) == 16);
static_assert(offsetof(FloatSliderDef, valid_min) == 48);
static_assert(offsetof(FloatSliderDef, valid_max) == 52);
static_assert(offsetof(FloatSliderDef, slider_min) == 56);
static_assert(offsetof(FloatSliderDef, slider_max) == 60);
static_assert(offsetof(FloatSliderDef, dephault) == 64);
static_assert(offsetof(FloatSliderDef, precision) == 68);
static_assert(offsetof(FloatSliderDef, display_flags) == 70);
static_assert(offsetof(FloatSliderDef, fs_flags) == 72);
static_assert(offsetof(FloatSliderDef, curve_tolerance) == 76);
static_assert(offsetof(FloatSliderDef, use_exponent) == 80);
static_assert(offsetof(FloatSliderDef, exponent) == 84);
static_assert(sizeof(FloatSliderDef) == 88);

// The host does not know what the handles contain. It asks the plug-in to create, copy, compare
// and dispose of them through the selectors of ArbCallbackExtra.
struct ArbitraryDef {
    std::int16_t id;  // the plug-in's own id of the parameter
    // The handles need an offset that is a multiple of 8, so six bytes follow the 16-bit id.
    std::uint8_t reserved[6];
    Handle dephault;
    Handle value;
    void* refcon;
};
static_assert(offsetof(ArbitraryDef, id) == 0);
static_assert(offsetof(ArbitraryDef, dephault) == 8);
static_assert(offsetof(ArbitraryDef, value) == 16);
static_assert(offsetof(ArbitraryDef, refcon) == 24);
static_assert(sizeof(ArbitraryDef) == 32);

// Which member is valid is told by param_type in the enclosing ParamDef; the union itself carries
// no mark. World is the largest member and sets the size of 120, which the bytes array repeats for
// handling the part as a whole.
union ParamValue {
    CheckBoxDef checkbox;
    PopupDef popup;
    ButtonDef button;
    FloatSliderDef float_slider;
    ArbitraryDef arbitrary;
    World layer;
    std::uint8_t bytes[120];
};
static_assert(sizeof(ParamValue) == 120);

// Parameter definition UI flags and flags.
inline constexpr std::uint32_t kParamUiCustom = 0x2;
inline constexpr std::uint32_t kParamUiStandardOnly = 0x4;
inline constexpr std::uint32_t kParamUiNoEcwLayout = 0x8;
inline constexpr std::uint32_t kParamUiDisabled = 0x20;
inline constexpr std::uint32_t kParamUiDontErase = 0x80;
// These bits belong in ParamDef::flags, the ones above in ui_flags. The numbers overlap, so a
// constant in the wrong word is accepted silently: 0x20 means disabled in ui_flags but start
// collapsed in flags.
inline constexpr std::uint32_t kParamFlagCannotTimeVary = 0x2;
inline constexpr std::uint32_t kParamFlagStartCollapsed = 0x20;
inline constexpr std::uint32_t kParamFlagSupervise = 0x40;
// Goes into ParamDef::change_flags, which is a signed field, hence the type.
inline constexpr std::int32_t kChangeFlagValueChanged = 1;

struct ParamDef {
    // Both names share the same four bytes, so setting change_flags overwrites the id. Read only
    // the one that fits the moment.
    union {
        std::int32_t id;            // when the definition is added
        std::int32_t change_flags;  // when a changed definition goes back to the host
    };
    std::uint32_t ui_flags;
    std::int16_t ui_width;
    std::int16_t ui_height;
    std::int32_t param_type;
    // Room for 31 characters and the terminating zero.
    char name[32];
    std::uint32_t flags;
    // Brings the union to offset 56, since its doubles and pointers need 8-byte alignment.
    std::uint32_t reserved;
    ParamValue u;
};
static_assert(offsetof(ParamDef, id) == 0);
static_assert(offsetof(ParamDef, ui_flags) == 4);
static_assert(offsetof(ParamDef, ui_width) == 8);
static_assert(offsetof(ParamDef, ui_height) == 10);
static_assert(offsetof(ParamDef, param_type) == 12);
static_assert(offsetof(ParamDef, name) == 16);
static_assert(offsetof(ParamDef, flags) == 48);
static_assert(offsetof(ParamDef, u) == 56);
static_assert(sizeof(ParamDef) == 176);

// The record registered for the custom control area: all zero but the events field.
inline constexpr std::uint32_t kCustomUiEventsDraw = 4;
// Zero-initialise the record and then set events, which leaves the remaining bytes as the host
// expects them. It has no pointers, so a size of 44 needs no rounding to 8.
struct CustomUiInfo {
    std::uint32_t reserved0;
    std::uint32_t events;
    std::uint8_t reserved1[36];
};
static_assert(offsetof(CustomUiInfo, events) == 4);
static_assert(sizeof(CustomUiInfo) == 44);

// Extra record of the arbitrary-data callback. The selector's fields start at byte 16.
enum ArbSelector : std::int32_t {
    // The numbers are the host's and must not be rearranged. Flattening and printing each come as
    // a pair: the host asks for the size first and then passes a buffer made to that size.
    kArbNew = 0,
    kArbDispose = 1,
    kArbCopy = 2,
    kArbFlatSize = 3,
    kArbFlatten = 4,
    kArbUnflatten = 5,
    kArbInterpolate = 6,
    kArbCompare = 7,
    kArbPrintSize = 8,
    kArbPrint = 9,
    kArbScan = 10,
};
// out is the address of the host's handle variable; the plug-in stores the handle it made there.
// Copy, unflatten, interpolate and scan return theirs the same way.
struct ArbNewFunc { Handle* out; };
struct ArbDisposeFunc { Handle handle; };
struct ArbCopyFunc { Handle src; Handle* out; };
// The size reported here has to cover what the flatten selector writes for the same handle.
struct ArbFlatSizeFunc { Handle handle; std::uint32_t* out_size; };
// The handle comes first and puts buf_size at 24, whereas ArbUnflattenFunc has its buf_size at 16.
// Reading one through the other would take half of a pointer for a size.
struct ArbFlattenFunc { Handle handle; std::uint32_t buf_size; std::uint8_t reserved[4]; void* buffer; };
struct ArbUnflattenFunc { std::uint32_t buf_size; std::uint8_t reserved[4]; const void* buffer; Handle* out; };
// tf runs from 0 at left to 1 at right. The result is a new handle; the two inputs remain the
// host's.
struct ArbInterpolateFunc { Handle left; Handle right; double tf; Handle* out; };
// The outcome of the comparison goes through the pointer, because the function's return value is
// the error code.
struct ArbCompareFunc { Handle a; Handle b; std::int32_t* out_result; };
struct ArbPrintSizeFunc { Handle handle; std::uint32_t* out_size; };
// The explicit padding puts the handle at 24 and the buffer at 40 in the enclosing record.
struct ArbPrintFunc { std::uint32_t flags; std::uint8_t reserved[4]; Handle handle; std::uint32_t buf_size; std::uint8_t reserved2[4]; char* buffer; };
// The length is 64 bits wide here, unlike the 32-bit sizes of the other selectors.
struct ArbScanFunc { const char* text; std::uint64_t bytes; Handle* out; };

// which selects the member of u, and the other members place their fields differently, so test it
// before touching u. id tells which arbitrary parameter is meant and matches ArbitraryDef::id.
struct ArbCallbackExtra {
    std::int32_t which;
    std::int16_t id;
    std::uint8_t reserved[2];
    void* refcon;
    union {
        ArbNewFunc new_func;
        ArbDisposeFunc dispose_func;
        ArbCopyFunc copy_func;
        ArbFlatSizeFunc flat_size_func;
        ArbFlattenFunc flatten_func;
        ArbUnflattenFunc unflatten_func;
        ArbInterpolateFunc interpolate_func;
        ArbCompareFunc compare_func;
        ArbPrintSizeFunc print_size_func;
        ArbPrintFunc print_func;
        ArbScanFunc scan_func;
    } u;
};
static_assert(offsetof(ArbCallbackExtra, which) == 0);
static_assert(offsetof(ArbCallbackExtra, id) == 4);
static_assert(offsetof(ArbCallbackExtra, refcon) == 8);
static_assert(offsetof(ArbCallbackExtra, u) == 16);
// Measured through the union from the start of the record, so each check covers the union's place
// as well as the field's: the unflatten out is at 16 + 4 + 4 + 8 = 32.
static_assert(offsetof(ArbCallbackExtra, u.new_func.out) == 16);
static_assert(offsetof(ArbCallbackExtra, u.dispose_func.handle) == 16);
static_assert(offsetof(ArbCallbackExtra, u.copy_func.src) == 16);
static_assert(offsetof(ArbCallbackExtra, u.copy_func.out) == 24);
static_assert(offsetof(ArbCallbackExtra, u.flat_size_func.out_size) == 24);
static_assert(offsetof(ArbCallbackExtra, u.flatten_func.buf_size) == 24);
static_assert(offsetof(ArbCallbackExtra, u.flatten_func.buffer) == 32);
static_assert(offsetof(ArbCallbackExtra, u.unflatten_func.buf_size) == 16);
static_assert(offsetof(ArbCallbackExtra, u.unflatten_func.buffer) == 24);
static_assert(offsetof(ArbCallbackExtra, u.unflatten_func.out) == 32);
static_assert(offsetof(ArbCallbackExtra, u.interpolate_func.left) == 16);
static_assert(offsetof(ArbCallbackExtra, u.interpolate_func.right) == 24);
static_assert(offsetof(ArbCallbackExtra, u.interpolate_func.out) == 40);
static_assert(offsetof(ArbCallbackExtra, u.compare_func.a) == 16);
static_assert(offsetof(ArbCallbackExtra, u.compare_func.b) == 24);
static_assert(offsetof(ArbCallbackExtra, u.compare_func.out_result) == 32);
static_assert(offsetof(ArbCallbackExtra, u.print_size_func.out_size) == 24);
static_assert(offsetof(ArbCallbackExtra, u.print_func.flags) == 16);
static_assert(offsetof(ArbCallbackExtra, u.print_func.handle) == 24);
static_assert(offsetof(ArbCallbackExtra, u.print_func.buf_size) == 32);
static_assert(offsetof(ArbCallbackExtra, u.print_func.buffer) == 40);
static_assert(offsetof(ArbCallbackExtra, u.scan_func.text) == 16);
static_assert(offsetof(ArbCallbackExtra, u.scan_func.out) == 32);
static_assert(sizeof(ArbCallbackExtra) == 48);

// Extra record of the event command.
inline constexpr std::int32_t kEventDraw = 4;
// A value for EventExtra::area, whereas kEventDraw is compared with e_type; the fields are both
// plain integers, so the compiler would not notice a swap.
inline constexpr std::int32_t kEventAreaControl = 2;
struct EventExtra {
    void* context;
    std::int32_t e_type;
    // e_type ends at byte 12, and param_index follows at 80.
    std::uint8_t reserved0[80 - 12];
    std::int32_t param_index;
    std::int32_t area;
    Rect current_frame;
    std::uint8_t reserved1[204 - 104];
    // Travels back to the host: the plug-in sets it to say how it dealt with the event.
    std::uint32_t out_flags;
};
static_assert(offsetof(EventExtra, context) == 0);
static_assert(offsetof(EventExtra, e_type) == 8);
static_assert(offsetof(EventExtra, param_index) == 80);
static_assert(offsetof(EventExtra, area) == 84);
static_assert(offsetof(EventExtra, current_frame) == 88);
static_assert(offsetof(EventExtra, out_flags) == 204);
static_assert(sizeof(EventExtra) == 208);

// Smart pre-render and render.
struct RenderRequest {
    Rect rect;
    std::uint8_t reserved[28];
};
static_assert(sizeof(RenderRequest) == 44);

// result_rect is what the layer supplies for this request, and max_result_rect the most it could
// supply for any request. Either may be smaller than the area asked for.
struct CheckoutResult {
    Rect result_rect;
    Rect max_result_rect;
    std::uint8_t reserved[12];
    std::int32_t ref_width;
    std::int32_t ref_height;
};
static_assert(offsetof(CheckoutResult, ref_width) == 44);
static_assert(offsetof(CheckoutResult, ref_height) == 48);
static_assert(sizeof(CheckoutResult) == 52);

using CheckoutLayerFn = std::int32_t (*)(EffectRef, std::int32_t index, std::int32_t checkout_id,
                                         const RenderRequest* request, std::int32_t time, std::int32_t time_step,
                                         std::uint32_t time_scale, CheckoutResult* result);
// The checkout_id is chosen by the effect and must be unique within one pre-render, since render
// later uses it to fetch the pixels of that layer.
struct PreRenderCallbacks {
    CheckoutLayerFn checkout_layer;
    SuiteFunction reserved[1];
};
static_assert(offsetof(PreRenderCallbacks, checkout_layer) == 0);
static_assert(sizeof(PreRenderCallbacks) == 16);

struct PreRenderInput {
    RenderRequest output_request;
    // The request takes 44 bytes; 12 more lead to what_gpu at 56.
    std::uint8_t reserved0[56 - 44];
    std::uint32_t what_gpu;
    std::uint32_t reserved1;
};
static_assert(offsetof(PreRenderInput, what_gpu) == 56);
static_assert(sizeof(PreRenderInput) == 64);

// Sixteen bits wide to match PreRenderOutput::flags.
inline constexpr std::uint16_t kRenderOutputExtraPixels = 0x1;
inline constexpr std::uint16_t kRenderOutputGpuPossible = 0x2;
using PreRenderDataDeleter = void (*)(void* data);
// pre_render_data carries the effect's own data on to the render call, where it reappears in
// SmartRenderInput. The host disposes of it through delete_pre_render_data, so the render step
// must not free it.
struct PreRenderOutput {
    Rect result_rect;
    Rect max_result_rect;
    // The rectangles end at 32 and flags sits at 34, so these two bytes and the four after flags
    // place the pointer at 40.
    std::uint8_t reserved0[2];
    std::uint16_t flags;
    std::uint8_t reserved1[4];
    void* pre_render_data;
    // Receives an untyped pointer and has to cast it to the same type that pre-render allocated.
    PreRenderDataDeleter delete_pre_render_data;
};
static_assert(offsetof(PreRenderOutput, max_result_rect) == 16);
static_assert(offsetof(PreRenderOutput, flags) == 34);
static_assert(offsetof(PreRenderOutput, pre_render_data) == 40);
static_assert(offsetof(PreRenderOutput, delete_pre_render_data) == 48);
static_assert(sizeof(PreRenderOutput) == 56);

struct PreRenderExtra {
    PreRenderInput* input;
    PreRenderOutput* output;
    PreRenderCallbacks* callbacks;
};
static_assert(offsetof(PreRenderExtra, output) == 8);
static_assert(offsetof(PreRenderExtra, callbacks) == 16);
static_assert(sizeof(PreRenderExtra) == 24);

// Starts with the same request as PreRenderInput but continues differently: what_gpu is at 64 here
// and at 56 there, so the two cannot stand in for each other.
struct SmartRenderInput {
    RenderRequest output_request;
    std::uint8_t reserved0[48 - 44];
    void* pre_render_data;
    std::uint8_t reserved1[64 - 56];
    std::uint32_t what_gpu;
    // Tells which device to render on and goes together with what_gpu, as in GpuDeviceSetupInput.
    std::uint32_t device_index;
};
static_assert(offsetof(SmartRenderInput, pre_render_data) == 48);
static_assert(offsetof(SmartRenderInput, what_gpu) == 64);
static_assert(offsetof(SmartRenderInput, device_index) == 68);
static_assert(sizeof(SmartRenderInput) == 72);

using CheckoutLayerPixelsFn = std::int32_t (*)(EffectRef, std::int32_t checkout_id, World** out);
using CheckinLayerPixelsFn = std::int32_t (*)(EffectRef, std::int32_t checkout_id);
using CheckoutOutputFn = std::int32_t (*)(EffectRef, World** out);
struct SmartRenderCallbacks {
    // Takes an id used with checkout_layer during pre-render and stores a pointer to the host's
    // own world, not a copy. The world is valid until checkin_layer_pixels is called with the same
    // id.
    CheckoutLayerPixelsFn checkout_layer_pixels;
    CheckinLayerPixelsFn checkin_layer_pixels;
    CheckoutOutputFn checkout_output;
};
static_assert(offsetof(SmartRenderCallbacks, checkin_layer_pixels) == 8);
static_assert(offsetof(SmartRenderCallbacks, checkout_output) == 16);
static_assert(sizeof(SmartRenderCallbacks) == 24);

// Has callbacks at offset 8, where PreRenderExtra has its output record. The entry function gets
// both as an untyped pointer, so the command must be checked before the cast.
struct SmartRenderExtra {
    SmartRenderInput* input;
    SmartRenderCallbacks* callbacks;
};
static_assert(offsetof(SmartRenderExtra, callbacks) == 8);
static_assert(sizeof(SmartRenderExtra) == 16);

// GPU device set-up.
struct GpuDeviceSetupInput {
    std::uint32_t what_gpu;
    std::uint32_t device_index;
};
static_assert(offsetof(GpuDeviceSetupInput, what_gpu) == 0);
static_assert(offsetof(GpuDeviceSetupInput, device_index) == 4);
static_assert(sizeof(GpuDeviceSetupInput) == 8);

struct GpuDeviceSetupExtra {
    GpuDeviceSetupInput* input;
    void* output;
};
static_assert(sizeof(GpuDeviceSetupExtra) == 16);

// What the untyped pointers refer to depends on device_framework, so read that field before
// casting them.
struct GpuDeviceInfo {
    std::uint32_t device_framework;
    std::uint8_t compatibleB;
    // Moves the first pointer from byte 5 to byte 8.
    std::uint8_t reserved[3];
    void* platformPV;
    void* devicePV;
    void* contextPV;
    void* command_queuePV;
    void* offscreen_opengl_contextPV;
    void* offscreen_opengl_devicePV;
};
static_assert(offsetof(GpuDeviceInfo, compatibleB) == 4);
static_assert(offsetof(GpuDeviceInfo, platformPV) == 8);
static_assert(offsetof(GpuDeviceInfo, devicePV) == 16);
static_assert(offsetof(GpuDeviceInfo, contextPV) == 24);
static_assert(offsetof(GpuDeviceInfo, command_queuePV) == 32);
static_assert(offsetof(GpuDeviceInfo, offscreen_opengl_contextPV) == 40);
static_assert(offsetof(GpuDeviceInfo, offscreen_opengl_devicePV) == 48);
static_assert(sizeof(GpuDeviceInfo) == 56);

// The host's user-interface colour, 16 bits per channel.
struct AppColor {
    // Full intensity is 65535. For 8-bit drawing take the high byte: 65535 >> 8 is 255.
    std::uint16_t red, green, blue;
};
static_assert(sizeof(AppColor) == 6);

// The entry function of an effect.
using EffectMainFn = std::int32_t (*)(std::uint32_t command, InData* in_data, OutData* out_data, ParamDef** params,
                                      World* output, void* extra);

}  // namespace fxhostkit::abi
