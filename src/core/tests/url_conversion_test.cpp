// Locations as text: file URLs and local paths in both path styles, URL syntax failures,
// and the encodings.
#include "vantorix_core/filesystem/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vantorix_core::filesystem;
using Kind = PathConversionError::Kind;

// One row for either direction of conversion. The two last fields matter only where the conversion
// fails, and their defaults let most rows leave them out.
struct Case {
    const char* input;
    const char* expected;  // nullptr: the conversion fails
    Kind kind = Kind::NotAFile;
    // Compared only when kind is InvalidUrl; in other rows the default value means nothing.
    UrlSyntaxError syntax = UrlSyntaxError::MissingScheme;
};

// A failing ASSERT returns from this helper only, so the caller's loop goes on with the next row.
void check_location_to_path(const Case& c, PathStyle style) {
    const auto result = location_to_path(c.input, style);
    if (c.expected) {
        ASSERT_TRUE(result.has_value()) << c.input;
        EXPECT_EQ(*result, c.expected) << c.input;
        // A successful result holds no error, so the checks below must not be reached.
        return;
    }
    ASSERT_FALSE(result.has_value()) << c.input << " gave " << *result;
    EXPECT_EQ(result.error().kind, c.kind) << c.input;
    // Only a syntax failure carries a meaningful syntax value; for NotAFile it is not looked at.
    if (c.kind == Kind::InvalidUrl) {
        EXPECT_EQ(result.error().syntax, c.syntax) << c.input << ": " << url_syntax_error_name(result.error().syntax);
    }
}

// Expects NotAFile for any failing row and ignores the row's own kind, so a different kind set in
// a table would have no effect here.
void check_path_to_url(const Case& c, PathStyle style) {
    const auto result = path_to_file_url(c.input, style);
    if (c.expected) {
        ASSERT_TRUE(result.has_value()) << c.input;
        EXPECT_EQ(*result, c.expected) << c.input;
    } else {
        ASSERT_FALSE(result.has_value()) << c.input << " gave " << *result;
        EXPECT_EQ(result.error().kind, Kind::NotAFile) << c.input;
    }
}

