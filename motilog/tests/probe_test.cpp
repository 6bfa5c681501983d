// The format probe: read-ahead, extension, the order in which rows are tried, and the
// probe's own two content tests.
#include "motilog/format_table.hpp"
#include "motilog/insta360/detect.hpp"
#include "motilog/probe.hpp"
#include "probe_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog;
using namespace motilog::probe_testing;
using Kind = CameraType::Kind;

// Gives each call its own cancel flag, so no test can stop another's probe.
IoResult<TelemetryInput> probe(FormatTable table, SeekableStream& stream, std::uint64_t size, std::string_view path,
                               ParseOptions options = {}) {
    return detect_and_parse_stream(table, stream, size, path, {}, new_cancel_flag(), std::move(options));
}

TEST(ProbeReadAhead, LengthAtEachBoundAndOneByteAbove) {
    const struct {
        std::uint64_t size;
        std::uint64_t n;
    } cases[] = {
        {0, 4 * kMiB},
        {5 * kGiB, 4 * kMiB},     {5 * kGiB + 1, 10 * kMiB},
        {30 * kGiB, 10 * kMiB},   {30 * kGiB + 1, 30 * kMiB},
        {60 * kGiB, 30 * kMiB},   {60 * kGiB + 1, 100 * kMiB},
        {100 * kGiB, 100 * kMiB}, {100 * kGiB + 1, 500 * kMiB},
        {~std::uint64_t{0}, 500 * kMiB},
    };
    // The upper bounds are inclusive: 5 GiB still reads 4 MiB, and one byte more moves to 10 MiB.
    // The largest 64-bit size shows that the length stops growing at 500 MiB.
    for (const auto& c : cases) EXPECT_EQ(read_ahead_length(c.size), c.n) << c.size;
}

TEST(ProbeReadAhead, SparseFilesReadTheirHeadAndTailOnce) {
    // With N the read-ahead length, a file of up to 2N bytes is read whole in one call. At 8 MiB +
    // 1, N is 4 MiB, so the head and the tail are two reads of 4 MiB; at 5 GiB + 1, N is 10 MiB
    // and the two make 20 MiB.
    const struct {
        std::uint64_t size;
        std::uint64_t bytes_read;
        std::uint64_t reads;
        std::uint64_t seeks;  // to the start, to N before the end when both ends are read, back to the start
    } cases[] = {
        {8 * kMiB, 8 * kMiB, 1, 2},
        {8 * kMiB + 1, 8 * kMiB, 2, 3},
        {5 * kGiB + 1, 20 * kMiB, 2, 3},
    };
    const auto table = recording_table();
    for (const auto& c : cases) {
        // The recording rows write to one global script, so it must be emptied before each probe
        // or the calls of the last one would still be in it.
        g_script = {};
        CountingStream stream(c.size);
        // Marks at the file's first byte, at the byte that only the whole read includes, and
        // at the last byte.
        stream.put(0, bytes("H")).put(4 * kMiB, bytes("M")).put(c.size - 1, bytes("T"));
        // No prefix is set, so every row tried declines and the buffer of the last detection stays
        // in the script for the checks below.
        const auto result = probe(table, stream, c.size, "/nowhere/clip.bin");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "Unsupported file format");
        EXPECT_EQ(stream.bytes_read, c.bytes_read) << c.size;
        EXPECT_EQ(stream.reads, c.reads) << c.size;
        EXPECT_EQ(stream.seeks, c.seeks) << c.size;
        const Bytes& buffer = g_script.last_buffer;
        // Stops the test here on a wrong size, since the checks after it index into the buffer.
        ASSERT_EQ(buffer.size(), c.bytes_read);
        EXPECT_EQ(buffer.front(), 'H');
        EXPECT_EQ(buffer.back(), 'T');
        // One byte above 8 MiB, the byte at 4 MiB is the one left out: the tail starts after it.
        EXPECT_EQ(buffer[4 * kMiB] == 'M', c.size != 8 * kMiB + 1) << c.size;
    }
}

TEST(ProbeReadAhead, AnEmptyFileIsRefusedBeforeAnyRow) {
    g_script = {};
    const auto table = recording_table();
    CountingStream stream(0);
    const auto result = probe(table, stream, 0, "/nowhere/clip.mp4");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoErrorKind::Other);
    EXPECT_EQ(result.error().message, "File is empty or there was an error trying to load it.");
    EXPECT_TRUE(g_script.tried.empty());
    EXPECT_EQ(stream.bytes_read, 0u);
    EXPECT_EQ(stream.reads, 0u);  // nothing to read: no read call
    EXPECT_EQ(stream.seeks, 2u);
    // A size that promises bytes the stream does not have ends the same way.
    CountingStream shorter(0);
    // The claimed size of 1000 gets past any check of the size alone; the error has to come from
    // the read that returns nothing.
    EXPECT_EQ(probe(table, shorter, 1000, "/nowhere/clip.mp4").error().message,
              "File is empty or there was an error trying to load it.");
}

