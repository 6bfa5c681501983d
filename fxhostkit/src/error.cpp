#include "fxhostkit/error.hpp"

#include <array>

namespace fxhostkit {

namespace {

struct ErrorRow {
    Error error;
    std::string_view name;
    std::string_view text;
};

constexpr std::array<ErrorRow, 20> kErrors{{
    {Error::None, "None", "No error"},
    {Error::Generic, "Generic", "Generic error."},
    {Error::Struct, "Struct", "Wrong struct."},
    {Error::Parameter, "Parameter", "Wrong parameter."},
    {Error::OutOfMemory, "OutOfMemory", "Out of memory."},
    {Error::WrongThread, "WrongThread", "Call made from wrong thread."},
    {Error::ConstProjectModification, "ConstProjectModification",
     "Project changes must originate in the UI/Main thread."},
    {Error::Reserved11, "Reserved11", "Reserved11"},
    {Error::MissingSuite, "MissingSuite", "Could no aquire suite."},
    {Error::InternalStructDamaged, "InternalStructDamaged", "Internal struct is damaged."},
    {Error::InvalidIndex, "InvalidIndex", "Out of range, or action not allowed on this index."},
    {Error::UnrecogizedParameterType, "UnrecogizedParameterType", "Unrecognized parameter type"},
    {Error::InvalidCallback, "InvalidCallback", "Invalid callback."},
    {Error::BadCallbackParameter, "BadCallbackParameter", "Bad callback parameter."},
    {Error::InterruptCancel, "InterruptCancel", "Rendering interrupted."},
    {Error::CannotParseKeyframeText, "CannotParseKeyframeText", "Keyframe data damaged."},
    {Error::Unknown10007, "Unknown10007", "Unknown10007"},
    {Error::InvalidParms, "InvalidParms", "InvalidParms"},
    {Error::StringNotFound, "StringNotFound", "StringNotFound"},
    {Error::StringBufferTooSmall, "StringBufferTooSmall", "StringBufferTooSmall"},
}};

const ErrorRow* find(std::uint32_t code) {
    for (const auto& row : kErrors)
        if (static_cast<std::uint32_t>(row.error) == code) return &row;
    return nullptr;
}

const ErrorRow& row_of(Error error) {
    const auto* row = find(static_cast<std::uint32_t>(error));
    VCHECK(row != nullptr, "Unknown enum value Error: {}", static_cast<std::int32_t>(error));
    return *row;
}

}  // namespace

Error error_from_raw(std::int32_t code) {
    const auto* row = find(static_cast<std::uint32_t>(code));
    VCHECK(row != nullptr, "Unknown enum value Error: {}", code);
    return row->error;
}

std::string_view error_name(Error error) { return row_of(error).name; }
std::string_view error_text(Error error) { return row_of(error).text; }

Result<void> check(std::int32_t code) {
    if (code == 0) return {};
    return vbase::err(error_from_raw(code));
}

}  // namespace fxhostkit
