/*
 * Converts between locations written as URLs and local paths, with the Windows or POSIX path style
 * chosen by an argument. A URL goes through Url::parse, which trims the text and lets UrlParser
 * split it into scheme, host, port and path segments; windows_path_of or posix_path_of then
 * decodes the segments into a path. The way back splits a path with components and percent-encodes
 * its names one by one. Parse and conversion failures come back as result values. The only state
 * kept between calls is one shared IDNA instance.
 */
#include "vantorix_core/filesystem/url.hpp"

#include "vantorix_core/util/utf8.hpp"
#include "motilog/util/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>

#include <array>
#include <memory>

namespace vantorix_core::filesystem {

namespace {

using vbase::err;

// Compares against plain ranges, so the result does not depend on the locale, and bytes from 0x80
// up, which are negative where char is signed, belong to no class. A byte of a multi-byte UTF-8
// character is therefore not mistaken for a letter or digit.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Needs a character that is_ascii_hex accepts; nothing is checked here. 'F' is lowered to 'f' and
// gives 5 + 10 = 15.
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Writes the high four bits, then the low four, so 0x20 becomes "%20" and 0xE9 becomes "%E9". The
// parameter is unsigned so that a byte from 0x80 up gives an index of 8 to 15 and not a negative
// one.
void append_percent_encoded(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as it stands: "100%" and "%zz" come out
        // unchanged, while "%41" gives "A". Output is not scanned again, so "%2541" decodes to
        // "%41" and no further. The result can hold any bytes, including NUL and broken UTF-8,
        // which the callers have to deal with.
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// URL syntax

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view scheme) {
    for (const auto s : kSpecialSchemes)
        if (s == scheme) return true;
    return false;
}

// The characters that the path of a URL keeps percent-encoded.
bool in_path_encode_set(unsigned char c) {
    // '%' is not in the set, so escapes already present in the URL pass through unchanged and
    // "%20" does not turn into "%2520".
    return c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}';
}

bool is_forbidden_host_character(unsigned char c) {
    // The length is given because the set starts with a NUL, at which a plain literal would end
    // and leave the set empty. '%' is not a member, so the host of a non-special scheme may keep
    // its escapes.
    static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Applied to a special host after percent-decoding, so a '%' that is still there came from a
// malformed escape or from an encoded '%', and is refused.
bool is_forbidden_domain_character(unsigned char c) {
    return is_forbidden_host_character(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Also accepts the form "C|", which the path parser rewrites to "C:". The normalized test below is
// for segments that have been through that rewrite.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

// Escaped dots count as dots in either letter case, so "%2E%2e" climbs one folder just as ".."
// does.
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// One IPv4 part: decimal, octal with a leading 0, or hexadecimal after 0x. Values beyond
// 32 bits saturate, which every caller then refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    // "0x" alone leaves no digits and yields 0. A lone "0" is too short for either prefix and is
    // read as decimal. "08" is taken as octal and refused at the 8.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Capped inside the loop so that a long digit string cannot wrap round to a small value:
        // the next round computes at most 2^32 * 16 + 15, which fits in 64 bits.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;
    }
    return value;
}

// The result always holds at least one part, so callers may use back() without a test: empty text
// gives one empty part and "a..b" gives three. The parts are views into `text`, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Decides whether a host has to be an IPv4 address. Only the last label counts, after one trailing
// dot is dropped. "clip.09" qualifies, and then fails in parse_ipv4 instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (const char c : last.substr(2))
            if (!is_ascii_hex(c)) return false;
        return true;
    }
    return false;
}

