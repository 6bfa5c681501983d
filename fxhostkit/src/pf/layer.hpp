#pragma once
// A view of a host world: borrowed by pointer, or an own copy of the record with a release
// callback that runs when the view ends.
#include "fxhostkit/abi/records.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace fxhostkit::pf {

class Layer {
public:
    static Layer borrowed(abi::World* world, const abi::InData* in_data) { return Layer(world, in_data); }
    static Layer owned(const abi::World& copy, const abi::InData* in_data, std::function<void()> release);

    Layer(Layer&& other) noexcept;
    Layer& operator=(Layer&& other) noexcept;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    ~Layer();

    const abi::World& world() const { return *world_; }
    abi::World* world_ptr() { return world_; }
    const abi::InData* in_data() const { return in_data_; }
    std::int32_t width() const { return world_->width; }
    std::int32_t height() const { return world_->height; }
    std::int32_t row_bytes() const { return world_->row_bytes; }

    // The pixel bytes: a bottom-up world (negative row bytes) starts at its last row in
    // memory. Zero row bytes or a null pixel pointer are internal failures.
    struct Buffer {
        std::uint8_t* start;
        std::size_t length;
    };
    Buffer buffer() const;

    // The world flags; bits outside the known ones are an internal failure.
    std::uint32_t flags() const;

private:
    Layer(abi::World* world, const abi::InData* in_data) : world_(world), in_data_(in_data) {}

    std::optional<abi::World> copy_;
    abi::World* world_;
    const abi::InData* in_data_;
    std::function<void()> release_;
};

}  // namespace fxhostkit::pf
