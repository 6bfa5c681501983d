// The effect as a host meets it: the built shared library, opened with dlopen, driven through
// its exported entries only.
#include "effect_fixture.hpp"
#include "testhost/elf_sections.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace vantorix_adobe::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Collects what the command writes to standard output; its exit status and standard error are not
// looked at. A pipe that cannot be opened gives the same empty string as a command that prints
// nothing, so callers have to check the text itself.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Decodes bytes with the independent Python decoder of the test data.
nlohmann::json decode(const std::string& kind, const std::vector<std::uint8_t>& bytes) {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's file. Calls within one process may share the name, since each removes its file
    // before it returns.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vantorix-" + kind + "-" + std::to_string(::getpid()) + ".bin");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the decoder opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto text = run("/usr/bin/python3 " VANTORIX_TEST_DATA_DIR "/decode_host_data.py " + kind + " " + path.string());
    std::filesystem::remove(path);
    // Text that is not JSON, the empty text of a failed command included, throws here and fails
    // the calling test. Bytes the decoder itself rejects come back as an object with an "error"
    // key, which callers check before they read other fields.
    return nlohmann::json::parse(text);
}

class Library : public ::testing::Test {
protected:
    // GoogleTest builds a fixture for each test, so each one opens the library for itself. The
    // tests hand HostedEffect a raw pointer to it; their effects are locals of the test body and
    // so are gone before this owner is.
    std::unique_ptr<testhost::EffectLibrary> library = HostedEffect::open_library();
};

TEST_F(Library, ExportsOnlyTheEntriesTheDriverHintsAndTheLogInitialisers) {
    // The dynamic symbol table is what dlsym can find; --defined-only leaves out the symbols the
    // library merely imports.
    const auto listing = run("nm -D --defined-only " VANTORIX_ADOBE_LIBRARY);
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // nm prints address, type and name, so the name is what follows the last space:
        // "0000000000001130 T EffectMain" yields "EffectMain". A line without a space carries no
        // symbol and is skipped.
        const auto space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    const std::set<std::string> expected{"AmdPowerXpressRequestHighPerformance",
                                         "EffectMain",
                                         "NvOptimusEnablement",
                                         "PluginDataEntryFunction2",
                                         "xGPUFilterEntry",
                                         "vantorix_log_to_debug_output_error",
                                         "vantorix_log_to_debug_output_warn",
                                         "vantorix_log_to_debug_output_info",
                                         "vantorix_log_to_debug_output_debug",
                                         "vantorix_log_to_debug_output_trace"};
    // Comparing whole sets fails for a missing entry and for an additional one, so a symbol that
    // becomes visible by accident is noticed too.
    EXPECT_EQ(names, expected);
    // These two exports are variables, not functions: the looked-up address points at the value
    // and is read through.
    EXPECT_EQ(*library->function<const std::uint32_t*>("NvOptimusEnablement"), 1u);
    EXPECT_EQ(*library->function<const std::int32_t*>("AmdPowerXpressRequestHighPerformance"), 1);
}

TEST_F(Library, AfterEffectsGlobalSetupFlagsAegpIdAndOptionsButton) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    ASSERT_EQ(effect.call(RawCommand::GlobalSetup), 0);
    const auto& out = effect.host.out_data();
    // The version and both flag words are also in the property list, as its entries eVER, eGLO and
    // eGL2. PropertyList.DecodesWithAnIndependentReader pins them there, so a change to one of
    // these numbers has to be made in both places.
    EXPECT_EQ(out.my_version, 0x8000u);
    EXPECT_EQ(out.out_flags, 0x2008624u);
    EXPECT_EQ(out.out_flags2, 0xA801408u);
    EXPECT_NE(effect.global, nullptr);
    EXPECT_THAT(effect.host.scene().registrations, ElementsAreArray({"Vantorix"}));
    EXPECT_THAT(effect.host.options_button_names, ElementsAreArray({"Open Vantorix"}));
    EXPECT_TRUE(effect.host.supported_formats.empty());
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
    EXPECT_EQ(effect.host.out_data().global_data, nullptr);
    // The index into the report is evaluated only when the expectation fails, which is when the
    // report has a first entry.
    EXPECT_TRUE(effect.host.heap().leak_report().empty()) << effect.host.heap().leak_report()[0];
    EXPECT_TRUE(effect.host.registry().balanced());
}

