/*
 * Names, formats, compares and converts the parser's errors. An Error has a kind plus a detail
 * that depends on it: a status for InvalidData, a text for Unsupported, a shared IoError for Io.
 * An IoError can in turn carry an Error as its inner cause, so a parser error can travel as an I/O
 * error and keep its text. The debug forms nest in the same way.
 */
#include "isoboxer/error.hpp"

#include "vbase/log.hpp"

#include <array>

namespace isoboxer {
namespace {

// Looked up by the numeric value of Status, so the order must follow the enumeration; a name added
// in the wrong place shifts those after it. Too many names do not compile, but too few leave empty
// ones at the end.
constexpr std::array<std::string_view, kStatusCount> kStatusNames = {
    "Ok", "BadArg", "Invalid", "Unsupported", "Eof", "Io", "Oom", "A1lxEssential", "A1opNoEssential",
    "AlacBadMagicCookieSize", "AlacFlagsNonzero", "Av1cMissing", "BitReaderError", "BoxBadSize",
    "BoxBadWideSize", "CheckParserStateErr", "ColrBadQuantity", "ColrBadSize", "ColrBadType",
    "ColrReservedNonzero", "ConstructionMethod", "CttsBadSize", "CttsBadVersion",
    "DflaBadMetadataBlockSize", "DflaFlagsNonzero", "DflaMissingMetadata", "DflaStreamInfoBadSize",
    "DflaStreamInfoNotFirst", "DopsChannelMappingWriteErr", "DopsOpusHeadWriteErr", "ElstBadVersion",
    "EsdsBadAudioSampleEntry", "EsdsBadDescriptor", "EsdsDecSpecificIntoTagQuantity", "FtypBadSize",
    "FtypNotFirst", "HdlrNameNoNul", "HdlrNameNotUtf8", "HdlrNotFirst", "HdlrPredefinedNonzero",
    "HdlrReservedNonzero", "HdlrTypeNotPict", "HdlrUnsupportedVersion", "HdrlBadQuantity",
    "IdatBadQuantity", "IdatMissing", "IinfBadChild", "IinfBadQuantity", "IlocBadConstructionMethod",
    "IlocBadExtent", "IlocBadExtentCount", "IlocBadFieldSize", "IlocBadQuantity", "IlocBadSize",
    "IlocDuplicateItemId", "IlocNotFound", "IlocOffsetOverflow", "ImageItemType", "InfeFlagsNonzero",
    "InvalidUtf8", "IpcoIndexOverflow", "IpmaBadIndex", "IpmaBadItemOrder", "IpmaBadQuantity",
    "IpmaBadVersion", "IpmaDuplicateItemId", "IpmaFlagsNonzero", "IpmaIndexZeroNoEssential", "IpmaTooBig",
    "IpmaTooSmall", "IprpBadChild", "IprpBadQuantity", "IprpConflict", "IrefBadQuantity", "IrefRecursion",
    "IspeMissing", "ItemTypeMissing", "LselNoEssential", "MdhdBadTimescale", "MdhdBadVersion",
    "MehdBadVersion", "MetaBadQuantity", "MissingAvifOrAvisBrand", "MissingMif1Brand", "MoovBadQuantity",
    "MoovMissing", "MultipleAlpha", "MvhdBadTimescale", "MvhdBadVersion", "NoImage", "PitmBadQuantity",
    "PitmMissing", "PitmNotFound", "PixiBadChannelCount", "PixiMissing", "PsshSizeOverflow", "ReadBufErr",
    "SchiQuantity", "StsdBadAudioSampleEntry", "StsdBadVideoSampleEntry", "TkhdBadVersion",
    "TxformBeforeIspe", "TxformNoEssential", "TxformOrder",
};

// A string literal as it would be written in source: quotes, backslashes and control
// characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidData: return "InvalidData";
        case ErrorKind::Unsupported: return "Unsupported";
        case ErrorKind::UnexpectedEOF: return "UnexpectedEOF";
        case ErrorKind::Io: return "Io";
        case ErrorKind::MoovMissing: return "MoovMissing";
        case ErrorKind::OutOfMemory: return "OutOfMemory";
    }
    return "?";
}

}  // namespace

// A value outside the table gives "?" instead of an index past its end.
std::string_view status_name(Status status) {
    const auto index = static_cast<std::uint32_t>(status);
    return index < kStatusCount ? kStatusNames[index] : "?";
}

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::OutOfMemory: return "OutOfMemory";
        case IoErrorKind::Other: return "Other";
    }
    return "?";
}

// The inner error wins: message is used only when there is none.
std::string IoError::text() const { return inner ? inner->display_text() : message; }

std::string IoError::debug_text() const {
    return fmt::format("IoError {{ kind: {}, message: {} }}", io_error_kind_name(kind), quoted(text()));
}

// The status has no meaning for this kind and only fills its slot. The record is const and shared,
// so copies of the Error can point to the same one.
Error Error::io(IoError error) {
    Error e(ErrorKind::Io, Status::Ok, nullptr);
    e.io_ = std::make_shared<const IoError>(std::move(error));
    return e;
}

// End of file becomes a kind of its own, and the I/O error's message is dropped; other failures
// are kept whole.
Error Error::from_io_error(IoError error) {
    if (error.kind == IoErrorKind::UnexpectedEof) return unexpected_eof();
    return io(std::move(error));
}

// An Io error gives back a copy of its record; other kinds are wrapped as the inner error.
// InvalidData becomes kind Other with its display text intact, but from_io_error then makes it an
// Io error, not InvalidData again. End of file survives that round trip.
IoError Error::into_io_error() const& {
    if (kind_ == ErrorKind::Io && io_) return *io_;
    const auto kind = kind_ == ErrorKind::UnexpectedEOF ? IoErrorKind::UnexpectedEof : IoErrorKind::Other;
    return IoError{kind, display_text(), std::make_shared<const Error>(*this)};
}

// The status BoxBadSize gives InvalidData(BoxBadSize); the alternate form puts the payload on an
// indented line with a trailing comma. Kinds without a payload return their bare name in both
// forms.
std::string Error::debug_text(bool alternate) const {
    std::string payload;
    switch (kind_) {
        case ErrorKind::InvalidData: payload = std::string(status_name(status_)); break;
        case ErrorKind::Unsupported: payload = quoted(unsupported_text()); break;
        case ErrorKind::Io: payload = io_ ? io_->debug_text() : std::string("?"); break;
        default: return std::string(kind_name(kind_));
    }
    if (alternate) return fmt::format("{}(\n    {},\n)", kind_name(kind_), payload);
    return fmt::format("{}({})", kind_name(kind_), payload);
}

bool operator==(const Error& a, const Error& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case ErrorKind::InvalidData: return a.status_ == b.status_;
        case ErrorKind::Unsupported: return a.unsupported_text() == b.unsupported_text();
        // Compares the kind and the resulting text, not the pointers, so separately created
        // records can be equal. Whether the text came from an inner error or from message makes no
        // difference.
        case ErrorKind::Io: {
            const IoError* x = a.io_error();
            const IoError* y = b.io_error();
            return x && y && x->kind == y->kind && x->text() == y->text();
        }
        default: return true;
    }
}

// Goes through Error so that the log line has the same form as a returned error, InvalidData with
// the status name in parentheses.
void warn_status(Status status) {
    VLOG_WARN("isoboxer", "{}", Error::invalid(status).debug_text());
}

}  // namespace isoboxer