vbase::Result<std::string, UrlSyntaxError> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return err(UrlSyntaxError::InvalidIpv4Address);
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return err(UrlSyntaxError::InvalidIpv4Address);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return err(UrlSyntaxError::InvalidIpv4Address);
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return err(UrlSyntaxError::InvalidIpv4Address);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Reads the text between the brackets into eight 16-bit groups, then writes them back in lowercase
// and shortened, with brackets, so that different spellings of one address give the same text.
// `group` is the next group to fill, and `compress` is the index just behind a "::", if one was
// seen.
vbase::Result<std::string, UrlSyntaxError> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t group = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    const auto fail = [] { return err(UrlSyntaxError::InvalidIpv6Address); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        // The "::" itself takes one group, so it stands for at least one zero group, and eight
        // written groups beside it are refused.
        ++group;
        compress = group;
    }
    while (at(p) != -1) {
        if (group == 8) return fail();
        if (at(p) == ':') {
            if (compress) return fail();
            ++p;
            ++group;
            compress = group;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail();
            // The digits just read as hexadecimal belong to the first decimal number, so p goes
            // back to read them again. The four numbers need two groups, hence `group` may be 6 at
            // most.
            p -= length;
            if (group > 6) return fail();
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> part;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail();
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return fail();
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const unsigned digit = static_cast<unsigned>(at(p) - '0');
                    if (!part) {
                        part = digit;
                    } else if (*part == 0) {
                        // A number that is already 0 takes no further digit, so "01" is refused
                        // while "0" is accepted.
                        return fail();
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) return fail();
                    ++p;
                }
                // Two numbers share one group: for "1.2" it becomes 0 * 0x100 + 1 = 1 and then 1 *
                // 0x100 + 2 = 0x0102. `group` therefore moves on only after the second and the
                // fourth number.
                address[group] = static_cast<std::uint16_t>(address[group] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++group;
            }
            if (numbers_seen != 4) return fail();
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something. "1:" fails here, while in "1::" the
            // second colon is left for the next round, which records the "::".
            if (at(p) == -1) return fail();
        } else if (at(p) != -1) {
            return fail();
        }
        address[group] = static_cast<std::uint16_t>(value);
        ++group;
    }
    if (compress) {
        // Moves the groups written after the "::" to the end, last one first, so that the zeros
        // fill the gap. "1::2" arrives with compress 2 and group 3: one swap exchanges address[7]
        // with address[2], giving 1, six zeros and 2.
        std::size_t swaps = group - *compress;
        group = 7;
        while (group != 0 && swaps > 0) {
            std::swap(address[group], address[*compress + swaps - 1]);
            --group;
            --swaps;
        }
    } else if (group != 8) {
        return fail();
    }

    // The first longest run of two or more zero groups is written as "::".
    std::optional<std::size_t> run_start;
    // Starts at 1 so that a lone zero group is not shortened. The strict comparison below keeps
    // the first of two equally long runs.
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (run_start == i) {
            // A group written before the run has already added its own ':', so one more completes
            // the "::"; only a run at the very start has to write both.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string digits;
        unsigned v = address[i];
        do {
            digits.insert(digits.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += digits;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Internationalised names to ASCII by the UTS 46 rules, non-transitional, without the
// hyphen and DNS length checks.
vbase::Result<std::string, UrlSyntaxError> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        // A label starting with "xn--" is ASCII but holds an encoded name, so the domain goes
        // through ICU to have it checked. Other ASCII names skip ICU and are only lowercased.
        bool punycode = false;
        for (const auto label : split(domain, '.'))
            punycode = punycode || (label.size() >= 4 && equals_ignoring_case(label.substr(0, 4), "xn--"));
        if (!punycode) {
            if (domain.empty()) return err(UrlSyntaxError::InvalidDomain);
            return ascii_lowercase(domain);
        }
    }
    // Built for the first name that needs it and then kept. The language makes this initialisation
    // run once even when several threads arrive together. A failed creation is remembered too, as
    // null, and later names that need ICU are then refused as well.
    static const std::unique_ptr<const icu::IDNA> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<const icu::IDNA> made(icu::IDNA::createUTS46Instance(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!idna) return err(UrlSyntaxError::InvalidDomain);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::IDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<std::int32_t>(domain.size())), sink, info,
                           status);
    // Findings that do not refuse a name. Any other error bit, a failed status or an empty result
    // ends in InvalidDomain.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.getErrors() & ~kIgnored) != 0 || out.empty()) {
        return err(UrlSyntaxError::InvalidDomain);
    }
    return out;
}

