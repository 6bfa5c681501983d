/*
 * Takes the host's calls: plugin_data_entry registers the effect, and effect_main runs one command
 * per call through run, inside a Call whose destructor settles the handles. run makes or finds the
 * global record, picks the sequence handle and attaches the record; global_work then does the
 * command's global part and instance_step its instance part. The host holds small handles: the
 * global one carries the number of a record on our heap, the sequence one an instance id or a
 * flattened instance. The flags in Call decide what finish unlocks, disposes or leaves to the
 * host.
 */
#include "vantorix_adobe/lib/entry.hpp"

#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/aegp/suites/suites.hpp"
#include "fxhostkit/pf/command.hpp"
#include "fxhostkit/pf/gpu.hpp"
#include "fxhostkit/pf/handle.hpp"
#include "fxhostkit/pf/interact.hpp"
#include "fxhostkit/pf/interact_callbacks.hpp"
#include "fxhostkit/pf/suites/effect.hpp"
#include "fxhostkit/pf/suites/render.hpp"
#include "fxhostkit/suite.hpp"
#include "fxhostkit/suites.hpp"
#include "vantorix_adobe/lib/commands.hpp"
#include "vantorix_adobe/lib/global_data.hpp"
#include "vantorix_adobe/lib/logging.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_core/gpu/backends.hpp"
#include "vantorix_core/gpu/mod.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase/pool_lifetime.hpp"

#include <cstring>
#include <new>
#include <string>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
namespace hs = abi::handle_suite;
using fxhostkit::Error;
using fxhostkit::Result;
using fxhostkit::pf::Command;
using fxhostkit::pf::RawCommand;

// global_setup_work adds these in this order. A new value needs the written count raised with it;
// a count above the number of values would leave zeros at the end, and those would be added as
// formats too.
const std::array<std::uint32_t, 37> kPremiereFormats = {
    0x61726762, 0x61797576, 0x41595556, 0x62677261, 0x78726762, 0x78797576, 0x37787576, 0x62677278,
    0x70726762, 0x70797576, 0x37707576, 0x62677270, 0x61726742, 0x61797556, 0x62677241, 0x78726742,
    0x62677258, 0x70726742, 0x62677250, 0x61724742, 0x61795556, 0x61595576, 0x62675241, 0x78724742,
    0x78795556, 0x37785556, 0x62675258, 0x70724742, 0x70795556, 0x37705556, 0x62675250, 0x4C614742,
    0x4C704742, 0x4C784742, 0x4C675241, 0x4C675250, 0x4C675258,
};

namespace {

// What the global-data handle holds: the number under which the record is kept on our own heap.
struct GlobalSlot {
    std::uint64_t record = 0;
};

// The handle suite of one call, reached through the host's function table.
struct HandleSuite {
    // Each method fetches its function from the table and calls it, so the suite reference must
    // outlast the use of the handles. Call keeps it until finish has run.
    fxhostkit::SuiteRef suite;
    abi::Handle make(std::uint64_t size) const { return suite.function<hs::NewHandle>(hs::kNewHandle)(size); }
    void* lock(abi::Handle h) const { return suite.function<hs::Lock>(hs::kLock)(h); }
    void unlock(abi::Handle h) const { suite.function<hs::Unlock>(hs::kUnlock)(h); }
    void dispose(abi::Handle h) const { suite.function<hs::Dispose>(hs::kDispose)(h); }
    std::uint64_t size(abi::Handle h) const { return suite.function<hs::GetSize>(hs::kGetSize)(h); }
};

// Empty when the suite cannot be acquired; run then stops with InvalidCallback, which is why later
// steps use call.handles without a test.
std::optional<HandleSuite> handle_suite() {
    auto suite = fxhostkit::try_acquire_suite(fxhostkit::suites::kHandle.name, fxhostkit::suites::kHandle.version);
    if (!suite) return std::nullopt;
    return HandleSuite{std::move(*suite)};
}

// The sequence data of one call.
struct SequenceHandle {
    // While this is null, instance_step goes on without an instance and finish has no sequence to
    // undo.
    abi::Handle raw = nullptr;
    bool owned = false;     // disposed when the call ends
    bool made_here = false; // its bytes are reached by locking it
    bool locked = false;
};

// Everything the finish step undoes, on every way out of the call.
struct Call {
    Call(std::uint32_t raw, abi::InData* in, abi::OutData* out) : raw_command(raw), in_data(in), out_data(out) {}
    // A copy would run finish a second time on the same handles.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::uint32_t raw_command;
    abi::InData* in_data;
    abi::OutData* out_data;
    std::optional<HandleSuite> handles;
    abi::Handle global_handle = nullptr;
    bool global_locked = false;
    bool global_owned = false;
    GlobalSlot* slot = nullptr;  // inside the locked handle
    // A second reference beside the one kept under the number, so the record stays alive for the
    // whole call.
    SharedGlobalData global;
    SequenceHandle sequence;
    // Needed when a set-up fails before slot is set: finish then releases the record by this
    // number.
    std::uint64_t new_record = 0;  // kept by this GlobalSetup
    bool setup_failed = false;

