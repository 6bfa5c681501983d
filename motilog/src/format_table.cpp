// The twenty rows in the probe's order. Each row is one line; a format's reader replaces
// its `declining_row` with a `reading_row` (see format_table.hpp).
#include "motilog/format_table.hpp"

#include "motilog/ardupilot/mod.hpp"
#include "motilog/blackbox/mod.hpp"
#include "motilog/camm/mod.hpp"
#include "motilog/blackmagic/mod.hpp"
#include "motilog/cooke/mod.hpp"
#include "motilog/dji/mod.hpp"
#include "motilog/esplog/mod.hpp"
#include "motilog/freefly/mod.hpp"
#include "motilog/gopro/gopro.hpp"
#include "motilog/insta360/mod.hpp"
#include "motilog/kandao/mod.hpp"
#include "motilog/kandao/qoocam_ego.hpp"
#include "motilog/phone_apps/mod.hpp"
#include "motilog/red/mod.hpp"
#include "motilog/runcam/gyro_csv.hpp"
#include "motilog/senseflow/mod.hpp"
#include "motilog/sony/sony.hpp"
#include "motilog/track_samples.hpp"
#include "motilog/vantorix/imu_log.hpp"
#include "motilog/vuze/mod.hpp"
#include "motilog/witmotion/mod.hpp"

#include <array>
#include <string_view>

