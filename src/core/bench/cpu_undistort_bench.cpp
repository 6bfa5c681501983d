// A 3840 × 2160 frame through the CPU undistortion, per pixel type and sampling family, with
// one matrix and with one matrix per line (rolling shutter), the fisheye lens computed per
// pixel. Beside each, OpenCV's remap of a frame of the same size and type with its maps
// precomputed (outside the timing), run first, so that every row of ours prints the ratio
// "vs_opencv" = our time / OpenCV's time. Both use all workers (real time); the "threads:1"
// rows run both on one thread. OpenCV has no remap for half floats: the RGBAf16 rows compare
// with its RGBA16 remap, the same bytes per pixel; nor an elliptical average: the EWA rows
// compare with its bilinear remap. The per-line rows also print "vs_one_matrix", their time
// over that of the same frame with one matrix, and the "per_line_paired" rows the same ratio
// from frames timed in pairs (the steadier figure on a shared machine). The "vs_opencv_paired"
// rows time our frame and OpenCV's remap in pairs likewise, at 1, 8 and all threads, and
// with "load:N" while N threads outside the pool keep cores busy, as a host's other work
// does. The "mapping_only" rows time the mapping stage by itself on one thread, with the lines
// found ahead of each row where the frame finds them so (the rest of a frame's time is the
// sampling); on a processor with AVX-512 the "avx2" rows run the AVX2 stages alone beside the
// fastest. All frame buffers, ours and OpenCV's, start 64-byte aligned, as a host's do.
//
// Every row of ours is labelled with the instruction sets its stages ran ("map:avx2+lines
// sample:avx2": the mapping stage, with its line finder, and the sampling stage). With
// VANTORIX_BENCH_CPU_STAGES=avx2 every row runs the AVX2 stages, also on a processor with
// AVX-512 (=scalar: the scalar reference).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"
#include "vbase/pool.hpp"

