// The twenty rows in the probe's order. Each row is one line; a format's reader replaces
// its `declining_row` with a `reading_row` (see format_table.hpp).
#include "motilog/format_table.hpp"

#include "motilog/blackbox/mod.hpp"
#include "motilog/phone_apps/mod.hpp"
#include "motilog/track_samples.hpp"

#include <array>
#include <string_view>

namespace motilog {

namespace {

namespace lists = extension_lists;

constexpr std::array<std::string_view, 4> kGoPro{"mp4", "mov", "360", "gpmf"};
constexpr std::array<std::string_view, 3> kSony{"mp4", "mov", "mxf"};
constexpr std::array<std::string_view, 3> kDji{"mp4", "mov", "csv"};
constexpr std::array<std::string_view, 3> kInsta360{"mp4", "mov", "insv"};
constexpr std::array<std::string_view, 7> kDesktopImuLog{"mp4", "mov", "mkv", "vcsv", "csv", "txt", "bin"};
constexpr std::array<std::string_view, 4> kBlackBox{"bfl", "bbl", "csv", "txt"};
constexpr std::array<std::string_view, 1> kBlackmagic{"braw"};
constexpr std::array<std::string_view, 4> kRed{"r3d", "mp4", "mov", "mxf"};
constexpr std::span<const std::string_view> kEvery{};

constexpr std::array<FormatRow, 20> kRows{
    declining_row(CameraType::GoPro, kGoPro),
    declining_row(CameraType::Sony, kSony),
    declining_row(CameraType::Dji, kDji),
    declining_row(CameraType::Insta360, kInsta360),  // detector: insta360::detect_file
    declining_row(CameraType::DesktopImuLog, kDesktopImuLog),
    reading_row<&blackbox::detect_file, &blackbox::read_for_probe>(CameraType::BlackBox, kBlackBox),
    declining_row(CameraType::Blackmagic, kBlackmagic),
    declining_row(CameraType::Red, kRed),
    declining_row(CameraType::RunCam, kEvery, true),
    declining_row(CameraType::WitMotion, lists::kWitMotion),
    reading_row<&phone_apps::detect_for_probe, &phone_apps::read_for_probe>(CameraType::PhoneApps, kEvery, true),
    declining_row(CameraType::ArduPilot, lists::kArduPilot),
    declining_row(CameraType::Vuze, lists::kMp4Mov),
    declining_row(CameraType::Kandao, lists::kBin),
    declining_row(CameraType::QooCamEgo, lists::kMp4Mov),
    declining_row(CameraType::Camm, lists::kMp4Mov),
    declining_row(CameraType::EspLog, lists::kBin),  // detector: detect_esp_log
    declining_row(CameraType::Cooke, lists::kCooke),
    declining_row(CameraType::SenseFlow, lists::kBin),
    declining_row(CameraType::Freefly, lists::kFreefly),
};

// The table's order is the variants' order.
constexpr bool in_variant_order() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (kRows[i].kind != static_cast<CameraType::Kind>(i)) return false;
    return true;
}
static_assert(in_variant_order());

}  // namespace

FormatTable default_format_table() { return kRows; }

}  // namespace motilog
