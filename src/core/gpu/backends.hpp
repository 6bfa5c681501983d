#pragma once
#include <string>
#include <vector>
// The GPU back ends as the stabilization core sees them: what creating one takes, how a
// frame runs through one, and how creation fails. Each back end owns its GPU objects and
// releases them when dropped; the core keeps them in per-thread caches.
//
// The OpenCL back end is opencl.hpp, the WebGPU one wgpu.hpp. A build without the WebGPU
// library's header, or a machine without the library, gets `NotAvailable` from its creator.
#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantorix_core::gpu {

// What a frame run reads besides the buffers.
struct FrameData {
    const stabilization::KernelParams& params;
    std::span<const stabilization::MatrixRow> matrices;  // `params.matrix_count` rows
    std::span<const float> mesh;                          // possibly empty
    std::span<const std::uint8_t> drawing;                // overlay cells, possibly empty
};

// Why a back end does not take a frame as its descriptions stand: the core reports it to the
// host as the error of the same name (OtherContext as InvalidData, NoPixels as SizeTooSmall).
struct FrameRefusal {
    enum class Kind : std::uint8_t {
        InvalidStride,   // found.first: a stride; bound.first: the bytes it must reach, or divide by
        BufferTooSmall,  // found.first: the buffer's bytes; bound.first: the bytes the frame reaches
        SizeMismatch,    // found: an extent (width, height); bound: the frame it must lie in
        // An OpenCL memory object of another context than the one the back end works in, which
        // its kernel cannot read or write.
        OtherContext,
        NoPixels,  // found: the description's (width, height), one of them 0
    };
    Kind kind = Kind::BufferTooSmall;
    std::pair<std::uint64_t, std::uint64_t> found{0, 0};
    std::pair<std::uint64_t, std::uint64_t> bound{0, 0};
    std::string message = {};  // which buffer, and what of it, for the log
};

// How a back end reaches the buffer of a description.
struct FrameAccess {
    std::uint64_t bytes_per_pixel = 0;
    // The bytes of the buffer it addresses, where it knows them (host memory, an OpenCL
    // memory object).
    std::optional<std::uint64_t> buffer_bytes = std::nullopt;
    // Its copy takes the whole stride × height bytes, the last row's padding included;
    // otherwise the buffer need reach only the last pixel, stride × (height - 1) + a row.
    bool whole_rows = false;
    // It addresses rows in elements of this many bytes, which the stride must be a multiple of.
    std::uint64_t stride_multiple = 1;
};

// One description against the buffer it stands for: some pixels, its rectangle inside the
// frame, a stride that holds a row (width × bytes per pixel) and is a multiple of the access's
// element, and a buffer that reaches the frame's last pixel (or row). `side` names the buffer
// in the message.
std::optional<FrameRefusal> check_frame_description(const FrameBufferDescription& description, const FrameAccess& access,
                                                    std::string_view side);

// What both back ends check of a frame before they bind or enqueue anything of it: each
// description against its buffer, and the parameter block's strides and source rectangle
// against the descriptions, since the programs address the pixels through those alone.
// Creation checks the layout, which the back-end key fixes; each frame checks it again with
// the lengths of its buffers, which the key does not hold (a host's new memory every frame).
std::optional<FrameRefusal> check_frame(const FrameBuffers& buffers, const stabilization::KernelParams& params,
                                        const FrameAccess& input, const FrameAccess& output);

// A failure of the OpenCL back end: at creation or in a frame run.
struct OpenClError {
    enum class Kind : std::uint8_t {
        NotAvailable,    // no OpenCL support in this build or on this machine
        ParamCheck,      // sizes or data the back end cannot take; `message` says which
        Runtime,         // an OpenCL call failed; `message` says which and how
        NoUsableDevice,  // no OpenCL device that the selection may choose
        FrameTooSmall,   // fewer than 4 rows, a stride of 0, or no context to build on
        Build,           // the program did not build; `message` is the build log
        Unsupported,     // a buffer kind the back end does not handle; `message` says which
    };
    Kind kind = Kind::Runtime;
    std::string message;
    // A ParamCheck of the frame's descriptions: why the frame was not taken.
    std::optional<FrameRefusal> refusal = std::nullopt;

    // The kind's name; for Runtime, Build, Unsupported and a ParamCheck with a message, the
    // name and the message quoted in parentheses.
    std::string debug_text() const;
};

