#pragma once
// The effect's two entries as the host calls them: registration, and every command of the
// effect. Both catch everything and answer a host error code.
#include "fxhostkit/abi/records.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_adobe {

// (host pointer, name, match name, category, entry point, kind, major, minor, reserved, support address)
using RegisterEffectFn = std::int32_t (*)(void* host, const char* name, const char* match_name, const char* category,
                                          const char* entry_point, std::int32_t kind, std::int32_t major,
                                          std::int32_t minor, std::int32_t reserved, const char* support_url);

inline constexpr std::string_view kEffectName = "Vantorix";
inline constexpr std::string_view kEntryPointName = "EffectMain";
inline constexpr std::string_view kSupportUrl = "https://vantorix.org/help";
inline constexpr std::int32_t kEffectKind = 0x65464B54;  // "eFKT"
inline constexpr std::int32_t kInterfaceMajor = 13;
inline constexpr std::int32_t kInterfaceMinor = 28;
inline constexpr std::uint32_t kEffectVersion = 0x8000;
inline constexpr std::uint32_t kOutFlags = 0x2008624;
inline constexpr std::uint32_t kOutFlags2 = 0xA801408;
inline constexpr std::uint32_t kOutFlags2GpuRender = 0x2000000;  // bit 25
inline constexpr std::string_view kAboutText = "Vantorix, v2.1.1\nGyroscope-based video stabilisation.\rVantorix plugin.";

// The version values the library carries beside its property list.
inline constexpr std::string_view kFileVersion = "2.1.1.0";
inline constexpr std::string_view kProductVersion = "2.1.1.0";
inline constexpr std::string_view kProductName = "vantorix_adobe";
inline constexpr std::string_view kFileDescription = "vantorix_adobe";

// The 37 Premiere pixel formats, in the order they are offered.
extern const std::array<std::uint32_t, 37> kPremiereFormats;

std::int32_t plugin_data_entry(void* host, RegisterEffectFn callback, const void* basic_suite, const char* host_name,
                               const char* host_version) noexcept;

std::int32_t effect_main(std::uint32_t command, fxhostkit::abi::InData* in_data, fxhostkit::abi::OutData* out_data,
                         fxhostkit::abi::ParamDef** params, fxhostkit::abi::World* output, void* extra) noexcept;

// The property list the library carries (326 bytes, little-endian).
std::vector<std::uint8_t> property_list();
// The version values as the library carries them: one "Key=value" line each.
std::string version_resource();

// The library file's sections that hold the two, for a host to read without loading it.
inline constexpr std::string_view kPropertyListSection = ".vantorix.pipl";
inline constexpr std::string_view kVersionSection = ".vantorix.version";

}  // namespace vantorix_adobe
