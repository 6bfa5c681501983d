/*
 * Checks the two outside forms of a ParamId, its name and its four-byte number, and compares the
 * text hash with an independent implementation. The name table must keep the order of the enum,
 * because an entry's position is compared with the enum's number. The hash test starts python3
 * through a shell, so it fails where that program can't be run.
 */
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/param_id.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vantorix_plugin_base {
namespace {

TEST(ParamId, LookupByNameIsExact) {
    auto fov = param_id_from_name("Fov");
    ASSERT_TRUE(fov);
    EXPECT_EQ(*fov, ParamId::Fov);
    EXPECT_EQ(static_cast<int>(*fov), 17);
    for (std::uint32_t i = 0; i < kParamIdCount; ++i) {
        auto id = param_id_from_name(param_id_names()[i]);
        ASSERT_TRUE(id);
        EXPECT_EQ(static_cast<std::uint32_t>(*id), i);
    }

    auto lower = param_id_from_name("fov");
    ASSERT_FALSE(lower);
    const std::string& message = lower.error();
    EXPECT_TRUE(message.starts_with("unknown variant `fov`, expected one of `Logo`, `InstanceId`,")) << message;
    EXPECT_TRUE(message.ends_with("`Interpolation`, `FusionStartFrame`")) << message;
    // Each search starts at the previous hit, so the message must list the names in table order,
    // not just contain them.
    std::size_t pos = 0;
    for (const auto name : param_id_names()) {
        const auto at = message.find(fmt::format("`{}`", name), pos);
        ASSERT_NE(at, std::string::npos) << name;
        pos = at;
    }
}

TEST(ParamId, BinaryFormIsLittleEndianNumber) {
    const auto bytes = param_id_to_bytes(ParamId::FusionStartFrame);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{51, 0, 0, 0}));
    std::span<const std::uint8_t> input(bytes);
    auto read = read_param_id(input);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, ParamId::FusionStartFrame);
    // The reader moves the span past the four bytes it used, so a following field could be read
    // from the same span.
    EXPECT_TRUE(input.empty());

    // 51 is the last valid number, so 52 is the first that must be refused.
    const std::uint8_t out_of_range[] = {52, 0, 0, 0};
    std::span<const std::uint8_t> bad(out_of_range);
    auto failed = read_param_id(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "invalid value: integer `52`, expected variant index 0 <= i < 52");

    // Read as little-endian this is 0x80000000, which would turn negative in a signed 32-bit
    // integer and slip under a plain upper limit.
    const std::uint8_t huge[] = {0, 0, 0, 0x80};
    std::span<const std::uint8_t> huge_span(huge);
    EXPECT_FALSE(read_param_id(huge_span));

    const std::uint8_t short_input[] = {1, 0, 0};
    std::span<const std::uint8_t> truncated(short_input);
    auto eof = read_param_id(truncated);
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error(), "unexpected end of input");
}

// Python's hash() of bytes under PYTHONHASHSEED=0 is SipHash-1-3 keyed with (0, 0), which
// makes it an independent check of the text hash.
TEST(HashText, EqualsPythonSipHash) {
    const std::vector<std::string> texts = {"", "a", "Fov", "ProjectPath", "C:\\clips\\C0001.vantorixfalse1234",
                                            "0123456789abcdef0123456789abcdef", "\xc3\xa9t\xc3\xa9"};
    // The backslash is escaped for C++ and again for the shell's double quotes, so Python sees
    // \xff. The mask turns Python's signed hash into the unsigned 64-bit value.
    std::string command = "PYTHONHASHSEED=0 python3 -c \"import sys\n"
                          "for t in sys.argv[1:]: print(hash(bytes.fromhex(t) + b'\\\\xff') & 0xFFFFFFFFFFFFFFFF)\"";
    for (const auto& t : texts) {
        std::string hex;
        // Hex digits keep backslashes and non-ASCII bytes away from the shell.
        for (unsigned char c : t) hex += fmt::format("{:02x}", c);
        command += " '" + hex + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::uint64_t> expected;
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) expected.push_back(std::stoull(line));
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(hash_text(texts[i]), expected[i]) << texts[i];
}

}  // namespace
}  // namespace vantorix_plugin_base
