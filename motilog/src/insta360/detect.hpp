#pragma once
// Recognising an Insta360 file by the signature that ends its trailer.
#include <cstdint>
#include <span>

namespace motilog::insta360 {

// True when the buffer holds at least 33 bytes and its last 32 are the trailer signature.
// The probe's buffer ends with the file's last bytes, so these are the file's.
bool detect_file(std::span<const std::uint8_t> buffer);

}  // namespace motilog::insta360