// The path style is an argument, not the machine's own, so these rules are tested on any platform.
TEST(UrlToPath, WindowsRules) {
    // In C:/x/../../a.mp4 the first ".." removes x and the second finds only the drive, which
    // stays. In the host 1.2.3 the last number fills the remaining two bytes, giving 1.2.0.3. In
    // [1:0:0:2:0:0:0:3] the longer run of zeros, three groups, becomes "::" and the shorter one is
    // written out.
    const Case cases[] = {
        {"file:///C:/My%20Clips/a.mp4", R"(C:\My Clips\a.mp4)"},
        {"file://localhost/C:/a.mp4", R"(C:\a.mp4)"},
        {"file:///C:/clips/", R"(C:\clips\)"},
        {"file://server/share/a.mp4", R"(\\server\share\a.mp4)"},
        {"file:///C%3A/a.mp4", R"(C:\a.mp4)"},
        {"file:///c%3a/a.mp4", R"(c:\a.mp4)"},
        {"//?/C:/clips/a.mp4", "C:/clips/a.mp4"},
        {R"(C:\clips\a.mp4)", R"(C:\clips\a.mp4)"},
        {"clips/a.mp4", "clips/a.mp4"},
        {"file:///a.mp4", nullptr},
        {"https://example.com/a.mp4", nullptr},
        {"://clips/a.mp4", nullptr, Kind::InvalidUrl, UrlSyntaxError::MissingScheme},
        {"1ab://x", nullptr, Kind::InvalidUrl, UrlSyntaxError::MissingScheme},
        // The URL syntax's own rules come first: "|" as a drive's colon, dot segments
        // that never climb above the drive, backslashes as slashes, upper-case schemes,
        // the query and the fragment left out.
        {"file:///C|/a.mp4", R"(C:\a.mp4)"},
        {"file://C:/a.mp4", R"(C:\a.mp4)"},
        {"file:///C:/x/../../a.mp4", R"(C:\a.mp4)"},
        {"file:///C:/x/%2e%2E/a.mp4", R"(C:\a.mp4)"},
        {R"(file://\C:\clips\a.mp4)", R"(C:\clips\a.mp4)"},
        {"FILE:///C:/a.mp4", R"(C:\a.mp4)"},
        {"file:///C:/a.mp4?x=1#frag", R"(C:\a.mp4)"},
        {"file:///C:/a%23b.mp4", R"(C:\a#b.mp4)"},
        {"file:///C:/%C3%BCber.mp4",
         "C:\\\xC3\xBC"
         "ber.mp4"},
        // Hosts in their URL form.
        {"file://SERVER/Share/a.mp4", R"(\\server\Share\a.mp4)"},
        {"file://b%C3%BCcher.example/s/a", R"(\\xn--bcher-kva.example\s\a)"},
        {"file://1.2.3/s/a", R"(\\1.2.0.3\s\a)"},
        {"file://0x7f.1/s/a", R"(\\127.0.0.1\s\a)"},
        {"file://[0:0::1]/s/a", R"(\\[::1]\s\a)"},
        {"file://[1:0:0:2:0:0:0:3]/s", R"(\\[1:0:0:2::3]\s)"},
        {"file://[::ffff:1.2.3.4]/s", R"(\\[::ffff:102:304]\s)"},
        {"file://a b/s", nullptr, Kind::InvalidUrl, UrlSyntaxError::ForbiddenHostCharacter},
        {"file://1.2.3.4.5/s", nullptr, Kind::InvalidUrl, UrlSyntaxError::InvalidIpv4Address},
        {"file://[1::2::3]/s", nullptr, Kind::InvalidUrl, UrlSyntaxError::InvalidIpv6Address},
        {"file://xn--a/s", nullptr, Kind::InvalidUrl, UrlSyntaxError::InvalidDomain},
        {"http://:80/a", nullptr, Kind::InvalidUrl, UrlSyntaxError::EmptyHost},
        {"http://host:99999/a", nullptr, Kind::InvalidUrl, UrlSyntaxError::InvalidPort},
        {"http:///", nullptr, Kind::InvalidUrl, UrlSyntaxError::EmptyHost},
        // Other schemes convert only without a host.
        {"foo://server/C:/a", nullptr},
        {"foo:///C:/a", R"(C:\a)"},
        {"mailto:a://b", nullptr},
        // A decoded segment must be UTF-8 and name one file: no NUL, no separator.
        {"file:///C:/a%00.mp4", nullptr},
        {"file:///C:/clips/..%2F..%2Fx.mp4", nullptr},
        {"file:///C:/clips/..%5C..%5Cx.mp4", nullptr},
        {"file:///C:/a%FF.mp4", nullptr},
    };
    for (const Case& c : cases) check_location_to_path(c, PathStyle::Windows);
}

// Only absolute paths have a URL. C:a.mp4 depends on the current folder of the drive and
// \clips\a.mp4 on the current drive, so both fail.
TEST(PathToUrl, WindowsRules) {
    const Case cases[] = {
        {R"(C:\My Clips\a#1.mp4)", "file:///C:/My%20Clips/a%231.mp4"},
        {R"(C:\)", "file:///C:/"},
        {R"(C:\clips\)", "file:///C:/clips/"},
        {R"(clips\a.mp4)", nullptr},
        {"file:///C:/already%20a%20url", "file:///C:/already%20a%20url"},
        {R"(\\SERVER\share\a.mp4)", "file://server/share/a.mp4"},
        {R"(c:\a.mp4)", "file:///C:/a.mp4"},
        {"//?/C:/clips/a.mp4", "file:///C:/clips/a.mp4"},
        {R"(\\?\C:\clips\.\a.mp4)", "file:///C:/clips/a.mp4"},
        {R"(\\?\C:\)", "file:///C:/"},
        {R"(\\?\UNC\srv\sh\a.mp4)", "file://srv/sh/a.mp4"},
        {R"(\\srv\my share\)", "file://srv/my%20share/"},
        {R"(\\srv\sh)", "file://srv/sh"},
        {R"(C:/clips//./x/../a.mp4)", "file:///C:/clips/x/../a.mp4"},
        {"C:\\\xC3\xBC"
         "ber\\100%.mp4",
         "file:///C:/%C3%BCber/100%25.mp4"},
        {R"(C:\a{b}`c<d>e"f?)", "file:///C:/a%7Bb%7D%60c%3Cd%3Ee%22f%3F"},
        {R"(C:\a|b^c)", "file:///C:/a|b^c"},
        {R"(C:a.mp4)", nullptr},
        {R"(\clips\a.mp4)", nullptr},
        {R"(\\.\COM1)", nullptr},
        {R"(\\.)", nullptr},
        {R"(\\?\)", nullptr},
        {R"(\\?\UNC\)", nullptr},
        {R"(\\?\Volume{1}\a.mp4)", nullptr},
        {R"(\\bad host\share\a.mp4)", nullptr},
        {R"(\\\share)", nullptr},
    };
    // An input that is a file URL already comes back unchanged; encoding it again would turn its
    // "%20" into "%2520".
    for (const Case& c : cases) check_path_to_url(c, PathStyle::Windows);
}