namespace {

namespace cu = vantorix_core::stabilization::cpu_undistort;
namespace gpu = vantorix_core::gpu;
using cu::SamplingFamily;
using vantorix_core::DistortionModel;
using vantorix_core::stabilization::InterpolationKind;
using vantorix_core::stabilization::KernelParams;
using vantorix_core::stabilization::MatrixRow;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr DistortionModel::Id kLens = DistortionModel::OpenCVFisheye;

struct Sampling {
    SamplingFamily family;
    InterpolationKind kind;
    int opencv;  // -1: OpenCV has no such remap
    const char* name;
};
const Sampling kSamplings[] = {
    {SamplingFamily::Bilinear, InterpolationKind::Bilinear, cv::INTER_LINEAR, "bilinear"},
    {SamplingFamily::Bicubic, InterpolationKind::Bicubic, cv::INTER_CUBIC, "bicubic"},
    {SamplingFamily::Lanczos4, InterpolationKind::Lanczos4, cv::INTER_LANCZOS4, "lanczos4"},
    {SamplingFamily::Ewa, InterpolationKind::Mitchell, -1, "ewa_mitchell"},
};

// The stages the rows run: the fastest, or those VANTORIX_BENCH_CPU_STAGES names.
cu::RowPaths frame_paths() {
    static const cu::RowPaths paths = [] {
        const char* wanted = std::getenv("VANTORIX_BENCH_CPU_STAGES");
        if (wanted != nullptr && std::string(wanted) == "avx2") return cu::RowPaths::Avx2;
        if (wanted != nullptr && std::string(wanted) == "scalar") return cu::RowPaths::Scalar;
        return cu::RowPaths::Fastest;
    }();
    return paths;
}

// A slightly rolled, zoomed-in view through a fisheye lens; with `per_line`, one matrix per
// input line whose roll drifts across the frame.
std::vector<MatrixRow> rows_for(bool per_line) {
    const int count = per_line ? kHeight : 1;
    std::vector<MatrixRow> rows;
    const double out_f = 1700.0, out_cx = kWidth / 2.0, out_cy = kHeight / 2.0;
    for (int r = 0; r < count; ++r) {
        const double roll = (2.0 + (per_line ? 0.3 * r / kHeight : 0.0)) * 3.14159265358979 / 180.0;
        const cv::Matx33d rz(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1);
        const cv::Matx33d ik(1 / out_f, 0, -out_cx / out_f, 0, 1 / out_f, -out_cy / out_f, 0, 0, 1);
        const cv::Matx33d m = rz * ik;
        MatrixRow row{};
        for (int i = 0; i < 9; ++i) row[i] = float(m.val[i]);
        rows.push_back(row);
    }
    return rows;
}

template <typename Pixel>
KernelParams params_for(const Sampling& sampling, int matrix_count) {
    KernelParams p;
    p.width = p.output_width = kWidth;
    p.height = p.output_height = kHeight;
    p.stride = p.output_stride = kWidth * Pixel::kBytesPerPixel;
    p.bytes_per_pixel = Pixel::kBytesPerPixel;
    p.pix_element_count = 4;
    p.source_rect = p.output_rect = {0, 0, kWidth, kHeight};
    p.matrix_count = matrix_count;
    p.interpolation = static_cast<int>(sampling.kind);
    const auto ewa = vantorix_core::stabilization::ewa_coefficients(sampling.kind);
    p.ewa_coeffs_p = ewa.p;
    p.ewa_coeffs_q = ewa.q;
    p.f = {1800.0f, 1800.0f};
    p.c = {1921.5f, 1078.25f};
    p.k = {0.041f, -0.012f, 0.0031f, -0.0004f};
    p.fov = 1.0f;
    p.lens_correction_amount = 1.0f;
    p.light_refraction_coefficient = 1.0f;
    p.background = {0.0f, 0.0f, 0.0f, 1.0f};
    const bool integer = std::is_same_v<Pixel, cu::RGBA8> || std::is_same_v<Pixel, cu::RGBA16>;
    p.max_pixel_value = std::is_same_v<Pixel, cu::RGBA8> ? 255.0f : std::is_same_v<Pixel, cu::RGBA16> ? 65535.0f : 1.0f;
    p.pixel_value_limit = integer ? p.max_pixel_value : std::numeric_limits<float>::max();
    return p;
}

// Frame buffers as a host hands them over, 64-byte aligned: our input and output and OpenCV's
// alike, so that neither side's rows start at a kinder or a worse offset into a cache line.
template <typename T>
struct FrameAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    FrameAllocator() = default;
    template <typename U>
    FrameAllocator(const FrameAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
    bool operator==(const FrameAllocator&) const = default;
};
using FrameBytes = std::vector<std::uint8_t, FrameAllocator<std::uint8_t>>;

template <typename Pixel>
FrameBytes test_card() {
    FrameBytes bytes(std::size_t(kWidth) * kHeight * Pixel::kBytesPerPixel);
    const float scale = std::is_same_v<Pixel, cu::RGBA8> ? 255.0f : std::is_same_v<Pixel, cu::RGBA16> ? 65535.0f : 1.0f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float a = 0.5f + 0.5f * std::sin(x * 0.031f) * std::cos(y * 0.017f);
            const cu::Float4 v{a * scale, (float((x ^ y) & 255) / 255.0f) * scale, float(y) / kHeight * scale, scale};
            cu::store_pixel<Pixel>(bytes.data() + (std::size_t(y) * kWidth + x) * Pixel::kBytesPerPixel, v);
        }
    return bytes;
}

// Seconds per frame of OpenCV's remap, by "<type>/<sampling>/<threads>".
std::map<std::string, double>& opencv_seconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// Seconds per frame of our one-matrix frames, by the same key.
std::map<std::string, double>& one_matrix_seconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

std::string key(const char* type, const Sampling& s, int threads) {
    return std::string(type) + "/" + s.name + "/" + std::to_string(threads);
}

