// The security descriptor of exported memory handles, as SDDL text.
#include "vantorix_core/gpu/wgpu_interop_cuda.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace cuda = vantorix_core::gpu::cuda;

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out(1);
    for (const char c : text) {
        if (c == at) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

TEST(SharedHandleSecurity, OneEntryForTheCurrentUserWithReadAndWriteOnly) {
    const std::string sid = "S-1-5-21-3623811015-3361044348-30300820-1013";
    const auto sddl = cuda::shared_handle_sddl(sid);
    ASSERT_TRUE(sddl.has_value()) << sddl.error();
    const std::string& text = sddl.value();
    // A protected DACL and nothing else: no owner, group or audit section.
    ASSERT_TRUE(text.starts_with("D:P("));
    ASSERT_TRUE(text.ends_with(")"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '('), 1);
    const std::vector<std::string> ace = split(text.substr(4, text.size() - 5), ';');
    ASSERT_EQ(ace.size(), 6u);
    EXPECT_EQ(ace[0], "A");  // allowed
    EXPECT_EQ(ace[1], "");   // not inherited
    EXPECT_EQ(ace[3], "");
    EXPECT_EQ(ace[4], "");
    EXPECT_EQ(ace[5], sid);
    // Rights are two-letter codes: generic read and write only; no generic all, no WRITE_DAC
    // (WD), no WRITE_OWNER (WO), no delete.
    const std::string& rights = ace[2];
    ASSERT_EQ(rights.size() % 2, 0u);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < rights.size(); i += 2) codes.push_back(rights.substr(i, 2));
    EXPECT_EQ(codes, (std::vector<std::string>{"GR", "GW"}));
    // Everyone (WD), authenticated users (AU) and anonymous (AN) are not named.
    EXPECT_NE(ace[5], "WD");
    EXPECT_EQ(text.find(";WD)"), std::string::npos);
}

TEST(SharedHandleSecurity, TextThatIsNotASidIsRefused) {
    for (const char* bad : {"", "WD", "S-1-", "S-1-5-", "S-1-5-21)(A;;GA;;;WD", "S-1-5--21", "s-1-5-21", "S-1-5-21 "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(cuda::shared_handle_sddl(bad).has_value());
    }
    EXPECT_TRUE(cuda::shared_handle_sddl("S-1-5-18").has_value());
}

}  // namespace
