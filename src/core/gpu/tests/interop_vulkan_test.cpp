// The memory type that imported memory comes from, on made-up devices and on this machine's
// Vulkan device as the `vulkaninfo` tool reports it.
#include "vantorix_core/gpu/wgpu_interop_vulkan.hpp"
#include "vantorix_core/gpu/wgpu_interop.hpp"
#include "vantorix_core/gpu/wgpu_interop_cuda_memory.hpp"
#include "vbase_test/command.hpp"
#include "vbase_test/scoped_env.hpp"
#include "vulkan_probe.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace interop = vantorix_core::gpu::interop;

// The interop constants are compared with the Vulkan headers at compile time, so a wrong value
// stops the build instead of surfacing as a failed import at run time.
static_assert(interop::kMemoryPropertyDeviceLocal == VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
static_assert(interop::kHandleOpaqueFd == VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
static_assert(interop::kHandleOpaqueWin32 == VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_BIT);
static_assert(interop::kHandleD3D11Texture == VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT);
#ifndef _WIN32
// Outside Windows both Windows handle types map to the opaque file descriptor. The tests below
// rely on this when they pass `kHandleOpaqueWin32` together with a descriptor.
static_assert(interop::external_memory_handle_type(interop::kHandleOpaqueWin32) == interop::kHandleOpaqueFd);
static_assert(interop::external_memory_handle_type(interop::kHandleD3D11Texture) == interop::kHandleOpaqueFd);
#endif

// The result 0 has two meanings: type 0 was chosen, or no type fits. For bits 0b101 and flags
// {0x6, 0x1, 0x7}, type 0 is allowed but lacks bit 0x1, type 1 has it but is not allowed, and type
// 2 passes both tests, so the answer is 2.
TEST(VulkanMemoryType, FirstAllowedDeviceLocalTypeOrZero) {
    struct Case {
        // Bit i allows memory type i, and `flags[i]` holds the properties of that same type.
        std::uint32_t bits;
        std::vector<std::uint32_t> flags;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0b111, {0x6, 0x1, 0x7}, 1},  // type 0 is host memory
        {0b101, {0x6, 0x1, 0x7}, 2},  // type 1 not allowed
        {0b010, {0x1, 0x6}, 0},       // the one allowed type is not device-local
        {0b000, {0x1}, 0},
        {0xFFFFFFFF, {}, 0},
        {0b1000, {0x1, 0x1, 0x1}, 0},  // the bit is beyond the device's types
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interop::choose_memory_type(c.bits, c.flags), c.expected) << c.bits;
    }
}

// The memory types' property flags from the tool's text, first device only.
std::vector<std::uint32_t> vulkaninfo_memory_flags(const std::string& text) {
    // The position in this vector stands for the type index. The number in the heading is only
    // used to spot a new device, so the text must list the types in ascending order.
    std::vector<std::uint32_t> flags;
    std::istringstream in(text);
    std::string line;
    const std::regex type_line(R"(^\s*memoryTypes\[(\d+)\]:)");
    const std::regex flags_line(R"(^\s*propertyFlags\s*=\s*0x([0-9a-fA-F]+))");
    // Set by a type heading and cleared by the first flags line after it, so each heading yields
    // at most one entry and a `propertyFlags` line elsewhere in the text is ignored.
    bool in_type = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, type_line)) {
            // Index 0 seen again after flags were collected means that a second device begins. The
            // check for empty flags lets the first heading through: headings 0, 1, 2, 0, 1 give
            // three entries.
            if (std::stoul(m[1]) == 0 && !flags.empty()) break;  // the next device
            in_type = true;
        } else if (in_type && std::regex_search(line, m, flags_line)) {
            // The capture leaves out the 0x prefix, so base 16 must be given: "0x0007" is captured
            // as "0007" and stored as 7.
            flags.push_back(static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)));
            in_type = false;
        }
    }
    return flags;
}

