// The two forms of the arbitrary-data parameters' text over arbitrary bytes: the flat form and
// the text form must read back what they wrote, and the host's unflatten and scan callbacks
// must leave no handle, lock or suite open in the test host.
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/pf/interact_callbacks.hpp"
#include "fxhostkit/suite.hpp"
#include "testhost/ae_host.hpp"
#include "vbase/log.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace fxhostkit;

// Aborts when a value that was read does not survive being written again. Input that does not
// decode is no finding.
void check_forms(std::span<const std::uint8_t> bytes) {
    if (const auto flat = pf::decode_flat(bytes)) {
        const auto again = pf::encode_flat(flat->val);
        // The encoding must equal the start of the input, which may carry further bytes after the
        // value. The size is compared first, so that std::equal stays inside the input.
        if (again.size() > bytes.size() || !std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
    }
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto value = pf::decode_text_form(text)) {
        // Compares values and not characters, since different texts may stand for one value. A
        // second decode that fails is unequal too.
        if (pf::decode_text_form(pf::encode_text_form(value->val)) != value) std::abort();
    }
}

void run_callbacks(std::span<const std::uint8_t> bytes) {
    testhost::AeHost host;
    BasicSuiteScope scope(host.in_data().basic_suite);
    constexpr pf::ParamKey key{3, "InstanceId"};
    // The record's id field has 16 bits, so the hash is cut to its low half.
    const auto own_id = static_cast<std::int16_t>(static_cast<std::uint32_t>(pf::param_id_hash(key.name)) & 0xFFFF);
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    for (const std::int32_t which : {abi::kArbUnflatten, abi::kArbScan}) {
        abi::ArbCallbackExtra extra{};
        extra.which = which;
        extra.id = own_id;
        abi::Handle made = nullptr;
        if (which == abi::kArbUnflatten) {
            extra.u.unflatten_func.buf_size = static_cast<std::uint32_t>(bytes.size());
            extra.u.unflatten_func.buffer = bytes.data();
            extra.u.unflatten_func.out = &made;
        } else {
            extra.u.scan_func.text = text.c_str();
            extra.u.scan_func.out = &made;
        }
        // A handle made by a successful call belongs to this caller. It goes back through the
        // dispose selector, or the leak check at the end would abort.
        if (pf::arbitrary_callback(&extra, key) && made != nullptr) {
            abi::ArbCallbackExtra dispose{};
            dispose.which = abi::kArbDispose;
            dispose.id = own_id;
            dispose.u.dispose_func.handle = made;
            if (!pf::arbitrary_callback(&dispose, key)) std::abort();
        }
    }
    if (!host.leak_report().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // With no sinks nothing is written, while level Trace still lets every message through the
    // level filter.
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_forms(bytes);
    run_callbacks(bytes);
    return 0;
}