// An opening bracket means IPv6 whatever the scheme. Otherwise a special scheme gets a domain or
// an IPv4 address, while other schemes get an opaque host, in which letter case, escapes and
// numbers stay as written and only control and non-ASCII bytes are encoded.
vbase::Result<std::string, UrlSyntaxError> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return err(UrlSyntaxError::InvalidIpv6Address);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        std::string out;
        for (const char c : input) {
            const auto byte = static_cast<unsigned char>(c);
            if (is_forbidden_host_character(byte)) return err(UrlSyntaxError::ForbiddenHostCharacter);
            if (byte < 0x20 || byte >= 0x7F) {
                append_percent_encoded(out, byte);
            } else {
                out += c;
            }
        }
        return out;
    }
    // Decoding comes before the character check, so an escaped separator is caught too: "a%2Fb"
    // becomes "a/b" and is refused. The number test comes last, on the ASCII form, so that digits
    // produced by the name mapping count as digits.
    const std::string decoded = percent_decode(input);
    VTRY(std::string ascii, domain_to_ascii(motilog::util::utf8_lossy(
                                {reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size()})));
    for (const char c : ascii)
        if (is_forbidden_domain_character(static_cast<unsigned char>(c))) {
            return err(UrlSyntaxError::ForbiddenHostCharacter);
        }
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// Parses one text in one pass. run picks a branch by the scheme, each step moves p_ over its part
// and hands on to the next, and the last step moves url_ out. After that the object is spent, so
// each text needs a parser of its own.
class UrlParser {
public:
    explicit UrlParser(std::string input) : s_(std::move(input)) {}

    vbase::Result<Url, UrlSyntaxError> run() {
        if (s_.empty() || !is_ascii_alpha(s_[0])) return err(UrlSyntaxError::MissingScheme);
        std::size_t i = 0;
        while (i < s_.size() &&
               (is_ascii_alpha(s_[i]) || is_ascii_digit(s_[i]) || s_[i] == '+' || s_[i] == '-' || s_[i] == '.')) {
            ++i;
        }
        // The colon must follow the scheme characters directly. A Windows path such as
        // "C:\clip.mp4" meets this rule, with the scheme "c", which is why location_to_path asks
        // is_url before it parses.
        if (i == s_.size() || s_[i] != ':') return err(UrlSyntaxError::MissingScheme);
        url_.scheme = ascii_lowercase(std::string_view(s_).substr(0, i));
        special_ = is_special_scheme(url_.scheme);
        p_ = i + 1;

        if (url_.scheme == "file") return file();
        if (special_) {
            while (is_slash(at(p_))) ++p_;
            VTRY_VOID(authority());
            return path_start();
        }
        if (at(p_) == '/') {
            if (at(p_ + 1) == '/') {
                p_ += 2;
                VTRY_VOID(authority());
                return path_start();
            }
            ++p_;
            return path();
        }
        return opaque_path();
    }

private:
    // at() returns bytes as 0 to 255, so -1 cannot be confused with a NUL or a 0xFF in the text,
    // and looking ahead past the end is allowed.
    static constexpr int kEnd = -1;

    int at(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : kEnd; }
    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
    // The end of a host or of a path segment.
    bool ends_component(int c) const { return c == kEnd || is_slash(c) || c == '?' || c == '#'; }

    vbase::Result<Url, UrlSyntaxError> file() {
        url_.host = std::string();
        if (!is_slash(at(p_))) return path();
        ++p_;
        if (!is_slash(at(p_))) return path();
        ++p_;
        std::size_t end = p_;
        while (!ends_component(at(end))) ++end;
        const std::string_view buffer = std::string_view(s_).substr(p_, end - p_);
        if (is_windows_drive_letter(buffer)) return path();  // "file://C:/…": the drive is the path
        if (!buffer.empty()) {
            VTRY(std::string host, parse_host(buffer, true));
            if (host != "localhost") url_.host = std::move(host);
        }
        p_ = end;
        return path_start();
    }

