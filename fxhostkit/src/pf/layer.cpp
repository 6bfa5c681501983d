#include "fxhostkit/pf/layer.hpp"

#include "vbase/failure.hpp"

#include <cstdlib>

namespace fxhostkit::pf {

Layer Layer::owned(const abi::World& copy, const abi::InData* in_data, std::function<void()> release) {
    Layer layer(nullptr, in_data);
    layer.copy_ = copy;
    layer.world_ = &*layer.copy_;
    layer.release_ = std::move(release);
    return layer;
}

Layer::Layer(Layer&& other) noexcept
    : copy_(std::move(other.copy_)), world_(other.world_), in_data_(other.in_data_), release_(std::move(other.release_)) {
    if (copy_) world_ = &*copy_;
    other.release_ = nullptr;
    other.copy_.reset();
}

Layer& Layer::operator=(Layer&& other) noexcept {
    if (this != &other) {
        if (release_) release_();
        copy_ = std::move(other.copy_);
        world_ = copy_ ? &*copy_ : other.world_;
        in_data_ = other.in_data_;
        release_ = std::move(other.release_);
        other.release_ = nullptr;
        other.copy_.reset();
    }
    return *this;
}

Layer::~Layer() {
    if (release_) release_();
}

Layer::Buffer Layer::buffer() const {
    const std::int64_t row_bytes = world_->row_bytes;
    VCHECK(row_bytes != 0, "assertion failed: self.row_bytes().abs() > 0");
    VCHECK(world_->data != nullptr, "assertion failed: !self.layer.data.is_null()");
    const std::int64_t height = world_->height > 0 ? world_->height : 0;
    const std::int64_t start = row_bytes > 0 ? 0 : row_bytes * (height - 1);
    auto* data = static_cast<std::uint8_t*>(world_->data);
    return Buffer{height == 0 ? data : data + start, static_cast<std::size_t>(height * std::llabs(row_bytes))};
}

std::uint32_t Layer::flags() const {
    const auto flags = world_->world_flags;
    VCHECK((flags & ~abi::kWorldFlagsKnown) == 0, "Unknown enum value WorldFlags: {}", flags);
    return flags;
}

}  // namespace fxhostkit::pf
