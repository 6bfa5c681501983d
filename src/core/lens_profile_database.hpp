#pragma once
// The lens profiles and presets known to a core manager, by key: a profile's `identifier`
// when it has one, otherwise the place it was read from. Filled once, on first need, from
// the per-user "lens_profiles" directory (".json" profiles, ".vantorix" presets, one
// ".cbor.gz" collection) and, unless that directory held a collection, from the collection
// built into the library.
//
// Lock order of the core. Every operation that holds more than one of the core manager's
// locks takes them in this order, and never takes a read lock that its thread already
// holds (the locks prefer writers, so a second read request can wait behind a writer that
// waits for the first):
//   lens database -> lens profile -> stabilization parameters -> smoothing state
//   -> gyro source -> keyframe store
//
// The database itself has no lock: its owner keeps it behind one.
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vbase/json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantorix_core {

// Where an entry's profile comes from: the JSON text of a file, or a value of a collection.
struct ProfileSource {
    struct Text {
        std::string text;
    };
    struct Value {
        vbase::Json value;
    };
    std::variant<Text, Value> source;
};

class LensProfileDatabase {
public:
    struct Options {
        // The largest collection, inflated, and the largest profile or preset file, in
        // bytes; a bigger file is skipped like one that cannot be read, a collection that
        // inflates to more with a warning. Real collections inflate to about 9 MB.
        std::size_t max_collection_bytes = std::size_t{128} << 20;
    };

    LensProfileDatabase() = default;
    explicit LensProfileDatabase(Options options) : options_(options) {}

    // A camera presets directory next to the working directory or the executable, in
    // canonical absolute form; empty when there is none (after a warning).
    static std::string find_profiles_directory();
    // The same search without the warning, for callers to whom a missing directory is the
    // usual case (the library carries its lens collection inside, no directory beside it).
    static std::optional<std::string> locate_profiles_directory();

    // Loads the per-user "lens_profiles" directory of the data directory and the built-in
    // collection, resolves the interpolations between the profiles, and sets `loaded`.
    // Running it again re-reads every source but adds nothing under a key that exists.
    //
    // What a collection may take while it loads (its inflated bytes, the entry being decoded
    // and the profiles it adds) is in proportion to its file's bytes: one that would take
    // more is not loaded, with a warning that names it and the limit, and the next collection
    // has its turn as after a corrupt one. A collection's unusable entries are logged once
    // for it.
    void load_all();
    // `load_all` with another profile directory and another built-in collection.
    void load_all_from(std::string_view profile_directory, std::span<const std::uint8_t> builtin_collection);

    // Stores one entry read from `path`: a preset when the path ends with ".vantorix",
    // otherwise a profile with its compatible-size copies. The first profile under a key
    // stays; a later one is dropped, with a warning while `loaded` is unset.
    void add_profile(ProfileSource source, std::string_view path);

    // The profile stored under exactly this key, or nothing. Never fails.
    const LensProfile* get(std::string_view key) const;

    // The profile a text names, always the same one for the same contents: the one stored
    // under exactly that key; else, with backslashes read as slashes, one whose
    // `path_to_file` is the text or ends with "/" and the text; else one whose
    // `path_to_file` contains it. Among several, the shortest path wins, then the smaller
    // path and key in byte order. An empty text finds nothing.
    const LensProfile* find(std::string_view text) const;

    // Stores `profile` under `key` unless that key is present already; tells whether it did.
    bool insert(std::string key, LensProfile profile);

    bool loaded() const { return loaded_; }
    std::size_t size() const { return profiles_.size(); }

    // The collection that the library carries.
    static std::span<const std::uint8_t> builtin_collection();

private:
    // One collection's entries as they are added: what their profiles may still take, and
    // those that could not be used, reported once for the collection at the end of the load.
    struct CollectionLoad {
        CollectionLoad(std::string name, std::size_t own_bytes, std::size_t pool_bytes)
            : name(std::move(name)), own(own_bytes), pool(pool_bytes) {}

        // Whether `bytes` of a profile read from an entry (`own`) or of a copy fit; if so,
        // they are counted.
        bool take(bool own_profile, std::size_t bytes) {
            if (own_profile && !own.take(bytes)) {
                own_full = true;
                return false;
            }
            return pool.take(bytes);
        }

        std::string name;  // the file's path, or what names the built-in collection
        // What the profiles its entries give may take, and what they may take with the copies
        // for their compatible settings, which draw on the pool alone.
        DerivedProfileBudget own;
        bool own_full = false;
        DerivedProfileBudget pool;
        // The profiles added and the budgets of their derived ones, until the collection has
        // loaded whole.
        std::map<std::string, LensProfile, std::less<>> staged;
        std::map<std::string, DerivedProfileBudget, std::less<>> budgets;
        std::size_t unreadable = 0;  // entries that are no profile
        std::string first_unreadable;
        std::size_t duplicates = 0;  // profiles under a key already taken
        std::string first_duplicate;
        std::size_t too_large = 0;  // entries the pool had no room for
    };

    // The CBOR payload of a gzip-compressed collection within what it may take, or none
    // (with a warning when it is refused for its size).
    std::optional<std::vector<std::uint8_t>> inflate_collection(std::span<const std::uint8_t> compressed,
                                                                std::string_view name) const;
    // Adds the profiles of a collection's payload, from a file of `file_bytes`; all or nothing.
    bool load_collection(std::vector<std::uint8_t> payload, std::size_t file_bytes, std::string name);
    // Resolves the interpolations of every profile against the profiles as loaded.
    void resolve_all();
    // `add_profile`, for an entry of the collection being loaded when `collection` is set.
    void add_entry(ProfileSource source, std::string_view path, CollectionLoad* collection);
    // The collection's unusable entries and skipped copies, a line for each kind.
    void report(const CollectionLoad& collection) const;

    std::map<std::string, LensProfile, std::less<>> profiles_;
    // Per source path, what the derived profiles of its entries may still take: its
    // compatible-size copies when it is added and their interpolations when the load
    // resolves them. Kept until then, for the sources with interpolations to resolve.
    std::map<std::string, DerivedProfileBudget, std::less<>> budgets_;
    // The collection of the load under way, whose pool the budgets of its entries draw on.
    std::optional<CollectionLoad> collection_;
    bool loaded_ = false;
    Options options_;
};

}  // namespace vantorix_core