    ~Call() { finish(); }

    // Runs from the destructor, so no exception may escape. The global handle goes one of three
    // ways: given to the host after a good set-up, disposed with its record after a set-down or a
    // failed set-up, or just unlocked. Clearing the fields makes a second run do nothing.
    void finish() noexcept {
        try {
            const bool setup = raw_command == static_cast<std::uint32_t>(RawCommand::GlobalSetup);
            const bool setdown = raw_command == static_cast<std::uint32_t>(RawCommand::GlobalSetdown);
            if (global_handle != nullptr && handles) {
                if (setup && !setup_failed) {
                    if (global_locked) handles->unlock(global_handle);
                    out_data->global_data = global_handle;
                } else if (setup || setdown) {
                    // A set-down, or a set-up that failed: the host gets no record to call
                    // with, and the record drops.
                    out_data->global_data = nullptr;
                    SharedGlobalData kept;
                    // slot points into the locked handle, so its number is read before the unlock
                    // below.
                    if (slot != nullptr) {
                        kept = release_global_record(slot->record);
                        slot = nullptr;
                    } else if (setup && new_record != 0) {
                        kept = release_global_record(new_record);
                    }
                    if (global_locked) handles->unlock(global_handle);
                    // The drop ends the pool's workers and releases the instances, which the
                    // exit must not run beside; once it has begun, the record stays.
                    const vbase::pool::TeardownGuard teardown;
                    // A false guard means the exit has begun. Both references go to
                    // leave_for_exit, because resetting the last one would drop the record. The
                    // guard stays in scope across the resets and the dispose.
                    if (!teardown) {
                        leave_for_exit(std::move(kept));
                        leave_for_exit(std::move(global));
                    }
                    kept.reset();
                    global.reset();  // the last reference: the record drops here
                    handles->dispose(global_handle);
                } else if (global_locked) {
                    handles->unlock(global_handle);
                }
                global_locked = false;
                global_handle = nullptr;
            }
            // A handle already given to the host has been cleared from here by instance_step. What
            // is left is unlocked or disposed by its flags, and a borrowed handle is left alone.
            if (sequence.raw != nullptr && handles) {
                if (sequence.locked) handles->unlock(sequence.raw);
                if (sequence.owned) handles->dispose(sequence.raw);
                sequence = {};
            }
        } catch (...) {
            // Nothing left to undo that could be undone.
        }
    }
};

void log_error(std::string_view what) { VLOG_ERROR(kLogTarget, "EffectMain returned error: {}", what); }

// Returns the handle unlocked; instance_step locks it again to read the id. When the lock fails
// the handle is disposed here, since the caller gets an error and nothing to free.
Result<abi::Handle> new_id_handle(const HandleSuite& handles, std::uint64_t id) {
    const abi::Handle h = handles.make(8);
    if (h == nullptr) return vbase::err(Error::OutOfMemory);
    void* data = handles.lock(h);
    if (data == nullptr) {
        handles.dispose(h);
        return vbase::err(Error::InvalidIndex);
    }
    std::memcpy(data, &id, 8);
    handles.unlock(h);
    return h;
}

// The flags say owned, made here, not locked. Until instance_step gives the handle to the host, an
// error on the way has finish dispose it. If no handle could be made, the sequence stays null.
void use_new_id(Call& call, std::uint64_t id) {
    if (auto h = new_id_handle(*call.handles, id)) call.sequence = {*h, true, true, false};
}

// Gives an id in either case, so the caller stores it without a test. What read() returns lives to
// the end of its statement, and so across copy_instance.
std::uint64_t duplicate_instance(std::uint64_t id) {
    const auto shared = find_instance(id);
    if (!shared) return create_instance();  // emptied meanwhile by a global set-down
    const std::uint64_t copy = copy_instance(*(*shared)->read());
    VLOG_INFO(kLogTarget, "Duplicated effect: instance {} copied as {}", id, copy);
    return copy;
}

std::string_view command_name(std::uint32_t raw) { return fxhostkit::pf::raw_command_name(static_cast<RawCommand>(raw)); }

// Runs before the global record is attached, so it must not use call.global or call.slot. It
// returns no error: where no usable data is found, call.sequence stays null.
void sequence_data_step(Call& call, RawCommand command) {
    auto* in_data = call.in_data;
    switch (command) {
        case RawCommand::SequenceSetup: use_new_id(call, create_instance()); return;
        case RawCommand::SequenceResetup: {
            if (in_data->sequence_data == nullptr) {
                use_new_id(call, create_instance());
                return;
            }
            const abi::Handle stored = in_data->sequence_data;
            const auto* bytes = static_cast<const std::uint8_t*>(*stored);
            if (bytes == nullptr) return;
            const auto size = call.handles->size(stored);
            // The first two bytes are the prefix that flatten_step writes. Without this test a
            // size of 1 would make size - 2 wrap to a huge count; a size of exactly 2 passes and
            // gives an empty span.
            if (size < 2) return;
            // The size picks the first reading. A handle of 102 bytes skips the id test and gives
            // unflatten_instance 100 bytes; one of 8 bytes whose id is not live gives it the last
            // 6.
            std::uint64_t id = 0;
            // The live form, 8 bytes of a live id, names its instance; anything else is restored.
            if (!(size == 8 && (std::memcpy(&id, bytes, 8), instance_is_live(id))))
                id = unflatten_instance({bytes + 2, static_cast<std::size_t>(size - 2)});
            // Another effect still holds this instance: the host set up a duplicate of it, which
            // gets an instance of its own. The same effect brought back (a reopened project, an
            // undo) holds it nowhere else and keeps it.
            if (held_elsewhere(id, stored)) id = duplicate_instance(id);
            // The stored handle's hold ends here, after held_elsewhere has been asked about it.
            // instance_step records the new handle with hold_sequence once the command's work is
            // done.
            release_sequence(stored);
            use_new_id(call, id);
            return;
        }
        default: break;
    }
    if (in_data->sequence_data != nullptr) {
        // For these two commands finish disposes the host's handle, unless instance_step withdraws
        // the flag. For the others the handle is borrowed.
        const bool owns = command == RawCommand::SequenceFlatten || command == RawCommand::SequenceSetdown;
        call.sequence = {in_data->sequence_data, owns, false, false};
        return;
    }
    // With no handle in in_data, the host is asked through its suite. That handle is const and
    // stays the host's, so owned is false even for a flatten or a set-down.
    fxhostkit::pf::InteractSuites bundle;
    auto handle = fxhostkit::pf::suites::EffectSequenceDataSuite::const_sequence_data(bundle, in_data->effect_ref);
    if (handle && *handle != nullptr) {
        call.sequence = {*handle, false, false, false};
        return;
    }
    // The command still goes on after this: with a null sequence, instance_step passes it to
    // without_instance.
    VLOG_ERROR(kLogTarget, "Sequence data pointer got through EffectSequenceDataSuite is null in cmd: {}!",
               command_name(static_cast<std::uint32_t>(command)));
}

// The result of starting the GPU backends is dropped, so a backend that does not start does not
// fail the set-up. An error from one of the VTRY lines does, and finish then drops the new record.
Result<void> global_setup_work(Call& call) {
    (void)vantorix_core::gpu::initialize_gpu_backends();
    auto* in_data = call.in_data;
    auto* out_data = call.out_data;
    if (in_data->appl_id == abi::kApplIdPremiere) {
        set_premiere_plugin_global(call.global);
        VTRY(const auto formats, fxhostkit::pf::suites::PixelFormatSuite::acquire());
        VTRY_VOID(formats.clear_supported_formats(in_data->effect_ref));
        for (const auto format : kPremiereFormats) VTRY_VOID(formats.add_supported_format(in_data->effect_ref, format));
        // effect_main set this bit before the command ran; gpu_device_setup_work adds it again for
        // a device whose framework is not None.
        out_data->out_flags2 &= ~kOutFlags2GpuRender;
    } else if (auto utility = fxhostkit::aegp::suites::UtilitySuite::acquire()) {
        // Without the utility suite this is skipped and the set-up still succeeds; with it, a
        // failed registration fails the command.
        VTRY(const auto id, utility->register_with_aegp());
        set_aegp_plugin_id(id);
    }
    fxhostkit::pf::InteractSuites bundle;
    fxhostkit::pf::suites::EffectUiSuite::set_options_button_name(bundle, in_data->effect_ref);
    return {};
}

// Adds the parameters, then publishes their map through set_param_index and in the global record.
// run calls this before it builds its own parameter view, so that view already finds the map.
Result<void> params_setup(Call& call) {
    auto* in_data = call.in_data;
    fxhostkit::pf::Parameters building(in_data);
    VTRY_VOID(add_all_params(building, in_data->appl_id));
    const auto& map = building.map();
    set_param_index(map);
    if (in_data->inter.register_ui == nullptr) return vbase::err(Error::InvalidCallback);
    abi::CustomUiInfo ui{};
    ui.events = abi::kCustomUiEventsDraw;
    VTRY_VOID(fxhostkit::check(in_data->inter.register_ui(in_data->effect_ref, &ui)));
    // The host counts the input layer as parameter 0, ahead of those added here, so a map of 40
    // entries gives 41. run uses the stored count as the length of the host's params array.
    const std::uint64_t count = map.size() + 1;
    auto& record = *call.global;
    // A second ParamsSetup on the same record keeps the first map, which later commands read.
    if (!record.param_map) {
        record.param_count = count;
        // Copied, because the map belongs to the local Parameters object and ends with it.
        record.param_map = map;
    }
    call.out_data->num_params = static_cast<std::int32_t>(count);
    return {};
}

Result<void> arbitrary_callback_work(Command& command) {
    // A payload without an Extra makes std::get throw, which effect_main turns into
    // InternalStructDamaged.
    auto* extra = static_cast<abi::ArbCallbackExtra*>(std::get<Command::Extra>(command.payload()).extra);
    // The callback is offered to these keys in turn. One for a parameter not listed would end in
    // success with no work done, so a new arbitrary parameter has to be added here.
    constexpr ParamId kOffers[] = {ParamId::InstanceId,     ParamId::ProjectData, ParamId::EmbeddedLensProfile,
                                   ParamId::EmbeddedPreset, ParamId::Status,      ParamId::ProjectPath};
    for (const auto id : kOffers) {
        auto result = fxhostkit::pf::arbitrary_callback(extra, param_key(id));
        if (!result) {
            if (id == ParamId::InstanceId) VLOG_INFO(kLogTarget, "arb callback error, which: {}", extra->which);
            // At most one offer acts on a callback; its failure is the command's.
            return result;
        }
    }
    return {};
}

Result<void> gpu_device_setup_work(Call& call, Command& command) {
    (void)vantorix_core::gpu::wgpu_adapter_names();
    (void)vantorix_core::gpu::initialize_gpu_backends();
    auto* extra = static_cast<abi::GpuDeviceSetupExtra*>(std::get<Command::Extra>(command.payload()).extra);
    // Tested before extra goes to device_index and what_gpu.
    if (extra->input == nullptr) return vbase::err(Error::BadCallbackParameter);
    abi::GpuDeviceInfo info{};
    {
        auto suite = fxhostkit::pf::suites::GpuDeviceSuite::acquire();
        if (!suite) return vbase::err(suite.error());
        VTRY(info, suite->device_info(call.in_data->effect_ref, fxhostkit::pf::device_index(*extra)));
    }
    const auto framework = fxhostkit::pf::what_gpu(*extra);
    VLOG_INFO(kLogTarget, "Device info: {}. GPU: {}", fxhostkit::pf::debug_text(info),
              fxhostkit::pf::gpu_framework_name(framework));
    // The bit is added, not assigned, so the other flags keep their values; a framework of None
    // leaves them all as they were.
    if (framework != fxhostkit::pf::GpuFramework::None) call.out_data->out_flags2 |= kOutFlags2GpuRender;
    return {};
}

// Runs before instance_step, and an error from here ends the command with no instance work done.
// Commands not listed pass through with success.
Result<void> global_work(Call& call, Command& command) {
    switch (command.raw()) {
        case RawCommand::About: write_message(call.out_data->return_msg, kAboutText); return {};
        case RawCommand::GlobalSetup: return global_setup_work(call);
        case RawCommand::GlobalSetdown: {
            // The managers (whole clips) go with the process once its exit has begun.
            if (const vbase::pool::TeardownGuard teardown; teardown) call.global->global.clear_managers();
            return {};
        }
        case RawCommand::ArbitraryCallback: return arbitrary_callback_work(command);
        case RawCommand::GpuDeviceSetup: return gpu_device_setup_work(call, command);
        default: return {};
    }
}

// Builds the stored form: two prefix bytes, then the instance's own, so 100 bytes become a handle
// of 102. SequenceResetup skips the same two, and the prefix must change in both places together.
// out_data is written last, so a failure leaves it untouched.
Result<void> flatten_step(Call& call, std::uint64_t id) {
    std::vector<std::uint8_t> bytes{0x01, 0x00};
    try {
        auto flat = flatten_instance(id);
        bytes.insert(bytes.end(), flat.bytes.begin(), flat.bytes.end());
    } catch (const vbase::InternalFailure&) {
        return vbase::err(Error::InternalStructDamaged);
    }
    VTRY(auto handle, fxhostkit::pf::Handle::new_with_bytes(std::move(bytes)));
    call.out_data->sequence_data = handle.give_to_host();
    return {};
}

// The instance's work on a command; a failure inside it still lets the sequence data reach
// the host.
Result<void> command_work(std::uint64_t id, CommandContext& context, Command& command) {
    // Exceptions other than these two pass up to effect_main, and the steps that instance_step
    // does after the work are then skipped.
    try {
        return handle_command(id, context, command);
    } catch (const vbase::InternalFailure&) {
        return vbase::err(Error::InternalStructDamaged);
    } catch (const std::bad_alloc&) {
        return vbase::err(Error::OutOfMemory);
    }
}

// A render needs no instance: it renders from what its set-up command left, or shows the
// input. Every other command without an instance has nothing to do.
Result<void> without_instance(Call& call, Command& command, fxhostkit::pf::Parameters& params) {
    const auto raw = command.raw();
    if (raw != RawCommand::Render && raw != RawCommand::SmartRender && raw != RawCommand::SmartRenderGpu) return {};
    // handle_command gets a null sequence_id and the id 0 here, so its render paths must accept
    // both.
    CommandContext context{call.global->global, params, nullptr, call.in_data, call.out_data};
    return command_work(0, context, command);
}

// Reads the instance id from the sequence handle, runs the command, then settles who owns the
// handle. The commands that return at once are the same five for which run skips
// sequence_data_step; keep the two lists alike.
Result<void> instance_step(Call& call, Command& command, fxhostkit::pf::Parameters& params) {
    const auto raw = command.raw();
    if (raw == RawCommand::GlobalSetup || raw == RawCommand::GlobalSetdown || raw == RawCommand::QueryDynamicFlags ||
        raw == RawCommand::GpuDeviceSetup || raw == RawCommand::GpuDeviceSetdown)
        return {};
    auto& sequence = call.sequence;
    if (sequence.raw == nullptr) return without_instance(call, command, params);
    const void* id_bytes = nullptr;
    if (sequence.made_here) {
        // A handle made in this call stays locked until it is given away or finish runs. One from
        // the host is read through the pointer it holds, with no lock taken here.
        id_bytes = call.handles->lock(sequence.raw);
        if (id_bytes == nullptr) return vbase::err(Error::InvalidIndex);
        sequence.locked = true;
    } else {
        // A handle shorter than an id holds no instance of ours.
        if (call.handles->size(sequence.raw) < 8) return without_instance(call, command, params);
        id_bytes = *sequence.raw;
        if (id_bytes == nullptr) return without_instance(call, command, params);
    }
    std::uint64_t id = 0;
    // Copied as bytes, since nothing here promises that they are aligned for a 64-bit value.
    std::memcpy(&id, id_bytes, 8);

    // sequence_id points at the id inside the handle itself, so the command can switch to another
    // instance by writing a new id there. That is why the id is read again after the work.
    CommandContext context{call.global->global, params, const_cast<void*>(id_bytes), call.in_data, call.out_data};
    Result<void> result = command_work(id, context, command);
    std::uint64_t now = 0;
    std::memcpy(&now, id_bytes, 8);
    if (now != id) retarget_sequence(sequence.raw, now);  // the instance was copied under a new id
    switch (raw) {
        case RawCommand::SequenceSetup:
        case RawCommand::SequenceResetup:
            // Done even when the command failed: the host gets the handle and result carries the
            // error. The unlock comes before the clearing because finish no longer sees the handle
            // afterwards; left marked as owned, it would be disposed while the host holds it.
            hold_sequence(sequence.raw, id);
            call.out_data->sequence_data = sequence.raw;
            if (sequence.locked) call.handles->unlock(sequence.raw);
            sequence = {};  // the host's now
            return result;
        case RawCommand::SequenceFlatten:
        case RawCommand::GetFlattenedSequenceData: {
            // The host keeps its handle unless the flattened one replaces it.
            const bool replace = raw == RawCommand::SequenceFlatten && sequence.owned;
            // Ownership is withdrawn while a step can still fail, so an error leaves the host's
            // old handle alone. Once flatten_step has handed over the new one, the flag returns
            // and finish disposes the old. For GetFlattenedSequenceData replace is false, and the
            // old handle stays in use.
            sequence.owned = false;
            if (!result) return result;
            VTRY_VOID(flatten_step(call, id));
            sequence.owned = replace;
            if (replace) release_sequence(sequence.raw);
            return {};
        }
        case RawCommand::SequenceSetdown:
            // A handle that came through in_data is still marked as owned, so finish disposes it,
            // also when the command's work failed.
            release_sequence(sequence.raw);
            call.out_data->sequence_data = nullptr;
            return result;
        default: return result;
    }
}

// The order matters: the handle suite comes before any handle is touched, and the record is
// attached before anything reads call.global.
Result<void> run(Call& call, std::uint32_t raw_command, abi::ParamDef** params, abi::World* output, void* extra) {
    auto* in_data = call.in_data;
    auto* out_data = call.out_data;
    if (out_data == nullptr || in_data == nullptr) return vbase::err(Error::BadCallbackParameter);
    if (!fxhostkit::pf::is_raw_command(raw_command)) {
        VLOG_ERROR(kLogTarget, "Unknown enum value RawCommand: {}", raw_command);
        return vbase::err(Error::BadCallbackParameter);
    }
    const auto command_id = static_cast<RawCommand>(raw_command);

    // Global data.
    if (command_id == RawCommand::GlobalSetup) {
        auto record = std::make_shared<EffectGlobalData>();
        record->premiere = in_data->appl_id == abi::kApplIdPremiere;
        call.handles = handle_suite();
        if (!call.handles) return vbase::err(Error::InvalidCallback);
        const abi::Handle h = call.handles->make(sizeof(GlobalSlot));
        if (h == nullptr) return vbase::err(Error::OutOfMemory);
        // The lock is tried before the record is kept, so a failure here has just the handle to
        // dispose.
        void* data = call.handles->lock(h);
        if (data == nullptr) {
            call.handles->dispose(h);
            return vbase::err(Error::InvalidIndex);
        }
        call.new_record = keep_global_record(std::move(record));
        new (data) GlobalSlot{call.new_record};
        // The attach step below locks the handle again, as it does for the other commands. Once
        // global_handle is set, finish looks after it.
        call.handles->unlock(h);
        call.global_handle = h;
        call.global_owned = true;
    } else {
        if (in_data->global_data == nullptr) {
            VLOG_ERROR(kLogTarget, "Global data pointer is null in cmd: {}!", command_name(raw_command));
            return vbase::err(Error::BadCallbackParameter);
        }
        call.handles = handle_suite();
        if (!call.handles) return vbase::err(Error::InvalidCallback);
    }

    // Sequence data.
    const bool has_instance = command_id != RawCommand::GlobalSetup && command_id != RawCommand::GlobalSetdown &&
                              command_id != RawCommand::QueryDynamicFlags && command_id != RawCommand::GpuDeviceSetup &&
                              command_id != RawCommand::GpuDeviceSetdown;
    if (has_instance) sequence_data_step(call, command_id);

    // Attach.
    const abi::Handle global_handle = call.global_handle != nullptr ? call.global_handle : in_data->global_data;
    // For commands other than GlobalSetup, call.global_handle is set after the lock succeeds, so
    // finish leaves a handle alone that could not be locked. In GlobalSetup it is set already, and
    // a failed lock has finish dispose it without an unlock.
    void* global_bytes = call.handles->lock(global_handle);
    if (global_bytes == nullptr) return vbase::err(Error::InvalidIndex);
    call.global_handle = global_handle;
    call.global_locked = true;
    call.slot = static_cast<GlobalSlot*>(global_bytes);
    // A number under which no record is kept gives null, and the command ends before any of its
    // work starts.
    call.global = kept_global_record(call.slot->record);
    if (!call.global) return vbase::err(Error::InternalStructDamaged);

    Result<void> global_result;
    if (command_id == RawCommand::ParamsSetup) global_result = params_setup(call);
    if (!global_result) return global_result;

    const auto& record = *call.global;
    // Until ParamsSetup has stored a map, the view gets null for it. Without a params array the
    // length is 0, so the stored count is not applied to a null pointer.
    fxhostkit::pf::Parameters view(in_data, record.param_map ? &*record.param_map : nullptr, params,
                                   params != nullptr ? static_cast<std::size_t>(record.param_count) : 0);
    auto command = Command::from_entry(command_id, in_data, params, output, extra);
    thread_setup();
    VTRY_VOID(global_work(call, command));
    return instance_step(call, command, view);
}

}  // namespace

