#pragma once
// AEGP host objects: items, compositions, layers and footage. Each carries one lazily
// acquired suite per suite its operations need and releases them, in table order, when it ends.
#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/suite.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace fxhostkit::aegp {

enum class ItemType : std::uint16_t { None = 0, Folder = 1, Comp = 2, Solid = 3, Footage = 4 };
// A value of 5 or more is rejected as an internal failure.
ItemType item_type_from_raw(std::uint16_t raw);

// Cells released in their order when the owner ends.
template <std::size_t N>
class SuiteCells {
public:
    explicit SuiteCells(std::array<LazySuite, N> cells) : cells_(std::move(cells)) {}
    SuiteCells(SuiteCells&&) noexcept = default;
    SuiteCells& operator=(SuiteCells&&) noexcept = default;
    ~SuiteCells() {
        for (auto& cell : cells_) cell.reset();
    }
    LazySuite& operator[](std::size_t i) { return cells_[i]; }

private:
    std::array<LazySuite, N> cells_;
};

class Comp;
class Layer;

class Item {
public:
    explicit Item(abi::AegpItemH item);
    abi::AegpItemH raw() const { return item_; }

    Result<ItemType> item_type();
    Result<std::pair<std::int32_t, std::int32_t>> dimensions();
    Result<abi::Ratio> pixel_aspect_ratio();
    // The composition of a composition item; any other item type is `Parameter`, asked without
    // the Comp Suite.
    Result<Comp> as_comp();

private:
    friend class Footage;
    abi::AegpItemH item_;
    SuiteCells<3> cells_;  // Item, Footage, Comp
};

class Footage {
public:
    static Result<Footage> main_footage(Item& item);
    abi::AegpFootageH raw() const { return footage_; }
    // The footage's file path, converted from the host's UTF-16.
    Result<std::string> path();

private:
    explicit Footage(abi::AegpFootageH footage);
    abi::AegpFootageH footage_;
    SuiteCells<1> cells_;
};

class Comp {
public:
    explicit Comp(abi::AegpCompH comp);
    abi::AegpCompH raw() const { return comp_; }

    Result<Item> item();
    Result<std::int32_t> num_layers();
    Result<Layer> layer_by_index(std::uint32_t index);
    // A new camera layer named `name` at the centre point (0, 0); a name holding a zero
    // character is `InvalidParms` and creates nothing.
    Result<Layer> create_camera(std::string_view name);

private:
    abi::AegpCompH comp_;
    SuiteCells<2> cells_;  // Comp, Layer
};

class Layer {
public:
    explicit Layer(abi::AegpLayerH layer);
    abi::AegpLayerH raw() const { return layer_; }

    Result<Item> source_item();
    Result<Comp> parent_comp();
    Result<std::uint32_t> flags();
    Result<void> set_flag(std::uint32_t flag, bool value);
    Result<abi::AegpTime> in_point();
    Result<abi::AegpTime> duration();
    // Where the layer sits in its comp: the comp time of its time 0, and its stretch (2 plays
    // it at half speed; negative backwards).
    Result<abi::AegpTime> offset();
    Result<abi::Ratio> stretch();

    LazySuite& stream_suite() { return cells_[4]; }

private:
    abi::AegpLayerH layer_;
    SuiteCells<6> cells_;  // Layer, Effect, Light, Mask, Stream, Dynamic Stream
};

}  // namespace fxhostkit::aegp
