#include "motilog/probe.hpp"

#include "vbase/overloaded.hpp"

namespace motilog {

std::optional<std::string> CameraType::model_name() const {
    return std::visit(
        [](const auto& info) -> std::optional<std::string> {
            if constexpr (requires { info.model; })
                return info.model;
            else if constexpr (requires { info.camera_model; })
                return info.camera_model;
            else
                return std::nullopt;
        },
        info_);
}

std::string camera_type_name(const CameraType& camera_type) {
    return std::visit(
        vbase::Overloaded{
            [](const GoProInfo&) -> std::string { return "GoPro"; },
            [](const SonyInfo&) -> std::string { return "Sony"; },
            [](const DjiInfo&) -> std::string { return "DJI"; },
            [](const Insta360Info&) -> std::string { return "Insta360"; },
            [](const DesktopImuLogInfo& info) -> std::string { return info.vendor; },
            [](const BlackBoxInfo&) -> std::string { return "BlackBox"; },
            [](const BlackmagicInfo& info) -> std::string { return info.camera_model ? "Blackmagic" : "Blackmagic RAW"; },
            [](const RedInfo& info) -> std::string { return info.text ? "RED" : "RED RAW"; },
            [](const RunCamInfo& info) -> std::string {
                if (info.camera_model == "Mobius Maxi 4K") return "Mobius";
                if (info.camera_model == "iFlight GOCam GR") return "iFlight";
                return "Runcam";
            },
            [](const WitMotionInfo&) -> std::string { return "WitMotion"; },
            [](const PhoneAppsInfo&) -> std::string { return "Mobile app"; },
            [](const ArduPilotInfo&) -> std::string { return "ArduPilot"; },
            [](const VuzeInfo&) -> std::string { return "Vuze"; },
            [](const KandaoInfo&) -> std::string { return "KanDao"; },
            [](const QooCamEgoInfo&) -> std::string { return "KanDao"; },
            [](const CammInfo&) -> std::string { return "CAMM"; },
            [](const EspLogInfo&) -> std::string { return "EspLog"; },
            [](const CookeInfo&) -> std::string { return "Cooke /i"; },
            [](const SenseFlowInfo&) -> std::string { return "SenseFlow"; },
            [](const FreeflyInfo&) -> std::string { return "Freefly"; },
        },
        camera_type.info());
}

}  // namespace motilog
