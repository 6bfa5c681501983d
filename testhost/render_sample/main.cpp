// Renders the bundled sample clip through the built effect library as the effect host would:
// the library is loaded, the effect sits on a layer whose footage is the clip, and every frame
// goes through SmartPreRender and SmartRender on 8-bit ARGB worlds. Each frame is written as
// PNG and compared byte for byte with the same frame rendered by the core directly, from the
// same project with the settings the effect's parameters give it, at the frame time the
// effect takes from the host's. Both run on the CPU.
//
// Usage: render_sample_through_host <effect-library> [sample-directory] [output-directory]
//        (defaults: samples/synthetic and build/sample-output/host)
// Exit status 1 when a frame differs or a step fails.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/pf/command.hpp"
#include "testhost/ae_host.hpp"
#include "testhost/arb_values.hpp"
#include "testhost/effect_library.hpp"
#include "vantorix_adobe/lib/render.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"
#include "vantorix_tools/sample_project.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace abi = fxhostkit::abi;
using fxhostkit::pf::RawCommand;

// The footage the layer shows: named so that the effect finds the clip's project beside it.
constexpr const char* kFootageName = "clip.mov";
constexpr std::int32_t kArgb32 = 0x62677261;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The effect as the host drives it: the records carried from call to call.
class Effect {
public:
    Effect(testhost::AeHost& host, const testhost::EffectLibrary& library) : host_(host), library_(library) {}
    ~Effect() {
        (void)values_.dispose_all();
        if (global_ != nullptr) (void)call(RawCommand::GlobalSetdown);
    }

    std::int32_t call(RawCommand command, void* extra = nullptr) {
        auto& in = host_.in_data();
        in.global_data = global_;
        in.sequence_data = sequence_;
        std::memset(&host_.out_data(), 0, sizeof(abi::OutData));
        auto pointers = host_.params().pointers();
        const auto result = library_.effect_main(static_cast<std::uint32_t>(command), &in, &host_.out_data(),
                                                 pointers.size() > 1 ? pointers.data() : nullptr, nullptr, extra);
        if (command == RawCommand::GlobalSetup || command == RawCommand::GlobalSetdown) global_ = host_.out_data().global_data;
        return result;
    }
    void expect(RawCommand command, void* extra = nullptr) {
        if (const auto code = call(command, extra); code != 0)
            throw Failure(fmt::format("{} answered {}", fxhostkit::pf::raw_command_name(command), code));
    }

    void start() {
        expect(RawCommand::GlobalSetup);
        expect(RawCommand::ParamsSetup);
        expect(RawCommand::SequenceSetup);
        sequence_ = host_.out_data().sequence_data;
        // The new effect's text parameters get values of their own, through the effect.
        if (values_.adopt_defaults() != 0) throw Failure("the text parameters got no values");
    }

private:
    testhost::AeHost& host_;
    const testhost::EffectLibrary& library_;
    abi::Handle global_ = nullptr;
    abi::Handle sequence_ = nullptr;
    testhost::ArbValues values_{host_.params(),
                                [this](abi::ArbCallbackExtra& extra) { return call(RawCommand::ArbitraryCallback, &extra); }};
};

// RGBA rows into an ARGB world and back.
void put_argb(testhost::TestWorld& world, const vantorix_tools::Image& image) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = world.row(static_cast<std::int32_t>(y));
        const std::uint8_t* rgba = image.rgba.data() + std::size_t{y} * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* s = rgba + 4 * x;
            std::uint8_t* d = row + 4 * x;
            d[0] = s[3];
            d[1] = s[0];
            d[2] = s[1];
            d[3] = s[2];
        }
    }
}

vantorix_tools::Image take_argb(testhost::TestWorld& world) {
    vantorix_tools::Image image;
    image.width = static_cast<std::uint32_t>(world.spec().width);
    image.height = static_cast<std::uint32_t>(world.spec().height);
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = world.row(static_cast<std::int32_t>(y));
        std::uint8_t* rgba = image.rgba.data() + std::size_t{y} * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* s = row + 4 * x;
            std::uint8_t* d = rgba + 4 * x;
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = s[0];
        }
    }
    return image;
}

// The core directly: the clip's project as the effect loads it, with the interpolation and
// output size that the effect's parameters give at their defaults.
std::unique_ptr<vantorix_core::CoreManager> direct_manager(const vantorix_tools::SampleClip& clip) {
    auto manager = vantorix_tools::make_manager_from_project(vantorix_tools::sample_project_path(clip));
    if (!manager) throw Failure(manager.error());
    (*manager)->stabilization->write()->interpolation = vantorix_core::stabilization::InterpolationKind::Lanczos4;
    (*manager)->set_processing_size(clip.width, clip.height);
    (*manager)->recompute_all();
    return std::move(*manager);
}

