#include "vantorix_core/lens_profile_database.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/util/text.hpp"
#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/settings.hpp"
#include "vantorix_core/util/cbor.hpp"
#include "vantorix_core/util/utf8.hpp"
#include "vantorix_core/util/zlib_stream.hpp"
#include "vbase/log.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/platform/folder.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace vantorix_core {

namespace detail {
// The built-in collection, embedded at build time.
extern const std::uint8_t kBuiltinLensProfiles[];
extern const std::size_t kBuiltinLensProfiles_size;
}  // namespace detail

namespace {

constexpr const char* kTarget = "vantorix_core::lens_profile_database";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string with_forward_slashes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    motilog::tags_impl::append_debug_text(out, text);
    return out;
}

std::string crc32_hex(std::string_view text) {
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return fmt::format("{:08x}", crc);
}

// The last path component without its last "." and what follows; a component whose only
// "." is its first character stays whole.
std::string file_stem(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// "identifier|wh|fxfy|cxcy|k0k1k2k3", every number but the size with 8 decimals.
std::string profile_checksum(const LensProfile& p) {
    const auto& m = p.fisheye_params.camera_matrix;
    const auto& k = p.fisheye_params.distortion_coeffs;
    const auto coefficient = [&](std::size_t i) { return i < k.size() ? k[i] : 0.0; };
    const std::string text = fmt::format("{}|{}{}|{:.8f}{:.8f}|{:.8f}{:.8f}|{:.8f}{:.8f}{:.8f}{:.8f}", p.identifier,
                                         p.calib_dimension.w, p.calib_dimension.h, m[0][0], m[1][1], m[0][2], m[1][2],
                                         coefficient(0), coefficient(1), coefficient(2), coefficient(3));
    return crc32_hex(text);
}

// The JSON reader's error as the database logs it; a value has no position, which shows
// as line 0, column 0.
std::string parse_error_text(const lens_profile::JsonError& error) {
    const auto position = error.position.value_or(lens_profile::TextPosition{0, 0});
    return fmt::format("Error({}, line: {}, column: {})", debug_quoted(error.message), position.line, position.column);
}

// What one collection may take while it loads, in proportion to its file's bytes: its
// inflated payload, the value of the entry being decoded, and the profiles it adds with the
// copies derived from them. Real collections inflate to six or seven times their bytes and give
// profiles of some seven times them; the rest is room for what the count leaves out (the
// allocator's own, a value's transient index).
constexpr std::size_t kCollectionBytes = std::size_t{56} << 20;
constexpr std::size_t kCollectionBytesPerByte = 15;
// And beside that what the copies for their compatible settings may take: each is a whole
// profile made from a few bytes of the file, and real collections whose profiles list
// settings need some ten to fifteen times its bytes for them.
constexpr std::size_t kCopyBytesPerByte = 16;
// A profile's place in the map besides the profile: the tree node and the key.
constexpr std::size_t kProfileEntryBytes = 4 * sizeof(void*) + sizeof(std::string);

std::size_t share_of(std::size_t file_bytes, std::size_t constant, std::size_t per_byte) {
    if (file_bytes > (std::numeric_limits<std::size_t>::max() - constant) / per_byte) {
        return std::numeric_limits<std::size_t>::max();
    }
    return constant + per_byte * file_bytes;
}

// The start of every message that refuses a collection.
std::string not_loaded(std::string_view name) { return fmt::format("Lens profile collection {} is not loaded", name); }

// Smaller is better: the shorter path, then the smaller path, then the smaller key.
bool better_match(const std::string& path, const std::string& key, const std::string& best_path,
                  const std::string& best_key) {
    if (path.size() != best_path.size()) return path.size() < best_path.size();
    if (path != best_path) return path < best_path;
    return key < best_key;
}

// Where a camera presets directory may stand, relative to the working directory and then to
// the executable's.
constexpr std::array<std::string_view, 3> kPresetDirectoryCandidates = {"./resources/camera_presets/",
                                                                         "./camera_presets/", "./lens_profiles/"};

std::optional<std::string> executable_directory() {
    std::optional<std::string> exe_dir;
    if (const auto exe = vbase::platform::executable_path())
        exe_dir = filesystem::path_parent(*exe, filesystem::kNativePathStyle);
    if (exe_dir && exe_dir->empty()) exe_dir.reset();
    return exe_dir;
}

std::optional<std::string> resolve_existing(std::string_view path) {
    if (path.empty()) return std::nullopt;
    auto canonical = vbase::platform::canonical_path(path);
    if (!canonical || !vbase::platform::path_exists(*canonical)) return std::nullopt;
    return *canonical;
}

}  // namespace