namespace motilog {

namespace {

namespace lists = extension_lists;

// The lists hold extensions in lower case and without the dot, the form filesystem::get_extension
// returns. They are namespace-scope constants, so views of them stay valid for the whole program.
constexpr std::array<std::string_view, 4> kGoPro{"mp4", "mov", "360", "gpmf"};
constexpr std::array<std::string_view, 3> kSony{"mp4", "mov", "mxf"};
constexpr std::array<std::string_view, 3> kDji{"mp4", "mov", "csv"};
constexpr std::array<std::string_view, 3> kInsta360{"mp4", "mov", "insv"};
// Extensions overlap between formats: "mp4" stands in six of these lists and "csv" in three. An
// extension alone therefore cannot settle the format, and each row brings a detector as well.
constexpr std::array<std::string_view, 7> kDesktopImuLog{"mp4", "mov", "mkv", "vcsv", "csv", "txt", "bin"};
constexpr std::array<std::string_view, 4> kBlackBox{"bfl", "bbl", "csv", "txt"};
constexpr std::array<std::string_view, 1> kBlackmagic{"braw"};
constexpr std::array<std::string_view, 4> kRed{"r3d", "mp4", "mov", "mxf"};
// Names no extension. It is used by the two rows that also pass true as the last argument, RunCam
// and PhoneApps.
constexpr std::span<const std::string_view> kEvery{};

// Each row ties a detector to a reader, and what the detector returns is what the reader gets as
// its first argument. The lambdas adapt readers that want fewer arguments or another order. They
// are template arguments and capture nothing, so whatever a reader needs has to come from that
// state or from ReadInput. The size is part of the type: a twenty-first row does not compile until
// it is raised.
constexpr std::array<FormatRow, 20> kRows{
    reading_row<gopro::detect_for_probe, gopro::read_for_probe>(CameraType::GoPro, kGoPro),
    reading_row<sony::detect_file, sony::read_for_probe>(CameraType::Sony, kSony),
    reading_row<&dji::detect_file, [](DjiState& r, const ReadInput& in) { return dji::read_samples(r, in); }>(CameraType::Dji, kDji),
    reading_row<[](std::span<const std::uint8_t> buffer) -> std::optional<Insta360State> {
                    // This detector's result is merely tested, so the row creates the state
                    // itself: nullopt declines the file, and a match starts with a fresh
                    // Insta360State.
                    if (!insta360::detect_file(buffer)) return std::nullopt;
                    return Insta360State{};
                },
                [](Insta360State& r, const ReadInput& in) {
                    return insta360::read_samples(in.stream, in.size, in.progress, in.cancel, in.options, r);
                }>(CameraType::Insta360, kInsta360),
    reading_row<&vantorix::detect_file,
                [](DesktopImuLogInfo&, const ReadInput& in) {
                    // The detected info is not used. This reader takes the path instead, and
                    // neither the size nor the progress callback, so it reports no progress
                    // through this row.
                    return vantorix::read_samples(in.stream, in.cancel, in.options, in.path);
                }>(CameraType::DesktopImuLog, kDesktopImuLog),
    reading_row<&blackbox::detect_file, &blackbox::read_for_probe>(CameraType::BlackBox, kBlackBox),
    reading_row<&blackmagic::detect_file, &blackmagic::read_for_probe>(CameraType::Blackmagic, kBlackmagic),
    reading_row<&red::detect_for_probe, &red::read_for_probe>(CameraType::Red, kRed),
    reading_row<[](const DetectInput& in) { return runcam::detect_file(in.buffer, in.path, in.options.no_sidecar_files); },
                [](RunCamDetection& r, const ReadInput& in) {
                    // Detection for this row looks at more than the bytes: it also gets the path
                    // and the no_sidecar_files option. Its whole result is handed on to the
                    // reader.
                    return runcam::read_samples(r, in.stream, in.cancel, in.options);
                }>(CameraType::RunCam, kEvery, true),
    reading_row<&witmotion::detect_file,
                [](WitMotionInfo& r, const ReadInput& in) {
                    // Of the detection result, the reader takes the layout alone.
                    return witmotion::read_samples(r.layout, in.stream, in.size, in.cancel, in.options);
                }>(CameraType::WitMotion, lists::kWitMotion),
    reading_row<&phone_apps::detect_for_probe, &phone_apps::read_for_probe>(CameraType::PhoneApps, kEvery, true),
    reading_row<[](std::span<const std::uint8_t> buffer) -> std::optional<ArduPilotInfo> {
                    auto kind = ardupilot::detect_file(buffer);
                    // Tested before the move below, so an ArduPilotInfo is created just for a
                    // recognised log.
                    if (!kind) return std::nullopt;
                    return ArduPilotInfo{std::move(kind)};
                },
                [](ArduPilotInfo& r, const ReadInput& in) {
                    return ardupilot::read_samples(r.log_kind, in.stream, in.size, in.progress, in.cancel, in.options);
                }>(CameraType::ArduPilot, lists::kArduPilot),
    reading_row<&vuze::detect_file,
                [](VuzeInfo& r, const ReadInput& in) {
                    return vuze::read_samples(r, in.stream, in.progress, in.cancel, in.options);
                }>(CameraType::Vuze, lists::kMp4Mov),
    reading_row<&kandao::detect_file,
                [](KandaoInfo&, const ReadInput& in) {
                    // The same lists::kBin serves this row, EspLog and SenseFlow, so these three
                    // depend on their detectors to tell their files apart.
                    return kandao::read_samples(in.stream, in.size, in.progress, in.cancel, in.options);
                }>(CameraType::Kandao, lists::kBin),
    reading_row<&kandao::qoocam_ego::detect_file,
                [](QooCamEgoInfo& r, const ReadInput& in) {
                    // The model found by the detector is passed on, so the reader need not work it
                    // out again.
                    return kandao::qoocam_ego::read_samples(r.model, in.stream, in.cancel, in.options);
                }>(CameraType::QooCamEgo, lists::kMp4Mov),
    reading_row<&camm::detect_file,
                [](CammState& r, const ReadInput& in) {
                    return camm::read_samples(r, in.stream, in.size, in.progress, in.cancel, in.options);
                }>(CameraType::Camm, lists::kMp4Mov),
    reading_row<&detect_esp_log,
                [](EspLogInfo&, const ReadInput& in) {
                    // The reader consumes the seven bytes of the magic itself, so the stream has
                    // to stand at the start of the log when this is called.
                    return esplog::read_samples(in.stream, in.size, in.progress, in.cancel, in.options);
                }>(CameraType::EspLog, lists::kBin),
    reading_row<&cooke::detect_file,
                [](CookeInfo&, const ReadInput& in) { return cooke::read_samples(in.stream, in.cancel, in.options); }>(
        CameraType::Cooke, lists::kCooke),
    reading_row<&senseflow::detect_file,
                [](SenseFlowInfo&, const ReadInput& in) {
                    return senseflow::read_samples(in.stream, in.cancel, in.options);
                }>(CameraType::SenseFlow, lists::kBin),
    reading_row<&freefly::detect_file,
                [](FreeflyState&, const ReadInput& in) {
                    return freefly::read_samples(in.stream, in.size, in.progress, in.cancel, in.options);
                }>(CameraType::Freefly, lists::kFreefly),
};

// The table's order is the variants' order.
constexpr bool in_variant_order() {
    // Compares each row's position with the numeric value of its kind: GoPro has to be 0, Sony 1,
    // and so on to Freefly at 19.
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (kRows[i].kind != static_cast<CameraType::Kind>(i)) return false;
    return true;
}
// Checked while compiling, so a row moved or inserted without the same change in CameraType::Kind
// stops the build. Code that turns a kind into a row index can rely on this.
static_assert(in_variant_order());

}  // namespace

// The rows are a compile-time constant, so this can be called during static initialisation without
// depending on its order.
FormatTable default_format_table() { return kRows; }

}  // namespace motilog