vantorix_tools::Image render_direct(vantorix_core::CoreManager& manager, const vantorix_tools::Image& input,
                                    std::int64_t t_us) {
    namespace gpu = vantorix_core::gpu;
    vantorix_tools::Image in = input, out = input;
    std::fill(out.rgba.begin(), out.rgba.end(), 0);
    gpu::FrameBuffers buffers;
    buffers.input.size = {in.width, in.height, std::uint64_t{in.width} * 4};
    buffers.input.rotation = -0.0f;
    buffers.input.data = gpu::FrameBufferKind::Cpu{in.rgba};
    buffers.output.size = {out.width, out.height, std::uint64_t{out.width} * 4};
    buffers.output.data = gpu::FrameBufferKind::Cpu{out.rgba};
    const auto frame = manager.process_pixels<vantorix_core::stabilization::RGBA8>(t_us, buffers);
    if (!frame) throw Failure(fmt::format("the core directly: {}", frame.error().to_string()));
    return out;
}

int run(const std::string& library_path, const std::string& sample_dir, const std::string& output_dir) {
    // The comparison is exact only on the CPU path, for both.
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    auto clip = vantorix_tools::read_sample_clip(sample_dir);
    if (!clip) throw Failure(clip.error());
    std::filesystem::create_directories(output_dir);

    testhost::AeHost host;
    testhost::EffectLibrary library(library_path);
    if (!library.loaded()) throw Failure(fmt::format("{}: {}", library_path, library.error()));
    const auto footage = (std::filesystem::absolute(sample_dir) / kFootageName).string();
    auto& scene = host.scene();
    const int item = scene.add_footage_item({footage.begin(), footage.end()}, static_cast<std::int32_t>(clip->width),
                                            static_cast<std::int32_t>(clip->height));
    const int comp = scene.add_comp_item(static_cast<std::int32_t>(clip->width), static_cast<std::int32_t>(clip->height));
    const int layer = scene.add_layer(comp, item);
    scene.set_effect_layer(layer);
    // The layer shows the whole clip, so the effect sets no trim range.
    scene.layers[static_cast<std::size_t>(layer)].duration = {static_cast<std::int32_t>(std::lround(clip->duration_ms)), 1000};
    // Host time in microseconds: every frame's time is exact.
    host.in_data().time_scale = 1'000'000;
    Effect effect(host, library);
    effect.start();
    fmt::print("Effect        {} on a layer of {} (footage {}, {} x {})\n", library_path, sample_dir, kFootageName,
               clip->width, clip->height);
    std::fflush(stdout);

    const auto direct = direct_manager(*clip);
    std::uint64_t differing = 0;
    int worst = 0;
    double host_seconds = 0.0;
    const auto w = static_cast<std::int32_t>(clip->width), h = static_cast<std::int32_t>(clip->height);
    for (std::uint64_t i = 0; i < clip->frames; ++i) {
        auto image = vantorix_tools::read_png(clip->frame_path(i));
        if (!image) throw Failure(image.error());
        auto& input = host.add_world({.width = w, .height = h, .pixel_format = kArgb32});
        auto& output = host.add_world({.width = w, .height = h, .pixel_format = kArgb32});
        put_argb(input, *image);
        const std::int64_t t_us = vantorix_tools::frame_timestamp_us(*clip, i);
        host.in_data().current_time = static_cast<std::int32_t>(t_us);

        const auto start = std::chrono::steady_clock::now();
        auto& pre_render = host.pre_render_extra({0, 0, w, h}, &input);
        effect.expect(RawCommand::SmartPreRender, &pre_render);
        effect.expect(RawCommand::SmartRender,
                      &host.smart_render_extra(&input, &output, pre_render.output->pre_render_data));
        host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        host.release_pre_render_data();

        const auto through_host = take_argb(output);
        const std::string name = fmt::format("frame_{:04d}.png", i);
        if (auto written = vantorix_tools::write_png(fmt::format("{}/{}", output_dir, name), through_host); !written)
            throw Failure(written.error());
        const auto reference = render_direct(*direct, *image, vantorix_adobe::snap_to_frame(t_us, clip->fps));
        int frame_worst = 0;
        for (std::size_t k = 0; k < reference.rgba.size(); ++k)
            frame_worst = std::max(frame_worst, std::abs(int{reference.rgba[k]} - int{through_host.rgba[k]}));
        if (frame_worst > 0) ++differing;
        worst = std::max(worst, frame_worst);
    }
    fmt::print("Rendered      {} frames through the effect's SmartPreRender and SmartRender in {:.2f} s\n", clip->frames,
               host_seconds);
    fmt::print("Written       {}/frame_0000.png ... frame_{:04d}.png\n", output_dir, clip->frames ? clip->frames - 1 : 0);
    if (differing == 0) {
        fmt::print("Compared      identical, byte for byte, to the core run directly on every frame\n");
        return 0;
    }
    fmt::print("Compared      {} of {} frames differ from the core run directly, by up to {} of 255\n", differing,
               clip->frames, worst);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: render_sample_through_host <effect-library> [sample-directory] [output-directory]\n");
        return 2;
    }
    vbase::log::set_max_level(vbase::log::Level::Warn);
    try {
        return run(argv[1], argc > 2 ? argv[2] : "samples/synthetic", argc > 3 ? argv[3] : "build/sample-output/host");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_sample_through_host: %s\n", e.what());
        return 1;
    }
}