    vbase::Result<void, UrlSyntaxError> authority() {
        std::size_t end = p_;
        while (!ends_component(at(end))) ++end;
        std::string_view authority = std::string_view(s_).substr(p_, end - p_);
        p_ = end;
        // User name and password are skipped and not stored. The last '@' is the border, because
        // the part before it may contain others: "u:p@q@host" leaves "host".
        const auto at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
            authority.remove_prefix(at_sign + 1);
            if (authority.empty()) return err(UrlSyntaxError::EmptyHost);
        }
        // A colon outside brackets starts the port.
        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        for (std::size_t k = 0; k < authority.size(); ++k) {
            if (authority[k] == '[') in_brackets = true;
            if (authority[k] == ']') in_brackets = false;
            if (authority[k] == ':' && !in_brackets) {
                colon = k;
                break;
            }
        }
        const std::string_view host = authority.substr(0, colon);
        if (host.empty() && (special_ || colon != std::string_view::npos)) return err(UrlSyntaxError::EmptyHost);
        VTRY(std::string parsed, parse_host(host, special_));
        url_.host = std::move(parsed);
        if (colon != std::string_view::npos) {
            const std::string_view digits = authority.substr(colon + 1);
            std::uint32_t port = 0;
            for (const char c : digits) {
                if (!is_ascii_digit(c)) return err(UrlSyntaxError::InvalidPort);
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Tested after each digit, so the value before the test is at most 65535 * 10 + 9
                // and cannot overflow 32 bits. "host:" has no digits and leaves the port unset. A
                // scheme's default port is stored like any other.
                if (port > 65535) return err(UrlSyntaxError::InvalidPort);
            }
            if (!digits.empty()) url_.port = static_cast<std::uint16_t>(port);
        }
        return {};
    }

    vbase::Result<Url, UrlSyntaxError> path_start() {
        if (special_) {
            if (is_slash(at(p_))) ++p_;
            return path();
        }
        if (at(p_) == '?' || at(p_) == '#') return path_end();
        if (at(p_) == kEnd) return std::move(url_);
        if (at(p_) == '/') ++p_;
        return path();
    }

    vbase::Result<Url, UrlSyntaxError> path() {
        std::string buffer;
        // Collects one segment per round of bytes and closes it at a slash, '?', '#' or the end.
        // The end test comes before the cast to a byte, which would otherwise turn kEnd into 0xFF.
        for (;; ++p_) {
            const int c = at(p_);
            if (!ends_component(c)) {
                const auto byte = static_cast<unsigned char>(c);
                if (in_path_encode_set(byte)) {
                    append_percent_encoded(buffer, byte);
                } else {
                    buffer += static_cast<char>(byte);
                }
                continue;
            }
            const bool slash = is_slash(c);
            // Dot segments are resolved as they close. For "a/b/../c/." the ".." removes b, and
            // the final "." adds an empty segment, leaving a, c and "". That empty segment keeps
            // the trailing slash, so the result still reads as a folder.
            if (is_double_dot(buffer)) {
                shorten_path();
                if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (!slash) url_.path.emplace_back();
            } else {
                // Only the first segment of a file URL can be a drive. "C|" becomes "C:" here so
                // that shorten_path and windows_path_of recognise it.
                if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                url_.path.push_back(std::move(buffer));
            }
            // After the move above the buffer's content is unspecified, so it is emptied before
            // the next segment starts.
            buffer.clear();
            if (!slash) return path_end();
        }
    }

    vbase::Result<Url, UrlSyntaxError> opaque_path() {
        // The text up to '?' or '#' is kept as one segment, without encoding or dot handling. Both
        // conversions to a path refuse such a URL.
        url_.opaque_path = true;
        std::size_t end = p_;
        while (at(end) != kEnd && at(end) != '?' && at(end) != '#') ++end;
        url_.path.emplace_back(std::string_view(s_).substr(p_, end - p_));
        p_ = end;
        return path_end();
    }

    // The query and the fragment are kept as written; no conversion reads them.
    vbase::Result<Url, UrlSyntaxError> path_end() {
        if (at(p_) == '?') {
            const auto hash = s_.find('#', p_);
            url_.query = s_.substr(p_ + 1, hash == std::string::npos ? std::string::npos : hash - p_ - 1);
            p_ = hash == std::string::npos ? s_.size() : hash;
        }
        if (at(p_) == '#') url_.fragment = s_.substr(p_ + 1);
        return std::move(url_);
    }

    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
        if (!url_.path.empty()) url_.path.pop_back();
    }

    std::string s_;
    // Index of the next unread byte; it may equal the size of s_, where at() returns kEnd.
    std::size_t p_ = 0;
    // Set by run before the first call of is_slash, which takes a backslash as a slash only for
    // special schemes.
    bool special_ = false;
    Url url_;
};