std::span<const std::uint8_t> LensProfileDatabase::builtin_collection() {
    return {detail::kBuiltinLensProfiles, detail::kBuiltinLensProfiles_size};
}

std::optional<std::string> LensProfileDatabase::locate_profiles_directory() {
    const std::optional<std::string> exe_dir = executable_directory();
    const auto beside_exe = [&](std::string_view candidate) {
        return exe_dir ? filesystem::path_join(*exe_dir, candidate, filesystem::kNativePathStyle) : std::string();
    };
    for (const auto candidate : kPresetDirectoryCandidates) {
        if (auto found = resolve_existing(candidate)) return found;
        if (auto found = resolve_existing(beside_exe(candidate))) return found;
    }
    return resolve_existing(beside_exe("./camera_presets/"));
}

std::string LensProfileDatabase::find_profiles_directory() {
    if (auto found = locate_profiles_directory()) return *found;
    const std::optional<std::string> exe_dir = executable_directory();
    VLOG_WARN(kTarget, "Unknown lens directory: {}, exe: {}", debug_quoted(kPresetDirectoryCandidates[0]),
              exe_dir ? "Some(" + debug_quoted(*exe_dir) + ")" : std::string("None"));
    return resolve_existing(kPresetDirectoryCandidates[0]).value_or(std::string());
}

void LensProfileDatabase::load_all() {
    // Without a data directory only the built-in collection is read.
    load_all_from(settings::lens_profiles_dir().value_or(std::string()), builtin_collection());
}

void LensProfileDatabase::load_all_from(std::string_view profile_directory,
                                        std::span<const std::uint8_t> builtin_collection) {
    if (vbase::log::enabled(vbase::log::Level::Info)) {
        VLOG_INFO(kTarget, "Lens profiles directory: {}", debug_quoted(find_profiles_directory()));
    }
    const auto start = std::chrono::steady_clock::now();

    bool collection_loaded = false;
    const std::string directory(profile_directory);
    const auto listing = vbase::platform::read_folder(directory);
    if (listing && !listing->empty()) {
        VLOG_INFO(kTarget, "Loading lens profiles from {}", directory);
        vbase::platform::walk_folder_tree(directory, [&](const std::string& real_path, vbase::platform::EntryKind) {
            // The key is the path as valid text with forward slashes; the file is read
            // through the system's own bytes, which the key may no longer spell.
            const std::string path = with_forward_slashes(
                motilog::util::utf8_lossy({reinterpret_cast<const std::uint8_t*>(real_path.data()), real_path.size()}));
            if (ends_with(path, ".json") || ends_with(path, ".vantorix")) {
                auto bytes = vbase::platform::read_whole_file(real_path, options_.max_collection_bytes);
                if (!bytes) return;
                std::string text(bytes->begin(), bytes->end());
                if (!util::is_valid_utf8(text)) return;
                add_profile(ProfileSource{ProfileSource::Text{std::move(text)}}, path);
            } else if (!collection_loaded && ends_with(path, ".cbor.gz")) {
                auto bytes = vbase::platform::read_whole_file(real_path, options_.max_collection_bytes);
                if (!bytes) return;
                auto payload = inflate_collection(*bytes, path);
                const std::size_t file_bytes = bytes->size();
                // The file's bytes are not needed beside what they inflate to.
                bytes = std::vector<std::uint8_t>{};
                if (payload) collection_loaded = load_collection(std::move(*payload), file_bytes, path);
            }
        });
    }
    if (!collection_loaded) {
        constexpr std::string_view kBuiltIn = "built into the library";
        if (auto payload = inflate_collection(builtin_collection, kBuiltIn)) {
            (void)load_collection(std::move(*payload), builtin_collection.size(), std::string(kBuiltIn));
        }
    }
    resolve_all();
    if (collection_) report(*collection_);
    collection_.reset();

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    VLOG_INFO(kTarget, "Loaded {} lens profiles in {:.3f}ms", profiles_.size(),
              static_cast<double>(elapsed.count()) / 1000.0);
    loaded_ = true;
}

