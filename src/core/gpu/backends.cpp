/*
 * Checks that a frame's buffers, strides and rectangles agree before a GPU back end touches them,
 * spells back-end errors as text, and copies a read-back into the host's rows. check_frame passes
 * the input and then the output through check_frame_description, and only then compares the
 * parameter block with both. The first refusal ends the check, and an empty optional means the
 * frame fits. No function here keeps state between calls. Where VANTORIX_HAS_WEBGPU is 0, the
 * WebGPU functions at the end answer that there is no back end.
 */
#include "vantorix_core/gpu/backends.hpp"

#include "vantorix_core/gpu/wgpu.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "vbase/pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vantorix_core::gpu {

namespace {

std::string debug_quoted(std::string_view text) {
    std::string out;
    motilog::tags_impl::append_debug_text(out, text);
    return out;
}

// Clamps instead of cutting off high bits: a plain cast of 2^64 + 5 would give 5, and an extent
// far too large would pass as a tiny one.
std::uint64_t saturated(unsigned __int128 value) {
    return value > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(value);
}

// Both pairs have the same type, so swapped arguments would still compile: what the frame gives
// comes first, the limit it broke second.
FrameRefusal refusal(FrameRefusal::Kind kind, std::pair<std::uint64_t, std::uint64_t> found,
                     std::pair<std::uint64_t, std::uint64_t> bound, std::string message) {
    return FrameRefusal{.kind = kind, .found = found, .bound = bound, .message = std::move(message)};
}

}  // namespace

std::optional<FrameRefusal> check_frame_description(const FrameBufferDescription& d, const FrameAccess& access,
                                                    std::string_view side) {
    using Kind = FrameRefusal::Kind;
    const FrameBufferSize& size = d.size;
    // A frame of no pixels is no frame to render into, or from.
    if (size.width == 0 || size.height == 0) {
        return refusal(Kind::NoPixels, {size.width, size.height}, {0, 0},
                       fmt::format("The {} frame of {} x {} has no pixels", side, size.width, size.height));
    }
    if (d.rect) {
        // Widened before the addition, so that x + w cannot wrap. The edge is exclusive: in a
        // frame 1920 wide, x = 1800 with w = 120 reaches 1920 and passes, while w = 200 reaches
        // 2000 and is refused.
        const std::uint64_t right = saturated(static_cast<unsigned __int128>(d.rect->x) + d.rect->w);
        const std::uint64_t bottom = saturated(static_cast<unsigned __int128>(d.rect->y) + d.rect->h);
        if (right > size.width || bottom > size.height) {
            return refusal(Kind::SizeMismatch, {right, bottom}, {size.width, size.height},
                           fmt::format("The {} rectangle reaches ({}, {}) in a frame of {} x {}", side, right, bottom,
                                       size.width, size.height));
        }
    }
    const unsigned __int128 row = static_cast<unsigned __int128>(size.width) * access.bytes_per_pixel;
    // At 1920 pixels of 4 bytes a row takes 7680 bytes: a stride of 7680 passes, one of 7679 does
    // not.
    if (size.stride < row) {
        return refusal(Kind::InvalidStride, {size.stride, 0}, {saturated(row), 0},
                       fmt::format("The {} rows of {} bytes do not fit a stride of {}", side, saturated(row), size.stride));
    }
    // The first test also keeps a multiple of 0 away from the remainder, which would divide by
    // zero. With a multiple of 4, a stride of 7682 leaves 2 and is refused.
    if (access.stride_multiple > 1 && size.stride % access.stride_multiple != 0) {
        return refusal(Kind::InvalidStride, {size.stride, 0}, {access.stride_multiple, 0},
                       fmt::format("The {} stride of {} bytes is no multiple of the {}-byte elements it is read in", side,
                                   size.stride, access.stride_multiple));
    }
    if (!access.buffer_bytes || size.height == 0) return std::nullopt;
    // The height is at least 1 by now, so height - 1 cannot wrap. With a stride of 8192, a row of
    // 7680 and 1080 rows, whole rows need 8847360 bytes; otherwise 8846848 are enough, as the last
    // 512 bytes of padding are not counted.
    const unsigned __int128 reach = access.whole_rows
                                        ? static_cast<unsigned __int128>(size.stride) * size.height
                                        : static_cast<unsigned __int128>(size.stride) * (size.height - 1) + row;
    if (*access.buffer_bytes < reach) {
        return refusal(Kind::BufferTooSmall, {*access.buffer_bytes, 0}, {saturated(reach), 0},
                       fmt::format("The {} buffer of {} bytes ends before the {} bytes of its {} rows at a stride of {}", side,
                                   *access.buffer_bytes, saturated(reach), size.height, size.stride));
    }
    return std::nullopt;
}

