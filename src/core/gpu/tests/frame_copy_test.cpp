// A frame's input copied into its output: in host memory, in OpenCL memory objects on the
// machine's device, and through the fake CUDA driver.
#include "fake_cuda_driver.hpp"
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/frame_copy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

namespace gpu = vantorix_core::gpu;
using gpu::FrameBufferKind;
using ::testing::HasSubstr;

// Bytes 1, 2, 3, ... in `size` bytes.
std::vector<std::uint8_t> counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// The output a copy of `rows` rows of `row_bytes` leaves: `input` at its stride on `output`
// at its own, the rest of the output's `out_rows` rows of `out_row_bytes` zero, its padding
// as it was.
std::vector<std::uint8_t> expected_copy(const std::vector<std::uint8_t>& input, std::uint64_t in_stride,
                                        std::vector<std::uint8_t> output, std::uint64_t out_stride, std::uint64_t rows,
                                        std::uint64_t row_bytes, std::uint64_t out_rows, std::uint64_t out_row_bytes) {
    for (std::uint64_t y = 0; y < out_rows; ++y)
        for (std::uint64_t x = 0; x < out_row_bytes; ++x)
            output[y * out_stride + x] = y < rows && x < row_bytes ? input[y * in_stride + x] : 0;
    return output;
}

// A 3 × 4 input of 4-byte pixels at a stride of 16 onto a 2 × 5 output at a stride of 12:
// 4 rows of 8 bytes, and a fifth row of the output's own.
constexpr gpu::FrameBufferSize kInputSize{3, 4, 16};
constexpr gpu::FrameBufferSize kOutputSize{2, 5, 12};
constexpr std::uint64_t kRows = 4;
constexpr std::uint64_t kRowBytes = 8;
constexpr std::uint64_t kOutRows = 5;

TEST(FrameCopy, HostMemoryRowsBothHoldTopLeft) {
    auto input = counting(64);
    std::vector<std::uint8_t> output(60, 0xCD);
    gpu::FrameBuffers buffers;
    buffers.input.size = kInputSize;
    buffers.input.data = FrameBufferKind::Cpu{input};
    buffers.output.size = kOutputSize;
    buffers.output.data = FrameBufferKind::Cpu{output};
    const auto want = expected_copy(input, 16, output, 12, kRows, kRowBytes, kOutRows, kRowBytes);
    ASSERT_TRUE(gpu::copy_input_to_output(buffers, 4));
    EXPECT_EQ(output, want);

    // The same memory at the same stride already shows the input.
    buffers.output = buffers.input;
    const auto kept = input;
    ASSERT_TRUE(gpu::copy_input_to_output(buffers, 4));
    EXPECT_EQ(input, kept);
}

TEST(FrameCopy, RefusesWhatItCannotCopyBeforeCopyingAnything) {
    auto input = counting(64);
    std::vector<std::uint8_t> output(60, 0xCD);
    auto short_output = std::vector<std::uint8_t>(43, 0xCD);
    struct Case {
        const char* name;
        gpu::FrameBufferSize output_size;
        FrameBufferKind output_data;
        std::uint64_t bytes_per_pixel;
        const char* message;
    };
    const Case cases[] = {
        {"a row wider than the output's stride", {3, 5, 8}, FrameBufferKind::Cpu{output}, 4, "wider than the strides"},
        {"a row of more bytes than 64 bits count", kOutputSize, FrameBufferKind::Cpu{output}, ~std::uint64_t{0},
         "wider than the strides"},
        {"an output short of its last row", kOutputSize, FrameBufferKind::Cpu{short_output}, 4,
         "The output buffer of 43 bytes does not hold 5 rows of 8 bytes at a stride of 12"},
        {"kinds that differ", kOutputSize, FrameBufferKind::CUDABuffer{output.data()}, 4, "from Cpu into CUDABuffer"},
        {"no memory", kOutputSize, FrameBufferKind::None{}, 4, "from Cpu into None"},
    };
    // An input of no pixels has nothing to show in an output of some.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::FrameBuffers buffers;
        buffers.input.size = kInputSize;
        buffers.input.data = FrameBufferKind::Cpu{input};
        buffers.output.size = c.output_size;
        buffers.output.data = c.output_data;
        const auto copied = gpu::copy_input_to_output(buffers, c.bytes_per_pixel);
        ASSERT_FALSE(copied);
        EXPECT_THAT(copied.error().message, HasSubstr(c.message));
    }
    for (const gpu::FrameBufferSize empty : {gpu::FrameBufferSize{0, 0, 16}, gpu::FrameBufferSize{3, 0, 16},
                                             gpu::FrameBufferSize{0, 4, 16}}) {
        gpu::FrameBuffers buffers;
        buffers.input.size = empty;
        buffers.input.data = FrameBufferKind::Cpu{input};
        buffers.output.size = kOutputSize;
        buffers.output.data = FrameBufferKind::Cpu{output};
        const auto copied = gpu::copy_input_to_output(buffers, 4);
        ASSERT_FALSE(copied);
        EXPECT_THAT(copied.error().message, HasSubstr("has nothing to show in an output of 2 x 5"));
    }
    EXPECT_EQ(output, std::vector<std::uint8_t>(60, 0xCD));
    EXPECT_EQ(short_output, std::vector<std::uint8_t>(43, 0xCD));
}

