// Writes the property list and the version values, from the table the library's code uses,
// into two files; the build puts them into the library file's named sections.
// Usage: vantorix_adobe_resources <property-list-file> <version-file>
#include "vantorix_adobe/lib/entry.hpp"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantorix_adobe_resources <property-list-file> <version-file>\n");
        return 2;
    }
    const auto list = vantorix_adobe::property_list();
    const auto version = vantorix_adobe::version_resource();
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(list.data()),
                                                  static_cast<std::streamsize>(list.size()));
    std::ofstream(argv[2], std::ios::binary).write(version.data(), static_cast<std::streamsize>(version.size()));
    std::ifstream check_list(argv[1], std::ios::binary | std::ios::ate), check_version(argv[2], std::ios::binary | std::ios::ate);
    const bool written = static_cast<std::size_t>(check_list.tellg()) == list.size() &&
                         static_cast<std::size_t>(check_version.tellg()) == version.size();
    return written ? 0 : 1;
}