TEST(VulkanMemoryType, MachineDeviceAgreesWithVulkaninfo) {
    const gpu_test::VulkanProbe& vk = gpu_test::vulkan_probe();
    if (vk.devices.empty()) GTEST_SKIP() << "no Vulkan device";
    VkPhysicalDeviceMemoryProperties properties{};
    // The comparison needs the probe and the tool to list the same device first.
    vk.proc<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(vk.devices.front(), &properties);
    std::vector<std::uint32_t> flags;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) flags.push_back(properties.memoryTypes[i].propertyFlags);

    const auto tool = vbase_test::run_capture("vulkaninfo");
    if (!tool) GTEST_SKIP() << "vulkaninfo not usable here";
    const std::vector<std::uint32_t> reported = vulkaninfo_memory_flags(*tool);
    // Fatal on purpose: the expected index below is counted in `reported` while the function under
    // test gets `flags`, so the two lists must be equal for the last check to mean anything.
    ASSERT_EQ(reported, flags);
    // The tool's first device-local type, counted by hand.
    std::uint32_t first_local = 0;
    // Without a device-local type `first_local` stays 0, which is also what `choose_memory_type`
    // returns when nothing fits.
    for (std::uint32_t i = 0; i < reported.size(); ++i) {
        if (reported[i] & 0x1) {
            first_local = i;
            break;
        }
    }
    EXPECT_EQ(interop::choose_memory_type(0xFFFFFFFF, flags), first_local);
}

// --- Imported memory on this machine's device, under the validation layers ---------------

// An instance with the Khronos validation layer, enabled through the loader's environment,
// and a device on the first physical device with the file-descriptor memory extension. Every
// message of the layer at warning level or above is kept; a test fails on any.
class ValidatedDevice : public ::testing::Test {
protected:
    static constexpr const char* kLayer = "VK_LAYER_KHRONOS_validation";

    // The steps build on each other: loader entry point, layer check, instance, messenger,
    // physical device, device. A skip or a fatal failure leaves the later handles null, and
    // `TearDown` still runs, so it has to cope with any of these stages.
    void SetUp() override {
        const gpu_test::VulkanProbe& probe = gpu_test::vulkan_probe();
        if (probe.devices.empty()) GTEST_SKIP() << "no Vulkan device";
        get_proc_ = probe.get_proc;
        // Global functions such as this one are looked up with a null instance, which is why
        // `proc` is not used until the instance exists.
        const auto layers = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
            get_proc_(nullptr, "vkEnumerateInstanceLayerProperties"));
        std::uint32_t count = 0;
        // The first call only fetches the count; the second fills the array sized from it.
        layers(&count, nullptr);
        std::vector<VkLayerProperties> found(count);
        layers(&count, found.data());
        // Without the layer nothing would report misuse, and an empty `messages_` would prove
        // nothing, so the tests are skipped rather than passed.
        if (std::none_of(found.begin(), found.end(), [](const VkLayerProperties& l) { return std::strcmp(l.layerName, kLayer) == 0; })) {
            GTEST_SKIP() << "the Khronos validation layer is not installed (vulkan-validationlayers)";
        }