// An empty host and localhost both mean this machine. Another host fails, as this style has no
// path form for a network share.
TEST(UrlToPath, PosixRules) {
    // A backslash is an ordinary character here, so "%5C" decodes into the name, while the Windows
    // rules reject it as a separator. "%2F" is rejected in both styles. The "//?/" prefix has no
    // special meaning and stays. A lone "%C3" fails because it is only the first half of a UTF-8
    // character.
    const Case cases[] = {
        {"file:///tmp/My%20Clips/a.mp4", "/tmp/My Clips/a.mp4"},
        {"file://localhost/tmp/a.mp4", "/tmp/a.mp4"},
        {"file:///tmp/clips/", "/tmp/clips/"},
        {"file:///", "/"},
        {"file://", "/"},
        {"file:///tmp/a%5Cb%7Cc", R"(/tmp/a\b|c)"},
        {"file:///tmp/%C3%A9t%C3%A9", "/tmp/\xC3\xA9t\xC3\xA9"},
        {"file:///tmp/x/../a.mp4", "/tmp/a.mp4"},
        {"/tmp/a b.mp4", "/tmp/a b.mp4"},
        {"//?/tmp/a.mp4", "//?/tmp/a.mp4"},
        {"relative/a.mp4", "relative/a.mp4"},
        {"file://server/share/a.mp4", nullptr},
        {"https://example.com/a.mp4", nullptr},
        {"://tmp/a.mp4", nullptr, Kind::InvalidUrl, UrlSyntaxError::MissingScheme},
        {"file:///tmp/a%00b", nullptr},
        {"file:///tmp/..%2Fetc%2Fpasswd", nullptr},
        {"file:///tmp/%C3", nullptr},
    };
    for (const Case& c : cases) check_location_to_path(c, PathStyle::Posix);
}

