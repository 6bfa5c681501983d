// A project document from arbitrary text, imported into a fresh core manager that has no
// gyro loader, so that no file named by the project is read. The document the import hands
// back must still be writable as JSON. Some mutations change the payload of one of the
// compact motion texts, which plain mutations of the text would only break.
#include "fuzz_support.hpp"

#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_core/project/reading.hpp"
#include "vbase/json.hpp"

#include <cstddef>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The import computes the zoom of every frame, some 0.1 ms each here: a project that claims
// the most frames the import takes (ten million) is minutes of legitimate work, so such
// claims are left out and the search stays on work that the text itself must pay for.
constexpr std::uint64_t kMaxFrames = 10'000;

bool claims_many_frames(std::string_view text) {
    namespace project = vantorix_core::project;
    const auto document = vbase::parse_json(text);
    if (!document) return false;
    const vbase::Json* info = project::member(*document, project::key::kVideoInfo);
    if (!info) return false;
    const auto frames = project::read_unsigned(*info, project::video_info_key::kNumFrames);
    return frames && *frames > kMaxFrames;
}

// The document with the payload of one compact text of "gyro_source" mutated; none when the
// text is no JSON or carries no compact text.
std::optional<std::string> mutate_motion_payload(std::string_view text, unsigned int seed) {
    namespace project = vantorix_core::project;
    auto document = vbase::parse_json(text);
    if (!document) return std::nullopt;
    vbase::Json* gyro = project::member(*document, project::key::kGyroSource);
    if (!gyro || !gyro->is_object()) return std::nullopt;
    constexpr std::array<std::string_view, 5> kCompact = {
        project::gyro_key::kFileMetadata, project::gyro_key::kRawImu, project::gyro_key::kQuaternions,
        project::gyro_key::kImageOrientations, project::gyro_key::kGravityVectors};
    std::vector<vbase::Json*> texts;
    for (const std::string_view name : kCompact) {
        vbase::Json* value = project::member(*gyro, name);
        if (value && value->is_string()) texts.push_back(value);
    }
    if (texts.empty()) return std::nullopt;
    vbase::Json& chosen = *texts[seed % texts.size()];
    auto mutated = fuzz_support::mutate_compact_payload(chosen.get_ref<const std::string&>(), std::size_t{1} << 20);
    if (!mutated) return std::nullopt;
    chosen = std::move(*mutated);
    return document->dump();
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    if (seed % 3 == 0) {
        const auto text = mutate_motion_payload(std::string_view(reinterpret_cast<const char*>(data), size), seed / 3);
        if (text && text->size() <= max_size) {
            std::memcpy(data, text->data(), text->size());
            return text->size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_full_logging();
    fuzz_support::one_worker_thread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (claims_many_frames(text)) return -1;  // not added to the corpus
    vantorix_core::CoreManager manager;
    bool is_preset = false;
    const auto imported = vantorix_core::project::import_project_file(
        manager, text, std::nullopt, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    if (!imported) {
        (void)imported.error().to_string();
        return 0;
    }
    (void)imported->dump();
    return 0;
}