        // This object lives to the end of `SetUp`, so it spans `vkCreateInstance`, where the
        // loader reads the variable.
        const vbase_test::ScopedEnv layer("VK_INSTANCE_LAYERS", kLayer);
        VkDebugUtilsMessengerCreateInfoEXT messenger{};
        messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        // The loader's own notes (general messages) say that the layer came in.
        messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        // A lambda without captures converts to the plain function pointer that Vulkan expects, so
        // the message list arrives through `user`. Returning VK_FALSE lets the call that triggered
        // the message carry on.
        messenger.pfnUserCallback = [](VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) -> VkBool32 {
            // A `std::string` must not be built from a null pointer, hence the substitute text.
            static_cast<std::vector<std::string>*>(user)->push_back(data->pMessage != nullptr ? data->pMessage : "");
            return VK_FALSE;
        };
        // The layer keeps this raw pointer until the instance is destroyed, so `messages_` must
        // outlive the instance. `TearDown` ensures that by destroying the instance while the
        // fixture still exists.
        messenger.pUserData = &messages_;
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        // Vulkan 1.1 has the base external memory features in its core, so only the
        // file-descriptor extension has to be enabled on the device.
        app.apiVersion = VK_API_VERSION_1_1;
        const char* instance_extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        // Chained here, the same settings also cover the creation and destruction of the instance
        // itself, which the separate messenger object created below cannot observe.
        info.pNext = &messenger;
        info.pApplicationInfo = &app;
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = instance_extensions;
        const auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc_(nullptr, "vkCreateInstance"));
        ASSERT_EQ(create(&info, nullptr, &instance_), VK_SUCCESS);
        const auto create_messenger = proc<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT");
        ASSERT_NE(create_messenger, nullptr);
        ASSERT_EQ(create_messenger(instance_, &messenger, nullptr, &messenger_), VK_SUCCESS);

        // Room for one device only. On a machine with several, the call fills in the first and
        // returns VK_INCOMPLETE, which is therefore accepted as well.
        std::uint32_t devices = 1;
        const VkResult listed = proc<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance_, &devices, &physical_);
        ASSERT_TRUE(listed == VK_SUCCESS || listed == VK_INCOMPLETE);
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        // The fixture submits no work and reaches memory by mapping it, so the queue is there only
        // because device creation asks for one.
        queue.queueFamilyIndex = 0;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        const char* device_extensions[] = {VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME};
        VkDeviceCreateInfo device_info{};
        device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        device_info.queueCreateInfoCount = 1;
        device_info.pQueueCreateInfos = &queue;
        device_info.enabledExtensionCount = 1;
        device_info.ppEnabledExtensionNames = device_extensions;
        ASSERT_EQ(proc<PFN_vkCreateDevice>("vkCreateDevice")(physical_, &device_info, nullptr, &device_), VK_SUCCESS);
        // Comes last because the lookup needs a live device; `device_proc` must not be called
        // before this point.
        device_proc_ = proc<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    }

    void TearDown() override {
        // The order matters. The exporters' deleters call `vkFreeMemory` on `device_`, so they go
        // first. The device goes before the messenger, so that objects left on it are still
        // reported, and the instance goes last because the messenger belongs to it. Null checks
        // cover a `SetUp` that stopped early.
        exporters_.clear();
        if (device_ != VK_NULL_HANDLE) proc<PFN_vkDestroyDevice>("vkDestroyDevice")(device_, nullptr);
        if (messenger_ != VK_NULL_HANDLE) {
            proc<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(instance_, messenger_, nullptr);
        }
        if (instance_ != VK_NULL_HANDLE) proc<PFN_vkDestroyInstance>("vkDestroyInstance")(instance_, nullptr);
        // Destroying the device reports what was left on it.
        for (const std::string& m : messages_) ADD_FAILURE() << "validation: " << m;
    }

    // Looks the function up on every call. `instance_` must be set for anything other than the
    // global functions.
    template <typename Fn>
    Fn proc(const char* name) const {
        return reinterpret_cast<Fn>(get_proc_(instance_, name));
    }
    template <typename Fn>
    Fn device_proc(const char* name) const {
        return reinterpret_cast<Fn>(device_proc_(device_, name));
    }

    // Hands out the handles as raw values without passing on ownership. Whatever is imported
    // through them must be released before `TearDown` destroys the device.
    interop::VulkanDevice device() const {
        return {reinterpret_cast<void*>(get_proc_), reinterpret_cast<std::uint64_t>(instance_),
                reinterpret_cast<std::uint64_t>(physical_), reinterpret_cast<std::uint64_t>(device_)};
    }
    // Entry i describes memory type i, so an index chosen from this list can be used directly as
    // `memoryTypeIndex`.
    std::vector<std::uint32_t> memory_flags() const {
        VkPhysicalDeviceMemoryProperties properties{};
        proc<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(physical_, &properties);
        std::vector<std::uint32_t> flags;
        for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) flags.push_back(properties.memoryTypes[i].propertyFlags);
        return flags;
    }

    // Memory exported as a file descriptor, as CUDA exports its shared blocks: `size` bytes of
    // `type`, filled with `pattern`; the exporting allocation is freed when the test ends.
    int exported(std::uint64_t size, std::uint32_t type, std::uint8_t pattern) {
        // The wish to export has to be stated when the memory is allocated; `vkGetMemoryFdKHR` may
        // not be used on memory allocated without it.
        VkExportMemoryAllocateInfo export_info{};
        export_info.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
        export_info.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        VkMemoryAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        info.pNext = &export_info;
        info.allocationSize = size;
        info.memoryTypeIndex = type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        // The fatal ASSERT macros need a function returning void, so this one, which returns the
        // descriptor, uses EXPECT.
        EXPECT_EQ(device_proc<PFN_vkAllocateMemory>("vkAllocateMemory")(device_, &info, nullptr, &memory), VK_SUCCESS);
        // The deleter captures `this` and uses `device_`, so the entry must be cleared while the
        // device exists. The descriptor refers to the same underlying memory, and freeing this
        // allocation does not take it away from an importer.
        exporters_.push_back(std::unique_ptr<VkDeviceMemory_T, std::function<void(VkDeviceMemory)>>(
            memory, [this](VkDeviceMemory m) { device_proc<PFN_vkFreeMemory>("vkFreeMemory")(device_, m, nullptr); }));
        write(memory, size, pattern);
        VkMemoryGetFdInfoKHR get{};
        get.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
        get.memory = memory;
        get.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
        int fd = -1;
        // Each successful call creates a new descriptor that belongs to the caller. The tests pass
        // it straight on to an import; `fd` stays -1 if the call gives none.
        EXPECT_EQ(device_proc<PFN_vkGetMemoryFdKHR>("vkGetMemoryFdKHR")(device_, &get, &fd), VK_SUCCESS);
        return fd;
    }
    // Mapping requires a host-visible memory type, so the type given to `exported` must have that
    // property too.
    void write(VkDeviceMemory memory, std::uint64_t size, std::uint8_t pattern) {
        void* mapped = nullptr;
        ASSERT_EQ(device_proc<PFN_vkMapMemory>("vkMapMemory")(device_, memory, 0, size, 0, &mapped), VK_SUCCESS);
        std::memset(mapped, pattern, size);
        device_proc<PFN_vkUnmapMemory>("vkUnmapMemory")(device_, memory);
    }
    std::vector<std::uint8_t> read(std::uint64_t memory, std::uint64_t size) {
        void* mapped = nullptr;
        const auto m = reinterpret_cast<VkDeviceMemory>(memory);
        EXPECT_EQ(device_proc<PFN_vkMapMemory>("vkMapMemory")(device_, m, 0, size, 0, &mapped), VK_SUCCESS);
        // A failed mapping gives an empty vector, so the caller's comparison fails instead of a
        // null pointer being read.
        if (mapped == nullptr) return {};
        // The bytes are copied out here because the mapped pointer is invalid after the unmap.
        std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(mapped), static_cast<const std::uint8_t*>(mapped) + size);
        device_proc<PFN_vkUnmapMemory>("vkUnmapMemory")(device_, m);
        return bytes;
    }

    PFN_vkGetInstanceProcAddr get_proc_ = nullptr;
    PFN_vkGetDeviceProcAddr device_proc_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    std::vector<std::string> messages_;
    // Keeps the exporting side allocated until `TearDown` clears it, so both sides exist while a
    // test reads through the import.
    std::vector<std::unique_ptr<VkDeviceMemory_T, std::function<void(VkDeviceMemory)>>> exporters_;
};