// OpenCV's remap of the test card, with the maps of the same one-matrix mapping computed
// beforehand.
template <typename Pixel>
struct OpenCvFrame {
    cv::Mat map_x, map_y;
    FrameBytes bytes = test_card<Pixel>();
    FrameBytes output_bytes = FrameBytes(bytes.size());
    cv::Mat source, output;
    int interpolation;

    OpenCvFrame(int cv_type, const Sampling& s)
        : map_x(kHeight, kWidth, CV_32FC1), map_y(kHeight, kWidth, CV_32FC1), source(kHeight, kWidth, cv_type, bytes.data()),
          output(kHeight, kWidth, cv_type, output_bytes.data()), interpolation(s.opencv) {
        const KernelParams params = params_for<Pixel>(s, 1);
        const std::vector<MatrixRow> rows = rows_for(false);
        const cu::MappingFrame frame = cu::MappingFrame::prepare(params, rows, 0.0f, {}, cu::output_centre(params),
                                                                 cu::output_focal_length(params));
        vbase::pool::parallel_for(kHeight, [&](std::size_t first, std::size_t end) {
            for (std::size_t y = first; y < end; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const auto uv = cu::undistort_coord_as<kLens, cu::kNoDigitalLens>({float(x), float(y)}, frame);
                    map_x.at<float>(int(y), x) = uv ? uv->x : -1.0e4f;
                    map_y.at<float>(int(y), x) = uv ? uv->y : -1.0e4f;
                }
        });
    }
    OpenCvFrame(const OpenCvFrame&) = delete;

    void operator()() {
        cv::remap(source, output, map_x, map_y, interpolation, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 255));
        // The output must stay the buffer it was given (the same size and type), not one OpenCV allocates.
        if (output.data != output_bytes.data()) std::abort();
        benchmark::DoNotOptimize(output.data);
    }
};

// OpenCV with at most `threads` threads for the time of a row.
class OpenCvThreads {
public:
    explicit OpenCvThreads(int threads) : previous_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~OpenCvThreads() { cv::setNumThreads(previous_); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

private:
    int previous_;
};

template <typename Pixel>
void opencv_remap(benchmark::State& state, const char* type, int cv_type, const Sampling& s, int threads) {
    OpenCvFrame<Pixel> remap(cv_type, s);
    const OpenCvThreads limit(threads);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) remap();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    opencv_seconds()[key(type, s, threads)] = seconds / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                                 benchmark::Counter::kIsRate);
}

// One frame of the CPU undistortion on the test card, with its buffers.
template <typename Pixel>
struct UndistortFrame {
    std::vector<MatrixRow> rows;
    KernelParams params;
    FrameBytes input, output;
    gpu::FrameBuffers buffers;

    UndistortFrame(const Sampling& s, bool per_line)
        : rows(rows_for(per_line)), params(params_for<Pixel>(s, int(rows.size()))), input(test_card<Pixel>()),
          output(input.size()) {
        buffers.input.size = {kWidth, kHeight, std::uint64_t(params.stride)};
        buffers.input.data = gpu::FrameBufferKind::Cpu{input};
        buffers.output.size = {kWidth, kHeight, std::uint64_t(params.stride)};
        buffers.output.data = gpu::FrameBufferKind::Cpu{output};
    }
    UndistortFrame(const UndistortFrame&) = delete;