TEST(ProbeExtension, FileNameRules) {
    const struct {
        const char* path;
        // No extension and an empty one are different answers. In the routing test "clip" has none
        // and every row is tried, while "take." has an empty one and only the rows that accept any
        // extension are tried. A byte that is not valid UTF-8 comes back as the replacement
        // character.
        std::optional<std::string> extension;
    } cases[] = {
        {"/clips/CLIP.MP4", "mp4"},
        {"/clips/take.tar.GZ", "gz"},
        {"/clips/MOVIE.MÖV", "mÖv"},  // only A to Z change
        {R"(C:\clips\A.Bbl)", "bbl"},
        {R"(C:\clips.d/take)", std::nullopt},
        {"/clips/clip", std::nullopt},
        {"/clips/.bbl", std::nullopt},
        {"/clips/take.", ""},
        {"/clips/clip.mp4/", "mp4"},  // a trailing separator is ignored
        {"/clips/..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/clips/x.\xff" "A", "\xef\xbf\xbd" "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_extension(c.path), c.extension) << c.path;
}

TEST(ProbeRouting, RowsTriedByExtensionInOrder) {
    // All kinds in their numeric order up to Freefly, expected for a name without an extension.
    const std::vector<Kind> every = [] {
        std::vector<Kind> all;
        for (int k = 0; k <= Kind::Freefly; ++k) all.push_back(static_cast<Kind>(k));
        return all;
    }();
    const std::vector<Kind> mp4{Kind::GoPro, Kind::Sony,   Kind::Dji,       Kind::Insta360, Kind::DesktopImuLog,
                                Kind::Red,   Kind::RunCam, Kind::PhoneApps, Kind::Vuze,     Kind::QooCamEgo,
                                Kind::Camm,  Kind::Freefly};
    // These two rows appear in every expected list, whatever the extension. The other rows join
    // only for the extensions they list, and the table's order is kept: for "x.log" both come
    // before ArduPilot.
    const std::vector<Kind> none_listed{Kind::RunCam, Kind::PhoneApps};
    const struct {
        const char* name;
        std::vector<Kind> tried;
    } cases[] = {
        {"CLIP.MP4", mp4},
        {"clip", every},
        {".bbl", every},
        {"take.", none_listed},
        {"x.log", {Kind::RunCam, Kind::PhoneApps, Kind::ArduPilot}},
        {"x.braw", {Kind::Blackmagic, Kind::RunCam, Kind::PhoneApps}},
        {"x.mxf", {Kind::Sony, Kind::Red, Kind::RunCam, Kind::PhoneApps}},
        {"MOVIE.MÖV", none_listed},
        {"take.tar.GZ", none_listed},
        {"x.bin", {Kind::DesktopImuLog, Kind::RunCam, Kind::WitMotion, Kind::PhoneApps, Kind::ArduPilot, Kind::Kandao,
                   Kind::EspLog, Kind::SenseFlow}},
    };
    const TempDir dir;  // no sidecar beside the files
    const auto table = recording_table();
    for (const auto& c : cases) {
        g_script = {};
        // The text is 13 bytes long, the size passed below, and matches no row because the emptied
        // script has no prefixes.
        MemoryStream stream(bytes("nothing known"));
        const auto result = probe(table, stream, 13, dir / c.name);
        EXPECT_EQ(g_script.tried, c.tried) << c.name;
        EXPECT_TRUE(g_script.read.empty()) << c.name;
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, IoErrorKind::Other);
        EXPECT_EQ(result.error().message, "Unsupported file format") << c.name;
    }
}

TEST(ProbeRouting, FirstMatchWinsAndAFailedReadingGivesTheTypeWithoutSamples) {
    const TempDir dir;
    const auto table = recording_table();
    const struct {
        const char* name;
        std::vector<Kind> failing;
        std::vector<Kind> tried;
        bool samples;
    } cases[] = {
        {"CLIP.MP4", {}, {Kind::GoPro, Kind::Sony}, true},
        {"CLIP.MP4", {Kind::Sony}, {Kind::GoPro, Kind::Sony}, false},
        {"clip.mxf", {Kind::Sony}, {Kind::Sony}, false},
    };
    for (const auto& c : cases) {
        g_script = {};
        // Sony and every later row would match; only Sony may read.
        for (const Kind k : {Kind::Sony, Kind::Dji, Kind::RunCam, Kind::Freefly}) g_script.match_prefix[k] = "SONY";
        // A failing reader does not send the probe on to the next row. The call still succeeds
        // with the Sony type, but without samples, and the rows after Sony are not tried. For .mxf
        // GoPro is not tried either, as that row does not list the extension.
        g_script.failing = c.failing;
        MemoryStream stream(bytes("SONY clip"));
        const auto result = probe(table, stream, 9, dir / c.name);
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->camera_type.kind(), Kind::Sony);
        EXPECT_EQ(result->samples.has_value(), c.samples) << c.name;
        if (c.samples) {
            EXPECT_EQ(result->samples->size(), 1u);
        }
        EXPECT_EQ(g_script.tried, c.tried) << c.name;
        EXPECT_EQ(g_script.read, std::vector<Kind>{Kind::Sony});
    }
}

