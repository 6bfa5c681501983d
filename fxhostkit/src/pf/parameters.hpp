#pragma once
// The effect-parameter layer: host definitions with typed views, the parameter set of one
// command with its map from the plug-in's identifiers to host indexes, additions with stable
// host ids, check-out and check-in at a time, UI pushes and keyframe counts.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/error.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fxhostkit::pf {

enum class ParamType : std::int32_t {
    Reserved = -1,
    Layer = 0,
    Slider = 1,
    FixSlider = 2,
    Angle = 3,
    CheckBox = 4,
    Color = 5,
    Point = 6,
    PopUp = 7,
    Custom = 8,
    NoData = 9,
    FloatSlider = 10,
    ArbitraryData = 11,
    Path = 12,
    GroupStart = 13,
    GroupEnd = 14,
    Button = 15,
    Reserved2 = 16,
    Reserved3 = 17,
    Point3D = 18,
};

// A raw type outside -1..18 is an internal failure.
ParamType param_type_from_raw(std::int32_t raw);

// Kinds of the typed view of a definition's value part.
enum class ParamKind { Angle, Arbitrary, Button, CheckBox, Color, FloatSlider, Path, Point, Point3D, Popup, Slider, Layer, Null };
std::string_view param_kind_name(ParamKind kind);
std::int32_t raw_type_of(ParamKind kind);

// What the layer needs of a plug-in identifier: its name (for the host id) and a one-byte key.
struct ParamKey {
    std::uint8_t key;
    std::string_view name;
};

// The host id of an identifier: MurmurHash3 (x86, 32-bit, seed 0) of the name followed by one
// byte 0xFF, read as signed.
std::int32_t param_id_hash(std::string_view name);

struct ParamIndexEntry {
    std::uint64_t index;
    std::int32_t raw_type;
    bool operator==(const ParamIndexEntry&) const = default;
};
using ParamMap = std::map<std::uint8_t, ParamIndexEntry>;

// The typed view of a definition: the kind and the value part it refers to.
struct Param {
    ParamKind kind;
    abi::ParamValue* value;
};

// One definition as the binding holds it: a record in host memory or an own copy, its host
// index when known, and whether it was checked out (then it is checked in when it ends).
class ParamDef {
public:
    // A new definition being built, all zero.
    ParamDef();
    // A definition in the host's list.
    ParamDef(abi::ParamDef* record, std::int32_t index, const abi::InData* in_data);

    ParamDef(ParamDef&& other) noexcept;
    ParamDef& operator=(ParamDef&&) = delete;
    ParamDef(const ParamDef&) = delete;
    ~ParamDef();

    abi::ParamDef& record() { return *record_; }
    const abi::ParamDef& record() const { return *record_; }
    std::optional<std::int32_t> index() const { return index_; }
    bool checked_out() const { return checked_out_; }
    const abi::InData* in_data() const { return in_data_; }

    // The name must hold no NUL and fit the 32-byte field with its NUL.
    void set_name(std::string_view name);
    // Zeroes the value part and sets the kind's raw type.
    void set_kind(ParamKind kind);
    // Points a checkbox, popup or button at an own copy of the text (options joined with "|"),
    // freeing the previous own text.
    void set_value_string(std::string_view text);

    // Kinds of raw types 0, 1, 3-7, 9-12, 15 and 18; any other logs "Invalid parameter
    // type: {}" and gives `InvalidParms`.
    Result<Param> as_param();
    // A copy of this definition's record, owned, with the same index, not checked out.
    ParamDef own_copy() const;

private:
    friend class Parameters;

    std::unique_ptr<abi::ParamDef> own_;
    abi::ParamDef* record_;
    std::optional<std::int32_t> index_;
    const abi::InData* in_data_ = nullptr;
    bool checked_out_ = false;
    std::unique_ptr<char[]> own_text_;
};

class Parameters {
public:
    // A parameter set with a fresh map of its own (ParamsSetup).
    explicit Parameters(const abi::InData* in_data);
    // A parameter set over the map kept in the plug-in's global data and the host's list of
    // `count` definitions (none when `params` is null).
    Parameters(const abi::InData* in_data, const ParamMap* map, abi::ParamDef** params, std::size_t count);

    const ParamMap& map() const { return *map_; }
    const abi::InData* in_data() const { return in_data_; }
    // Whether the host's list of definitions came with the command: without it a definition is
    // checked out, and what is written into it does not reach the host.
    bool has_definitions() const { return !list_.empty(); }

    // Appends a definition: writes the identifier's host id (and, for arbitrary data, its low
    // 16 bits as the own id), calls the host's add-parameter and maps the identifier to the
    // next index.
    Result<void> add(ParamDef& def, ParamKey key);

    // The identifier's definition in the host's list, or checked out at the current time.
    Result<ParamDef> get(std::uint8_t key);
    Result<ParamDef> get_mut(std::uint8_t key) { return get(key); }
    // Checks out at a time; missing values are the input data's.
    Result<ParamDef> checkout(std::uint8_t key, std::optional<std::int32_t> time = std::nullopt,
                              std::optional<std::int32_t> time_step = std::nullopt,
                              std::optional<std::uint32_t> time_scale = std::nullopt);

    // Typed views of the expected kind; another kind logs "Invalid param type! Requested
    // "popup", but the param is Button" and gives `InvalidParms`.
    static Result<abi::PopupDef*> popup(ParamDef& def);
    static Result<abi::CheckBoxDef*> checkbox(ParamDef& def);
    static Result<abi::FloatSliderDef*> float_slider(ParamDef& def);
    static Result<abi::ArbitraryDef*> arbitrary(ParamDef& def);
    static Result<abi::ButtonDef*> button(ParamDef& def);
    static Result<abi::ParamValue*> typed(ParamDef& def, ParamKind expected, std::string_view expected_name);

    // Hands a changed definition to the host's parameter UI ("PF Param Utils Suite" 3).
    static Result<void> update_param_ui(const ParamDef& def);
    static Result<std::int32_t> keyframe_count(const ParamDef& def);

private:
    const abi::InData* in_data_;
    std::unique_ptr<ParamMap> own_map_;
    const ParamMap* map_;
    ParamMap* building_ = nullptr;
    std::uint64_t next_index_ = 1;
    std::vector<abi::ParamDef*> list_;
};

}  // namespace fxhostkit::pf
