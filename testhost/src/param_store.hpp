#pragma once
// The effect's parameters as a test host keeps them: one 176-byte record per host index
// (index 0 is the input layer), values that differ at given times or follow keyframes,
// check-out and check-in counted per call, and the update-UI, keyframe-count and custom-UI
// calls recorded.
#include "fxhostkit/abi/records.hpp"
#include "testhost/time_keys.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testhost {

class ParamStore {
public:
    ParamStore();

    // Host side, reached through the input record's interact functions.
    std::int32_t add(std::int32_t index, const fxhostkit::abi::ParamDef& def);
    std::int32_t checkout(std::int32_t index, std::int32_t time, std::int32_t time_step, std::uint32_t time_scale,
                          fxhostkit::abi::ParamDef* out);
    std::int32_t checkin(fxhostkit::abi::ParamDef* def);
    std::int32_t update_ui(std::int32_t index, const fxhostkit::abi::ParamDef* def);
    std::int32_t keyframe_count(std::int32_t index, std::int32_t* out);
    std::int32_t register_ui(const fxhostkit::abi::CustomUiInfo* info);

    // Test side.
    std::size_t count() const { return records_.size(); }
    fxhostkit::abi::ParamDef& record(std::size_t index) { return records_.at(index); }
    // Replaces a record while the effect may check it out from other threads, as a user's edit
    // in the host's controls does.
    void set_record(std::size_t index, const fxhostkit::abi::ParamDef& def);
    // The definitions as the host passes them with a command.
    std::vector<fxhostkit::abi::ParamDef*> pointers();
    // The record a checkout at `time` gives instead of the stored one.
    void set_at_time(std::int32_t index, std::int32_t time, const fxhostkit::abi::ParamDef& def);
    void set_keyframe_count(std::int32_t index, std::int32_t count);

    // Keyframes of a float slider as a user sets them on the host's time line: a value at each
    // layer time in seconds, linear between two keys and held before the first and after the
    // last. A check-out at any time answers the value there (a time of scale 0 is refused), the
    // keyframe count the number of keys. Setting them tells the effect nothing, as an edit on
    // the time line does not.
    using Key = TimeKey;
    void set_keyframes(std::int32_t index, std::vector<Key> keys);
    std::vector<Key> keyframes(std::int32_t index);
    // Host side, around each command at `time` / `scale`: the definitions it passes hold the
    // keyframed values at that time; a value the effect changed with its change flag becomes a
    // key at that time (replacing one there), as a host keeps the change of an animated
    // parameter, and the flag is taken.
    void present_at(std::int32_t time, std::uint32_t scale);
    void keep_changes_at(std::int32_t time, std::uint32_t scale);
    // What the host keeps of the parameters with its project and with each step of its undo:
    // the numbers' values (checkboxes, popups, float sliders), their keyframes and values at
    // given times; not the controls' names and enabled states, which the effect sets, nor the
    // texts, which the effect's callbacks keep (`ArbValues`).
    struct Values {
        std::vector<fxhostkit::abi::ParamDef> records;
        std::map<std::pair<std::int32_t, std::int32_t>, fxhostkit::abi::ParamDef> at_time;
        std::map<std::int32_t, std::int32_t> keyframe_counts;
        std::map<std::int32_t, std::vector<Key>> keys;
    };
    Values values();
    // Every number as `values` holds it; the rest of each record stays.
    void restore(const Values& values);
    static bool same_values(const Values& a, const Values& b);
    // A new effect's numbers: each at its definition's default, without keyframes.
    void reset_numbers();

    // Knobs: the result of every check-out, and a check-out that leaves the record untouched.
    void set_checkout_result(std::int32_t code) { checkout_result_ = code; }
    void set_checkout_untouched(bool untouched) { checkout_untouched_ = untouched; }
    void set_update_ui_result(std::int32_t code) { update_ui_result_ = code; }
    // Forgets the recorded check-outs, UI updates and keyframe queries; the count of check-outs
    // not checked in stays.
    void forget_calls();

    struct Checkout {
        std::int32_t index, time, time_step;
        std::uint32_t time_scale;
    };
    const std::vector<Checkout>& checkouts() const { return checkouts_; }
    int checkins() const { return checkins_; }
    // Check-outs not checked in again.
    int outstanding() const { return static_cast<int>(checkouts_.size()) - refused_ - checkins_; }
    const std::vector<std::pair<std::int32_t, fxhostkit::abi::ParamDef>>& ui_updates() const { return ui_updates_; }
    const std::vector<std::int32_t>& keyframe_queries() const { return keyframe_queries_; }
    const std::vector<fxhostkit::abi::CustomUiInfo>& registered_ui() const { return registered_ui_; }
    // The texts that an added checkbox, popup or button pointed at, by index.
    std::optional<std::string> text_of(std::size_t index) const;

private:
    std::deque<fxhostkit::abi::ParamDef> records_;
    std::map<std::size_t, std::string> texts_;
    std::map<std::pair<std::int32_t, std::int32_t>, fxhostkit::abi::ParamDef> at_time_;
    std::map<std::int32_t, std::int32_t> keyframes_;
    std::map<std::int32_t, std::vector<Key>> keys_;
    std::vector<Checkout> checkouts_;
    int checkins_ = 0;
    int refused_ = 0;
    std::vector<std::pair<std::int32_t, fxhostkit::abi::ParamDef>> ui_updates_;
    std::vector<std::int32_t> keyframe_queries_;
    std::vector<fxhostkit::abi::CustomUiInfo> registered_ui_;
    std::int32_t checkout_result_ = 0;
    std::int32_t update_ui_result_ = 0;
    bool checkout_untouched_ = false;
    // The effect's host calls may come from several threads at once.
    std::mutex mutex_;
};

}  // namespace testhost