TEST(ProbeRouting, ReadersGetTheCallersOptionsAndTheStreamAtItsStart) {
    const auto table = recording_table();
    g_script = {};
    g_script.match_prefix[Kind::Cooke] = "RecordType";
    ParseOptions options;
    // The recording reader stores its one tag in the Default group, so this filter must leave the
    // sample with a tag map that is there but empty.
    options.exclude_filters.insert(tags_impl::TagFilter::whole_group(tags_impl::TagGroup::Default));
    options.first_sample_only = true;
    MemoryStream stream(bytes("RecordType: rt.header.lens.info"));
    // The stream starts away from 0 so that the test can tell whether the probe goes back. The
    // recording reader does not touch the stream, so the position checked after the call is the
    // one the reader was given.
    ASSERT_TRUE(stream.seek(SeekFrom::start(7)).has_value());
    const auto result = probe(table, stream, 31, "/x/lens.yml", options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*stream.position(), 0u);
    ASSERT_EQ(g_script.options_seen.size(), 1u);
    EXPECT_TRUE(g_script.options_seen[0].first_sample_only);
    // The excluded tag never reached the sample.
    EXPECT_TRUE(result->samples->at(0).tag_map->empty());
}

TEST(ProbeDefaultTable, RowsWithoutReadersDecline) {
    // Until their readers exist, files of every format fall through as unknown ones.
    const TempDir dir;
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"clip.insv", "some video" + std::string("8db42d694ccc418790edff439fe026bf")},
    };
    for (const auto& c : cases) {
        MemoryStream stream(bytes(c.contents));
        // This overload takes no table and uses the default one. The contents end in the signature
        // that the Insta360 content test accepts, so the refusal does not come from an unknown
        // trailer.
        const auto result = detect_and_parse_stream(stream, c.contents.size(), dir / c.name, {}, new_cancel_flag(), {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "Unsupported file format");
    }
}

TEST(ProbeOwnTests, Insta360TrailerNeedsOneByteBeforeTheSignature) {
    // The signature is 32 characters, so a file of exactly that length is refused and one of 33
    // accepted. It must be the very end of the file: one line end after it is enough to refuse,
    // and so is the first half alone.
    const std::string signature = "8db42d694ccc4187" "90edff439fe026bf";
    EXPECT_FALSE(insta360::detect_file(bytes(signature)));
    EXPECT_TRUE(insta360::detect_file(bytes("x" + signature)));
    EXPECT_FALSE(insta360::detect_file(bytes("x" + signature + "\n")));
    EXPECT_FALSE(insta360::detect_file(bytes("x8db42d694ccc4187")));
    EXPECT_FALSE(insta360::detect_file({}));
}

TEST(ProbeOwnTests, EspLogNeedsOneByteAfterItsSevenByteHead) {
    EXPECT_FALSE(detect_esp_log(bytes("EspLog0")).has_value());
    // The eighth byte is 1 because a zero would be lost: a string_view made from a literal ends at
    // its first zero byte, which would leave the seven bytes refused above.
    const auto eight = detect_esp_log(bytes("EspLog0\x01"));
    ASSERT_TRUE(eight.has_value());
    EXPECT_FALSE(eight->model.has_value());
    EXPECT_FALSE(detect_esp_log(bytes("EspLog1\x01")).has_value());
    // Eight bytes long, so the length is enough; it is refused because the head does not stand at
    // the first byte.
    EXPECT_FALSE(detect_esp_log(bytes("xEspLog0")).has_value());
}

}  // namespace