// ---------------------------------------------------------------------------------------------
// Windows paths

enum class PrefixKind : std::uint8_t { None, Disk, VerbatimDisk, Unc, VerbatimUnc, Verbatim, Device };

// What windows_prefix found at the start of a path. `server` and `share` are views into that path
// and are filled only for the two UNC kinds, `drive` only for the two disk kinds.
struct WindowsPrefix {
    PrefixKind kind = PrefixKind::None;
    char drive = 0;
    std::string_view server;
    std::string_view share;
    std::size_t length = 0;  // bytes of the path that the prefix takes

    bool verbatim() const {
        return kind == PrefixKind::VerbatimDisk || kind == PrefixKind::VerbatimUnc || kind == PrefixKind::Verbatim;
    }
};

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// The text up to the next separator from `from`, and where the text after it starts.
std::pair<std::string_view, std::size_t> next_part(std::string_view path, std::size_t from, bool backslash_only) {
    if (from >= path.size()) return {std::string_view(), path.size()};
    std::size_t end = from;
    while (end < path.size() && !(backslash_only ? path[end] == '\\' : is_windows_separator(path[end]))) ++end;
    return {path.substr(from, end - from), end < path.size() ? end + 1 : end};
}

// The order of the tests matters: "\\?\" and "\\.\" also begin with two separators and would
// otherwise be read as a server named "?" or ".". The verbatim form is matched with backslashes
// only, and inside it a '/' is part of a name.
WindowsPrefix windows_prefix(std::string_view path) {
    WindowsPrefix prefix;
    if (path.substr(0, 4) == R"(\\?\)") {
        const std::string_view rest = path.substr(4);
        if (rest.substr(0, 4) == R"(UNC\)") {
            const auto [server, after_server] = next_part(path, 8, true);
            const auto [share, after_share] = next_part(path, after_server, true);
            prefix.kind = PrefixKind::VerbatimUnc;
            prefix.server = server;
            prefix.share = share;
            // For "\\?\UNC\server\share\a" this is 8 + 6 + 1 + 5 = 20. The separator after the
            // server counts only when there is one, so the length stays within the path when the
            // share is missing.
            prefix.length = 8 + server.size() + (after_server > 8 + server.size() ? 1 : 0) + share.size();
        } else if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':' &&
                   (rest.size() == 2 || rest[2] == '\\')) {
            prefix.kind = PrefixKind::VerbatimDisk;
            prefix.drive = rest[0];
            prefix.length = 6;
        } else {
            const auto [name, after] = next_part(path, 4, true);
            (void)after;
            prefix.kind = PrefixKind::Verbatim;
            prefix.length = 4 + name.size();
        }
        return prefix;
    }
    if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
        if (path.size() >= 3 && path[2] == '.' && (path.size() == 3 || is_windows_separator(path[3]))) {
            const auto [name, after] = next_part(path, 4, false);
            (void)after;
            prefix.kind = PrefixKind::Device;
            // The path may be just "\\.", where 4 + 0 would reach past its three bytes.
            prefix.length = std::min(path.size(), 4 + name.size());
            return prefix;
        }
        const auto [server, after_server] = next_part(path, 2, false);
        const auto [share, after_share] = next_part(path, after_server, false);
        (void)after_share;
        prefix.kind = PrefixKind::Unc;
        prefix.server = server;
        prefix.share = share;
        prefix.length = 2 + server.size() + (after_server > 2 + server.size() ? 1 : 0) + share.size();
        return prefix;
    }
    if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') {
        prefix.kind = PrefixKind::Disk;
        prefix.drive = path[0];
        prefix.length = 2;
    }
    return prefix;
}

enum class ComponentKind : std::uint8_t { Prefix, Root, CurrentDir, ParentDir, Normal };

