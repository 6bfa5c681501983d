/*
 * Plays the host's part for an effect's arbitrary-data parameters: it copies, saves, restores and
 * disposes their values through the effect's own callback and notes the calls that fail. extra_for
 * builds a request and run sends it, adding a failure to misuse_. adopt_defaults comes first, as
 * it takes over the default handles and gives each parameter its own copy. dispose_all comes last
 * and gives back duplicates, values and defaults.
 */
#include "testhost/arb_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace testhost {

namespace abi = fxhostkit::abi;

namespace {
constexpr std::int32_t kArbitraryType = 11;
// What a flatten buffer holds before the effect writes into it.
constexpr std::uint8_t kUnwritten = 0xA5;
}  // namespace

// Starts at 1 because After Effects keeps the effect's input layer in record 0.
std::vector<std::size_t> ArbValues::indexes() const {
    std::vector<std::size_t> list;
    for (std::size_t i = 1; i < params_.count(); ++i)
        if (params_.record(i).param_type == kArbitraryType) list.push_back(i);
    return list;
}

// Fills what the requests share. The caller then fills the member of `u` that belongs to `which`,
// since the selector tells the callback how to read the union.
abi::ArbCallbackExtra ArbValues::extra_for(std::size_t index, std::int32_t which) const {
    abi::ArbCallbackExtra extra{};
    extra.which = which;
    extra.id = params_.record(index).u.arbitrary.id;
    extra.refcon = params_.record(index).u.arbitrary.refcon;
    return extra;
}

// A nonzero result is noted here, so callers may turn it into a null handle or an empty buffer
// without losing it.
std::int32_t ArbValues::run(std::size_t index, abi::ArbCallbackExtra& extra, const char* what) {
    const std::int32_t result = callback_(extra);
    if (result != 0) misuse_.push_back(fmt::format("{} of parameter {} failed with {}", what, index, result));
    return result;
}

// `out` starts null, so a callback that reports success without giving a handle looks like a
// failure to the caller.
abi::Handle ArbValues::copy(std::size_t index, abi::Handle source) {
    abi::Handle out = nullptr;
    auto extra = extra_for(index, abi::kArbCopy);
    extra.u.copy_func = {source, &out};
    if (run(index, extra, "COPY") != 0) return nullptr;
    return out;
}

// Asks for the size first, then hands over a buffer of exactly that many bytes. Bytes the effect
// leaves alone keep the fill pattern; a failure gives an empty result.
std::vector<std::uint8_t> ArbValues::flatten(std::size_t index, abi::Handle value) {
    std::uint32_t size = 0;
    auto extra = extra_for(index, abi::kArbFlatSize);
    extra.u.flat_size_func = {value, &size};
    if (run(index, extra, "FLAT_SIZE") != 0) return {};
    std::vector<std::uint8_t> buffer(size, kUnwritten);
    // Built anew because the union still holds the operands of the size request.
    extra = extra_for(index, abi::kArbFlatten);
    extra.u.flatten_func.handle = value;
    extra.u.flatten_func.buf_size = size;
    extra.u.flatten_func.buffer = buffer.data();
    if (run(index, extra, "FLATTEN") != 0) return {};
    return buffer;
}

abi::Handle ArbValues::unflatten(std::size_t index, const std::vector<std::uint8_t>& bytes) {
    abi::Handle out = nullptr;
    auto extra = extra_for(index, abi::kArbUnflatten);
    extra.u.unflatten_func.buf_size = static_cast<std::uint32_t>(bytes.size());
    extra.u.unflatten_func.buffer = bytes.data();
    extra.u.unflatten_func.out = &out;
    if (run(index, extra, "UNFLATTEN") != 0) return nullptr;
    return out;
}

// Starts at -1, so a callback that writes no result does not pass for equality, which is 0.
std::int32_t ArbValues::compare(std::size_t index, abi::Handle a, abi::Handle b) {
    std::int32_t result = -1;
    auto extra = extra_for(index, abi::kArbCompare);
    extra.u.compare_func = {a, b, &result};
    if (run(index, extra, "COMPARE") != 0) return -1;
    return result;
}

void ArbValues::dispose(std::size_t index, abi::Handle handle) {
    if (handle == nullptr) return;
    auto extra = extra_for(index, abi::kArbDispose);
    extra.u.dispose_func = {handle};
    (void)run(index, extra, "DISPOSE");
}

