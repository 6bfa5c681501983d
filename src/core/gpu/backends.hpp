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
#include <memory>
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
    std::variant<RequestDevice, ParamCheck, NoAvailableAdapter, NotAvailable, DeviceError, Unsupported> value;

    // The variant name, RequestDevice, DeviceError and Unsupported with their text quoted.
    std::string debug_text() const;
};

// A frame the WebGPU back end did not render (sizes that differ from the back end's, a failed
// read-back, errors the layer reported): the output buffer was not written.
struct WgpuFrameError {
    std::string message;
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

// Copies the rows of a read-back whose rows are `pitch` bytes apart into `out`, whose rows
// are `stride` bytes apart, in parallel: row by row, up to the shorter of the two.
void copy_output_rows(std::span<std::uint8_t> out, std::span<const std::uint8_t> mapped, std::uint64_t stride,
                      std::uint64_t pitch);

// One display name per listed WebGPU adapter, "name (Backend)"; fills the list on first use.
// Never fails: problems are logged, and the list is then empty or partial (always empty in a
// build without the back end).
std::vector<std::string> wgpu_adapter_names();

// The device of the loaded CUDA runtime, for the cache key of CUDA buffers; 0 when none is
// loaded.
std::uint32_t cuda_device();

}  // namespace vantorix_core::gpu
