#pragma once
// The composition a test host shows through the AEGP suites: items, compositions with their
// frame rates, layers with flags, in points and durations, footage paths handed out as UTF-16
// memory handles, layer streams with values or one-dimensional keyframes (time remapping 7,
// the camera's orientation 10 and zoom 11), cameras created and keyframe batches, each
// recorded, and the keyframes the committed batches leave.
#include "fxhostkit/abi/suites.hpp"
#include "testhost/suite_registry.hpp"
#include "testhost/time_keys.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testhost {

class AegpScene {
public:
    using Words = std::array<std::uint64_t, 4>;

    struct Item {
        std::uint16_t type = 4;
        std::int32_t width = 0, height = 0;
        fxhostkit::abi::Ratio pixel_aspect{1, 1};
        int comp = -1;
        int footage = -1;
    };
    struct Comp {
        int item = -1;
        std::vector<int> layers;
        // The duration of one frame, which is the time step of the commands the comp renders.
        fxhostkit::abi::AegpTime frame_duration{1, 30};
    };
    struct Layer {
        int source_item = -1;
        int parent_comp = -1;
        std::uint32_t flags = 0;
        // In the layer's own time, as the effect's commands carry it.
        fxhostkit::abi::AegpTime in_point{0, 1};
        fxhostkit::abi::AegpTime duration{0, 1};
        // Where the layer sits in its comp: the comp time of its time 0, and how much longer its
        // time runs in the comp (2 / 1 at half speed); a negative stretch runs the layer's time
        // backwards as the comp's runs forwards, from its time 0 at the offset.
        fxhostkit::abi::AegpTime offset{0, 1};
        fxhostkit::abi::Ratio stretch{1, 1};
        std::string name;
        std::map<std::int32_t, int> streams;  // stream kind to stream
    };
    struct Stream {
        int layer = -1;
        std::int32_t kind = 0;
        std::int32_t type = 5;
        Words value{};
        std::map<std::int32_t, Words> values_at;  // by time value
        // A one-dimensional stream's keyframes (layer time in seconds, value): its value at
        // times not in `values_at`, linear between two keys and held outside them.
        std::vector<TimeKey> keys;
    };
    struct Batch {
        int stream = -1;
        std::vector<std::pair<fxhostkit::abi::AegpTime, Words>> keys;
        bool ended = false;
        bool committed = false;
    };
    struct Camera {
        int comp = -1;
        std::string name;
        int layer = -1;
    };
    struct MemBlock {
        std::u16string text;  // with its terminating zero
        int locks = 0;
        bool freed = false;
    };

    int add_footage_item(std::u16string path, std::int32_t width, std::int32_t height,
                         fxhostkit::abi::Ratio pixel_aspect = {1, 1});
    // A composition item with its composition.
    int add_comp_item(std::int32_t width, std::int32_t height);
    int add_layer(int comp_item, int source_item);
    int add_stream(int layer, std::int32_t kind, std::int32_t type, Words value = {});
    static Words one_d(double value);
    // Remaps a layer's time as the user's time-remap keyframes do: (layer time, clip time) in
    // seconds.
    void remap_layer(int layer, std::vector<TimeKey> keys);
    // The keyframes that committed batches left on a layer's stream, by layer time in seconds;
    // a later key at a time replaces the one there, as a host keeps one key per time.
    std::map<double, Words> keyframes_of(int layer, std::int32_t kind) const;
    void set_effect_layer(int layer) { effect_layer = layer; }
    int comp_of(int comp_item) const { return items.at(static_cast<std::size_t>(comp_item)).comp; }

    std::vector<Item> items;
    std::vector<Comp> comps;
    std::vector<Layer> layers;
    std::vector<std::u16string> footage;
    std::vector<Stream> streams;
    std::vector<Batch> batches;
    std::vector<Camera> cameras;
    // A block stays where it is while others are made: a locked block's text is read through it.
    std::deque<MemBlock> memory;
    std::vector<int> stream_refs;  // stream of each reference, -1 once disposed
    int live_stream_values = 0;
    int effect_layer = -1;
    std::int32_t plugin_id = 42;
    std::vector<std::string> registrations;
    // The functions called, by "Suite.function", in order.
    std::vector<std::string> calls;
    // Results for functions by the same names; 0 (success) when not listed.
    std::map<std::string, std::int32_t> failures;

    std::int32_t failure(const std::string& call);
    void forget_calls();
    // Stream references, stream values and memory handles still open, and batches never ended.
    std::vector<std::string> leak_report() const;

    void register_suites(SuiteRegistry& registry);

    // The scene as one of its callbacks or the test changes it: render threads and the
    // interface thread call back at once (every render reads the layer's time remapping), so
    // each callback holds this for its whole run.
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(state_mutex_); }

private:
    std::mutex calls_mutex_;
    mutable std::mutex state_mutex_;
};

}  // namespace testhost
