#pragma once
// Suites of the render paths and the global set-up: pixel formats of worlds, the registration
// of the Premiere formats, and the GPU device data.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/layer.hpp"
#include "fxhostkit/pf/pixel_format.hpp"
#include "fxhostkit/suite.hpp"

namespace fxhostkit::pf::suites {

// "PF Pixel Format Suite" 1.
class PixelFormatSuite {
public:
    static Result<PixelFormatSuite> acquire();
    Result<void> clear_supported_formats(abi::EffectRef effect_ref) const;
    Result<void> add_supported_format(abi::EffectRef effect_ref, std::uint32_t premiere_format) const;
    // The Premiere pixel format of a world, as the host's value.
    Result<std::uint32_t> premiere_pixel_format(const abi::World& world) const;

private:
    explicit PixelFormatSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

// "PF World Suite" 2.
class WorldSuite {
public:
    static Result<WorldSuite> acquire();
    // An unknown value is rejected as an internal failure.
    Result<PixelFormat> pixel_format(const abi::World& world) const;

private:
    explicit WorldSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

// "PF GPU Device Suite" 1.
class GpuDeviceSuite {
public:
    static Result<GpuDeviceSuite> acquire();
    Result<abi::GpuDeviceInfo> device_info(abi::EffectRef effect_ref, std::uint32_t device_index) const;
    // The device memory behind a GPU world; the view ends after the call, failed or not.
    Result<void*> gpu_world_data(abi::EffectRef effect_ref, Layer world) const;

private:
    explicit GpuDeviceSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

}  // namespace fxhostkit::pf::suites