std::int32_t ArbValues::adopt_defaults() {
    for (const auto index : indexes()) {
        auto& def = params_.record(index).u.arbitrary;
        // An adopted parameter is skipped, so a second call does not overwrite a changed value or
        // lose its handle.
        if (defaults_.contains(index)) continue;
        defaults_[index] = def.dephault;
        // Value and default must be separate handles, because each is disposed on its own.
        def.value = copy(index, def.dephault);
        if (def.value == nullptr) return 1;
    }
    return 0;
}

// The live values stay in place; reopen is what replaces them.
ArbValues::Saved ArbValues::save() {
    Saved saved;
    for (const auto index : indexes()) {
        const abi::Handle value = params_.record(index).u.arbitrary.value;
        auto bytes = flatten(index, value);
        // The bytes must bring the same value back: restored once here, compared, dropped.
        if (const abi::Handle restored = unflatten(index, bytes)) {
            if (compare(index, restored, value) != 0)
                misuse_.push_back(fmt::format("the value of parameter {} does not come back through FLATTEN and "
                                              "UNFLATTEN",
                                              index));
            dispose(index, restored);
        }
        saved[index] = std::move(bytes);
    }
    return saved;
}

// The old value is disposed before the new one is made, so `make` must not read it. The first null
// ends the loop with 1 and leaves later parameters as they were.
std::int32_t ArbValues::renew(const std::vector<std::size_t>& indexes, const std::function<abi::Handle(std::size_t)>& make) {
    for (const auto index : indexes) {
        auto& def = params_.record(index).u.arbitrary;
        dispose(index, def.value);
        def.value = make(index);
        if (def.value == nullptr) return 1;
    }
    return 0;
}

std::int32_t ArbValues::reopen(const Saved& saved) {
    std::vector<std::size_t> indexes;
    for (const auto& [index, bytes] : saved) indexes.push_back(index);
    return renew(indexes, [&](std::size_t index) { return unflatten(index, saved.at(index)); });
}

std::int32_t ArbValues::reset_to_defaults() {
    std::vector<std::size_t> indexes;
    for (const auto& [index, dephault] : defaults_) indexes.push_back(index);
    // A copy is handed out, so the kept default can serve the next reset.
    return renew(indexes, [&](std::size_t index) { return copy(index, defaults_.at(index)); });
}

// Unlike in renew, the old value goes only after the scan has succeeded, so text the effect
// refuses leaves the parameter as it was. `bytes` leaves out the terminating zero: "1,2" counts 3.
std::int32_t ArbValues::scan(std::size_t index, const std::string& text) {
    abi::Handle out = nullptr;
    auto extra = extra_for(index, abi::kArbScan);
    extra.u.scan_func.text = text.c_str();
    extra.u.scan_func.bytes = text.size();
    extra.u.scan_func.out = &out;
    if (const auto result = run(index, extra, "SCAN"); result != 0) return result;
    auto& def = params_.record(index).u.arbitrary;
    dispose(index, def.value);
    def.value = out;
    return 0;
}

std::vector<abi::Handle> ArbValues::duplicate() {
    std::vector<abi::Handle> copies;
    for (const auto index : indexes()) {
        const abi::Handle made = copy(index, params_.record(index).u.arbitrary.value);
        // The index is kept beside the handle because a dispose request needs that parameter's id
        // and refcon.
        duplicates_.emplace_back(index, made);
        copies.push_back(made);
    }
    return copies;
}

// Entries are erased as they are disposed, so a handle listed twice, or one that duplicate did not
// make, is passed over.
void ArbValues::dispose_copies(const std::vector<abi::Handle>& copies) {
    for (const abi::Handle copy : copies) {
        const auto it = std::find_if(duplicates_.begin(), duplicates_.end(), [&](const auto& entry) { return entry.second == copy; });
        if (it == duplicates_.end()) continue;
        dispose(it->first, it->second);
        duplicates_.erase(it);
    }
}

// dispose returns nothing, so a failure shows as growth of misuse_: 2 notes before and 3 after
// give 1. Earlier notes do not count.
std::int32_t ArbValues::dispose_all() {
    const auto before = misuse_.size();
    for (const auto& [index, handle] : duplicates_) dispose(index, handle);
    duplicates_.clear();
    for (const auto index : indexes()) {
        auto& def = params_.record(index).u.arbitrary;
        dispose(index, def.value);
        // Cleared so that a second dispose_all finds null here and sends no request.
        def.value = nullptr;
    }
    for (const auto& [index, handle] : defaults_) {
        dispose(index, handle);
        params_.record(index).u.arbitrary.dephault = nullptr;
    }
    defaults_.clear();
    return misuse_.size() == before ? 0 : 1;
}

}  // namespace testhost