// Sizes of input and output in turn: every pixel of the output is written, by the input where
// both hold it, transparent black elsewhere; the output's row padding is left alone, and an
// output of no pixels needs nothing, whatever the input.
TEST(FrameCopy, HostMemoryWritesEveryPixelOfTheOutput) {
    struct Case {
        const char* name;
        gpu::FrameBufferSize input, output;
    };
    const Case cases[] = {
        {"2 x 2 into 4 x 4", {2, 2, 8}, {4, 4, 20}},
        {"4 x 2 into 2 x 4", {4, 2, 16}, {2, 4, 12}},
        {"4 x 4 into 2 x 2", {4, 4, 16}, {2, 2, 8}},
        {"anything into 0 x 0", {0, 0, 0}, {0, 0, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = counting(c.input.stride * c.input.height + 1);
        std::vector<std::uint8_t> output(c.output.stride * c.output.height + 1, 0xCD);
        gpu::FrameBuffers buffers;
        buffers.input.size = c.input;
        buffers.input.data = FrameBufferKind::Cpu{input};
        buffers.output.size = c.output;
        buffers.output.data = FrameBufferKind::Cpu{output};
        const auto want = expected_copy(input, c.input.stride, output, c.output.stride,
                                        std::min(c.input.height, c.output.height),
                                        4 * std::min(c.input.width, c.output.width), c.output.height, 4 * c.output.width);
        const auto copied = gpu::copy_input_to_output(buffers, 4);
        ASSERT_TRUE(copied) << copied.error().message;
        EXPECT_EQ(output, want);
    }
}

TEST(FrameCopy, OpenClMemoryOnTheInputsQueue) {
    GPU_TEST_REQUIRE_DEVICE();
    gpu_test::HostOpenCl cl;
    ASSERT_NE(cl.queue, nullptr);
    const auto input = counting(64);
    const std::vector<std::uint8_t> output(60, 0xCD);
    cl_mem in = cl.buffer(input);
    cl_mem out = cl.buffer(output);
    gpu::FrameBuffers buffers;
    buffers.input.size = kInputSize;
    buffers.input.data = FrameBufferKind::OpenCL{in, cl.queue};
    buffers.output.size = kOutputSize;
    buffers.output.data = FrameBufferKind::OpenCL{out, nullptr};
    const auto copied = gpu::copy_input_to_output(buffers, 4);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(cl.read(out, output.size()), expected_copy(input, 16, output, 12, kRows, kRowBytes, kOutRows, kRowBytes));

    // An input smaller than the output: the rest of the output is transparent black.
    const gpu::FrameBufferSize small{1, 2, 16};
    buffers.input.size = small;
    const auto filled = gpu::copy_input_to_output(buffers, 4);
    ASSERT_TRUE(filled) << filled.error().message;
    EXPECT_EQ(cl.read(out, output.size()), expected_copy(input, 16, output, 12, 2, 4, kOutRows, kRowBytes));
    // No input pixels at all is no copy.
    buffers.input.size = {0, 0, 16};
    EXPECT_THAT(gpu::copy_input_to_output(buffers, 4).error().message, HasSubstr("has nothing to show"));
    buffers.input.size = kInputSize;

    // A memory object smaller than its rows is refused, and no queue is no copy.
    buffers.output.data = FrameBufferKind::OpenCL{cl.buffer(std::vector<std::uint8_t>(43, 0xCD)), nullptr};
    EXPECT_THAT(gpu::copy_input_to_output(buffers, 4).error().message, HasSubstr("of 43 bytes does not hold"));
    buffers.input.data = FrameBufferKind::OpenCL{in, nullptr};
    EXPECT_THAT(gpu::copy_input_to_output(buffers, 4).error().message, HasSubstr("has none"));
    // Nor is a frame with nothing to copy but the rest to clear.
    buffers.output.data = FrameBufferKind::OpenCL{out, nullptr};
    buffers.input.size = {1, 0, 16};
    EXPECT_THAT(gpu::copy_input_to_output(buffers, 4).error().message, HasSubstr("has nothing to show"));
    buffers.input.size = {1, 1, 16};
    EXPECT_THAT(gpu::copy_input_to_output(buffers, 4).error().message, HasSubstr("has none"));
}

class FrameCopyCuda : public ::testing::Test {
protected:
    void SetUp() override { fake_cuda::g_driver = &driver; }
    void TearDown() override { fake_cuda::g_driver = nullptr; }
    gpu::FrameBuffers buffers() const {
        gpu::FrameBuffers b;
        b.input.size = kInputSize;
        b.input.data = FrameBufferKind::CUDABuffer{reinterpret_cast<void*>(0x7000)};
        b.output.size = kOutputSize;
        b.output.data = FrameBufferKind::CUDABuffer{reinterpret_cast<void*>(0x9000)};
        return b;
    }
    fake_cuda::FakeDriver driver;
    vbase::Result<gpu::cuda::CudaLibrary, gpu::cuda::CudaLoadError> library = fake_cuda::fake_library();
};

TEST_F(FrameCopyCuda, DeviceToDeviceAtEachStrideBetweenSynchronisations) {
    auto same_rows = buffers();
    same_rows.output.size.height = kRows;
    ASSERT_TRUE(gpu::copy_input_to_output(same_rows, 4, library));
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"cuCtxSynchronize", "cuMemcpy2D_v2", "cuCtxSynchronize"}));
    const auto& copy = driver.last_copy;
    EXPECT_EQ(copy.src_memory_type, 2);
    EXPECT_EQ(copy.dst_memory_type, 2);
    EXPECT_EQ(copy.src_device, 0x7000u);
    EXPECT_EQ(copy.dst_device, 0x9000u);
    EXPECT_EQ(copy.src_pitch, 16u);
    EXPECT_EQ(copy.dst_pitch, 12u);
    EXPECT_EQ(copy.width_in_bytes, kRowBytes);
    EXPECT_EQ(copy.height, kRows);
}