// A failure to create the WebGPU back end.
struct WgpuInitError {
    struct RequestDevice {
        std::string error;
    };
    struct ParamCheck {};
    struct NoAvailableAdapter {};
    struct NotAvailable {};  // no WebGPU support in this build or on this machine
    // The layer reported errors while the back end was built (a shader that does not
    // compile, a buffer beyond the device's limits): the back end would render nothing.
    struct DeviceError {
        std::string error;
    };
    struct Unsupported {  // a buffer kind the back end does not import
        std::string what;
    };
    // The frame's descriptions do not fit their buffers (check_frame).
    struct FrameRefused {
        FrameRefusal refusal;
    };
    std::variant<RequestDevice, ParamCheck, NoAvailableAdapter, NotAvailable, DeviceError, Unsupported, FrameRefused> value;

    // The variant name, RequestDevice, DeviceError, Unsupported and FrameRefused with their text
    // quoted.
    std::string debug_text() const;
};

// A frame the WebGPU back end did not render (sizes that differ from the back end's, a failed
// read-back, errors the layer reported): the output buffer was not written.
struct WgpuFrameError {
    std::string message;
    std::optional<FrameRefusal> refusal = std::nullopt;  // the frame's descriptions do not fit their buffers
    std::string debug_text() const;
};

// Bytes of the mesh buffer of the GPU back ends: room for a full 9 x 9 mesh list.
inline constexpr std::uint64_t kMeshBufferBytes = 4096;

class OpenClBackend {
public:
    virtual ~OpenClBackend() = default;
    // Remaps one frame from the input buffer into the output buffer.
    virtual vbase::Result<void, OpenClError> undistort_frame(FrameBuffers& buffers, const FrameData& frame) = 0;
};

class WgpuBackend {
public:
    virtual ~WgpuBackend() = default;
    virtual vbase::Result<void, WgpuFrameError> undistort_frame(FrameBuffers& buffers, const FrameData& frame) = 0;
};

// The placeholders of the OpenCL kernel text, per pixel type.
struct OpenClTypeTexts {
    std::string_view data_type;       // DATA_TYPE
    std::string_view data_convert;    // DATA_CONVERT
    std::string_view data_typef;      // DATA_TYPEF
    std::string_view data_convertf;   // DATA_CONVERTF
};

enum class TextureFormat : std::uint8_t { Rgba32Float, Rgba16Float, Rgba8Unorm, Rgba16Uint };

// What the WebGPU back end is built with, per pixel type.
struct WgpuCreationValues {
    std::string_view scalar;  // SCALAR of the shader text: "f32" or "u32"
    TextureFormat format;
    bool normalised_8bit = false;  // 8-bit frames, read through a normalised texture
};

struct BackendInputs {
    const stabilization::KernelParams& params;
    DistortionModel::Id lens_model;
    DistortionModel::Id digital_lens;  // NoDigitalLens for none
    const FrameBuffers& buffers;
    std::size_t drawing_len;  // bytes of the overlay buffer
};

vbase::Result<std::unique_ptr<OpenClBackend>, OpenClError> create_opencl_backend(const BackendInputs& inputs,
                                                                                  const OpenClTypeTexts& types);
vbase::Result<std::unique_ptr<WgpuBackend>, WgpuInitError> create_wgpu_backend(const BackendInputs& inputs,
                                                                              const WgpuCreationValues& values);

// Whether this build carries the WebGPU back end at all.
bool wgpu_compiled_in();

// The part of each row of a frame that a copy takes: bytes [offset, offset + bytes) of rows
// [first_row, first_row + rows), each cut at the row's stride. The default is every row whole.
struct RowWindow {
    std::uint64_t first_row = 0;
    std::uint64_t rows = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t offset = 0;
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
};

// Copies the rows of a read-back whose rows are `pitch` bytes apart into `out`, whose rows
// are `stride` bytes apart, in parallel: row by row, up to the shorter of the two, the last
// row of `out` as far as it reaches; of each row only what `window` takes, so that the bytes
// outside it keep the host's.
void copy_output_rows(std::span<std::uint8_t> out, std::span<const std::uint8_t> mapped, std::uint64_t stride,
                      std::uint64_t pitch, const RowWindow& window = {});

// One display name per listed WebGPU adapter, "name (Backend)"; fills the list on first use.
// Never fails: problems are logged, and the list is then empty or partial (always empty in a
// build without the back end).
std::vector<std::string> wgpu_adapter_names();

// The device of the loaded CUDA runtime, for the cache key of CUDA buffers; 0 when none is
// loaded.
std::uint32_t cuda_device();

}  // namespace vantorix_core::gpu