    // The instruction sets of the stages that the frame runs with `paths`, as run_frame picks them.
    std::string stages(SamplingFamily family, cu::RowPaths paths) const {
        const cu::FrameConstants constants = cu::frame_constants(params);
        const cu::MappingFrame frame =
            cu::MappingFrame::prepare(params, rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
        const bool jacobian = family == SamplingFamily::Ewa;
        const auto mapper_for = [&](cu::RowPaths p) {
            return p == cu::RowPaths::Scalar ? nullptr
                                             : cu::vector_block_mapper(frame, kLens, cu::kNoDigitalLens, jacobian, p);
        };
        const cu::BlockMapper mapper = mapper_for(paths);
        std::string label = mapper == nullptr                           ? "map:scalar"
                            : mapper == mapper_for(cu::RowPaths::Avx2) ? "map:avx2"
                                                                        : "map:avx512";
        if (mapper != nullptr && cu::vector_line_finder(frame, kLens, mapper) != nullptr) label += "+lines";
        const cu::SampleFrame sample_frame = cu::SampleFrame::prepare(input, params);
        cu::BlockSampler sampler = nullptr;
        if (paths != cu::RowPaths::Scalar) {
            switch (family) {
                case SamplingFamily::Bilinear: sampler = cu::vector_block_sampler<Pixel, SamplingFamily::Bilinear>(sample_frame, paths); break;
                case SamplingFamily::Bicubic: sampler = cu::vector_block_sampler<Pixel, SamplingFamily::Bicubic>(sample_frame, paths); break;
                case SamplingFamily::Lanczos4: sampler = cu::vector_block_sampler<Pixel, SamplingFamily::Lanczos4>(sample_frame, paths); break;
                default: sampler = cu::vector_block_sampler<Pixel, SamplingFamily::Ewa>(sample_frame, paths); break;
            }
        }
        // The vector samplers are AVX2 (and F16C) only.
        return label + (sampler == nullptr ? " sample:scalar" : " sample:avx2");
    }

    bool operator()(SamplingFamily family, cu::RowPaths paths) const {
        switch (family) {
            case SamplingFamily::Bilinear:
                return cu::undistort_frame_with<Pixel, SamplingFamily::Bilinear>(
                    paths, buffers, params, kLens, std::nullopt, rows, {});
            case SamplingFamily::Bicubic:
                return cu::undistort_frame_with<Pixel, SamplingFamily::Bicubic>(
                    paths, buffers, params, kLens, std::nullopt, rows, {});
            case SamplingFamily::Lanczos4:
                return cu::undistort_frame_with<Pixel, SamplingFamily::Lanczos4>(
                    paths, buffers, params, kLens, std::nullopt, rows, {});
            default:
                return cu::undistort_frame_with<Pixel, SamplingFamily::Ewa>(
                    paths, buffers, params, kLens, std::nullopt, rows, {});
        }
    }
};

template <typename Pixel>
void undistort(benchmark::State& state, const char* type, const char* opencv_type, const Sampling& s, bool per_line,
               int threads, cu::RowPaths paths) {
    const UndistortFrame<Pixel> undistort_frame(s, per_line);
    state.SetLabel(undistort_frame.stages(s.family, paths));
    const auto frame = [&] { return undistort_frame(s.family, paths); };
    const auto start = std::chrono::steady_clock::now();
    vbase::pool::with_max_threads(threads, [&] {
        for (auto _ : state) benchmark::DoNotOptimize(frame());
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                                 benchmark::Counter::kIsRate);
    const auto reference = opencv_seconds().find(key(opencv_type, s.opencv < 0 ? kSamplings[0] : s, threads));
    if (reference != opencv_seconds().end()) state.counters["vs_opencv"] = seconds / reference->second;
    if (paths == cu::RowPaths::Scalar) return;
    const std::string own = key(type, s, threads) + (paths == cu::RowPaths::Avx2 ? "/avx2" : "");
    if (!per_line) {
        one_matrix_seconds()[own] = seconds;
    } else if (const auto one = one_matrix_seconds().find(own); one != one_matrix_seconds().end()) {
        state.counters["vs_one_matrix"] = seconds / one->second;
    }
}

// The mapping stage alone, on one thread: every block of the frame mapped and dropped, so
// that a frame's time splits into mapping and sampling.
void mapping_only(benchmark::State& state, bool per_line, cu::RowPaths paths) {
    const std::vector<MatrixRow> rows = rows_for(per_line);
    const KernelParams params = params_for<cu::RGBA8>(kSamplings[0], int(rows.size()));
    const cu::FrameConstants constants = cu::frame_constants(params);
    const cu::MappingFrame frame =
        cu::MappingFrame::prepare(params, rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
    cu::BlockMapper mapper = paths == cu::RowPaths::Scalar
                                 ? nullptr
                                 : cu::vector_block_mapper(frame, kLens, cu::kNoDigitalLens, false, paths);
    const bool avx2 = mapper != nullptr && mapper == cu::vector_block_mapper(frame, kLens, cu::kNoDigitalLens, false, cu::RowPaths::Avx2);
    const cu::LineFinder finder = cu::vector_line_finder(frame, kLens, mapper);
    state.SetLabel(std::string(mapper == nullptr ? "map:scalar" : avx2 ? "map:avx2" : "map:avx512") + (finder != nullptr ? "+lines" : ""));
    if (mapper == nullptr) mapper = cu::scalar_block_mapper(kLens, cu::kNoDigitalLens, false);
    cu::MappedBlock block{};
    cu::RowLines lines;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            block.y = y;
            if (finder != nullptr) {
                finder(frame, y, kWidth, lines);
                block.lines = &lines;
            }
            for (int x = 0; x < kWidth; x += cu::kBlockPixels) {
                block.x_first = x;
                block.count = std::min(cu::kBlockPixels, kWidth - x);
                mapper(frame, block, nullptr);
                benchmark::DoNotOptimize(block.u[0]);
            }
        }
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                                 benchmark::Counter::kIsRate);
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double milliseconds_of(auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The medians of a row's paired times, and of the pairs' ratios first / second.
struct PairedTimes {
    double first_ms, second_ms, ratio;
};

// Runs `first` and `second` back to back at every iteration of the row, on at most `threads`
// workers, so that a shared machine's slow spells fall on both alike; each goes first every
// other time, so that neither always finds the caches warm.
PairedTimes time_in_pairs(benchmark::State& state, int threads, auto&& first, auto&& second) {
    std::vector<double> ratios, first_ms, second_ms;
    vbase::pool::with_max_threads(threads, [&] {
        for (auto _ : state) {
            const bool in_order = first_ms.size() % 2 == 0;
            const double early = in_order ? milliseconds_of(first) : milliseconds_of(second);
            const double late = in_order ? milliseconds_of(second) : milliseconds_of(first);
            first_ms.push_back(in_order ? early : late);
            second_ms.push_back(in_order ? late : early);
            ratios.push_back(first_ms.back() / second_ms.back());
        }
    });
    return {median(first_ms), median(second_ms), median(ratios)};
}

// A frame with a matrix per line and one with one matrix in turn, timed in pairs:
// "vs_one_matrix" is the median of the pairs' ratios (per line / one matrix), beside the
// median times.
template <typename Pixel>
void per_line_paired(benchmark::State& state, const Sampling& s, int threads) {
    const UndistortFrame<Pixel> one(s, false), per_line(s, true);
    const cu::RowPaths paths = frame_paths();
    state.SetLabel(per_line.stages(s.family, paths));
    const PairedTimes times = time_in_pairs(
        state, threads, [&] { benchmark::DoNotOptimize(per_line(s.family, paths)); },
        [&] { benchmark::DoNotOptimize(one(s.family, paths)); });
    state.counters["vs_one_matrix"] = times.ratio;
    state.counters["one_matrix_ms"] = times.second_ms;
    state.counters["per_line_ms"] = times.first_ms;
}

// Threads outside the pool that keep cores busy while a row runs, as a host's own work
// beside its render does (decoders, its interface, other effects): each streams over a
// buffer of its own and computes on it, without end until the row is over.
class BackgroundLoad {
public:
    explicit BackgroundLoad(int threads) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
    }
    ~BackgroundLoad() {
        stop_.store(true, std::memory_order_relaxed);
        for (std::thread& worker : workers_) worker.join();
    }
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

private:
    void run() {
        std::vector<float> buffer(std::size_t{1} << 20, 1.0f);  // 4 MB, beyond a core's own caches
        while (!stop_.load(std::memory_order_relaxed)) {
            for (float& v : buffer) v = v * 0.999f + 0.001f;
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

// Our frame and OpenCV's remap of it in turn, timed in pairs: "vs_opencv" is the median of
// the pairs' ratios (ours / OpenCV's), beside the median times. With `load` threads of
// background load running throughout.
template <typename Pixel>
void vs_opencv_paired(benchmark::State& state, int cv_type, const Sampling& s, bool per_line, int threads, int load) {
    const UndistortFrame<Pixel> ours(s, per_line);
    OpenCvFrame<Pixel> remap(cv_type, s);
    const cu::RowPaths paths = frame_paths();
    state.SetLabel(ours.stages(s.family, paths));
    const OpenCvThreads opencv_threads(threads);
    const BackgroundLoad background(load);
    const PairedTimes times =
        time_in_pairs(state, threads, [&] { benchmark::DoNotOptimize(ours(s.family, paths)); }, remap);
    state.counters["vs_opencv"] = times.ratio;
    state.counters["ours_ms"] = times.first_ms;
    state.counters["opencv_ms"] = times.second_ms;
}

// On a shared machine the fastest of several repetitions is the steadiest figure.
double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Every row in real time, in milliseconds, with the fastest repetition beside the mean.
template <typename Fn>
void add_row(const std::string& name, Fn fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->UseRealTime()
        ->ComputeStatistics("min", fastest)
        ->Unit(benchmark::kMillisecond);
}

template <typename Pixel>
void register_type(const char* type, const char* opencv_type, int cv_type, int threads, int samplings = 4) {
    const std::string suffix = "/threads:" + std::to_string(threads);
    for (const Sampling& s : std::span(kSamplings).first(std::size_t(samplings))) {
        if (s.opencv >= 0 && std::string(type) == opencv_type) {
            add_row("opencv_remap/" + std::string(type) + "/" + s.name + suffix,
                    [=](benchmark::State& state) { opencv_remap<Pixel>(state, type, cv_type, s, threads); });
        }
        for (const bool per_line : {false, true}) {
            const std::string name = "cpu_undistort/" + std::string(type) + "/" + s.name +
                                     (per_line ? "/matrix_per_line" : "/one_matrix") + suffix;
            add_row(name, [=](benchmark::State& state) {
                undistort<Pixel>(state, type, opencv_type, s, per_line, threads, frame_paths());
            });
        }
    }
}

[[maybe_unused]] const int kRegistered = [] {
    const int all = vbase::pool::worker_count();
    register_type<cu::RGBA8>("rgba8", "rgba8", CV_8UC4, all);
    register_type<cu::RGBA16>("rgba16", "rgba16", CV_16UC4, all);
    register_type<cu::RGBAf16>("rgbaf16", "rgba16", CV_16UC4, all);
    register_type<cu::RGBAf>("rgbaf", "rgbaf", CV_32FC4, all);

    // The aims, each against OpenCV's remap with its maps given: on one thread too, for
    // bilinear in three types and the other kernels in RGBA8. Beside them the scalar
    // reference stages and, for a processor with AVX-512, the AVX2 stages alone.
    register_type<cu::RGBA8>("rgba8", "rgba8", CV_8UC4, 1, 3);
    register_type<cu::RGBA16>("rgba16", "rgba16", CV_16UC4, 1, 1);
    register_type<cu::RGBAf>("rgbaf", "rgbaf", CV_32FC4, 1, 1);
    const Sampling& bilinear = kSamplings[0];
    for (const int threads : {1, all}) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        add_row("cpu_undistort/rgba8/bilinear/one_matrix/scalar_reference" + suffix, [=](benchmark::State& state) {
            undistort<cu::RGBA8>(state, "rgba8", "rgba8", bilinear, false, threads, cu::RowPaths::Scalar);
        });
        if (threads == 1) {
            for (const bool per_line : {false, true}) {
                for (const cu::RowPaths paths : {cu::RowPaths::Avx2, cu::RowPaths::Fastest}) {
                    const std::string name = std::string("cpu_undistort_mapping_only/rgba8/") +
                                             (per_line ? "matrix_per_line" : "one_matrix") +
                                             (paths == cu::RowPaths::Avx2 ? "/avx2" : "") + suffix;
                    add_row(name, [=](benchmark::State& state) { mapping_only(state, per_line, paths); });
                }
            }
        }
        const std::pair<const Sampling*, int> paired[] = {{&kSamplings[0], 8}, {&kSamplings[0], 16}, {&kSamplings[0], 32},
                                                          {&kSamplings[1], 8}, {&kSamplings[2], 8}};
        for (const auto& [sampling, bits] : paired) {
            const std::string type = bits == 8 ? "rgba8" : bits == 16 ? "rgba16" : "rgbaf";
            const Sampling& s = *sampling;
            const std::string name = "cpu_undistort_per_line_paired/" + type + "/" + s.name + suffix;
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                if (bits == 8) per_line_paired<cu::RGBA8>(state, s, threads);
                else if (bits == 16) per_line_paired<cu::RGBA16>(state, s, threads);
                else per_line_paired<cu::RGBAf>(state, s, threads);
            })->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(threads == 1 ? 6.0 : 2.0);
        }
        if (!cu::cpu_has_avx512()) continue;
        for (const bool per_line : {false, true}) {
            const std::string name = std::string("cpu_undistort/rgba8/bilinear/") +
                                     (per_line ? "matrix_per_line" : "one_matrix") + "/avx2" + suffix;
            add_row(name, [=](benchmark::State& state) {
                undistort<cu::RGBA8>(state, "rgba8", "rgba8", bilinear, per_line, threads, cu::RowPaths::Avx2);
            });
        }
    }

    // Ours against OpenCV's remap in pairs, at 1, 8 and all threads, and at all threads with
    // background load on half the cores.
    const std::tuple<const Sampling*, int, int, bool> against[] = {
        {&kSamplings[0], 8, CV_8UC4, false},  {&kSamplings[0], 8, CV_8UC4, true},   {&kSamplings[0], 16, CV_16UC4, false},
        {&kSamplings[0], 32, CV_32FC4, false}, {&kSamplings[1], 8, CV_8UC4, false}, {&kSamplings[2], 8, CV_8UC4, false}};
    std::vector<std::pair<int, int>> runs;  // threads, background threads
    for (const int threads : {1, 8, all})
        if (threads <= all && std::find(runs.begin(), runs.end(), std::pair{threads, 0}) == runs.end()) runs.emplace_back(threads, 0);
    runs.emplace_back(all, std::max(1, all / 2));
    for (const auto& [threads, load] : runs) {
        for (const auto& [sampling, bits, cv_type, per_line] : against) {
            const std::string type = bits == 8 ? "rgba8" : bits == 16 ? "rgba16" : "rgbaf";
            const Sampling& s = *sampling;
            const std::string name = "cpu_undistort_vs_opencv_paired/" + type + "/" + s.name +
                                     (per_line ? "/matrix_per_line" : "/one_matrix") + "/threads:" + std::to_string(threads) +
                                     (load > 0 ? "/load:" + std::to_string(load) : "");
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                if (bits == 8) vs_opencv_paired<cu::RGBA8>(state, cv_type, s, per_line, threads, load);
                else if (bits == 16) vs_opencv_paired<cu::RGBA16>(state, cv_type, s, per_line, threads, load);
                else vs_opencv_paired<cu::RGBAf>(state, cv_type, s, per_line, threads, load);
            })->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(threads == 1 ? 4.0 : 2.0);
        }
    }
    return 0;
}();

}  // namespace
