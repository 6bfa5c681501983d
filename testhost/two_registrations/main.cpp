// A host that registers the effect twice in one process, as one that opens two documents does:
// registrations A and B of the built library (both in Premiere Pro), an effect of each on the
// bundled sample clip, and the GPU filter rendering A's clip. After B's effect and then B
// itself are set down, A's effect still renders, flattens and sets down, and the filter still
// reaches A's clip. The library's log (its debugger-output logger, here standard error, taken
// into a file) shows that the filter used A's manager all along and that no command of A's
// missed its instance.
//
// The filter's frames are CUDA buffers, which this machine has no driver for: a frame that
// reaches the core ends in its refusal ("Failed to process pixels"), which is the sign here
// that the filter found A's instance, the manager cache and A's loaded clip.
//
// Usage: effect_two_registrations <effect-library> <sample-directory>
// Exit status 0 when every check passed, 1 when one failed.
#include "cuthostkit/abi/records.hpp"
#include "testhost/effect_library.hpp"
#include "testhost/effect_session.hpp"
#include "testhost/pr_host.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace abi = fxhostkit::abi;
namespace pr = cuthostkit::abi;
using testhost::SessionFailure;

constexpr std::uint32_t kGpuBgra32f = 0x41444340;
constexpr std::int64_t kTicksPerFrame = 254'016'000'000 / 30;

// The effect host's index of the parameter shown under `name`.
std::int32_t index_named(testhost::AeHost& host, const char* name) {
    for (std::size_t i = 1; i < host.params().count(); ++i)
        if (std::strncmp(host.params().record(i).name, name, sizeof host.params().record(i).name) == 0)
            return static_cast<std::int32_t>(i);
    throw SessionFailure(std::string("no parameter named ") + name);
}

// The library's GPU filter on one clip, whose effect node carries `opaque` as its data.
class Filter {
public:
    Filter(const testhost::EffectLibrary& library, testhost::AeHost& effect_host, const testhost::SampleFacts& clip,
           const std::vector<std::uint8_t>& opaque)
        : clip_(clip) {
        using Entry = std::int32_t (*)(std::uint32_t, std::int32_t*, std::int32_t, pr::PrSuites*, pr::FilterFunctions*,
                                       pr::FilterInfo*);
        const auto entry = library.function<Entry>("xGPUFilterEntry");
        std::int32_t index = 0;
        if (entry == nullptr || entry(0, &index, 1, host_.suites_record(), &functions_, &info_) != 0)
            throw SessionFailure("xGPUFilterEntry handed out no filter");
        const auto effect = host_.add_node(), clip_node = host_.add_node(), media = host_.add_node();
        host_.set_owner(effect, clip_node);
        host_.set_input(clip_node, 0, media);
        host_.instance().node_id = effect;
        host_.set_property(media, "MediaNode::MediaInstanceString", (clip.dir / "clip.mov").string());
        host_.set_property(media, "MediaNode::StreamFrameRate", std::to_string(kTicksPerFrame));
        host_.set_property(effect, "EffectNode::FilterOpaqueData", testhost::base64_text(opaque));
        // The filter's host counts the parameters from 0, without the input layer.
        host_.set_param(index_named(effect_host, "Adjust stabilization to speed") - 1, pr::Param{7, {0}});
        host_.set_param(index_named(effect_host, "Disable Vantorix's stretch") - 1, pr::Param{7, {0}});
        host_.set_param(index_named(effect_host, "Input rotation") - 1, testhost::PrHost::param_f64(0.0));
        host_.device_info.device_framework = 0;  // CUDA
        if (functions_.create(&host_.instance()) != 0) throw SessionFailure("the filter's create failed");
    }
    ~Filter() { (void)functions_.dispose(&host_.instance()); }

    // One frame; the filter's status.
    std::int32_t render(std::int64_t frame) {
        const auto w = clip_.width, h = clip_.height;
        const auto in = host_.add_frame({{0, 0, w, h}, w * 16, kGpuBgra32f, &in_memory_});
        const auto out = host_.add_frame({{0, 0, w, h}, w * 16, kGpuBgra32f, &out_memory_});
        pr::RenderParams params{};
        params.clip_time = frame * kTicksPerFrame;
        params.frame_duration = kTicksPerFrame;
        params.render_width = static_cast<std::uint32_t>(w);
        params.render_height = static_cast<std::uint32_t>(h);
        pr::PPixHand out_frame = out;
        return functions_.render(&host_.instance(), &params, &in, 1, &out_frame);
    }

private:
    testhost::SampleFacts clip_;
    testhost::PrHost host_;
    pr::FilterFunctions functions_{};
    pr::FilterInfo info_{};
    int in_memory_ = 0, out_memory_ = 0;
};