// A half-open byte range of the split path, so callers cut names out of the original text. A Root
// can be an empty range.
struct Component {
    ComponentKind kind;
    std::size_t begin;
    std::size_t end;
};

// The components of a path, as the platform's path library splits them: a prefix (Windows
// only), a root, then the names between separators, with empty names and "." after the
// first component dropped.
std::vector<Component> components(std::string_view path, PathStyle style) {
    std::vector<Component> out;
    std::size_t p = 0;
    bool backslash_only = false;
    if (style == PathStyle::Windows) {
        const WindowsPrefix prefix = windows_prefix(path);
        if (prefix.kind != PrefixKind::None) {
            out.push_back({ComponentKind::Prefix, 0, prefix.length});
            p = prefix.length;
            backslash_only = prefix.verbatim();
        }
    }
    const auto separator = [&](char c) {
        return style == PathStyle::Posix ? c == '/' : backslash_only ? c == '\\' : is_windows_separator(c);
    };
    // Every prefix but a plain drive implies a root: "\\server\share" is absolute without a
    // separator behind it, while "C:clip.mp4" is relative to the drive's current folder and gets
    // no Root. The implied Root has no width because no byte of the path stands for it.
    const bool implicit_root = !out.empty() && windows_prefix(path).kind != PrefixKind::Disk;
    if (p < path.size() && separator(path[p])) {
        out.push_back({ComponentKind::Root, p, p + 1});
        ++p;
    } else if (implicit_root) {
        out.push_back({ComponentKind::Root, p, p});
    }
    while (p < path.size()) {
        if (separator(path[p])) {
            ++p;
            continue;
        }
        std::size_t end = p;
        while (end < path.size() && !separator(path[end])) ++end;
        const std::string_view name = path.substr(p, end - p);
        if (name == ".") {
            if (out.empty()) out.push_back({ComponentKind::CurrentDir, p, end});
        } else {
            out.push_back({name == ".." ? ComponentKind::ParentDir : ComponentKind::Normal, p, end});
        }
        p = end;
    }
    return out;
}

vbase::Result<std::string, PathConversionError> not_a_file() {
    return err(PathConversionError{PathConversionError::Kind::NotAFile, {}});
}

// The decoded path segment, when it can be part of a local file name.
std::optional<std::string> decoded_segment(std::string_view segment, PathStyle style) {
    std::string decoded = percent_decode(segment);
    if (!util::is_valid_utf8(decoded)) return std::nullopt;
    for (const char c : decoded) {
        // Checked after decoding, since "a%2Fb" would otherwise turn one segment into two names,
        // and a NUL would end the name early in system calls that take C strings. A backslash is
        // refused only for Windows; on POSIX it is an ordinary name character.
        if (c == '\0' || c == '/') return std::nullopt;
        if (c == '\\' && style == PathStyle::Windows) return std::nullopt;
    }
    return decoded;
}

vbase::Result<std::string, PathConversionError> windows_path_of(const Url& url) {
    if (url.opaque_path) return not_a_file();
    std::string out;
    std::size_t first = 0;
    if (!url.host || url.host->empty() || *url.host == "localhost") {
        if (url.path.empty()) return not_a_file();
        const std::string_view drive = url.path[0];
        const bool plain = drive.size() == 2 && is_ascii_alpha(drive[0]) && drive[1] == ':';
        const bool encoded =
            drive.size() == 4 && is_ascii_alpha(drive[0]) && equals_ignoring_case(drive.substr(1), "%3a");
        if (!plain && !encoded) return not_a_file();
        out += drive[0];
        out += ':';
        first = 1;
    } else if (url.scheme == "file") {
        out = R"(\\)" + *url.host;
    } else {
        return not_a_file();
    }
    for (std::size_t i = first; i < url.path.size(); ++i) {
        const auto segment = decoded_segment(url.path[i], PathStyle::Windows);
        if (!segment) return not_a_file();
        out += '\\';
        out += *segment;
    }
    return out;
}