TEST_F(Library, PremiereGlobalSetupOffersTheFormatsInOrderWithoutAegp) {
    HostedEffect effect(abi::kApplIdPremiere, library.get());
    ASSERT_EQ(effect.call(RawCommand::GlobalSetup), 0);
    // This is the After Effects value 0xA801408 without the bit 0x2000000, the one that
    // GpuCommandsSetTheGpuBitOnlyForAFramework follows through the GPU commands.
    EXPECT_EQ(effect.host.out_data().out_flags2, 0x8801408u);
    // Exactly one clear is expected for the whole set-up; one clear per format would leave the
    // host with the last format alone.
    EXPECT_EQ(effect.host.supported_format_clears, 1);
    EXPECT_THAT(effect.host.supported_formats, ElementsAreArray(kPremiereFormats));
    // The ends of the list are given as literals as well, so the order is pinned by more than the
    // comparison with kPremiereFormats.
    EXPECT_EQ(effect.host.supported_formats.front(), 0x61726762u);
    EXPECT_EQ(effect.host.supported_formats.back(), 0x4C675258u);
    EXPECT_TRUE(effect.host.scene().registrations.empty());
    EXPECT_THAT(effect.host.options_button_names, ElementsAreArray({"Open Vantorix"}));
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
}

TEST_F(Library, GlobalSetupSetsTheFlagsAlsoWhenItFails) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    // The suite is made absent before the first command, because set-up is where it is asked for.
    effect.host.registry().set_absent("PF Handle Suite", 2);
    EXPECT_EQ(effect.call(RawCommand::GlobalSetup), 515);
    const auto& out = effect.host.out_data();
    // The values are those of a successful set-up, so they have to be written before the step that
    // can fail; only the global data stays null.
    EXPECT_EQ(out.my_version, 0x8000u);
    EXPECT_EQ(out.out_flags, 0x2008624u);
    EXPECT_EQ(out.out_flags2, 0xA801408u);
    EXPECT_EQ(out.global_data, nullptr);
}

