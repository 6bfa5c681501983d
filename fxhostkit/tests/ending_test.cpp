/*
 * Checks that wrappers survive a host that fails while they are being destroyed. Every case runs
 * against a fresh host: it builds a wrapper, sabotages the entry or result that its destructor
 * depends on, stores a cleanup function and returns, which ends the wrapper. The loop then expects
 * one logged error naming the wrapper, runs the cleanup and asks the host for leaks.
 */
#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/aegp/stream.hpp"
#include "fxhostkit/aegp/suites/suites.hpp"
#include "fxhostkit/drawbot/drawbot.hpp"
#include "fxhostkit/pf/handle.hpp"
#include "fxhostkit/pf/suites/effect.hpp"
#include "host_fixture.hpp"
#include "vbase/log.hpp"

#include <functional>

namespace fxhostkit {
namespace {

using namespace ::testing;

// Each case makes a wrapper, breaks the host entry its end needs, and lets it end. An internal
// failure in a destructor would end the process; here it is logged and the destructor returns.
// `tidy` then releases by hand what the host still holds, so the host's leak report stays the
// check that nothing else was left open.
struct Case {
    // Completes the expected log message "Failed to release ...", so it must match the wording the
    // destructor uses.
    const char* what;
    // Sets `tidy` as its last step. An assertion that fails earlier returns from the function with
    // `tidy` still empty, which the loop detects.
    std::function<void(testhost::AeHost&, std::function<void()>& tidy)> run;
};

// ASSERT_TRUE returns from this helper alone, so the result is passed through an optional and
// callers check it before going on.
void make_camera_zoom(testhost::AeHost& host, std::optional<aegp::StreamRef>& zoom) {
    const int comp_item = host.scene().add_comp_item(1920, 1080);
    // The handle is the comp's number plus one cast to a pointer; comp 0 becomes 1 and is thus not
    // null.
    aegp::Comp comp(reinterpret_cast<abi::AegpCompH>(static_cast<std::uintptr_t>(host.scene().comp_of(comp_item) + 1)));
    auto camera = comp.create_camera("Smoothed camera");
    ASSERT_TRUE(camera);
    auto stream = aegp::Stream::new_for_layer(42, *camera, abi::kAegpStreamZoom);
    ASSERT_TRUE(stream);
    zoom.emplace(std::move(*stream));
}

TEST(EndingWrappers, AFailingReleaseIsLoggedAndTheDestructorReturns) {
    namespace hs = abi::handle_suite;
    const Case cases[] = {
        {"a memory handle",
         [](testhost::AeHost& host, std::function<void()>& tidy) {
             auto handle = pf::Handle::new_u64(7);
             ASSERT_TRUE(handle);
             // The raw handle is copied out because the wrapper is gone by the time `tidy` runs.
             const abi::Handle raw = handle->raw();
             host.registry().set_null_entry("PF Handle Suite", 2, hs::kDispose);
             tidy = [&host, raw] { host.heap().dispose(raw); };
         }},
        {"a memory handle",
         [](testhost::AeHost& host, std::function<void()>& tidy) {
             auto handle = pf::Handle::new_text(pf::make_text_value("lost"));
             ASSERT_TRUE(handle);
             const abi::Handle raw = handle->raw();
             // A text handle has to be locked at its end to reach the text it owns, so a null lock
             // entry is enough to break it. Neither the text nor the memory is then released, and
             // `tidy` frees the text first because it is reached through the handle's memory.
             host.registry().set_null_entry("PF Handle Suite", 2, hs::kLock);
             tidy = [&host, raw] {
                 pf::free_text_value(*static_cast<pf::ArbTextValue*>(*raw));
                 host.heap().dispose(raw);
             };
         }},
        {"a handle lock",
         [](testhost::AeHost& host, std::function<void()>& tidy) {
             const abi::Handle raw = host.heap().create(8);
             abi::ParamDef def{};
             // The lock finds its handle through the definition and does not own it, so the memory
             // remains to be disposed by `tidy` after the unlock.
             def.u.arbitrary.value = raw;
             auto lock = pf::HandleLock::new_for(def);
             ASSERT_TRUE(lock);
             host.registry().set_null_entry("PF Handle Suite", 2, hs::kUnlock);
             tidy = [&host, raw] {
                 host.heap().unlock(raw);
                 host.heap().dispose(raw);
             };
         }},
        {"a DrawBot object",
         [](testhost::AeHost& host, std::function<void()>& tidy) {
             auto drawing = pf::suites::CustomUiSuite::drawing_reference(nullptr);
             ASSERT_TRUE(drawing);
             auto draw = drawbot::Drawbot::acquire(static_cast<abi::DrawRef>(*drawing));
             ASSERT_TRUE(draw);
             auto supplier = draw->supplier();
             ASSERT_TRUE(supplier);
             auto brush = supplier->new_brush({1.0f, 1.0f, 1.0f, 1.0f});
             ASSERT_TRUE(brush);
             // Locals end in reverse order, so the brush meets the broken entry first, while
             // supplier and Drawbot are still alive.
             host.registry().set_null_entry("DRAWBOT Supplier Suite", 1, abi::drawbot_supplier_suite::kRelease);
             tidy = [&host] {
                 for (auto& object : host.draw().objects) object.released = true;
             };
         }},
        {"a stream reference",
         [](testhost::AeHost& host, std::function<void()>& tidy) {
             std::optional<aegp::StreamRef> zoom;
             make_camera_zoom(host, zoom);
             ASSERT_TRUE(zoom);
             host.registry().set_null_entry("AEGP Stream Suite", 11, abi::aegp_stream_suite::kDisposeStream);
             tidy = [&host] {
                 for (auto& ref : host.scene().stream_refs) ref = -1;
             };
         }},
        {"a keyframe batch",
         [](testhost::AeHost& host, std::function<void()>& tidy) {
             std::optional<aegp::StreamRef> zoom;
             make_camera_zoom(host, zoom);
             ASSERT_TRUE(zoom);
             auto keyframes = aegp::suites::KeyframeSuite::acquire();
             ASSERT_TRUE(keyframes);
             auto batch = keyframes->add_keyframes(*zoom);
             ASSERT_TRUE(batch);
             // A code outside the host's known set.
             host.scene().failures["Keyframe.end_add_keyframes"] = 7;
             tidy = [&host] {
                 for (auto& b : host.scene().batches) b.ended = true;
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so a nulled entry or forced failure does not carry over to the
        // next one.
        testhost::AeHost host;
        BasicSuiteScope scope(host.in_data().basic_suite);
        std::function<void()> tidy;
        vbase::log::ScopedCapture capture(vbase::log::Level::Error);
        // The wrappers are locals of the case, so their destructors have run and logged by the
        // time this returns. The capture must therefore be in place before the call.
        c.run(host, tidy);
        ASSERT_TRUE(tidy) << "the case did not get as far as breaking the host";
        EXPECT_THAT(capture.find(std::string("Failed to release ") + c.what), SizeIs(1));
        tidy();
        // Asked after `tidy`, so whatever is still listed was left open by something other than
        // the wrapper under test.
        EXPECT_THAT(host.leak_report(), IsEmpty());
    }
}

}  // namespace
}  // namespace fxhostkit
