// The QooCam EGO readers over arbitrary bytes: one record list decoded from the first byte,
// and the box walk of a whole file under each model.
#include "camera_fuzz_support.hpp"
#include "motilog/kandao/qoocam_ego.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace q = motilog::kandao::qoocam_ego;
    std::string sink;
    {
        auto stream = motilog::MemoryStream::borrowing({data, size});
        if (const auto record = q::parse_record(stream))
            for (const auto& [name, value] : *record)
                if (const auto* json = std::get_if<vbase::Json>(&value)) sink += json->dump();
    }
    motilog::fuzzing::CameraInput in{{data, size}};
    const auto state = q::detect_file(in.bytes);
    const std::optional<std::string> model = state ? state->model : std::optional<std::string>("QooCam 3 Ultra");
    if (const auto samples = q::read_samples(model, in.stream, in.cancel, {}))
        motilog::fuzzing::format_samples(*samples, sink);
    return 0;
}