// A set-up that fails hands the host no record: its handle is disposed of, nothing of it is
// left to call with, and the next command without global data is refused.
TEST_F(Library, AFailedGlobalSetupHandsOutNoRecord) {
    // Each row sets one of absent_suite and failing_call and leaves the other null, so a row has a
    // single cause of failure.
    struct Case {
        const char* name;
        std::uint32_t appl;
        const char* absent_suite;
        const char* failing_call;
    };
    const Case cases[] = {
        {"Premiere without the pixel format suite", abi::kApplIdPremiere, "PF Pixel Format Suite", nullptr},
        {"Premiere refusing a pixel format", abi::kApplIdPremiere, nullptr, "PixelFormat.add_supported_format"},
        {"After Effects refusing the registration", abi::kApplIdAfterEffects, nullptr, "Utility.register_with_aegp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new effect per row gives each its own host, heap and injected failures; only the
        // loaded library is shared.
        HostedEffect effect(c.appl, library.get());
        if (c.absent_suite != nullptr) effect.host.registry().set_absent(c.absent_suite, 1);
        if (c.failing_call != nullptr) {
            // The AEGP calls are the scene's.
            auto& failures = std::string_view(c.failing_call).starts_with("Utility.") ? effect.host.scene().failures
                                                                                       : effect.host.failures;
            // The injected result is 4, but the check below asks only for some non-zero answer, so
            // set-up may translate the error.
            failures[c.failing_call] = 4;
        }
        EXPECT_NE(effect.call(RawCommand::GlobalSetup), 0);
        EXPECT_EQ(effect.host.out_data().global_data, nullptr);
        EXPECT_THAT(effect.host.heap().leak_report(), ::testing::IsEmpty());
        // 516 is the answer to a command without global data, so the failed set-up has left
        // nothing behind that a later command could pick up.
        EXPECT_EQ(effect.call(RawCommand::ParamsSetup), 516);
    }
}

// The library leaves no destructor of its own to the C library: none of a static object,
// which the process's exit would run while a host thread may still be inside the effect, and
// none of a thread-local object, which would keep the library loaded for as long as a host's
// render thread lives.
TEST_F(Library, LeavesNoDestructorToTheCLibrary) {
    // Compiled code registers such destructors by calling these C library functions, so a single
    // object that needs one shows up as an import of the whole library.
    const auto undefined = run("nm -D --undefined-only " VANTORIX_ADOBE_LIBRARY);
    EXPECT_THAT(undefined, Not(HasSubstr("__cxa_atexit")));
    // This needs a check of its own: "__cxa_atexit" is not a substring of "__cxa_thread_atexit".
    // The longer name also matches variants with a suffix.
    EXPECT_THAT(undefined, Not(HasSubstr("__cxa_thread_atexit")));
}

// A pool worker runs a task's own code for a moment after the task's last chunk has let the
// loop's caller go on, and a host may unload the library in that moment while the workers live
// on (another of its threads keeps them). So none of that code is the library's: only the
// chunks are, and they have all returned by then.
TEST_F(Library, HoldsNoCodeOfThePoolsTasks) {
    // Without -D this reads the full symbol table, local symbols included, and -C demangles the
    // names so that the namespace can be searched for as plain text.
    const auto defined = run("nm -C --defined-only " VANTORIX_ADOBE_LIBRARY);
    // An empty listing, from a failed command or a stripped library, would satisfy the negative
    // check below; finding a known entry first shows that there was something to search.
    ASSERT_THAT(defined, HasSubstr("EffectMain"));
    EXPECT_THAT(defined, Not(HasSubstr("tbb::")));
}

TEST_F(Library, WithoutGlobalDataEveryCommandAnswers516AndSaysWhich) {
    // Called before any command, so that the error lines reach standard error, where the capture
    // below can read them.
    library->function<void (*)()>("vantorix_log_to_debug_output_error")();
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    ::testing::internal::CaptureStderr();
    // No GlobalSetup has run, so there is no record to pass along. The two log lines tie the
    // number to its meaning: the first names the command, the second gives 516 as
    // BadCallbackParameter.
    EXPECT_EQ(effect.call(RawCommand::ParamsSetup), 516);
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("[ERROR] Global data pointer is null in cmd: ParamsSetup!\n"));
    EXPECT_THAT(log, HasSubstr("[ERROR] EffectMain returned error: BadCallbackParameter\n"));
}

TEST_F(Library, UnknownCommandsAndBrokenCallsAnswerErrorsInsteadOfEndingTheHost) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    effect.start();
    // Neither value is a command the effect handles. Only a non-zero answer is asked for, as which
    // error it is does not matter here.
    EXPECT_NE(effect.call(static_cast<RawCommand>(2)), 0);
    EXPECT_NE(effect.call(static_cast<RawCommand>(99)), 0);
    // FrameSetup without its output world is a broken call; it fails, the host lives on.
    effect.new_instance();
    EXPECT_EQ(effect.call(RawCommand::FrameSetup), 512);
    // The same effect goes through all the failing calls and still sets down with 0, so none of
    // them has damaged its global data.
    EXPECT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
}

