// Lookups of the lens database: `get` by exact key, `find` by key, file name or part of a
// path, with one answer for the same contents whatever the order of loading.
#include "lens_db_support.hpp"

namespace lens_db_test {
namespace {

// Adds a profile (identifier empty unless given) under `path`.
void add(LensProfileDatabase& db, const std::string& path, const std::string& identifier = "") {
    db.add_profile(ProfileSource{ProfileSource::Text{profile_json(identifier)}}, path);
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"/u/lens_profiles/GoPro/ba.json", ""},
    {"/u/lens_profiles/GoPro/a.json", ""},
    {"/u/lens_profiles/Sony/deep/a.json", ""},
    {"/u/lens_profiles/Sony/zz.json", "sony-zz"},
    {"/u/lens_profiles/Sony/yy.json", "sony-yy"},
    {"Brand/x_wide.json", ""},
    {"Brand/y_wide.json", ""},
    {R"(Other\back\slash.json)", ""},
    {"/u/lens_profiles/presets/p.vantorix", ""},
};

TEST(LensDbLookup, FindIsDeterministic) {
    struct Case {
        const char* text;
        const char* found;  // path_to_file of the answer; nullptr for none
    };
    const Case cases[] = {
        {"", nullptr},
        // An exact key first, whatever else matches.
        {"sony-zz", "/u/lens_profiles/Sony/zz.json"},
        {"Brand/x_wide.json", "Brand/x_wide.json"},
        // Then a path that ends with the text as whole components: "a.json" is not "ba.json",
        // and of two such paths the shorter one wins.
        {"a.json", "/u/lens_profiles/GoPro/a.json"},
        {"deep/a.json", "/u/lens_profiles/Sony/deep/a.json"},
        {R"(Sony\deep\a.json)", "/u/lens_profiles/Sony/deep/a.json"},
        {"zz.json", "/u/lens_profiles/Sony/zz.json"},
        {"/u/lens_profiles/Sony/yy.json", "/u/lens_profiles/Sony/yy.json"},
        {"back/slash.json", R"(Other\back\slash.json)"},
        // Then any part of a path: equal lengths go by byte order.
        {"_wide", "Brand/x_wide.json"},
        {"wide.json", "Brand/x_wide.json"},
        {"Sony/", "/u/lens_profiles/Sony/yy.json"},
        {"GoPro/b", "/u/lens_profiles/GoPro/ba.json"},
        {"p.vantorix", "/u/lens_profiles/presets/p.vantorix"},
        {"A.JSON", nullptr},
        {"nothing", nullptr},
    };
    // Loaded in two orders, the answers are the same.
    LensProfileDatabase forward;
    LensProfileDatabase backward;
    for (const auto& [path, id] : kEntries) add(forward, path, id);
    for (auto it = kEntries.rbegin(); it != kEntries.rend(); ++it) add(backward, it->first, it->second);
    for (const Case& c : cases) {
        for (const LensProfileDatabase* db : {&forward, &backward}) {
            const LensProfile* found = db->find(c.text);
            if (c.found) {
                ASSERT_NE(found, nullptr) << c.text;
                EXPECT_EQ(found->path_to_file, c.found) << c.text;
            } else {
                EXPECT_EQ(found, nullptr) << c.text << " found " << found->path_to_file;
            }
        }
    }
}

TEST(LensDbLookup, CopiesSharingAPathGoByKey) {
    LensProfileDatabase db;
    db.add_profile(ProfileSource{ProfileSource::Text{profile_json("m-b", 4, 3, R"(, "compatible_settings": [
        {"width": 8, "height": 6, "identifier": "m-a"}])")}},
                   "/p/multi.json");
    EXPECT_EQ(db.find("multi.json"), db.get("m-a"));
    EXPECT_EQ(db.find("multi"), db.get("m-a"));
}

TEST(LensDbLookup, GetTakesTheExactKey) {
    LensProfileDatabase db;
    add(db, "/p/a.json", "Cam-A");
    EXPECT_NE(db.get("Cam-A"), nullptr);
    EXPECT_EQ(db.get("cam-a"), nullptr);
    EXPECT_EQ(db.get("/p/a.json"), nullptr);
    EXPECT_EQ(db.get(""), nullptr);
    EXPECT_FALSE(db.loaded());
}

}  // namespace
}  // namespace lens_db_test