// The rgba16float form of a CUDA frame and the buffer form: the memory a block of CUDA shares,
// imported into a linear image (usage 0x13) and a buffer (usage 0x23) through this machine's
// handle type, on the first device-local memory type the object allows, reads what the
// exporter wrote; released with the block's release callback, nothing is left on the device.
TEST_F(ValidatedDevice, ImageAndBufferOnExportedMemory) {
    constexpr std::uint32_t kWidth = 64;
    constexpr std::uint32_t kHeight = 48;
    // Large enough for the image: 64 pixels of 8 bytes make a row of 512 bytes, and 48 such rows
    // take 24576 bytes. The rest leaves room for padded rows.
    constexpr std::uint64_t kSize = 65536;  // the block's aligned size
    const std::vector<std::uint32_t> flags = memory_flags();
    // All bits are set, so this is the device's first device-local type whatever the object. The
    // checks on `memory_type()` below thus also require that the image and the buffer allow that
    // type.
    const std::uint32_t local = interop::choose_memory_type(0xFFFFFFFF, flags);
    const auto tool = vbase_test::run_capture("vulkaninfo");
    if (tool) {
        EXPECT_EQ(vulkaninfo_memory_flags(*tool), flags);
    }

    auto image = interop::import_external_image(device(), kWidth, kHeight,
                                                interop::wgpu_format_to_vk(interop::WebGpuFormat::Rgba16Float),
                                                interop::kHandleOpaqueWin32, exported(kSize, local, 0x3C), kSize);
    ASSERT_TRUE(image) << image.error();
    // One result type serves both kinds of import; the handle of the kind that was not made stays
    // 0.
    EXPECT_NE(image->image(), 0u);
    EXPECT_EQ(image->buffer(), 0u);
    EXPECT_EQ(image->memory_type(), local);
    // A lower bound only, since the driver may pad the rows of a linear image beyond 512 bytes.
    EXPECT_GE(image->row_pitch(), kWidth * 8u);
    EXPECT_EQ(read(image->memory(), kSize), std::vector<std::uint8_t>(kSize, 0x3C));

    // A different pattern from the image's, so reading the first block by mistake could not pass.
    auto buffer = interop::import_external_buffer(device(), interop::kHandleOpaqueWin32, exported(kSize, local, 0xC3), kSize);
    ASSERT_TRUE(buffer) << buffer.error();
    EXPECT_NE(buffer->buffer(), 0u);
    EXPECT_EQ(buffer->memory_type(), local);
    EXPECT_EQ(read(buffer->memory(), kSize), std::vector<std::uint8_t>(kSize, 0xC3));

    // Both go with the block they were imported from, after its CUDA release.
    {
        // The inner scope ends the block's life before `messages_` is checked and well before the
        // device is destroyed.
        vantorix_core::gpu::cuda::CudaSharedMemory block(nullptr, vantorix_core::gpu::cuda::CudaSharedMemory::AddressForm{});
        // The pair sits behind a shared pointer, so copies of the callback refer to the same two
        // objects instead of needing copies of them.
        auto held = std::make_shared<std::pair<interop::ExternalMemoryObject, interop::ExternalMemoryObject>>(
            std::move(image.value()), std::move(buffer.value()));
        block.set_release_callback([held] {
            held->first.reset();
            held->second.reset();
        });
    }
    // Covers messages up to the release. Objects left behind are reported only when `TearDown`
    // destroys the device, and that makes the test fail there.
    EXPECT_TRUE(messages_.empty());
}

