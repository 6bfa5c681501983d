// The phone apps' CSV readers over arbitrary text, the first byte choosing the reader; the
// detector over the same bytes.
#include "motilog/phone_apps/gf_recorder.hpp"
#include "motilog/phone_apps/gyro.hpp"
#include "motilog/phone_apps/mod.hpp"
#include "motilog/phone_apps/sensor_logger.hpp"
#include "motilog/phone_apps/sensor_logger_android.hpp"
#include "motilog/phone_apps/sensor_record.hpp"
#include "vbase/log.hpp"

#include <cstdint>
#include <cstdlib>

// Runs the detector on the whole input, then gives the bytes after the first to one of five
// readers. Four of them share the sample count check at the end; the fifth fills a folder state
// instead and returns early.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    namespace apps = motilog::phone_apps;
    // No files beside the input are looked at.
    (void)apps::detect_file(std::span<const std::uint8_t>(data, size), "", true);
    const std::span<const std::uint8_t> text(data + 1, size - 1);
    auto stream = motilog::MemoryStream::borrowing(text);
    // Starts as an empty success only to have a value; each case that reaches the check below
    // replaces it.
    motilog::IoResult<std::vector<motilog::TelemetrySample>> samples = std::vector<motilog::TelemetrySample>{};
    // A first byte of 116, the letter t, gives 116 % 5 = 1 and so the gf_recorder reader.
    switch (data[0] % 5) {
        case 0: samples = apps::sensor_logger::read_samples(stream, {}); break;
        case 1: samples = apps::gf_recorder::read_samples(stream, text.size(), {}); break;
        case 2: samples = apps::gyro::read_samples(stream, {}); break;
        case 3: samples = apps::sensor_record::read_samples(stream, {}); break;
        default: {
            apps::sensor_logger_android::FolderState state;
            if (apps::sensor_logger_android::read_sensor_file("GyroscopeUncalibrated.csv", stream, state)) {
                // Listing the gyroscope entries runs the step after a successful file read; the
                // result is dropped.
                const auto list = state.frame.list(apps::Sensor::Gyroscope);
                (void)list;
            }
            return 0;
        }
    }
    // A reader may fail on bad text, but a success must hold exactly one sample.
    if (samples && samples->size() != 1) std::abort();
    return 0;
}