vbase::Result<std::string, PathConversionError> posix_path_of(const Url& url) {
    if (url.opaque_path) return not_a_file();
    if (url.host && !url.host->empty() && *url.host != "localhost") return not_a_file();
    std::string out;
    for (const auto& raw : url.path) {
        const auto segment = decoded_segment(raw, PathStyle::Posix);
        if (!segment) return not_a_file();
        out += '/';
        out += *segment;
    }
    if (out.empty()) out = "/";
    return out;
}

vbase::Result<std::string, PathConversionError> windows_path_to_url(std::string_view path) {
    const WindowsPrefix prefix = windows_prefix(path);
    const auto parts = components(path, PathStyle::Windows);
    std::string url;
    switch (prefix.kind) {
        case PrefixKind::Disk:
            // parts[0] is the drive itself, so a missing Root behind it means a relative path such
            // as "C:a.mp4", which no file URL can express. A verbatim drive needs no such test
            // because components gives it a Root in any case.
            if (parts.size() < 2 || parts[1].kind != ComponentKind::Root) return not_a_file();
            [[fallthrough]];
        case PrefixKind::VerbatimDisk:
            url = "file:///";
            url += ascii_upper(prefix.drive);
            url += ':';
            break;
        case PrefixKind::Unc:
        case PrefixKind::VerbatimUnc: {
            auto host = parse_host(prefix.server, true);
            if (!host || host->empty()) return not_a_file();
            url = "file://" + *host + "/" + encode_path_segment(prefix.share, PathStyle::Windows);
            break;
        }
        default:
            return not_a_file();
    }
    bool any = false;
    for (const auto& part : parts) {
        if (part.kind != ComponentKind::Normal && part.kind != ComponentKind::ParentDir) continue;
        url += '/';
        url += encode_path_segment(path.substr(part.begin, part.end - part.begin), PathStyle::Windows);
        any = true;
    }
    const bool drive = prefix.kind == PrefixKind::Disk || prefix.kind == PrefixKind::VerbatimDisk;
    if (drive && !any) url += '/';
    const bool trailing = !path.empty() && is_windows_separator(path.back());
    if (trailing && url.back() != '/') url += '/';
    return url;
}

vbase::Result<std::string, PathConversionError> posix_path_to_url(std::string_view path) {
    if (path.empty() || path[0] != '/') return not_a_file();
    std::string url = "file://";
    for (const auto& part : components(path, PathStyle::Posix)) {
        if (part.kind != ComponentKind::Normal && part.kind != ComponentKind::ParentDir) continue;
        url += '/';
        url += encode_path_segment(path.substr(part.begin, part.end - part.begin), PathStyle::Posix);
    }
    if (url.size() == 7 || path.back() == '/') url += '/';
    return url;
}

}  // namespace

