#include "fxhostkit/pf/suites/render.hpp"

#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/suites.hpp"

namespace fxhostkit::pf::suites {

namespace pfs = abi::pixel_format_suite;
namespace ws = abi::world_suite;
namespace gds = abi::gpu_device_suite;

Result<PixelFormatSuite> PixelFormatSuite::acquire() {
    VTRY(auto suite, acquire_suite(fxhostkit::suites::kPixelFormat));
    return PixelFormatSuite(std::move(suite));
}

Result<void> PixelFormatSuite::clear_supported_formats(abi::EffectRef effect_ref) const {
    return call_suite<pfs::ClearSupportedFormats>(suite_, pfs::kClearSupportedFormats, effect_ref);
}

Result<void> PixelFormatSuite::add_supported_format(abi::EffectRef effect_ref, std::uint32_t premiere_format) const {
    return call_suite<pfs::AddSupportedFormat>(suite_, pfs::kAddSupportedFormat, effect_ref, premiere_format);
}

Result<std::uint32_t> PixelFormatSuite::premiere_pixel_format(const abi::World& world) const {
    std::uint32_t format = 0;
    VTRY_VOID(call_suite<pfs::PremierePixelFormat>(suite_, pfs::kPremierePixelFormat, &world, &format));
    return format;
}

Result<WorldSuite> WorldSuite::acquire() {
    VTRY(auto suite, acquire_suite(fxhostkit::suites::kWorld));
    return WorldSuite(std::move(suite));
}

Result<PixelFormat> WorldSuite::pixel_format(const abi::World& world) const {
    std::uint32_t format = 0;
    VTRY_VOID(call_suite<ws::PixelFormat>(suite_, ws::kPixelFormat, &world, &format));
    return pixel_format_from_raw(format);
}

Result<GpuDeviceSuite> GpuDeviceSuite::acquire() {
    VTRY(auto suite, acquire_suite(fxhostkit::suites::kGpuDevice));
    return GpuDeviceSuite(std::move(suite));
}

Result<abi::GpuDeviceInfo> GpuDeviceSuite::device_info(abi::EffectRef effect_ref, std::uint32_t device_index) const {
    abi::GpuDeviceInfo info{};
    VTRY_VOID(call_suite<gds::DeviceInfo>(suite_, gds::kDeviceInfo, effect_ref, device_index, &info));
    return info;
}

Result<void*> GpuDeviceSuite::gpu_world_data(abi::EffectRef effect_ref, Layer world) const {
    void* data = nullptr;
    VTRY_VOID(call_suite<gds::GpuWorldData>(suite_, gds::kGpuWorldData, effect_ref, world.world_ptr(), &data));
    return data;
}

}  // namespace fxhostkit::pf::suites
