/*
 * Routes each file primitive either to the embedding code's record, if one has been published, or
 * to a local default built on the platform layer. The choice is made anew on every call through
 * one atomic pointer, so no lock is taken. Reading a whole file, taking an extension and finding a
 * sibling go through the same four primitives, except for one direct existence check on the local
 * disk. Replacement functions should therefore be set before the first file is touched, or early
 * calls will use the defaults.
 */
#include "motilog/filesystem.hpp"
#include "motilog/filesystem_pvt.hpp"

#include "motilog/util/text.hpp"
#include "vbase/failure.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/platform/folder.hpp"

#include <fmt/format.h>

#include <atomic>

namespace motilog::filesystem {

namespace {

// Filled at most once and, outside the tests, never cleared. The record is kept in static
// storage, not on the heap: a library that carries this code and is unloaded leaves no block
// behind that only its own data pointed at.
std::atomic<bool> g_claimed{false};
FilesystemFunctions g_record;
// Non-null means that g_record is completely written. It is separate from g_claimed because a
// claim is taken before the record is filled; until the pointer is stored, readers still get the
// defaults.
std::atomic<const FilesystemFunctions*> g_functions{nullptr};

// The acquire pairs with the release store in set_functions, so a thread that sees the pointer
// also sees the four functions behind it.
const FilesystemFunctions* replacement() { return g_functions.load(std::memory_order_acquire); }

// Kinds other than a missing file or a denied permission become Other; the system's message and
// code are kept, so the detail is not lost.
IoError io_error_of(const vbase::platform::OsError& error) {
    using Kind = vbase::platform::OsError::Kind;
    const IoErrorKind kind = error.kind == Kind::NotFound           ? IoErrorKind::NotFound
                             : error.kind == Kind::PermissionDenied ? IoErrorKind::PermissionDenied
                                                                    : IoErrorKind::Other;
    return {kind, error.message, error.code};
}

// Owns the open file, which lives as long as the stream, and translates origins and errors between
// the platform layer and SeekableStream.
class FileStream final : public SeekableStream {
public:
    explicit FileStream(vbase::platform::File file) : file_(std::move(file)) {}

    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        auto n = file_.read(into);
        if (!n) return vbase::err(io_error_of(n.error()));
        return *n;
    }

    IoResult<std::uint64_t> seek(SeekFrom to) override {
        using Origin = vbase::platform::SeekOrigin;
        const Origin origin = to.origin == SeekFrom::Origin::Start ? Origin::Start
                              : to.origin == SeekFrom::Origin::End ? Origin::End
                                                                   : Origin::Current;
        auto position = file_.seek(to.offset, origin);
        if (!position) return vbase::err(io_error_of(position.error()));
        return *position;
    }

private:
    vbase::platform::File file_;
};

std::string default_get_filename(std::string_view path) {
    // A slash takes precedence over a backslash wherever they stand, since a backslash can be part
    // of a name on some systems: "a/b\c.mp4" gives "b\c.mp4". default_get_folder uses the same
    // order, so the two split a path at the same place.
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) return std::string(path.substr(slash + 1));
    if (const auto back = path.rfind('\\'); back != std::string_view::npos) return std::string(path.substr(back + 1));
    return std::string(path);
}

std::string default_get_folder(std::string_view path) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return std::string(path);
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) return std::string(path.substr(0, slash));
    if (const auto back = path.rfind('\\'); back != std::string_view::npos) return std::string(path.substr(0, back));
    // A bare file name lies in the current folder; an empty text names no file and no folder.
    return path.empty() ? std::string() : std::string(".");
}