std::optional<FrameRefusal> check_frame(const FrameBuffers& buffers, const stabilization::KernelParams& params,
                                        const FrameAccess& input, const FrameAccess& output) {
    using Kind = FrameRefusal::Kind;
    // The descriptions go first, so that the comparisons below rest on strides already known to
    // hold a row.
    if (auto refused = check_frame_description(buffers.input, input, "input")) return refused;
    if (auto refused = check_frame_description(buffers.output, output, "output")) return refused;
    const auto stride_of = [](const FrameBufferDescription& d, std::int32_t stride, std::string_view side)
        -> std::optional<FrameRefusal> {
        // The sign is tested before the cast, since a negative stride would turn into a huge
        // unsigned one. A negative stride is reported as 0 in `found`, while the message keeps its
        // real value.
        if (stride >= 0 && static_cast<std::uint64_t>(stride) == d.size.stride) return std::nullopt;
        const auto found = static_cast<std::uint64_t>(std::max<std::int32_t>(stride, 0));
        return refusal(Kind::InvalidStride, {found, 0}, {d.size.stride, 0},
                       fmt::format("The parameters give the {} rows a stride of {} where they are {} bytes apart", side,
                                   stride, d.size.stride));
    };
    if (auto refused = stride_of(buffers.input, params.stride, "input")) return refused;
    if (auto refused = stride_of(buffers.output, params.output_stride, "output")) return refused;
    // The program reads the input pixels inside the source rectangle (nothing at all for a frame
    // of no width).
    const stabilization::RectI& r = params.source_rect;
    // Summed in 64 bits, so that a large offset and a large size cannot overflow.
    const std::int64_t right = std::int64_t{r.x} + r.w;
    const std::int64_t bottom = std::int64_t{r.y} + r.h;
    const FrameBufferSize& in = buffers.input.size;
    // An empty rectangle, or a width below 1, passes wherever it lies. The negative corners are
    // tested before the casts; with those ruled out and w and h above 0, both edges are positive.
    // A rectangle at x = -8 with w = 100 is refused although its right edge, 92, may lie inside,
    // so `found` need not exceed `bound`.
    if (params.width >= 1 && r.w > 0 && r.h > 0 &&
        (r.x < 0 || r.y < 0 || static_cast<std::uint64_t>(right) > in.width || static_cast<std::uint64_t>(bottom) > in.height)) {
        const auto extent = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); };
        return refusal(Kind::SizeMismatch, {extent(right), extent(bottom)}, {in.width, in.height},
                       fmt::format("The source rectangle ({}, {}, {}, {}) reaches outside the input of {} x {}", r.x, r.y,
                                   r.w, r.h, in.width, in.height));
    }
    return std::nullopt;
}

std::string OpenClError::debug_text() const {
    // There is no default case, which lets the compiler warn about a kind left out. Runtime leaves
    // the switch and shares the final return.
    switch (kind) {
        case Kind::NotAvailable: return "NotAvailable";
        case Kind::ParamCheck:
            if (message.empty()) return "ParamCheck";
            return fmt::format("ParamCheck({})", debug_quoted(message));
        case Kind::NoUsableDevice: return "NoUsableDevice";
        case Kind::FrameTooSmall: return "FrameTooSmall";
        case Kind::Build: return fmt::format("Build({})", debug_quoted(message));
        case Kind::Unsupported: return fmt::format("Unsupported({})", debug_quoted(message));
        case Kind::Runtime: break;
    }
    return fmt::format("Runtime({})", debug_quoted(message));
}

