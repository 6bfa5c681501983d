// The per-user folders from the environment.
#include "vbase/platform/user_folders.hpp"
#include "vbase_test/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using vbase_test::ScopedEnv;

// LOCALAPPDATA comes first, then XDG_DATA_HOME, then HOME with "/.local/share" added. An unset,
// empty or relative value passes the choice on. In the last case "relative" is skipped and the
// slash that ends HOME is not doubled.
TEST(PlatformUserFolders, LocalAppDataFromTheEnvironment) {
    struct Case {
        const char* local_app_data;
        const char* xdg_data_home;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/x/local", "/x/xdg", "/x/home", "/x/local"},
        {nullptr, "/x/xdg", "/x/home", "/x/xdg"},
        {"", "/x/xdg", "/x/home", "/x/xdg"},
        {"relative", "/x/xdg", "/x/home", "/x/xdg"},
        {nullptr, nullptr, "/x/home", "/x/home/.local/share"},
        {nullptr, "relative", "/x/home/", "/x/home/.local/share"},
    };
    for (const Case& c : cases) {
        // All three are set or unset in every case, so the environment of the run cannot decide
        // the result. A null pointer stands for an unset variable.
        const ScopedEnv local("LOCALAPPDATA", c.local_app_data);
        const ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(vbase::platform::local_app_data_folder(), std::optional<std::string>(c.expected))
            << (c.local_app_data ? c.local_app_data : "(unset)") << " / "
            << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
    }
    EXPECT_FALSE(vbase::platform::has_package_identity());
}

TEST(PlatformUserFolders, TempFolder) {
    {
        // The inner block ends this setting before the same variable is unset below.
        const ScopedEnv tmp("TMPDIR", "/x/tmp");
        EXPECT_EQ(vbase::platform::temp_folder(), "/x/tmp");
    }
    const ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(vbase::platform::temp_folder(), "/tmp");
}

}  // namespace