void LensProfileDatabase::resolve_all() {
    // Each profile resolves against the profiles as they were loaded, never against one that
    // this pass has already changed: those whose interpolations read others are resolved
    // into copies first, and take their place once all are; the rest change only by
    // themselves (a digital lens's widening), in place. Only the copies are held twice.
    const auto budget_of = [&](const LensProfile& profile) {
        const auto budget = budgets_.find(profile.path_to_file);
        return budget == budgets_.end() ? nullptr : &budget->second;
    };
    std::vector<std::pair<LensProfile*, LensProfile>> resolved;
    for (auto& [key, profile] : profiles_) {
        if (!profile.parsed_interpolations.empty() || !profile.interpolations || !profile.interpolations->is_object()) {
            continue;
        }
        LensProfile copy = profile;
        copy.resolve_interpolations(*this, budget_of(profile));
        resolved.emplace_back(&profile, std::move(copy));
    }
    std::size_t next = 0;
    for (auto& [key, profile] : profiles_) {
        if (next < resolved.size() && resolved[next].first == &profile) {
            ++next;
        } else {
            profile.resolve_interpolations(*this, budget_of(profile));
        }
    }
    for (auto& [profile, copy] : resolved) *profile = std::move(copy);
    budgets_.clear();
}

std::optional<std::vector<std::uint8_t>> LensProfileDatabase::inflate_collection(std::span<const std::uint8_t> compressed,
                                                                                 std::string_view name) const {
    const std::size_t allowance = share_of(compressed.size(), kCollectionBytes, kCollectionBytesPerByte);
    const std::size_t limit = std::min(options_.max_collection_bytes, allowance);
    auto payload = util::gzip_inflate(compressed, limit);
    if (payload) return std::move(payload).value();
    // A damaged collection is passed over in silence, as one the next takes the place of;
    // one that is refused for its size is said to be, with the limit.
    switch (payload.error()) {
        case util::InflateError::Corrupt:
            break;
        case util::InflateError::TooLarge:
            VLOG_WARN(kTarget, "{}: it inflates to more than {} bytes, the most that {} may take", not_loaded(name), limit,
                      limit == allowance ? fmt::format("a collection of {} bytes", compressed.size())
                                         : std::string("any collection"));
            break;
        case util::InflateError::OutOfMemory:
            VLOG_WARN(kTarget, "{}: out of memory", not_loaded(name));
            break;
    }
    return std::nullopt;
}