std::string WgpuInitError::debug_text() const {
    // One overload per alternative: std::visit does not compile if a new alternative of the
    // variant has none.
    struct Visitor {
        std::string operator()(const RequestDevice& e) const { return fmt::format("RequestDevice({})", debug_quoted(e.error)); }
        std::string operator()(const ParamCheck&) const { return "ParamCheck"; }
        std::string operator()(const NoAvailableAdapter&) const { return "NoAvailableAdapter"; }
        std::string operator()(const NotAvailable&) const { return "NotAvailable"; }
        std::string operator()(const DeviceError& e) const { return fmt::format("DeviceError({})", debug_quoted(e.error)); }
        std::string operator()(const Unsupported& e) const { return fmt::format("Unsupported({})", debug_quoted(e.what)); }
        std::string operator()(const FrameRefused& e) const {
            return fmt::format("FrameRefused({})", debug_quoted(e.refusal.message));
        }
    };
    return std::visit(Visitor{}, value);
}

// Unlike the other two error types, this one puts no kind name before the quoted text, and
// `refusal` does not appear in it.
std::string WgpuFrameError::debug_text() const { return debug_quoted(message); }

void copy_output_rows(std::span<std::uint8_t> out, std::span<const std::uint8_t> mapped, std::uint64_t stride,
                      std::uint64_t pitch, const RowWindow& window) {
    // Leaves `out` untouched. A stride of 0 would be a divisor below, and an offset at or past the
    // stride would make the next subtraction wrap; pitch >= stride also keeps the pitch above 0.
    if (stride == 0 || pitch < stride || window.offset >= stride) return;
    // Taken by subtraction, because offset + bytes would wrap with the default `bytes`, the
    // largest 64-bit value.
    const std::uint64_t row_bytes = std::min(window.bytes, stride - window.offset);
    // Rows that `out` holds at least in part (the last one may end at its last pixel, before
    // the padding) and that the read-back holds whole.
    const std::uint64_t out_rows = out.size() / stride + (out.size() % stride != 0 ? 1 : 0);
    // `rows` is cut to out_rows before it is added, as the default would wrap the sum. With a
    // stride of 100, 250 bytes of `out`, a pitch of 256 and 1024 mapped bytes, `out` has 3 rows
    // and the read-back 4, so rows_end is 3.
    const std::uint64_t rows_end = std::min({out_rows, mapped.size() / pitch,
                                             window.first_row + std::min(window.rows, out_rows)});
    // Must come before the subtraction in the next statement, which would wrap for a window that
    // starts past the last row.
    if (window.first_row >= rows_end || row_bytes == 0) return;
    // Each row writes its own stretch of `out`, so the ranges need no lock between them.
    vbase::pool::parallel_for(static_cast<std::size_t>(rows_end - window.first_row), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint64_t row = window.first_row + i;
            const std::uint64_t at = row * stride + window.offset;
            // A short last row can end before the window starts: row 2 of those 250 bytes with an
            // offset of 60 would start at 260.
            if (at >= out.size()) continue;
            const std::uint64_t bytes = std::min<std::uint64_t>(row_bytes, out.size() - at);
            // Row 2 is read at 512 and written at 200, and only its 50 remaining bytes are copied.
            // The source cannot run over, since offset + bytes stays within the stride and so
            // within the pitch.
            std::memcpy(out.data() + at, mapped.data() + row * pitch + window.offset, static_cast<std::size_t>(bytes));
        }
    }, 16);
}

#if !VANTORIX_HAS_WEBGPU
vbase::Result<std::unique_ptr<WgpuBackend>, WgpuInitError> create_wgpu_backend(const BackendInputs&,
                                                                              const WgpuCreationValues&) {
    // The inputs are not looked at, so this answer does not depend on the frame.
    return vbase::err(WgpuInitError{WgpuInitError::NotAvailable{}});
}

bool wgpu_compiled_in() { return false; }

std::vector<std::string> wgpu_adapter_names() { return {}; }

std::optional<std::pair<std::string, std::string>> add_preferred_wgpu_adapter() { return std::nullopt; }

// False for every index, since the adapter list of this build is empty.
bool set_current_wgpu_adapter(std::uint32_t) { return false; }
#endif

}  // namespace vantorix_core::gpu
