#pragma once
// The box parser's error value and the validation statuses it carries.
#include "vbase/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace isoboxer {

// Numbering is fixed: callers and logs rely on the position of every name.
enum class Status : std::uint32_t {
    Ok, BadArg, Invalid, Unsupported, Eof, Io, Oom, A1lxEssential, A1opNoEssential,
    AlacBadMagicCookieSize, AlacFlagsNonzero, Av1cMissing, BitReaderError, BoxBadSize,
    BoxBadWideSize, CheckParserStateErr, ColrBadQuantity, ColrBadSize, ColrBadType,
    ColrReservedNonzero, ConstructionMethod, CttsBadSize, CttsBadVersion,
    DflaBadMetadataBlockSize, DflaFlagsNonzero, DflaMissingMetadata, DflaStreamInfoBadSize,
    DflaStreamInfoNotFirst, DopsChannelMappingWriteErr, DopsOpusHeadWriteErr, ElstBadVersion,
    EsdsBadAudioSampleEntry, EsdsBadDescriptor, EsdsDecSpecificIntoTagQuantity, FtypBadSize,
    FtypNotFirst, HdlrNameNoNul, HdlrNameNotUtf8, HdlrNotFirst, HdlrPredefinedNonzero,
    HdlrReservedNonzero, HdlrTypeNotPict, HdlrUnsupportedVersion, HdrlBadQuantity,
    IdatBadQuantity, IdatMissing, IinfBadChild, IinfBadQuantity, IlocBadConstructionMethod,
    IlocBadExtent, IlocBadExtentCount, IlocBadFieldSize, IlocBadQuantity, IlocBadSize,
    IlocDuplicateItemId, IlocNotFound, IlocOffsetOverflow, ImageItemType, InfeFlagsNonzero,
    InvalidUtf8, IpcoIndexOverflow, IpmaBadIndex, IpmaBadItemOrder, IpmaBadQuantity,
    IpmaBadVersion, IpmaDuplicateItemId, IpmaFlagsNonzero, IpmaIndexZeroNoEssential, IpmaTooBig,
    IpmaTooSmall, IprpBadChild, IprpBadQuantity, IprpConflict, IrefBadQuantity, IrefRecursion,
    IspeMissing, ItemTypeMissing, LselNoEssential, MdhdBadTimescale, MdhdBadVersion,
    MehdBadVersion, MetaBadQuantity, MissingAvifOrAvisBrand, MissingMif1Brand, MoovBadQuantity,
    MoovMissing, MultipleAlpha, MvhdBadTimescale, MvhdBadVersion, NoImage, PitmBadQuantity,
    PitmMissing, PitmNotFound, PixiBadChannelCount, PixiMissing, PsshSizeOverflow, ReadBufErr,
    SchiQuantity, StsdBadAudioSampleEntry, StsdBadVideoSampleEntry, TkhdBadVersion,
    TxformBeforeIspe, TxformNoEssential, TxformOrder,
};
inline constexpr std::uint32_t kStatusCount = 104;

// The status's name, its only text ("BoxBadSize"); "?" outside the numbering.
std::string_view status_name(Status status);

class Error;

// The byte sources' own error: a kind, a message, and for an error made from a parser error
// the parser error itself.
enum class IoErrorKind : std::uint8_t { UnexpectedEof, Interrupted, OutOfMemory, Other };

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;
    std::shared_ptr<const Error> inner;

    static IoError unexpected_eof(std::string message = "failed to fill whole buffer") {
        return {IoErrorKind::UnexpectedEof, std::move(message), nullptr};
    }
    static IoError other(std::string message) { return {IoErrorKind::Other, std::move(message), nullptr}; }

    // The message a caller prints: the inner error's display text when there is one.
    std::string text() const;
    // IoError { kind: Other, message: "reserve allocation failed" }
    std::string debug_text() const;
};

std::string_view io_error_kind_name(IoErrorKind kind);

enum class ErrorKind : std::uint8_t { InvalidData, Unsupported, UnexpectedEOF, Io, MoovMissing, OutOfMemory };

class Error {
public:
    static Error invalid(Status status) { return Error(ErrorKind::InvalidData, status, nullptr); }
    // `text` is a constant of the program, never copied or freed.
    static Error unsupported(const char* text) { return Error(ErrorKind::Unsupported, Status::Ok, text); }
    static Error unexpected_eof() { return Error(ErrorKind::UnexpectedEOF, Status::Ok, nullptr); }
    static Error moov_missing() { return Error(ErrorKind::MoovMissing, Status::Ok, nullptr); }
    static Error out_of_memory() { return Error(ErrorKind::OutOfMemory, Status::Ok, nullptr); }
    static Error io(IoError error);

    // End of data becomes UnexpectedEOF (the message is lost); everything else is Io.
    static Error from_io_error(IoError error);
    // UnexpectedEOF gives a new end-of-data error, Io the error it carries, every other kind a
    // new error of kind Other; a new error carries this error as its inner error.
    IoError into_io_error() const&;

    ErrorKind kind() const { return kind_; }
    Status status() const { return status_; }          // InvalidData only
    std::string_view unsupported_text() const { return text_ ? text_ : ""; }
    const IoError* io_error() const { return io_ ? io_.get() : nullptr; }

    // InvalidData(BoxBadSize), Unsupported("unknown sized box"), Io(IoError { ... });
    // `alternate` gives the multi-line form.
    std::string debug_text(bool alternate = false) const;
    // The compact debug text, whatever the caller asks.
    std::string display_text() const { return debug_text(false); }

    friend bool operator==(const Error& a, const Error& b);

private:
    Error(ErrorKind kind, Status status, const char* text) : kind_(kind), status_(status), text_(text) {}

    ErrorKind kind_;
    Status status_;
    const char* text_;
    std::shared_ptr<const IoError> io_;
};

template <typename T>
using Result = vbase::Result<T, Error>;

inline vbase::Err<Error> fail(Status status) { return vbase::err(Error::invalid(status)); }
inline vbase::Err<Error> fail_unsupported(const char* text) { return vbase::err(Error::unsupported(text)); }
inline vbase::Err<Error> fail_eof() { return vbase::err(Error::unexpected_eof()); }
inline vbase::Err<Error> fail_oom() { return vbase::err(Error::out_of_memory()); }

// Reports a tolerated deviation: the debug text of InvalidData(status) at warn level.
void warn_status(Status status);

}  // namespace isoboxer