bool LensProfileDatabase::load_collection(std::vector<std::uint8_t> payload, std::size_t file_bytes, std::string name) {
    // The payload, the value being decoded and the profiles added share one allowance. Its
    // entries are decoded and made profiles one at a time, so that their values are never
    // all held at once, and the profiles wait aside until the last entry has decoded: a
    // collection loads whole or not at all.
    const std::size_t allowance = share_of(file_bytes, kCollectionBytes, kCollectionBytesPerByte);
    const std::size_t left = allowance - std::min(allowance, payload.size());
    const std::size_t with_copies = share_of(file_bytes, kCollectionBytes, kCollectionBytesPerByte + kCopyBytesPerByte);
    const std::size_t whole = with_copies - std::min(with_copies, payload.size());
    CollectionLoad& load = collection_.emplace(std::move(name), left, whole);
    util::CborLimits limits;
    limits.max_depth = 256;
    limits.memory_budget = whole;
    const auto decoded = util::cbor_decode(payload, limits, [&](util::CborReader& r) {
        const util::CborHead outer_head = r.next();
        if (outer_head.major != util::CborMajor::Array) r.fail_type(outer_head, "a sequence of entries");
        util::CborContainer outer = r.open(outer_head);
        while (r.has_next(outer)) {
            const util::CborHead entry_head = r.next();
            if (entry_head.major != util::CborMajor::Array) r.fail_type(entry_head, "an entry of two items");
            if (!entry_head.indefinite() && entry_head.argument != 2) {
                r.fail_mismatch(fmt::format("an entry of {} items, expected 2", entry_head.argument),
                                entry_head.offset);
            }
            util::CborContainer entry = r.open(entry_head);
            if (!r.has_next(entry)) r.fail_mismatch("an entry without a key", entry_head.offset);
            const util::CborHead key_head = r.next();
            if (key_head.major != util::CborMajor::Text) r.fail_type(key_head, "a text key");
            const std::string key = r.text(key_head);
            if (!r.has_next(entry)) r.fail_mismatch("an entry without a value", entry_head.offset);
            const std::size_t charged = r.charged();
            vbase::Json value = r.json();
            if (r.has_next(entry)) r.fail_mismatch("an entry of more than two items", entry_head.offset);
            // The value is gone once it is a profile; what stays is what the profiles took.
            const std::size_t pool_left = load.pool.left();
            if (!key.starts_with("__")) {  // "__version" and other reserved entries
                add_entry(ProfileSource{ProfileSource::Value{std::move(value)}}, key, &load);
            }
            value = vbase::Json();
            r.release(r.charged() - charged);
            r.charge(pool_left - load.pool.left());
            if (load.too_large > 0 || load.pool.skips() > 0) {
                throw util::CborFailure({util::CborError::Kind::MemoryLimit, r.position(), "profiles past the limit"});
            }
        }
        if (r.position() != payload.size()) r.fail_mismatch("bytes after the collection", r.position());
        return true;
    });
    payload = std::vector<std::uint8_t>{};
    if (!decoded) {
        if (decoded.error().kind == util::CborError::Kind::MemoryLimit) {
            // The limit that was reached: of the profiles themselves, or of them with their copies.
            VLOG_WARN(kTarget, "{}: its profiles take more than the {} bytes that a collection of {} bytes may hold "
                      "while it loads", not_loaded(load.name), load.own_full ? allowance : with_copies,
                      file_bytes);
        }
        collection_.reset();
        return false;
    }
    for (auto it = load.staged.begin(); it != load.staged.end();) {
        auto node = load.staged.extract(it++);
        // Only a preset's key can be there already, and a preset replaces the entry.
        if (const auto found = profiles_.find(node.key()); found != profiles_.end()) {
            found->second = std::move(node.mapped());
        } else {
            profiles_.insert(std::move(node));
        }
    }
    for (auto& [path, budget] : load.budgets) budgets_.insert_or_assign(path, budget);
    return true;
}

void LensProfileDatabase::report(const CollectionLoad& collection) const {
    // One line for each kind of trouble, whatever the count: the first case, and how many
    // more entries of the collection it stands for.
    const auto more = [&](std::size_t count) {
        return count > 1 ? fmt::format(" (and {} more entries of the collection {})", count - 1, collection.name)
                         : std::string();
    };
    if (collection.unreadable > 0) {
        VLOG_ERROR(kTarget, "{}{}", collection.first_unreadable, more(collection.unreadable));
    }
    if (collection.duplicates > 0) VLOG_WARN(kTarget, "{}{}", collection.first_duplicate, more(collection.duplicates));
    if (collection.pool.skips() > 0) {
        VLOG_WARN(kTarget,
                  "Lens profile collection {}: the derived profiles of {} cut short, more than its profiles may hold "
                  "in memory",
                  collection.name, collection.pool.skips());
    }
}

void LensProfileDatabase::add_profile(ProfileSource source, std::string_view path) {
    add_entry(std::move(source), path, nullptr);
}

