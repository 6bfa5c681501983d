/*
 * Recognises which phone app wrote a recording and sends the read to that app's reader. Detection
 * looks for telling texts in the buffer and, where allowed, for sensor files that belong to the
 * path; its result carries the app's name and the path. Reading later picks the reader by that
 * name alone, so the name is the contract between the two steps. The probe functions only unpack
 * the probe's inputs for them.
 */
#include "motilog/phone_apps/mod.hpp"

#include "motilog/phone_apps/filmit.hpp"
#include "motilog/phone_apps/gf_recorder.hpp"
#include "motilog/phone_apps/gyro.hpp"
#include "motilog/phone_apps/opencamera_sensors.hpp"
#include "motilog/phone_apps/sensor_logger.hpp"
#include "motilog/phone_apps/sensor_logger_android.hpp"
#include "motilog/phone_apps/sensor_record.hpp"
#include "motilog/util/text.hpp"

#include <string>

namespace motilog::phone_apps {

namespace {

bool contains(std::span<const std::uint8_t> buffer, std::string_view needle) {
    return std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()).find(needle) !=
           std::string_view::npos;
}

}  // namespace

std::optional<PhoneAppsInfo> detect_file(std::span<const std::uint8_t> buffer, std::string_view path,
                                         bool skip_sibling_files) {
    PhoneAppsInfo info;
    // A path that is not valid UTF-8 stays empty, which also switches off the search for sibling
    // files below.
    if (!util::find_invalid_utf8(path)) info.path = std::string(path);
    // Moves info out, so it may run only once; each use below returns at once.
    const auto named = [&](const char* app) {
        info.app = app;
        return std::optional(std::move(info));
    };
    if (contains(buffer, "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ"))
        return named("Sensor Logger");
    if (gf_recorder::has_header(buffer)) return named("GF Recorder");
    if (contains(buffer, "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)")) return named("Gyro");
    if (contains(buffer, "time,seconds_elapsed")) return named("Sensor Logger Android");
    if (contains(buffer, "Timestamp,Milliseconds,X,Y,Z")) return named("Sensor Record");
    // Comes after the text checks above, so files are searched for only when none of those
    // matched; a hit here goes before "Film it".
    if (!skip_sibling_files && !info.path.empty() && !opencamera_sensors::find_sensor_files(info.path).empty())
        return named("OpenCamera Sensors");
    if (contains(buffer, "mettapplication/gyro")) return named("Film it");
    return std::nullopt;
}

IoResult<std::vector<TelemetrySample>> read_samples(const PhoneAppsInfo& info, SeekableStream& stream,
                                                    std::uint64_t size, const ProgressCallback& progress,
                                                    const CancelFlag& cancel, ParseOptions options) {
    // The names below must equal those that detect_file sets, letter for letter; a name changed on
    // one side only ends in InvalidInput, as does an info without a name.
    const std::string_view app = info.app ? std::string_view(*info.app) : std::string_view();
    if (info.app) {
        if (app == "Gyro") return gyro::read_samples(stream, std::move(options));
        if (app == "Film it") return filmit::read_samples(stream, size, progress, cancel, std::move(options));
        if (app == "GF Recorder") return gf_recorder::read_samples(stream, size, std::move(options));
        if (app == "Sensor Logger") return sensor_logger::read_samples(stream, std::move(options));
        if (app == "Sensor Record") return sensor_record::read_samples(stream, std::move(options));
        // This reader works from the path and is not given the stream.
        if (app == "OpenCamera Sensors") return opencamera_sensors::read_samples(info.path, std::move(options));
        if (app == "Sensor Logger Android")
            return sensor_logger_android::read_samples(stream, info.path, std::move(options));
    }
    return vbase::err(IoError{IoErrorKind::InvalidInput, {}, {}});
}

std::optional<PhoneAppsInfo> detect_for_probe(const DetectInput& in) {
    return detect_file(in.buffer, in.path, in.options.no_sidecar_files);
}

IoResult<std::vector<TelemetrySample>> read_for_probe(PhoneAppsInfo& info, const ReadInput& in) {
    return read_samples(info, in.stream, in.size, in.progress, in.cancel, in.options);
}

}  // namespace motilog::phone_apps
