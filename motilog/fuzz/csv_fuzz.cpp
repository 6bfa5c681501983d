// The CSV tokenizer over arbitrary bytes with every reader's settings; the first byte picks
// them. The same bytes are also read through a source that returns short reads, with a tiny
// buffer; both readings must agree, and a fixed width must hold for every record.
#include "motilog/util/csv.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace presets = motilog::util::csv_presets;
using motilog::util::CsvReader;
using motilog::util::CsvSettings;

// Each run turns the same bytes into text twice through read_all, first straight from memory, then
// through ChunkedSource with a buffer size of 1, and aborts if the texts differ. Error messages
// are part of the text, so both readings must also fail at the same point with the same words.
const CsvSettings kSettings[] = {
    presets::kBlackboxExport,  presets::kArduPilotText,      presets::kVantorixImuLog,
    presets::kRunCam,          presets::kDjiFlightRecord,    presets::kWitmotionText,
    presets::kPhoneApp,        presets::gf_recorder(','),    presets::gf_recorder(' '),
    presets::kOpenCameraSensors,
};

class ChunkedSource final : public motilog::ByteSource {
public:
    ChunkedSource(motilog::ByteSource& inner, std::size_t chunk) : inner_(inner), chunk_(chunk) {}
    motilog::IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        return inner_.read(into.first(std::min(into.size(), chunk_)));
    }

private:
    // Held by reference, so the inner source must outlive this one.
    motilog::ByteSource& inner_;
    std::size_t chunk_;
};

// Every field ends in 0x1F and every record in 0x1E, so the fields "a", "b" and the single field
// "ab" give different texts.
std::string read_all(motilog::ByteSource& source, const CsvSettings& settings) {
    CsvReader reader(source, settings);
    std::string out;
    auto header = reader.header();
    if (!header) return "error " + header.error().message;
    std::optional<std::size_t> width;
    if (settings.has_header) width = header->size();
    for (const auto& field : *header) out += field + '\x1F';
    out += '\x1E';
    for (;;) {
        auto record = reader.next();
        if (!record) return out + "error " + record.error().message;
        if (!*record) return out;
        if (settings.fixed_width) {
            // Without a header row, the first record sets the width for the rest.
            if (!width) width = (*record)->size();
            if (*width != (*record)->size()) std::abort();
        }
        for (const auto field : **record) out.append(field).push_back('\x1F');
        out += '\x1E';
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    CsvSettings settings = kSettings[data[0] % std::size(kSettings)];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    auto whole = motilog::MemoryStream::borrowing(bytes);
    const std::string expected = read_all(whole, settings);

    auto memory = motilog::MemoryStream::borrowing(bytes);
    // The chunk runs from 1 to 7, never 0. With ten presets, a first byte of 57 picks preset 7 and
    // reads of at most 1 + 5 % 7 = 6 bytes.
    ChunkedSource chunked(memory, 1 + data[0] / std::size(kSettings) % 7);
    settings.buffer_size = 1;
    if (read_all(chunked, settings) != expected) std::abort();
    return 0;
}