TEST_F(Library, ParamsSetupCountsBothHosts) {
    // After Effects gets one parameter more than Premiere.
    for (const auto& [appl, count] : {std::pair{abi::kApplIdAfterEffects, 44}, std::pair{abi::kApplIdPremiere, 43}}) {
        HostedEffect effect(appl, library.get());
        ASSERT_EQ(effect.call(RawCommand::GlobalSetup), 0);
        ASSERT_EQ(effect.call(RawCommand::ParamsSetup), 0);
        // The count is compared twice: as the effect reports it to the host, and as the number of
        // parameters the host really received. A parameter added without raising the reported
        // number fails one of the two.
        EXPECT_EQ(effect.host.out_data().num_params, count);
        EXPECT_EQ(static_cast<int>(effect.host.params().count()), count);
        // An assertion rather than an expectation, because the next line reads element 0.
        ASSERT_EQ(effect.host.params().registered_ui().size(), 1u);
        EXPECT_EQ(effect.host.params().registered_ui()[0].events, 4u);
        ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
    }
}

TEST_F(Library, SequenceDataLifecycle) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    effect.start();
    const auto id = effect.new_instance();
    ASSERT_NE(effect.sequence, nullptr);
    // The live handle is just 8 bytes, whereas the flattened form below takes at least 203:
    // flattening writes out state that the handle itself does not hold.
    EXPECT_EQ(effect.host.heap().size_of(effect.sequence), 8u);
    EXPECT_NE(id, 0u);

    const auto flat = effect.flattened();
    // Guards the two reads of single bytes that follow.
    ASSERT_GE(flat.size(), 2u);
    EXPECT_EQ(flat[0], 0x01);
    EXPECT_EQ(flat[1], 0x00);
    const auto decoded = decode("instance", flat);
    ASSERT_FALSE(decoded.contains("error")) << decoded.dump();
    EXPECT_EQ(decoded["size"].get<std::size_t>(), flat.size());
    EXPECT_EQ(decoded["id"].get<std::uint64_t>(), id);
    const auto n = decoded["instance_id"].get<std::string>().size();
    // Everything but the instance id string has a fixed size of 203 bytes here, so a 36-character
    // id would make 239. A field added to the format moves this number.
    EXPECT_EQ(flat.size(), 203 + n);
    EXPECT_EQ(decoded["string_values"]["14"], "---");
    EXPECT_EQ(decoded["marker"], 1);
    EXPECT_EQ(decoded["base"]["flags"], nlohmann::json::parse("[false,false,true,false,false,true,false]"));
    EXPECT_EQ(decoded["source_width"], 1920);

    // A resetup of 0 or 1 byte leaves the sequence data alone.
    const auto first_live = effect.sequence;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}}) {
        const std::vector<std::uint8_t> few(size, 0x01);
        const auto stored = effect.host.heap().create_with(few);
        effect.sequence = stored;
        EXPECT_EQ(effect.call(RawCommand::SequenceResetup), 0);
        // A null result tells the host that there is no new sequence data to take. The short
        // handle still belongs to the host, which disposes of it itself.
        EXPECT_EQ(effect.host.out_data().sequence_data, nullptr);
        effect.host.heap().dispose(stored);
    }

    // SequenceFlatten replaces the live handle; a resetup brings the same instance back.
    effect.sequence = first_live;
    // The first instance is set down before the second is made, so the two ids compared below
    // belong to separate instances.
    ASSERT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
    effect.new_instance();
    const auto second = effect.sequence_id();
    EXPECT_NE(second, id);
    ASSERT_EQ(effect.call(RawCommand::SequenceFlatten), 0);
    const auto flattened = effect.host.out_data().sequence_data;
    ASSERT_NE(flattened, nullptr);
    // Flattening has disposed of the live handle, so effect.sequence is stale from here until it
    // is given the flattened one.
    EXPECT_FALSE(effect.host.heap().contains(effect.sequence));
    effect.sequence = flattened;
    ASSERT_EQ(effect.call(RawCommand::SequenceResetup), 0);
    // Unlike SequenceFlatten, SequenceResetup leaves its input alone: the flattened handle is
    // still the host's to dispose of, and the new live handle arrives in the out data.
    EXPECT_TRUE(effect.host.heap().contains(flattened));
    effect.host.heap().dispose(flattened);
    effect.sequence = effect.host.out_data().sequence_data;
    // The id is that of the second instance, so the resetup has found the instance again and not
    // made a third.
    EXPECT_EQ(effect.sequence_id(), second);

    // SequenceSetdown disposes of the live handle.
    const auto live = effect.sequence;
    ASSERT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
    EXPECT_EQ(effect.host.out_data().sequence_data, nullptr);
    EXPECT_FALSE(effect.host.heap().contains(live));
    // The handle was disposed of by the effect, so the pointer is cleared before another command
    // could be given it.
    effect.sequence = nullptr;
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
    // What is left are the text parameters' defaults, which the host keeps with the parameters.
    for (const auto& leak : effect.host.heap().leak_report()) EXPECT_THAT(leak, HasSubstr("of 24 bytes"));
}