void LensProfileDatabase::add_entry(ProfileSource source, std::string_view path, CollectionLoad* collection) {
    if (ends_with(path, ".vantorix")) {
        // A preset is listed by its place; its content is read only when it is applied.
        LensProfile preset;
        preset.name = file_stem(path);
        preset.path_to_file = std::string(path);
        preset.checksum = crc32_hex(path);
        (collection ? collection->staged : profiles_).insert_or_assign(std::string(path), std::move(preset));
        return;
    }

    auto parsed = std::visit(
        [](auto&& s) -> vbase::Result<LensProfile, lens_profile::JsonError> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ProfileSource::Text>) {
                return LensProfile::load_from_json(s.text);
            } else {
                auto profile = LensProfile::deserialize(std::move(s.value));
                if (profile) profile->recompute_radial_distortion_limit();
                return profile;
            }
        },
        std::move(source.source));
    if (!parsed) {
        if (!collection) {
            VLOG_ERROR(kTarget, "Error parsing lens profile: {}: {}", path, parse_error_text(parsed.error()));
        } else if (collection->unreadable++ == 0) {
            collection->first_unreadable =
                fmt::format("Error parsing lens profile: {}: {}", path, parse_error_text(parsed.error()));
        }
        return;
    }
    LensProfile profile = std::move(parsed).value();
    profile.path_to_file = std::string(path);

    // The variants of one source share one budget for all their derived profiles; those of a
    // collection's entries draw on its pool too, as do the profiles themselves.
    DerivedProfileBudget budget(profile, collection ? &collection->pool : nullptr);
    std::vector<LensProfile> variants = profile.expand_compatible_settings(&budget);
    bool resolves_later = false;
    // A collection's profiles wait aside until it has loaded whole; a key is taken by either.
    auto& target = collection ? collection->staged : profiles_;
    const auto taken = [&](const std::string& key) -> const LensProfile* {
        if (const auto it = profiles_.find(key); it != profiles_.end()) return &it->second;
        if (const auto it = target.find(key); it != target.end()) return &it->second;
        return nullptr;
    };
    for (std::size_t index = 0; index < variants.size(); ++index) {
        LensProfile& variant = variants[index];
        std::string key = variant.identifier.empty() ? std::string(path) : variant.identifier;
        if (const LensProfile* stored = taken(key)) {
            if (!loaded_ && !collection) {
                VLOG_WARN(kTarget, "Lens profile already present: {}, path_to_file: {} from {}", key, path,
                          stored->path_to_file);
            } else if (!loaded_ && collection->duplicates++ == 0) {
                collection->first_duplicate = fmt::format("Lens profile already present: {}, path_to_file: {} from {}",
                                                          key, path, stored->path_to_file);
            }
            continue;
        }
        // The first variant is the profile itself, which no budget has counted yet; of the
        // copies, the budget has counted all but their places in the map.
        if (collection && !collection->take(index == 0, index == 0 ? footprint(variant) + kProfileEntryBytes + key.size()
                                                                   : kProfileEntryBytes + key.size())) {
            ++collection->too_large;
            continue;
        }
        if (variant.fisheye_params.camera_matrix.size() >= 2) variant.checksum = profile_checksum(variant);
        resolves_later = resolves_later || (variant.interpolations && variant.interpolations->is_object());
        target.emplace(std::move(key), std::move(variant));
    }
    if (resolves_later) (collection ? collection->budgets : budgets_).insert_or_assign(std::string(path), budget);
}

const LensProfile* LensProfileDatabase::get(std::string_view key) const {
    const auto it = profiles_.find(key);
    return it == profiles_.end() ? nullptr : &it->second;
}

const LensProfile* LensProfileDatabase::find(std::string_view text) const {
    if (text.empty()) return nullptr;
    if (const LensProfile* exact = get(text)) return exact;
    const std::string query = with_forward_slashes(text);
    const std::string tail = "/" + query;

    const LensProfile* by_name = nullptr;  // the path is the text, or ends with "/" and it
    const LensProfile* by_part = nullptr;  // the path contains the text
    std::string by_name_path, by_name_key, by_part_path, by_part_key;
    for (const auto& [key, profile] : profiles_) {
        std::string path = with_forward_slashes(profile.path_to_file);
        if (path == query || ends_with(path, tail)) {
            if (!by_name || better_match(path, key, by_name_path, by_name_key)) {
                by_name = &profile;
                by_name_path = path;
                by_name_key = key;
            }
        } else if (!by_name && path.find(query) != std::string::npos) {
            if (!by_part || better_match(path, key, by_part_path, by_part_key)) {
                by_part = &profile;
                by_part_path = std::move(path);
                by_part_key = key;
            }
        }
    }
    return by_name ? by_name : by_part;
}

bool LensProfileDatabase::insert(std::string key, LensProfile profile) {
    return profiles_.try_emplace(std::move(key), std::move(profile)).second;
}

}  // namespace vantorix_core