std::string lossy(const std::string& text) {
    return util::utf8_lossy({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

FolderEntries default_list_folder(std::string_view folder) {
    FolderEntries out;
    for (const auto& entry : vbase::platform::list_folder(folder)) {
        std::string path(folder);
        // No slash is added after an empty folder, which would turn a relative name into one at
        // the root.
        if (!path.empty() && path.back() != '/') path += '/';
        path += entry.name;
        // Converted after joining, so that the path is built from the name's original bytes and
        // both texts come out as valid UTF-8.
        out.emplace_back(lossy(entry.name), lossy(path));
    }
    return out;
}

IoResult<OpenedFile> default_open_file(std::string_view path) {
    auto file = vbase::platform::File::open_read(path);
    if (!file) return vbase::err(io_error_of(file.error()));
    // The size has to be asked for while file still owns the handle, which the return below moves
    // into the stream.
    auto size = file->size();
    if (!size) return vbase::err(io_error_of(size.error()));
    return OpenedFile{std::make_unique<FileStream>(std::move(file).value()), *size};
}

}  // namespace

std::string FilesystemFunctions::debug_text() const {
    return fmt::format("FilesystemFunctions {{ get_filename: {}, get_folder: {}, list_folder: {}, open_file: {} }}",
                       reinterpret_cast<const void*>(get_filename), reinterpret_cast<const void*>(get_folder),
                       reinterpret_cast<const void*>(list_folder), reinterpret_cast<const void*>(open_file));
}

// Publishes in three steps: claim, write, store the pointer. All four members must be set, because
// the dispatching functions call them without a null check.
void set_functions(FilesystemFunctions functions) {
    bool claimed = false;
    // The exchange lets a single caller through even when several arrive at once. The line after
    // it relies on vbase::fail not returning, since the code below overwrites the record.
    if (!g_claimed.compare_exchange_strong(claimed, true, std::memory_order_acq_rel))
        vbase::fail("Functions can be set only once: " + functions.debug_text());
    // Only the caller that claimed the cell writes the record; readers reach it once published.
    g_record = functions;
    g_functions.store(&g_record, std::memory_order_release);
}

void detail::clear_functions() {
    // The pointer goes first. Were the claim released before it, a new set_functions could publish
    // its record and then have it wiped by this store.
    g_functions.store(nullptr, std::memory_order_release);
    g_claimed.store(false, std::memory_order_release);
}

std::optional<FilesystemFunctions> detail::current_functions() {
    if (const auto* f = replacement()) return *f;
    return std::nullopt;
}

std::string get_filename(std::string_view path) {
    if (const auto* f = replacement()) return f->get_filename(path);
    return default_get_filename(path);
}

std::string get_folder(std::string_view path) {
    if (const auto* f = replacement()) return f->get_folder(path);
    return default_get_folder(path);
}

FolderEntries list_folder(std::string_view folder) {
    if (const auto* f = replacement()) return f->list_folder(folder);
    return default_list_folder(folder);
}

IoResult<OpenedFile> open_file(std::string_view path) {
    if (const auto* f = replacement()) return f->open_file(path);
    return default_open_file(path);
}

// Opens through open_file, so a replacement also serves this call, and reads until the stream ends
// whatever size was reported.
IoResult<std::vector<std::uint8_t>> read(std::string_view path) {
    VTRY(OpenedFile opened, open_file(path));
    std::vector<std::uint8_t> bytes;
    // The reported size is a hint, never trusted for more than the file can hold.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(opened.size, 1ULL << 30)));
    VTRY_VOID(opened.stream->read_to_end(bytes));
    return bytes;
}

// Works on the file name, so a dot in a folder does not count: "a.b/clip" gives an empty text,
// "Clip.MP4" gives "mp4" and "clip." gives an empty text too.
std::string get_extension(std::string_view path) {
    const std::string name = get_filename(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::optional<std::string> find_sibling_file(std::string_view path, std::string_view ext) {
    const auto with_ext = [&](std::string_view stem) {
        std::string out(stem);
        // An empty extension adds no dot: the sibling of "clip.mp4" is then "clip".
        if (!ext.empty()) {
            out += '.';
            out += ext;
        }
        return out;
    };
    // Direct try, on the local file system only. The dot must lie in the file-name part: a
    // dot in a folder name would name an unrelated file beside that folder.
    const auto dot = path.rfind('.');
    const auto separator = path.find_last_of("/\\");
    // In "/a.b/clip" the last dot is at 2 and the last separator at 4, so the direct try is
    // skipped.
    if (dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator)) {
        const std::string candidate = with_ext(path.substr(0, dot));
        if (vbase::platform::path_exists(candidate)) return candidate;
    }
    // The second attempt uses the replaceable primitives, so it also works for paths that the
    // local disk does not know, such as URLs.
    const std::string name = get_filename(path);
    const auto name_dot = name.rfind('.');
    if (name_dot == std::string::npos) return std::nullopt;
    const std::string target = with_ext(std::string_view(name).substr(0, name_dot));
    // Names are compared exactly, case included, and the first match wins. The listing is a
    // temporary owned by this loop, so its path can be moved out.
    for (auto& [entry_name, entry_path] : list_folder(get_folder(path)))
        if (entry_name == target) return std::move(entry_path);
    return std::nullopt;
}

}  // namespace motilog::filesystem