TEST_F(Library, FlattenUnflattenFlattenIsByteIdenticalAcrossGlobalData) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    effect.start();
    effect.new_instance();
    const auto first = effect.flattened();
    ASSERT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
    effect.sequence = nullptr;
    // Setting down the global data as well as the sequence makes sure that nothing in memory can
    // supply the instance; the bytes in first are all that remains of it.
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);

    // A new registration: the stored id is no longer live and is restored from the bytes.
    effect.start();
    const auto stored = effect.host.heap().create_with(first);
    effect.sequence = stored;
    ASSERT_EQ(effect.call(RawCommand::SequenceResetup), 0);
    // The new handle is taken before the stored one is disposed of; from then on the effect works
    // on its own handle alone.
    effect.sequence = effect.host.out_data().sequence_data;
    effect.host.heap().dispose(stored);
    // Equality of all bytes covers the ids as well as the values, so a restore that gave the
    // instance a fresh id would fail here.
    EXPECT_EQ(effect.flattened(), first);
    ASSERT_EQ(effect.call(RawCommand::SequenceSetdown), 0);
    effect.sequence = nullptr;
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
}

// A host reads the property list and the version from the library file before it runs any
// of its code: both are in named sections of the file, as the code builds them, and an
// independent tool extracts the same bytes.
TEST(PropertyList, TheLibraryFileCarriesItAndTheVersionInNamedSections) {
    // This is a plain TEST without the Library fixture: the library is read as a file and never
    // opened.
    const auto list = testhost::read_elf_section(VANTORIX_ADOBE_LIBRARY, kPropertyListSection);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, property_list());
    const auto version = testhost::read_elf_section(VANTORIX_ADOBE_LIBRARY, kVersionSection);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(std::string(version->begin(), version->end()),
              "FileVersion=2.1.1.0\nProductVersion=2.1.1.0\nProductName=vantorix_adobe\nFileDescription=vantorix_adobe\n");

    // Both names carry the process id, so that parallel runs do not meet in the shared temporary
    // directory.
    const auto extracted = std::filesystem::temp_directory_path() / ("vantorix-pipl-" + std::to_string(::getpid()));
    // Given no output file, objcopy rewrites its input in place. The scratch copy keeps the
    // library under test unchanged and is deleted right after the call.
    const auto scratch = extracted.string() + ".so";
    ASSERT_EQ(std::system(("objcopy --dump-section " + std::string(kPropertyListSection) + "=" + extracted.string() +
                           " " VANTORIX_ADOBE_LIBRARY " " + scratch)
                              .c_str()),
              0);
    std::filesystem::remove(scratch);
    std::ifstream in(extracted, std::ios::binary);
    const std::vector<std::uint8_t> by_tool{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(extracted);
    EXPECT_EQ(by_tool, *list);

    // What is no ELF file, or is cut short, holds no section.
    const auto cut = std::filesystem::temp_directory_path() / ("vantorix-cut-" + std::to_string(::getpid()));
    {
        // The first 4096 bytes keep the ELF header, but the section header table it refers to
        // usually lies near the end of the file and is cut off. The block closes the input stream
        // before the checks.
        std::ifstream whole(VANTORIX_ADOBE_LIBRARY, std::ios::binary);
        std::vector<char> head(4096);
        whole.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(cut, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    // Three ways to have no section: a truncated file, a file that is not ELF, and a whole library
    // without that name. Each has to give an empty optional, not an exception or a partial result.
    EXPECT_FALSE(testhost::read_elf_section(cut.string(), kPropertyListSection).has_value());
    EXPECT_FALSE(testhost::read_elf_section(VANTORIX_SOURCE_DIR "/README.md", kPropertyListSection).has_value());
    EXPECT_FALSE(testhost::read_elf_section(VANTORIX_ADOBE_LIBRARY, ".vantorix.none").has_value());
    std::filesystem::remove(cut);
}

TEST(PropertyList, DecodesWithAnIndependentReader) {
    const auto bytes = property_list();
    // The total size is pinned, so a property whose length changes is noticed even if it is not
    // looked at below.
    ASSERT_EQ(bytes.size(), 326u);
    const auto list = decode("pipl", bytes);
    ASSERT_FALSE(list.contains("error")) << list.dump();
    EXPECT_EQ(list["version"], 1);
    EXPECT_EQ(list["count"], 13);
    std::vector<std::string> keys;
    for (const auto& p : list["properties"]) {
        EXPECT_EQ(p["vendor"], "8BIM");
        EXPECT_EQ(p["id"], 0);
        keys.push_back(p["key"]);
    }
    // The vector keeps the order of the file, and the checks below use fixed positions: a property
    // inserted in the middle shifts the indices after it.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER", "eINF", "eGLO",
                                              "eGL2", "eMNA", "aeFL", "eURL"}));
    const auto& p = list["properties"];
    EXPECT_EQ(p[0]["data"], "544b4665");                                  // "eFKT" as a little-endian value
    // One length byte and eight characters make 9 bytes, filled up with zeros to 12. The entry
    // name below takes 10 characters and a zero, 11 bytes, and is filled up to 12 as well.
    EXPECT_EQ(p[1]["data"], "0856616e746f726978000000");                  // length byte 8, "Vantorix", padding
    EXPECT_EQ(p[3]["data"], "4566666563744d61696e0000");                  // "EffectMain", its zero, padding
    // Two 16-bit little-endian values: 0d00 is 13 and 1c00 is 28, the same pair the registration
    // callback receives as major and minor.
    EXPECT_EQ(p[5]["data"], "0d001c00");                                  // 13.28
    // Read as little-endian, this and the next two are 0x8000, 0x02008624 and 0x0A801408: what
    // GlobalSetup reports in After Effects, not in Premiere.
    EXPECT_EQ(p[6]["data"], "00800000");
    EXPECT_EQ(p[8]["data"], "24860002");
    EXPECT_EQ(p[9]["data"], "0814800a");
    EXPECT_EQ(p[12]["length"], 28);
}