// The rest of a larger output is cleared from rows of zeros in host memory: beside the copied
// rows, then below them, in stretches of at most 64 rows.
TEST_F(FrameCopyCuda, TheRestOfALargerOutputIsClearedFromHostZeros) {
    auto b = buffers();
    b.output.size = {3, 70, 12};
    b.input.size = {2, 3, 16};
    ASSERT_TRUE(gpu::copy_input_to_output(b, 4, library));
    EXPECT_EQ(driver.calls.front(), "cuCtxSynchronize");
    EXPECT_EQ(driver.calls.back(), "cuCtxSynchronize");
    ASSERT_EQ(driver.copies.size(), 4u);
    struct Want {
        int src_type;
        std::uint64_t x, y, width, height;
    };
    const Want wants[] = {{2, 0, 0, 8, 3}, {1, 8, 0, 4, 3}, {1, 0, 3, 12, 64}, {1, 0, 67, 12, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& copy = driver.copies[i];
        EXPECT_EQ(copy.src_memory_type, wants[i].src_type);
        EXPECT_EQ(copy.dst_memory_type, 2);
        EXPECT_EQ(copy.dst_device, 0x9000u);
        EXPECT_EQ(copy.dst_pitch, 12u);
        EXPECT_EQ(copy.dst_x_in_bytes, wants[i].x);
        EXPECT_EQ(copy.dst_y, wants[i].y);
        EXPECT_EQ(copy.width_in_bytes, wants[i].width);
        EXPECT_EQ(copy.height, wants[i].height);
        if (wants[i].src_type == 1) {
            EXPECT_EQ(copy.src_pitch, wants[i].width);
        }
    }
}

TEST_F(FrameCopyCuda, AFailedCallOrNoDriverIsNoCopy) {
    driver.failures["cuMemcpy2D_v2"] = fake_cuda::kOutOfMemory;
    EXPECT_THAT(gpu::copy_input_to_output(buffers(), 4, library).error().message, HasSubstr("cuMemcpy2D_v2 failed"));
    const vbase::Result<gpu::cuda::CudaLibrary, gpu::cuda::CudaLoadError> absent =
        vbase::err(gpu::cuda::CudaLoadError{"no libcuda.so.1"});
    driver.calls.clear();
    EXPECT_THAT(gpu::copy_input_to_output(buffers(), 4, absent).error().message,
                HasSubstr("No CUDA driver to copy the frame with: no libcuda.so.1"));
    EXPECT_TRUE(driver.calls.empty());
}

}  // namespace