// --- The Direct3D 11 import on Vulkan, against a fake Vulkan device -------------------------

// Entry points that record their calls and answer what a test asks.
struct FakeVulkan {
    // The state is static because Vulkan entry points are plain functions that carry no pointer
    // back to an object. Only one fake can therefore be in use at a time.
    static inline std::vector<std::string> calls;
    static inline std::map<std::string, VkResult> failures;
    // This and the two records below are shallow copies: their `pNext` pointers refer to the
    // caller's structures, so only the plain values may be read after the call returns.
    static inline VkMemoryAllocateInfo allocation{};
    static inline VkImportMemoryFdInfoKHR imported{};
    static inline VkImageCreateInfo image{};
    static inline std::uint32_t external_types = 0;
    static inline std::vector<std::uint64_t> freed;
    static inline std::vector<std::uint64_t> destroyed;

    static VkResult answer(const char* name) {
        // Recorded before the result is looked up, so a call that fails also appears in `calls`.
        calls.emplace_back(name);
        const auto it = failures.find(name);
        return it == failures.end() ? VK_SUCCESS : it->second;
    }
    static PFN_vkVoidFunction proc(const char* name) {
        // One table answers both instance and device lookups, as the `vkGetDeviceProcAddr` entry
        // leads back to `proc`. The unary plus turns each lambda into a function pointer, which
        // the cast needs.
        static const std::map<std::string, PFN_vkVoidFunction> table = {
            {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice, const char* n) { return proc(n); })},
            {"vkGetPhysicalDeviceMemoryProperties",
             reinterpret_cast<PFN_vkVoidFunction>(+[](VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* p) {
                 *p = {};
                 p->memoryTypeCount = 2;
                 // Only type 1 is device-local, so an import that searched for such a type would
                 // pick 1. The test expects index 0 and can thus tell that no search took place.
                 p->memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
             })},
            {"vkAllocateMemory", reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice, const VkMemoryAllocateInfo* info,
                                                                          const VkAllocationCallbacks*, VkDeviceMemory* m) {
                 allocation = *info;
                 // The cast relies on the import structure being the first one in the chain;
                 // putting another before it would make this read the wrong type.
                 imported = *static_cast<const VkImportMemoryFdInfoKHR*>(info->pNext);
                 const VkResult r = answer("vkAllocateMemory");
                 // The handle is written only on success, so nothing usable comes out of a failed
                 // call.
                 if (r == VK_SUCCESS) *m = reinterpret_cast<VkDeviceMemory>(0x3E3);
                 return r;
             })},
            {"vkCreateImage", reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice, const VkImageCreateInfo* info,
                                                                       const VkAllocationCallbacks*, VkImage* i) {
                 image = *info;
                 external_types = static_cast<const VkExternalMemoryImageCreateInfo*>(info->pNext)->handleTypes;
                 const VkResult r = answer("vkCreateImage");
                 if (r == VK_SUCCESS) *i = reinterpret_cast<VkImage>(0x1A6);
                 return r;
             })},
            {"vkBindImageMemory",
             reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice, VkImage, VkDeviceMemory, VkDeviceSize offset) {
                 EXPECT_EQ(offset, 0u);
                 return answer("vkBindImageMemory");
             })},
            {"vkDestroyImage", reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice, VkImage i, const VkAllocationCallbacks*) {
                 calls.emplace_back("vkDestroyImage");
                 destroyed.push_back(reinterpret_cast<std::uint64_t>(i));
             })},
            {"vkFreeMemory", reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice, VkDeviceMemory m, const VkAllocationCallbacks*) {
                 calls.emplace_back("vkFreeMemory");
                 freed.push_back(reinterpret_cast<std::uint64_t>(m));
             })},
        };
        const auto it = table.find(name);
        // The import's other functions are resolved but not called here.
        if (it == table.end()) return reinterpret_cast<PFN_vkVoidFunction>(+[] {});
        return it->second;
    }
    static PFN_vkVoidFunction instance_proc(VkInstance, const char* name) { return proc(name); }

    FakeVulkan() {
        // Clears the lists but not the copied structures, which keep the values of an earlier case
        // until the matching call overwrites them.
        calls.clear();
        failures.clear();
        freed.clear();
        destroyed.clear();
    }
    interop::VulkanDevice device() const {
        // Made-up handles are enough because only the fake functions receive them, and none of
        // these looks inside.
        return {reinterpret_cast<void*>(&instance_proc), 0x11, 0x22, 0x33};
    }
};