TEST_F(Library, RegistrationReturnsTheCallbacksResult) {
    // A static member function of a local struct converts to the plain function pointer the entry
    // takes. It cannot capture anything, so the vector to fill travels through the host pointer,
    // which the entry hands on unchanged.
    struct Seen {
        static std::int32_t callback(void* host, const char* name, const char* match, const char* category,
                                     const char* entry, std::int32_t kind, std::int32_t major, std::int32_t minor,
                                     std::int32_t reserved, const char* url) {
            auto* seen = static_cast<std::vector<std::string>*>(host);
            seen->insert(seen->end(), {name, match, category, entry, std::to_string(kind), std::to_string(major),
                                       std::to_string(minor), std::to_string(reserved), url});
            // Neither 0 nor the 515 of a refused call, so seeing 77 come back shows that the entry
            // passes on the callback's own result.
            return 77;
        }
    };
    using EntryFn = std::int32_t (*)(void*, RegisterEffectFn, const void*, const char*, const char*);
    // A lookup by name carries no type, so EntryFn must be kept in step with the exported function
    // by hand; the compiler cannot notice a difference.
    const auto entry = library->function<EntryFn>("PluginDataEntryFunction2");
    ASSERT_NE(entry, nullptr);
    std::vector<std::string> seen;
    EXPECT_EQ(entry(&seen, &Seen::callback, nullptr, "host", "1.0"), 77);
    // The arguments are recorded in the order of the callback's parameters. The kind is the number
    // 0x65464B54, recorded as the decimal text "1699105620".
    EXPECT_EQ(seen, (std::vector<std::string>{"Vantorix", "Vantorix", "Vantorix", "EffectMain",
                                              std::to_string(0x65464B54), "13", "28", "0", std::string(kSupportUrl)}));
    // A missing host name and a missing callback are refused, each with 515, whereas the null
    // third argument was accepted in the successful call above.
    EXPECT_EQ(entry(&seen, &Seen::callback, nullptr, nullptr, "1.0"), 515);
    EXPECT_EQ(entry(&seen, nullptr, nullptr, "host", "1.0"), 515);
}

}  // namespace
}  // namespace vantorix_adobe::testing