TEST(PathToUrl, PosixRules) {
    // Both "." and repeated slashes are dropped, but "x/.." is kept: x may be a link, and then
    // removing the pair could name a different file. "|" is encoded here although the Windows
    // rules leave it. The empty path fails at this level, whereas vfs::path_to_url answers it with
    // an empty string.
    const Case cases[] = {
        {"/tmp/My Clips/a#1.mp4", "file:///tmp/My%20Clips/a%231.mp4"},
        {"/", "file:///"},
        {"/tmp/clips/", "file:///tmp/clips/"},
        {"//tmp/./clips//a.mp4", "file:///tmp/clips/a.mp4"},
        {"/tmp/x/../a.mp4", "file:///tmp/x/../a.mp4"},
        {R"(/tmp/a\b|c%d)", "file:///tmp/a%5Cb%7Cc%25d"},
        {"/tmp/\xC3\xA9", "file:///tmp/%C3%A9"},
        {"/tmp/a\tb", "file:///tmp/a%09b"},
        {"file:///tmp/a", "file:///tmp/a"},
        {"tmp/a.mp4", nullptr},
        {"./a.mp4", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) check_path_to_url(c, PathStyle::Posix);
}

// Any absolute POSIX path comes back from its URL as it was, up to dropped "." components
// and repeated slashes: the encoding leaves nothing that the URL syntax would read
// differently.
TEST(PathToUrl, PosixRoundTrip) {
    // Chosen for what URL syntax would read differently if left bare: "C|" as a drive, "#" and "?"
    // as the start of a fragment or query, "%2e%2e" as a parent step, which encoding its "%"
    // prevents. No path here has a real ".." component, since the way back would resolve it:
    // /tmp/x/../a.mp4 returns as /tmp/a.mp4.
    const char* const paths[] = {
        "/tmp/a b/c#d?e%f",  R"(/tmp/back\slash)", "/tmp/C|/x",     "/C:/x",
        "/tmp/%2e%2e/x",     "/tmp/...",           "/tmp/{}`<>\"^", "/tmp/\x7F!",
        "/tmp/\xE2\x82\xAC", "/tmp/a;b=c&d@e:f",   "/tmp/clips/",   "/",
    };
    for (const char* path : paths) {
        const auto url = path_to_file_url(path, PathStyle::Posix);
        ASSERT_TRUE(url.has_value()) << path;
        const auto back = location_to_path(*url, PathStyle::Posix);
        ASSERT_TRUE(back.has_value()) << path << " -> " << *url;
        EXPECT_EQ(*back, path) << *url;
    }
}

// Both functions work on the text alone, without looking at the disk, so paths of either style can
// be split on any machine.
TEST(PathComponents, FileNameAndParent) {
    struct Split {
        PathStyle style;
        const char* path;
        const char* name;    // nullptr: none
        // None differs from the empty string: a bare clip.mp4 has the empty path as its parent,
        // while a root or an empty path has no parent at all.
        const char* parent;  // nullptr: none
    };
    const Split cases[] = {
        {PathStyle::Windows, R"(C:\clips\a.mp4)", "a.mp4", R"(C:\clips)"},
        {PathStyle::Windows, R"(C:\clips\)", "clips", R"(C:\)"},
        {PathStyle::Windows, R"(C:/clips/a.mp4)", "a.mp4", "C:/clips"},
        {PathStyle::Windows, R"(C:\)", nullptr, nullptr},
        {PathStyle::Windows, R"(\\server\share\a.mp4)", "a.mp4", R"(\\server\share\)"},
        {PathStyle::Windows, R"(\\server\share)", nullptr, nullptr},
        {PathStyle::Windows, R"(C:\clips\..)", nullptr, R"(C:\clips)"},
        {PathStyle::Windows, "clip.mp4", "clip.mp4", ""},
        {PathStyle::Windows, "", nullptr, nullptr},
        {PathStyle::Posix, "/tmp/a.mp4", "a.mp4", "/tmp"},
        {PathStyle::Posix, "/tmp/clips/", "clips", "/tmp"},
        {PathStyle::Posix, "/tmp", "tmp", "/"},
        {PathStyle::Posix, "/", nullptr, nullptr},
        {PathStyle::Posix, R"(/tmp/a\b)", R"(a\b)", "/tmp"},
        {PathStyle::Posix, "a.mp4", "a.mp4", ""},
    };
    for (const Split& c : cases) {
        const auto name = path_file_name(c.path, c.style);
        const auto parent = path_parent(c.path, c.style);
        if (c.name) {
            EXPECT_EQ(name, std::optional<std::string>(c.name)) << c.path;
        } else {
            // The value is read only when the expectation fails, that is, when there is one.
            EXPECT_FALSE(name.has_value()) << c.path << " gave " << *name;
        }
        if (c.parent) {
            EXPECT_EQ(parent, std::optional<std::string>(c.parent)) << c.path;
        } else {
            EXPECT_FALSE(parent.has_value()) << c.path << " gave " << *parent;
        }
    }
    // A separator is added only where the folder does not end in one. The Windows style adds a
    // backslash but also accepts a slash that is already there, as in C:/v/.
    EXPECT_EQ(path_join("/tmp", "a", PathStyle::Posix), "/tmp/a");
    EXPECT_EQ(path_join("/tmp/", "a", PathStyle::Posix), "/tmp/a");
    EXPECT_EQ(path_join(R"(C:\v)", "a", PathStyle::Windows), R"(C:\v\a)");
    EXPECT_EQ(path_join("C:/v/", "a", PathStyle::Windows), "C:/v/a");
}

// Letters, digits and "-", ".", "_", "~" stay; other bytes become "%" and two upper-case hex
// digits. Encoding goes byte by byte, so the two bytes of a UTF-8 "é" give "%C3%A9".
TEST(NameEncoding, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(encode_name("a b.mp4"), "a%20b.mp4");
    // The dots stay and the slashes do not, which makes the whole text one segment that is no
    // longer a parent step.
    EXPECT_EQ(encode_name("../x/y"), "..%2Fx%2Fy");
    EXPECT_EQ(encode_name("Az09-._~"), "Az09-._~");
    EXPECT_EQ(encode_name("\xC3\xA9%+"), "%C3%A9%25%2B");
}

}  // namespace
