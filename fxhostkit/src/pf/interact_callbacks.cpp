#include "fxhostkit/pf/interact_callbacks.hpp"

#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/pf/handle.hpp"
#include "fxhostkit/suites.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fxhostkit::pf {

namespace {

namespace hs = abi::handle_suite;

// The texts of the callback's handles, read through one acquisition of the handle suite.
class TextReader {
public:
    explicit TextReader(const SuiteRef& suite) : suite_(suite) {}

    Result<std::string> read(abi::Handle handle) const {
        if (handle == nullptr) return vbase::err(Error::InvalidIndex);
        auto* value = static_cast<ArbTextValue*>(suite_.function<hs::Lock>(hs::kLock)(handle));
        if (value == nullptr) return vbase::err(Error::InvalidIndex);
        std::string text(text_of(*value));
        suite_.function<hs::Unlock>(hs::kUnlock)(handle);
        return text;
    }

    Result<void> dispose(abi::Handle handle) const {
        auto* value = static_cast<ArbTextValue*>(suite_.function<hs::Lock>(hs::kLock)(handle));
        if (value == nullptr) return vbase::err(Error::InvalidIndex);
        free_text_value(*value);
        suite_.function<hs::Unlock>(hs::kUnlock)(handle);
        suite_.function<hs::Dispose>(hs::kDispose)(handle);
        return {};
    }

private:
    const SuiteRef& suite_;
};

// A new handle holding `text`, handed to the host through `out`.
Result<void> give_new(abi::Handle* out, std::string_view text) {
    if (out == nullptr) return vbase::err(Error::BadCallbackParameter);
    VTRY(auto handle, Handle::new_text(make_text_value(text)));
    *out = handle.give_to_host();
    return {};
}

Result<std::uint32_t> size_u32(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) return vbase::err(Error::InternalStructDamaged);
    return static_cast<std::uint32_t>(size);
}

std::int32_t compare_texts(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? 1 : 2;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? 1 : 2;
}

}  // namespace

Result<void> arbitrary_callback(abi::ArbCallbackExtra* extra, ParamKey key) {
    VCHECK(extra != nullptr, "assertion failed: !ae_struct.is_null()");
    const auto own_id = static_cast<std::int16_t>(static_cast<std::uint32_t>(param_id_hash(key.name)) & 0xFFFF);
    if (extra->id != own_id) return {};

    auto suite = try_acquire_suite(suites::kHandle.name, suites::kHandle.version);
    if (!suite) return vbase::err(Error::InvalidCallback);
    const TextReader reader(*suite);
    auto& u = extra->u;

    switch (extra->which) {
        case abi::kArbNew: return give_new(u.new_func.out, "");
        case abi::kArbDispose:
            if (u.dispose_func.handle == nullptr) return {};
            return reader.dispose(u.dispose_func.handle);
        case abi::kArbCopy: {
            if (u.copy_func.src == nullptr) return give_new(u.copy_func.out, "");
            VTRY(const auto text, reader.read(u.copy_func.src));
            auto copy = decode_flat(encode_flat(text));
            if (!copy) return vbase::err(Error::InternalStructDamaged);
            return give_new(u.copy_func.out, copy->val);
        }
        case abi::kArbFlatSize: {
            if (u.flat_size_func.out_size == nullptr) return vbase::err(Error::BadCallbackParameter);
            VTRY(const auto text, reader.read(u.flat_size_func.handle));
            VTRY(*u.flat_size_func.out_size, size_u32(flat_size(text)));
            return {};
        }
        case abi::kArbFlatten: {
            VTRY(const auto text, reader.read(u.flatten_func.handle));
            const auto flat = encode_flat(text);
            // A buffer too small for the flat form gets nothing rather than a cut-off copy.
            if (flat.size() > u.flatten_func.buf_size) return vbase::err(Error::InternalStructDamaged);
            if (u.flatten_func.buffer == nullptr) return vbase::err(Error::BadCallbackParameter);
            std::memcpy(u.flatten_func.buffer, flat.data(), flat.size());
            return {};
        }
        case abi::kArbUnflatten: {
            const auto& f = u.unflatten_func;
            if (f.buffer == nullptr && f.buf_size != 0) return vbase::err(Error::BadCallbackParameter);
            const auto value = decode_flat({static_cast<const std::uint8_t*>(f.buffer), f.buf_size});
            if (!value) return vbase::err(Error::InternalStructDamaged);
            return give_new(f.out, value->val);
        }
        case abi::kArbInterpolate: {
            VTRY(const auto text, reader.read(u.interpolate_func.left));
            return give_new(u.interpolate_func.out, text);
        }
        case abi::kArbCompare: {
            if (u.compare_func.out_result == nullptr) return vbase::err(Error::BadCallbackParameter);
            VTRY(const auto a, reader.read(u.compare_func.a));
            VTRY(const auto b, reader.read(u.compare_func.b));
            *u.compare_func.out_result = compare_texts(a, b);
            return {};
        }
        case abi::kArbPrintSize: {
            if (u.print_size_func.out_size == nullptr) return vbase::err(Error::BadCallbackParameter);
            VTRY(const auto text, reader.read(u.print_size_func.handle));
            VTRY(*u.print_size_func.out_size, size_u32(encode_text_form(text).size() + 1));
            return {};
        }
        case abi::kArbPrint: {
            const auto& f = u.print_func;
            VTRY(const auto text, reader.read(f.handle));
            const auto printed = encode_text_form(text);
            if (f.flags == 0 && f.buffer != nullptr && printed.size() + 1 <= f.buf_size)
                std::memcpy(f.buffer, printed.c_str(), printed.size() + 1);
            return {};
        }
        case abi::kArbScan: {
            const auto& f = u.scan_func;
            if (f.text == nullptr) return vbase::err(Error::BadCallbackParameter);
            const auto value = decode_text_form(f.text);
            if (!value) return vbase::err(Error::InternalStructDamaged);
            return give_new(f.out, value->val);
        }
        default: return vbase::err(Error::Generic);
    }
}

}  // namespace fxhostkit::pf
