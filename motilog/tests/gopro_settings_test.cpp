// The HERO5 settings box: the stabilisation and lens bytes, and the box walk that finds it.
#include "motilog/gopro/gopro.hpp"
#include "motilog/tags_impl.hpp"
#include "support/byte_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog::testing;
using namespace motilog::tags_impl;
using motilog::TelemetrySample;

// Both constants are the big-endian ASCII of their four letters: 0x45 0x49 0x53 0x41 reads "EISA".
// The settings tags are looked up under these numbers through TagKey::unknown.
constexpr std::uint32_t kEisa = 0x45495341;
constexpr std::uint32_t kVfov = 0x56464F56;

// The payload is zero except for byte 5 (stab) and byte 7 (lens). The length guards let a case ask
// for a shorter payload without writing past its end.
Bytes sett(std::uint8_t stab, std::uint8_t lens, std::size_t length = 12) {
    Bytes body(length, 0);
    if (length > 5) body[5] = stab;
    if (length > 7) body[7] = lens;
    return box("SETT", body);
}

// The first sample's settings after the walk over `file`, "-" for a missing tag.
std::pair<std::string, std::string> settings_of(const Bytes& file) {
    // The sample starts with an empty but present tag map. The walk adds nothing to a sample
    // without one, and the dereference below needs it.
    std::vector<TelemetrySample> samples{TelemetrySample{GroupedTags{}, std::nullopt, 0, 0, 0.0, 0.0}};
    motilog::MemoryStream stream(file);
    motilog::gopro::add_settings_box_tags(stream, file.size(), samples, ParseOptions{});
    const auto& tags = *samples[0].tag_map;
    const auto text = [&](std::uint32_t code) -> std::string {
        const auto table = tags.find(TagGroup::Default);
        // A walk that finds no usable box may leave the map without a Default group, so a missing
        // group and a missing key both read as "-".
        if (table == tags.end()) return "-";
        const auto* value = table->second.get_string(TagKey::unknown(code));
        return value ? *value : "-";
    };
    return {text(kEisa), text(kVfov)};
}

// The argument lands inside moov/udta and may be several boxes joined together, which lets cases
// put other boxes before the settings box.
Bytes movie_with(const Bytes& user_data_child) {
    return cat({box("ftyp", ByteWriter().text("mp41").take()), box("moov", {box("mvhd", Bytes(100, 0)), box("udta", user_data_child)})});
}

TEST(GoProSettings, StabilisationAndLensBytes) {
    // The same letter can appear in both columns with separate origins: 0x02 gives "N" for EISA,
    // 0x42 gives "N" for VFOV. In the last row neither byte is known, so both tags are left out.
    struct Case {
        std::uint8_t stab, lens;
        const char* eisa;
        const char* vfov;
    } cases[] = {
        {0x10, 0x00, "Y", "W"}, {0x02, 0x40, "N", "W"}, {0x00, 0x41, "N", "M"}, {0x10, 0x42, "Y", "N"},
        {0x10, 0x44, "Y", "L"}, {0x10, 0x63, "Y", "S"}, {0x05, 0x7A, "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.stab) << " " << int(c.lens));
        // The capture must exist before the walk runs, as the messages are logged during it.
        vbase::log::ScopedCapture capture(vbase::log::Level::Debug);
        const auto [eisa, vfov] = settings_of(movie_with(sett(c.stab, c.lens)));
        EXPECT_EQ(eisa, c.eisa);
        EXPECT_EQ(vfov, c.vfov);
        const bool unknown = std::string(c.eisa) == "-";
        // The message dumps the whole 12-byte payload, so 05 stands at offset 5 and 7a at offset
        // 7.
        EXPECT_EQ(capture.find("Unknown stab byte 00 00 00 00 00 05 00 7a 00 00 00 00 ").size(), unknown ? 1u : 0u);
        EXPECT_EQ(capture.find("Unknown lens byte 00 00 00 00 00 05 00 7a 00 00 00 00 ").size(), unknown ? 1u : 0u);
    }
}

TEST(GoProSettings, TheBoxWalk) {
    const Bytes good = sett(0x10, 0x41);
    const Bytes zero_size_box = ByteWriter().u32_be(0).text("free").take();
    // A 32-bit size of 1 means a 64-bit size follows the type. 24 is the 16-byte header plus 8
    // bytes of payload.
    const Bytes large_free = cat({ByteWriter().u32_be(1).text("free").u64_be(24).take(), Bytes(8, 0)});
    // Byte 5 of this payload is 0x10, which would give "Y" if the box were read despite its
    // impossible size.
    const Bytes endless_sett = cat({ByteWriter().u32_be(1).text("SETT").u64_be(~std::uint64_t{0}).take(), Bytes(12, 0x10)});
    // The 8 and 9 byte rows pin the minimum payload: 9 bytes are required although the last byte
    // used is at offset 7. A box of size 0, or of size 4 (less than its own 8-byte header), ends
    // the search, so the good box behind it is not reached.
    struct Case {
        const char* name;
        Bytes file;
        std::pair<std::string, std::string> settings;
    } cases[] = {
        {"under moov and udta", movie_with(good), {"Y", "M"}},
        {"at the top level", cat({box("ftyp"), good}), {"Y", "M"}},
        {"after a box with a 64-bit size", movie_with(cat({large_free, good})), {"Y", "M"}},
        {"after a box of size 0", movie_with(cat({zero_size_box, good})), {"-", "-"}},
        {"a payload of 8 bytes", movie_with(sett(0x10, 0x41, 8)), {"-", "-"}},
        {"a payload of 9 bytes", movie_with(sett(0x10, 0x41, 9)), {"Y", "M"}},
        {"a size of 2^64 - 1", movie_with(endless_sett), {"-", "-"}},
        {"a box smaller than its header", movie_with(cat({ByteWriter().u32_be(4).text("free").take(), good})), {"-", "-"}},
        {"cut inside the box", [&] { Bytes f = movie_with(good); f.resize(f.size() - 3); return f; }(), {"-", "-"}},
        {"no box", Bytes{1, 2, 3}, {"-", "-"}},
        {"two boxes: the later one stands", movie_with(cat({good, sett(0x02, 0x63)})), {"N", "S"}},
        {"inside a track: not visited", cat({box("moov", {box("trak", good)})}), {"-", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings_of(c.file), c.settings);
    }
}

TEST(GoProSettings, FiltersApplyAndSamplesWithoutTagsAreLeftAlone) {
    std::vector<TelemetrySample> samples{TelemetrySample{GroupedTags{}, std::nullopt, 0, 0, 0.0, 0.0}};
    const Bytes file = movie_with(sett(0x10, 0x41));
    motilog::MemoryStream stream(file);
    ParseOptions options;
    // Excluding one key must not suppress the other: EISA stays and VFOV goes, which leaves one
    // entry in the table.
    options.exclude_filters.insert(TagFilter::key_in_any_group(TagKey::unknown(kVfov)));
    motilog::gopro::add_settings_box_tags(stream, file.size(), samples, options);
    const auto& table = samples[0].tag_map->at(TagGroup::Default);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at(TagKey::unknown(kEisa)).description, "EISA");

    // A value-initialised sample has no tag map, and the walk must not create one even though the
    // file holds valid settings.
    std::vector<TelemetrySample> untagged(1);
    motilog::MemoryStream again(file);
    motilog::gopro::add_settings_box_tags(again, file.size(), untagged, ParseOptions{});
    EXPECT_FALSE(untagged[0].tag_map);
}

}  // namespace
