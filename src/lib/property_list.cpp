/*
 * Builds two pieces of plug-in metadata from the constants in entry.hpp: a binary property list
 * and a text of version lines. The list is a short header followed by entries that ListWriter
 * appends one after another to a single byte vector, so the order of the calls is the order in the
 * output.
 */
#include "vantorix_adobe/lib/entry.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace vantorix_adobe {

namespace {

class ListWriter {
public:
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    // Four characters stored as a little-endian 32-bit value: "8BIM" reads "MIB8".
    void code(std::string_view four) {
        std::uint32_t v = 0;
        for (const char c : four) v = (v << 8) | static_cast<std::uint8_t>(c);
        u32(v);
    }
    void property(std::string_view key, std::string data) {
        code("8BIM");
        code(key);
        u32(0);
        // The length written next is the padded one: 5 bytes of data become (5 + 3) / 4 * 4 = 8,
        // while 8 stay 8.
        data.resize((data.size() + 3) / 4 * 4, '\0');
        u32(static_cast<std::uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    std::vector<std::uint8_t> bytes;

private:
    void raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// The length goes into a single byte, so the text has to be at most 255 bytes long.
std::string pascal(std::string_view text) { return std::string(1, static_cast<char>(text.size())) + std::string(text); }

}  // namespace

std::vector<std::uint8_t> property_list() {
    ListWriter w;
    w.u16(1);
    w.u32(0);
    // The number of property calls below; it has to change with them.
    w.u32(13);
    w.property("kind", le32(static_cast<std::uint32_t>(kEffectKind)));
    w.property("name", pascal(kEffectName));
    w.property("catg", pascal(kEffectName));
    // Ended by a zero byte, unlike the names, which carry a length byte in front.
    w.property("8664", std::string(kEntryPointName) + '\0');
    w.property("ePVR", le32(2));
    // Major in the low half, minor in the high half: 13 and 28 give 13 + 28 * 65536 = 1835021.
    w.property("eSVR", le32(static_cast<std::uint32_t>(kInterfaceMajor) | (static_cast<std::uint32_t>(kInterfaceMinor) << 16)));
    w.property("eVER", le32(kEffectVersion));
    w.property("eINF", le32(0));
    w.property("eGLO", le32(kOutFlags));
    w.property("eGL2", le32(kOutFlags2));
    w.property("eMNA", pascal(kEffectName));
    w.property("aeFL", le32(0));
    w.property("eURL", pascal(kSupportUrl));
    // A member of a local is not moved implicitly, so without the move the vector would be copied.
    return std::move(w.bytes);
}

std::string version_resource() {
    std::string text;
    for (const auto& [key, value] : {std::pair{"FileVersion", kFileVersion}, std::pair{"ProductVersion", kProductVersion},
                                     std::pair{"ProductName", kProductName}, std::pair{"FileDescription", kFileDescription}})
        text += std::string(key) + "=" + std::string(value) + "\n";
    return text;
}

}  // namespace vantorix_adobe
