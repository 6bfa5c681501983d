#pragma once
// Worlds of any format for a test host: rows with padding, top-down or bottom-up (negative
// row bytes), every byte filled with a sentinel so that untouched memory can be told apart.
#include "fxhostkit/abi/records.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace testhost {

struct WorldSpec {
    std::int32_t width = 4;
    std::int32_t height = 4;
    std::int32_t bytes_per_pixel = 4;
    std::int32_t padding = 0;  // bytes after each row
    bool bottom_up = false;
    std::uint32_t pixel_format = 0x62677261;  // the effect host's value, 8-bit ARGB
    std::uint32_t premiere_format = 0x61726762;
    std::uint32_t flags = 0;
    std::uint8_t sentinel = 0xCD;
};

class TestWorld {
public:
    explicit TestWorld(const WorldSpec& spec);
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    fxhostkit::abi::World& world() { return world_; }
    const WorldSpec& spec() const { return spec_; }
    // Image row y (0 is the top) in memory.
    std::uint8_t* row(std::int32_t y);
    std::span<std::uint8_t> memory() { return memory_; }
    std::int32_t stride() const { return spec_.width * spec_.bytes_per_pixel + spec_.padding; }
    bool untouched() const;

private:
    WorldSpec spec_;
    std::vector<std::uint8_t> memory_;
    fxhostkit::abi::World world_{};
};

}  // namespace testhost