// Passes our registration data to the host's callback and returns its answer unchanged. No
// exception may cross into the host, so anything thrown becomes an error code.
std::int32_t plugin_data_entry(void* host, RegisterEffectFn callback, const void*, const char* host_name,
                               const char* host_version) noexcept {
    try {
        if (host_name == nullptr || host_version == nullptr) return fxhostkit::to_raw(Error::InvalidCallback);
        if (!fxhostkit::pf::is_utf8(host_name) || !fxhostkit::pf::is_utf8(host_version))
            return fxhostkit::to_raw(Error::BadCallbackParameter);
        if (callback == nullptr) return fxhostkit::to_raw(Error::InvalidCallback);
        // These strings own the zero-terminated text behind the c_str() pointers and live until
        // the callback has returned.
        const std::string name(kEffectName), entry(kEntryPointName), url(kSupportUrl);
        return callback(host, name.c_str(), name.c_str(), name.c_str(), entry.c_str(), kEffectKind, kInterfaceMajor,
                        kInterfaceMinor, 0, url.c_str());
    } catch (...) {
        return fxhostkit::to_raw(Error::InternalStructDamaged);
    }
}

std::int32_t effect_main(std::uint32_t command, abi::InData* in_data, abi::OutData* out_data, abi::ParamDef** params,
                         abi::World* output, void* extra) noexcept {
    try {
        // Written before run, because global_setup_work may clear a bit of out_flags2; writing the
        // flags afterwards would bring it back.
        if (command == static_cast<std::uint32_t>(RawCommand::GlobalSetup) && out_data != nullptr) {
            out_data->my_version = kEffectVersion;
            out_data->out_flags = kOutFlags;
            out_data->out_flags2 = kOutFlags2;
        }
        // Declared outside the block below so that it outlives the Call, whose finish still uses
        // the handle suite.
        fxhostkit::BasicSuiteScope keep(in_data != nullptr ? in_data->basic_suite : nullptr);
        Result<void> result;
        {
            Call call(command, in_data, out_data);
            try {
                result = run(call, command, params, output, extra);
            } catch (const vbase::InternalFailure&) {
                result = vbase::err(Error::InternalStructDamaged);
            } catch (const std::bad_alloc&) {
                result = vbase::err(Error::OutOfMemory);
            } catch (...) {
                result = vbase::err(Error::InternalStructDamaged);
            }
            // Must be set before the block closes, since the Call's destructor reads it to choose
            // between giving the global handle to the host and dropping the record. A throw from
            // run counts as a failure too, as the handlers above store an error.
            call.setup_failed = !result;
        }
        if (result) return 0;
        log_error(fxhostkit::error_name(result.error()));
        return fxhostkit::to_raw(result.error());
    } catch (...) {
        return fxhostkit::to_raw(Error::InternalStructDamaged);
    }
}

}  // namespace vantorix_adobe
