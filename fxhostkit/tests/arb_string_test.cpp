/*
 * Checks a string-valued effect parameter in its two stored forms, a length-prefixed binary one
 * and a small JSON text, and then the host callback that works on it. The form tests call the
 * encoders and decoders directly. The callback tests fill the request structure as a host would,
 * pick the operation by selector and read the result through the out pointers. Handles that a test
 * creates or receives belong to it and go back through the dispose request, which lets the heap's
 * live count reveal leaks.
 */
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/pf/handle.hpp"
#include "fxhostkit/pf/interact_callbacks.hpp"
#include "host_fixture.hpp"

#include <cstring>

namespace fxhostkit::pf {
namespace {

using namespace ::testing;
using fxhostkit::testing::HostTest;

using Bytes = std::vector<std::uint8_t>;

TEST(ArbStringForms, FlatForm) {
    // Eight length bytes, lowest first, then the text without a terminator: "abc" takes 8 + 3 = 11
    // bytes.
    EXPECT_EQ(encode_flat("abc"), (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(flat_size(""), 8u);
    EXPECT_EQ(decode_flat(Bytes(8, 0)), ArbString{""});
    // Bytes after the announced length are ignored, so the 'z' is no error, whereas a length
    // beyond the data is one, as with 4 announced and 3 present below.
    EXPECT_EQ(decode_flat(Bytes{3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'z'}), ArbString{"abc"});
    EXPECT_EQ(decode_flat(Bytes(7, 0)), std::nullopt);
    EXPECT_EQ(decode_flat(Bytes{4, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}), std::nullopt);
    // With the largest 64-bit length, adding the 8 header bytes would wrap round to 7, so this
    // case catches a bounds check written as a sum.
    EXPECT_EQ(decode_flat(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), std::nullopt);
    // The length is right here, but a lone C3 is not valid UTF-8, and the decoder refuses it
    // instead of substituting a character.
    EXPECT_EQ(decode_flat(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xC3}), std::nullopt);
}

TEST(ArbStringForms, TextFormWritesCompactJsonWithItsEscapes) {
    EXPECT_EQ(encode_text_form("abc"), R"({"val":"abc"})");
    EXPECT_EQ(encode_text_form("a\"b\\c\n\t\x01\x7f\xc3\xa9/"), "{\"val\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f\xc3\xa9/\"}");
}

TEST(ArbStringForms, TextFormReading) {
    struct Case {
        std::string text;
        std::optional<std::string> val;
    };
    // The reader takes an object with exactly one string "val", or an array of exactly one string.
    // Other keys are skipped whole, so the "val" nested in "other" doesn't count as a duplicate.
    // Anything but blanks after the closing bracket spoils the text.
    const Case cases[] = {
        {R"({"val":"x","other":1})", "x"},
        {R"(["x"])", "x"},
        {R"(  {"other":{"val":[1,2]},"val":"y"}  )", "y"},
        {R"({"val":"\u00e9\n"})", "\xc3\xa9\n"},
        {"{}", std::nullopt},
        {R"({"val":"x"} x)", std::nullopt},
        {R"({"val":"x"}{})", std::nullopt},
        {R"({"val":"x","val":"y"})", std::nullopt},
        {R"({"val":1})", std::nullopt},
        {R"({"val":["x"]})", std::nullopt},
        {R"([])", std::nullopt},
        {R"(["x","y"])", std::nullopt},
        {R"([1])", std::nullopt},
        {R"("x")", std::nullopt},
        {"{\"val\":\"\xff\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = decode_text_form(c.text);
        if (c.val)
            EXPECT_EQ(value, ArbString{*c.val}) << c.text;
        else
            EXPECT_EQ(value, std::nullopt) << c.text;
    }
    for (const std::string text : {"", "abc", "quote \" and \\ and \x1f", "\xf0\x9f\x8e\xa5"})
        EXPECT_EQ(decode_text_form(encode_text_form(text)), ArbString{text});
}

// The arbitrary-data callbacks of the InstanceId parameter, with handles of the test host.
class ArbCallback : public HostTest {
protected:
    static constexpr ParamKey kKey{3, "InstanceId"};
    // Requests carry an id, and the callback under test acts only on this one; see the test with
    // another parameter's id.
    static constexpr std::int16_t kOwnId = 0x294B;

    abi::ArbCallbackExtra extra(std::int32_t which) {
        // The braces zero the structure first, so union fields a test doesn't set read as null or
        // 0.
        abi::ArbCallbackExtra e{};
        e.which = which;
        e.id = kOwnId;
        return e;
    }
    abi::Handle text_handle(std::string_view text) {
        auto handle = Handle::new_text(make_text_value(text));
        EXPECT_TRUE(handle);
        // Ownership leaves the wrapper here, so its destructor won't free the handle and the test
        // has to call dispose.
        return handle->give_to_host();
    }
    // A handle points to a pointer to the data, hence the double dereference. It reads without
    // locking, which relies on the test heap.
    std::string text_in(abi::Handle handle) { return std::string(text_of(*static_cast<ArbTextValue*>(*handle))); }
    void dispose(abi::Handle handle) {
        auto e = extra(abi::kArbDispose);
        e.u.dispose_func.handle = handle;
        ASSERT_TRUE(arbitrary_callback(&e, kKey));
    }
};

TEST_F(ArbCallback, NewCopyInterpolateAndDispose) {
    auto e = extra(abi::kArbNew);
    abi::Handle created = nullptr;
    e.u.new_func.out = &created;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(text_in(created), "");

    const abi::Handle a = text_handle("a");
    const abi::Handle b = text_handle("b");
    abi::Handle copy = nullptr;
    e = extra(abi::kArbCopy);
    e.u.copy_func.src = a;
    e.u.copy_func.out = &copy;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(text_in(copy), "a");
    EXPECT_NE(copy, a);

    // Reuses the copy request with a null source: the result is a new handle with empty text, not
    // an error and not a null handle.
    abi::Handle copy_of_nothing = nullptr;
    e.u.copy_func.src = nullptr;
    e.u.copy_func.out = &copy_of_nothing;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(text_in(copy_of_nothing), "");

    abi::Handle between = nullptr;
    e = extra(abi::kArbInterpolate);
    e.u.interpolate_func.left = a;
    e.u.interpolate_func.right = b;
    // Texts aren't blended. Even at 0.75, closer to the right key, the result is the left text.
    e.u.interpolate_func.tf = 0.75;
    e.u.interpolate_func.out = &between;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(text_in(between), "a");

    e = extra(abi::kArbDispose);
    e.u.dispose_func.handle = nullptr;
    EXPECT_TRUE(arbitrary_callback(&e, kKey));
    // All six handles, including the results of copying nothing and of interpolating, are separate
    // allocations; one missed here would leave the live count above 0.
    for (const auto handle : {created, a, b, copy, copy_of_nothing, between}) dispose(handle);
    EXPECT_EQ(host.heap().live_count(), 0u);
}

TEST_F(ArbCallback, AnotherParametersOwnIdIsLeftAlone) {
    const abi::Handle a = text_handle("a");
    // Cleared after the handle is made, so the empty event list below proves that a foreign id
    // returns success without acquiring a single suite.
    host.registry().clear_events();
    auto e = extra(abi::kArbDispose);
    // Another parameter's id is formed from the low 16 bits of the hash of its name.
    e.id = static_cast<std::int16_t>(param_id_hash("ProjectData") & 0xFFFF);
    e.u.dispose_func.handle = a;
    EXPECT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_TRUE(host.heap().contains(a));
    EXPECT_TRUE(host.registry().events().empty());
    dispose(a);
}

TEST_F(ArbCallback, FlattenAndUnflatten) {
    const abi::Handle abc = text_handle("abc");
    auto e = extra(abi::kArbFlatSize);
    std::uint32_t size = 0;
    e.u.flat_size_func.handle = abc;
    e.u.flat_size_func.out_size = &size;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(size, 11u);

    std::uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    e = extra(abi::kArbFlatten);
    e.u.flatten_func.handle = abc;
    // One byte short of the 11 needed. The callback must fail before it writes, which the 0xEE
    // pattern makes visible.
    e.u.flatten_func.buf_size = 10;
    e.u.flatten_func.buffer = buffer;
    EXPECT_EQ(arbitrary_callback(&e, kKey).error(), Error::InternalStructDamaged);
    EXPECT_THAT(buffer, Each(0xEE));
    e.u.flatten_func.buf_size = sizeof buffer;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(Bytes(buffer, buffer + 11), encode_flat("abc"));
    // The buffer holds 16 bytes but only 11 may be written; the twelfth still has the fill
    // pattern.
    EXPECT_EQ(buffer[11], 0xEE);

    abi::Handle restored = nullptr;
    e = extra(abi::kArbUnflatten);
    e.u.unflatten_func.buf_size = 11;
    e.u.unflatten_func.buffer = buffer;
    e.u.unflatten_func.out = &restored;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(text_in(restored), "abc");

    const Bytes empty(8, 0);
    abi::Handle nothing = nullptr;
    e.u.unflatten_func.buf_size = 8;
    e.u.unflatten_func.buffer = empty.data();
    e.u.unflatten_func.out = &nothing;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    EXPECT_EQ(text_in(nothing), "");

    abi::Handle untouched = nullptr;
    e.u.unflatten_func.out = &untouched;
    // Both sizes are below the 8-byte length field, 7 being the largest that is.
    for (const std::uint32_t short_size : {0u, 7u}) {
        e.u.unflatten_func.buf_size = short_size;
        EXPECT_EQ(arbitrary_callback(&e, kKey).error(), Error::InternalStructDamaged);
    }
    e.u.unflatten_func.buffer = buffer;
    e.u.unflatten_func.buf_size = 10;  // the length says 3, only 2 bytes follow
    EXPECT_EQ(arbitrary_callback(&e, kKey).error(), Error::InternalStructDamaged);
    // None of the failed requests may have stored a handle, since the caller would not know to
    // dispose of it.
    EXPECT_EQ(untouched, nullptr);
    for (const auto handle : {abc, restored, nothing}) dispose(handle);
}

TEST_F(ArbCallback, CompareTextsThenLengths) {
    struct Case {
        const char* a;
        const char* b;
        std::int32_t result;
    };
    // 0 means equal, 1 that the first text sorts lower, 2 that it sorts higher. Content decides
    // before length: "b" is shorter than "abc" yet gives 2, while "ab" gives 1 because it is a
    // prefix and only then does length count.
    for (const auto& c : {Case{"ab", "abc", 1}, Case{"b", "abc", 2}, Case{"abc", "abc", 0}, Case{"abc", "ab", 2},
                          Case{"", "a", 1}}) {
        const abi::Handle a = text_handle(c.a), b = text_handle(c.b);
        auto e = extra(abi::kArbCompare);
        // Starts at -1, which is no valid answer, so a callback that leaves the result unset fails
        // the check.
        std::int32_t result = -1;
        e.u.compare_func.a = a;
        e.u.compare_func.b = b;
        e.u.compare_func.out_result = &result;
        ASSERT_TRUE(arbitrary_callback(&e, kKey));
        EXPECT_EQ(result, c.result) << c.a << " " << c.b;
        dispose(a);
        dispose(b);
    }
}

TEST_F(ArbCallback, PrintWritesTheTextFormOnlyWhenItFits) {
    const abi::Handle handle = text_handle("abc");
    auto e = extra(abi::kArbPrintSize);
    std::uint32_t size = 0;
    e.u.print_size_func.handle = handle;
    e.u.print_size_func.out_size = &size;
    ASSERT_TRUE(arbitrary_callback(&e, kKey));
    // The size includes the terminator: 13 characters plus 1 make 14.
    EXPECT_EQ(size, std::strlen(R"({"val":"abc"})") + 1);

    char buffer[32];
    struct Case {
        std::uint32_t flags;
        std::uint32_t buf_size;
        bool written;
    };
    // Non-zero flags suppress the output even with 32 bytes of room. Without flags, 13 bytes are
    // one too few and 14 fit exactly. All three requests report success, so only the buffer shows
    // whether anything was printed.
    for (const auto& c : {Case{1, 32, false}, Case{0, size - 1, false}, Case{0, size, true}}) {
        std::memset(buffer, 'x', sizeof buffer);
        e = extra(abi::kArbPrint);
        e.u.print_func.flags = c.flags;
        e.u.print_func.handle = handle;
        e.u.print_func.buf_size = c.buf_size;
        e.u.print_func.buffer = buffer;
        ASSERT_TRUE(arbitrary_callback(&e, kKey));
        if (c.written)
            EXPECT_STREQ(buffer, R"({"val":"abc"})");
        else
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x')) << c.flags << " " << c.buf_size;
    }
    dispose(handle);
}

TEST_F(ArbCallback, ScanReadsTheTextForm) {
    struct Case {
        const char* text;
        std::optional<std::string> val;
    };
    for (const auto& c : {Case{R"({"val":"x","other":1})", "x"}, Case{R"(["x"])", "x"}, Case{"{}", std::nullopt},
                          Case{R"({"val":"x"}!)", std::nullopt}}) {
        auto e = extra(abi::kArbScan);
        abi::Handle scanned = nullptr;
        e.u.scan_func.text = c.text;
        e.u.scan_func.out = &scanned;
        const auto result = arbitrary_callback(&e, kKey);
        if (c.val) {
            ASSERT_TRUE(result) << c.text;
            EXPECT_EQ(text_in(scanned), *c.val);
            dispose(scanned);
        } else {
            // Unreadable text is an error here, unlike a print that doesn't fit, and the out
            // handle stays null.
            EXPECT_EQ(result.error(), Error::InternalStructDamaged) << c.text;
            EXPECT_EQ(scanned, nullptr);
        }
    }
}

TEST_F(ArbCallback, HostFailuresAndUnknownSelectors) {
    // 11 is a selector the callback doesn't know; it answers with an error although the id
    // matches.
    auto e = extra(11);
    EXPECT_EQ(arbitrary_callback(&e, kKey).error(), Error::Generic);

    const abi::Handle handle = text_handle("abc");
    // Each host failure maps to its own error: a failed lock to InvalidIndex, a missing handle
    // suite to InvalidCallback, a failed allocation to OutOfMemory. Each switch is set back before
    // the next step so that the failures don't mix and the final dispose can work.
    host.heap().fail_lock(true);
    e = extra(abi::kArbFlatSize);
    std::uint32_t size = 0;
    e.u.flat_size_func.handle = handle;
    e.u.flat_size_func.out_size = &size;
    EXPECT_EQ(arbitrary_callback(&e, kKey).error(), Error::InvalidIndex);
    host.heap().fail_lock(false);

    host.registry().set_absent("PF Handle Suite", 2);
    EXPECT_EQ(arbitrary_callback(&e, kKey).error(), Error::InvalidCallback);
    host.registry().set_absent("PF Handle Suite", 2, false);

    host.heap().fail_new(true);
    abi::Handle created = nullptr;
    e = extra(abi::kArbNew);
    e.u.new_func.out = &created;
    EXPECT_EQ(arbitrary_callback(&e, kKey).error(), Error::OutOfMemory);
    host.heap().fail_new(false);
    dispose(handle);
}

}  // namespace
}  // namespace fxhostkit::pf