std::size_t count_lines(const std::string& log, const std::string& needle) {
    std::istringstream lines(log);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks what the library logged while the two registrations ran.
void check_log(const std::string& log, const std::string& key_a) {
    std::vector<std::string> wrong;
    for (const char* never : {"not found in static map", "Frame not rendered", "EffectMain returned error"})
        if (count_lines(log, never) != 0) wrong.push_back(std::string("logged \"") + never + "\"");
    if (const auto n = count_lines(log, "new stab manager for key: " + key_a); n != 1)
        wrong.push_back("A's clip was loaded " + std::to_string(n) + " times, not once");
    if (const auto n = count_lines(log, "[ERROR] Failed to process pixels"); n != 2)
        wrong.push_back(std::to_string(n) + " of the filter's 2 frames reached the core");
    if (wrong.empty()) return;
    std::string text;
    for (const auto& w : wrong) text += "\n  " + w;
    throw SessionFailure("the log shows:" + text + "\nThe log:\n" + log);
}

// The manager key of A's effect: its project path, "false", its InstanceId text, all in the
// flattened data, where the key is found between the log's own lines.
std::string key_in_log(const std::string& log, std::size_t which) {
    const std::string marker = "new stab manager for key: ";
    std::size_t at = 0;
    for (std::size_t i = 0; i <= which; ++i) {
        at = log.find(marker, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) throw SessionFailure("the log names no manager key");
    }
    const auto start = at + marker.size();
    return log.substr(start, log.find('\n', start) - start);
}

void run(const char* library_path, const char* sample_dir, const std::filesystem::path& log_path) {
    const auto clip = testhost::read_sample_facts(sample_dir);
    testhost::EffectLibrary library(library_path);
    if (!library.loaded()) throw SessionFailure(library.error());
    library.function<void (*)()>("vantorix_log_to_debug_output_info")();

    testhost::EffectSession a(library, abi::kApplIdPremiere);
    a.start();
    const auto effect_a = a.add_effect(clip);
    a.render(effect_a, clip);
    testhost::EffectSession b(library, abi::kApplIdPremiere);
    b.start();
    const auto effect_b = b.add_effect(clip);
    b.render(effect_b, clip);

    Filter filter(library, a.host(), clip, a.flatten(effect_a));
    (void)filter.render(7);  // while both live: A's manager, not a second one
    b.set_down_effect(effect_b);
    b.set_down();

    a.render(effect_a, clip, 266'666);
    const auto flattened = a.flatten(effect_a);
    if (flattened.size() < 10 || flattened[0] != 1 || flattened[1] != 0 ||
        std::memcmp(flattened.data() + 2, *effect_a, 8) != 0)
        throw SessionFailure("A's flattened data does not hold A's instance");
    (void)filter.render(8);
    a.set_down_effect(effect_a);
    a.set_down();
    std::fflush(stderr);
    const auto log = read_file(log_path);
    check_log(log, key_in_log(log, 0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: effect_two_registrations <effect-library> <sample-directory>\n");
        return 2;
    }
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    // The library's log goes to standard error, which is taken into a file from here on.
    const auto log_path = std::filesystem::temp_directory_path() /
                          ("vantorix-two-registrations-" + std::to_string(::getpid()) + ".log");
    const int own_stderr = ::dup(STDERR_FILENO);
    std::FILE* log = std::fopen(log_path.c_str(), "w");
    if (own_stderr < 0 || log == nullptr) return 1;
    ::dup2(::fileno(log), STDERR_FILENO);
    int status = 0;
    std::string failure;
    try {
        run(argv[1], argv[2], log_path);
    } catch (const std::exception& e) {
        failure = e.what();
        status = 1;
    }
    ::dup2(own_stderr, STDERR_FILENO);
    std::fclose(log);
    std::filesystem::remove(log_path);
    if (status != 0) {
        std::fprintf(stderr, "effect_two_registrations: %s\n", failure.c_str());
        return status;
    }
    std::printf("two registrations: A renders, flattens and sets down after B's set-down; its filter still renders\n");
    return 0;
}