namespace vantorix_adobe::testing {
namespace {

TEST_F(Library, GlobalSetupWithoutAegpStillNamesTheOptionsButton) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    // A missing utility suite is tolerated and merely skips the registration. A registration that
    // the host refuses is different: it makes set-up fail, as AFailedGlobalSetupHandsOutNoRecord
    // shows.
    effect.host.registry().set_absent("AEGP Utility Suite", 13);
    ASSERT_EQ(effect.call(RawCommand::GlobalSetup), 0);
    EXPECT_TRUE(effect.host.scene().registrations.empty());
    EXPECT_THAT(effect.host.options_button_names, ElementsAreArray({"Open Vantorix"}));
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
}

TEST_F(Library, GpuCommandsSetTheGpuBitOnlyForAFramework) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    effect.start();
    EXPECT_EQ(effect.call(RawCommand::QueryDynamicFlags), 0);
    abi::GpuDeviceSetupInput input{0, 0};
    // The extra record points at input, so changing input.what_gpu further down changes what the
    // second call sees without building a new record.
    abi::GpuDeviceSetupExtra extra{&input, nullptr};
    EXPECT_EQ(effect.call(RawCommand::GpuDeviceSetup, &extra), 0);
    // With what_gpu at 0 the command still succeeds, but the bit must be missing, although
    // GlobalSetup reports it in After Effects. With 1 it has to be there.
    EXPECT_EQ(effect.host.out_data().out_flags2 & 0x2000000u, 0u);
    input.what_gpu = 1;
    EXPECT_EQ(effect.call(RawCommand::GpuDeviceSetup, &extra), 0);
    EXPECT_EQ(effect.host.out_data().out_flags2 & 0x2000000u, 0x2000000u);
    EXPECT_EQ(effect.call(RawCommand::GpuDeviceSetdown, &extra), 0);
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
}

TEST_F(Library, AFailedOfferOfAnArbitraryCallbackIsTheCommandsResult) {
    HostedEffect effect(abi::kApplIdAfterEffects, library.get());
    effect.start();
    abi::ArbCallbackExtra extra{};
    extra.which = abi::kArbUnflatten;
    // The id is the low 16 bits of the parameter name's hash, reinterpreted as signed, so it can
    // be negative.
    extra.id = static_cast<std::int16_t>(fxhostkit::pf::param_id_hash("ProjectData") & 0xFFFF);
    const std::uint8_t broken[4] = {9, 9, 9, 9};
    abi::Handle out = nullptr;
    // The out handle starts as null and has to stay null, since a host would take any other value
    // for a handle it now owns.
    extra.u.unflatten_func = {sizeof broken, {}, broken, &out};
    EXPECT_NE(effect.call(RawCommand::ArbitraryCallback, &extra), 0);
    EXPECT_EQ(out, nullptr);
    // A callback for no parameter of ours succeeds without acting.
    extra.id = 1;
    EXPECT_EQ(effect.call(RawCommand::ArbitraryCallback, &extra), 0);
    ASSERT_EQ(effect.call(RawCommand::GlobalSetdown), 0);
}

}  // namespace
}  // namespace vantorix_adobe::testing