std::string_view url_syntax_error_name(UrlSyntaxError error) {
    switch (error) {
        case UrlSyntaxError::MissingScheme:
            return "MissingScheme";
        case UrlSyntaxError::EmptyHost:
            return "EmptyHost";
        case UrlSyntaxError::InvalidPort:
            return "InvalidPort";
        case UrlSyntaxError::InvalidIpv4Address:
            return "InvalidIpv4Address";
        case UrlSyntaxError::InvalidIpv6Address:
            return "InvalidIpv6Address";
        case UrlSyntaxError::InvalidDomain:
            return "InvalidDomain";
        case UrlSyntaxError::ForbiddenHostCharacter:
            return "ForbiddenHostCharacter";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new enumerator is left out.
    return "MissingScheme";
}

vbase::Result<Url, UrlSyntaxError> Url::parse(std::string_view text) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and line breaks
    // anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    input.reserve(text.size());
    for (const char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    return UrlParser(std::move(input)).run();
}

// Gives the host in the form a parsed special URL would store: a lowercase name, a dotted IPv4
// address or a bracketed IPv6 address.
vbase::Result<std::string, UrlSyntaxError> parse_special_host(std::string_view text) { return parse_host(text, true); }

// Only "://" makes a location a URL, wherever it stands. "file:/a" therefore counts as a path in
// the conversions below and does not reach the parser.
bool is_url(std::string_view location) { return location.find("://") != std::string_view::npos; }

vbase::Result<std::string, PathConversionError> location_to_path(std::string_view location, PathStyle style) {
    if (!is_url(location)) {
        // "//?/C:/a.mp4" becomes "C:/a.mp4". Apart from this a plain path is returned unchanged:
        // its slashes are not turned and it may be relative.
        if (style == PathStyle::Windows && location.substr(0, 4) == "//?/") location.remove_prefix(4);
        return std::string(location);
    }
    auto url = Url::parse(location);
    if (!url) return err(PathConversionError{PathConversionError::Kind::InvalidUrl, url.error()});
    return style == PathStyle::Windows ? windows_path_of(*url) : posix_path_of(*url);
}

vbase::Result<std::string, PathConversionError> path_to_file_url(std::string_view path, PathStyle style) {
    // A location that is already a URL is returned unparsed, so converting twice does not encode
    // its escapes a second time.
    if (is_url(path)) return std::string(path);
    if (style == PathStyle::Windows) {
        if (path.substr(0, 4) == "//?/") path.remove_prefix(4);
        return windows_path_to_url(path);
    }
    return posix_path_to_url(path);
}

// Takes a raw file name, not URL text, and so encodes '%' as well: "100%.mp4" becomes "100%25.mp4"
// and decodes back to the same name. in_path_encode_set differs here because it works on text that
// may already hold escapes.
std::string encode_path_segment(std::string_view component, PathStyle style) {
    std::string out;
    out.reserve(component.size());
    for (const char c : component) {
        const auto byte = static_cast<unsigned char>(c);
        bool encode = byte < 0x20 || byte >= 0x7F;
        switch (byte) {
            case ' ':
            case '"':
            case '#':
            case '%':
            case '/':
            case '<':
            case '>':
            case '?':
            case '`':
            case '{':
            case '}':
                encode = true;
                break;
            // On POSIX these can be part of a name. A bare backslash in a file URL would be read
            // as a separator, and "C|" as a drive, so both are escaped; in the Windows style they
            // stay as they are.
            case '\\':
            case '|':
                encode = encode || style == PathStyle::Posix;
                break;
            default:
                break;
        }
        if (encode) {
            append_percent_encoded(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

// Stricter than encode_path_segment: everything but ASCII letters, digits and "-._~" is escaped,
// byte by byte. "a&b" gives "a%26b", and a two-byte UTF-8 character gives two escapes.
std::string encode_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            append_percent_encoded(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

// Works on components, so a trailing separator does not hide the name: "/videos/clip.mp4/" gives
// "clip.mp4". A path that is empty or ends in "..", a root or a prefix has no file name.
std::optional<std::string> path_file_name(std::string_view path, PathStyle style) {
    const auto parts = components(path, style);
    if (parts.empty() || parts.back().kind != ComponentKind::Normal) return std::nullopt;
    return std::string(path.substr(parts.back().begin, parts.back().end - parts.back().begin));
}

std::optional<std::string> path_parent(std::string_view path, PathStyle style) {
    const auto parts = components(path, style);
    if (parts.empty()) return std::nullopt;
    const ComponentKind last = parts.back().kind;
    if (last == ComponentKind::Prefix || last == ComponentKind::Root) return std::nullopt;
    if (parts.size() == 1) return std::string();
    // Cuts behind the last but one component, which drops the separators between the two: "/a/b"
    // gives "/a". A Root includes its own separator, so "/a" gives "/" and "C:\a" gives "C:\". A
    // single name has the empty parent returned above, not none.
    return std::string(path.substr(0, parts[parts.size() - 2].end));
}

// Adds a separator only where one is missing, and none to an empty folder, since "" and "a" would
// otherwise become the absolute "/a". `name` is appended as it is, even when it starts with a
// separator itself.
std::string path_join(std::string_view folder, std::string_view name, PathStyle style) {
    std::string out(folder);
    const bool ends_with_separator =
        !out.empty() && (out.back() == '/' || (style == PathStyle::Windows && out.back() == '\\'));
    if (!out.empty() && !ends_with_separator) out += style == PathStyle::Windows ? '\\' : '/';
    out += name;
    return out;
}

}  // namespace vantorix_core::filesystem