// The texture's memory is imported first, through this machine's handle type, with the size
// and type the handle carries; then an optimal image of the texture's size, levels and layers
// is bound to it. Image and memory go with the frame; a failed step destroys what came before
// it, and the descriptor is the implementation's once the memory has it.
TEST(D3D11OnVulkan, MemoryFirstThenTheImageBoundToIt) {
    struct Case {
        const char* failing;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"", {"vkAllocateMemory", "vkCreateImage", "vkBindImageMemory", "vkDestroyImage", "vkFreeMemory"}},
        {"vkAllocateMemory", {"vkAllocateMemory"}},
        {"vkCreateImage", {"vkAllocateMemory", "vkCreateImage", "vkFreeMemory"}},
        {"vkBindImageMemory", {"vkAllocateMemory", "vkCreateImage", "vkBindImageMemory", "vkDestroyImage", "vkFreeMemory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        const FakeVulkan vk;
        // Must follow the construction of `vk`, whose constructor empties `failures`.
        if (*c.failing != '\0') FakeVulkan::failures[c.failing] = VK_ERROR_INVALID_EXTERNAL_HANDLE;
        // A real descriptor, so that `fcntl` with F_GETFD can show afterwards whether the import
        // closed it: the call returns -1 for a closed one.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        {
            // The result lives in its own scope, so a successful import is destroyed before
            // `calls` is compared and its destroy and free calls are part of the list.
            const auto image = interop::import_d3d11_image(vk.device(), 1920, 1080, 1, 1,
                                                           interop::wgpu_format_to_vk(interop::WebGpuFormat::Bgra8Unorm), fd);
            EXPECT_EQ(image.has_value(), *c.failing == '\0');
            if (!image) {
                // The error names the Vulkan function that failed; -1000072003 is the value of
                // VK_ERROR_INVALID_EXTERNAL_HANDLE.
                EXPECT_EQ(image.error(), std::string("Call to ") + c.failing + " failed: VkResult -1000072003");
            }
        }
        EXPECT_EQ(FakeVulkan::calls, c.calls);
        EXPECT_EQ(FakeVulkan::allocation.allocationSize, 0u);
        EXPECT_EQ(FakeVulkan::allocation.memoryTypeIndex, 0u);
        EXPECT_EQ(FakeVulkan::imported.handleType, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
        // The same number must arrive, so the import passes on the descriptor itself and not a
        // duplicate.
        EXPECT_EQ(FakeVulkan::imported.fd, fd);
        // A failed allocation leaves the descriptor to the import, which closes it.
        EXPECT_EQ(::fcntl(fd, F_GETFD) == -1, std::string(c.failing) == "vkAllocateMemory");
        // After a failed allocation no image was requested, so `FakeVulkan::image` still holds the
        // previous case's values. The descriptor is already closed then, and a second close could
        // hit an unrelated file that reused the number.
        if (std::string(c.failing) != "vkAllocateMemory") {
            ::close(fd);  // the fake implementation does not take it
            EXPECT_EQ(FakeVulkan::image.tiling, VK_IMAGE_TILING_OPTIMAL);
            EXPECT_EQ(FakeVulkan::image.usage, 0x13u);
            EXPECT_EQ(FakeVulkan::image.format, VK_FORMAT_B8G8R8A8_UNORM);
            EXPECT_EQ(FakeVulkan::image.extent.depth, 1u);
            EXPECT_EQ(FakeVulkan::image.mipLevels, 1u);
            EXPECT_EQ(FakeVulkan::image.arrayLayers, 1u);
            // The image must announce the same handle type as the memory bound to it, here the
            // file descriptor, although the texture comes from Direct3D 11.
            EXPECT_EQ(FakeVulkan::external_types, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
        }
    }
}

}  // namespace
