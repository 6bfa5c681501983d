// The memory of a long day: what one edit keeps is kept once, not once per edit. An effect saved
// and opened again thousands of times, and duplicated and deleted thousands of times, ends the
// day within a few megabytes of its middle. The test host forgets its own record of the calls
// as it goes; the resident size of the process is read from the system.
#include "effect_day.hpp"
#include "testhost/handle_heap.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace vantorix_adobe::testing {
namespace {

constexpr std::int64_t kAllowedGrowthBytes = std::int64_t{4} << 20;

std::int64_t resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long pages = 0, resident = 0;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? static_cast<std::int64_t>(resident) * 4096 : -1;
}

class LongDay : public EffectDay {
public:
    void SetUp() override {
        EffectDay::SetUp();
        if (testhost::HandleHeap::kAddressSanitizer) GTEST_SKIP() << "the sanitizer keeps freed memory on purpose";
    }

    // `cycles` of `edit`, with the frame rendered every `render_every` of them; the resident size
    // half way and at the end.
    std::pair<std::int64_t, std::int64_t> day(int cycles, int render_every, const std::function<void(int)>& edit) {
        const View view{7, 64, 48};
        std::int64_t middle = 0;
        for (int i = 0; i < cycles; ++i) {
            edit(i);
            if (i % render_every == 0) {
                const Frame frame = render(view);
                EXPECT_EQ(frame.render, 0);
                if (::testing::Test::HasFailure()) return {0, 0};
            }
            effect().host.forget_calls();
            if (i + 1 == cycles / 2) middle = resident_bytes();
        }
        const std::int64_t end = resident_bytes();
        std::printf("resident: %lld KiB half way, %lld KiB at the end\n", static_cast<long long>(middle / 1024),
                    static_cast<long long>(end / 1024));
        return {middle, end};
    }
};

TEST_F(LongDay, SavingAndReopeningAnEffectKeepsNothingPerRoundTrip) {
    int changes = 0;
    const auto [middle, end] = day(4000, 4, [&](int i) {
        save_and_reopen();
        if (i % 16 == 0) {
            // Now and then a value changes, and the effect is closed and opened again.
            set_slider(ParamId::Smoothness, 20.0 + (changes++ % 50));
            EXPECT_EQ(change(ParamId::Smoothness), 0);
            delete_and_undo();
        }
    });
    ASSERT_GT(middle, 0);
    EXPECT_LT(end - middle, kAllowedGrowthBytes) << "from " << middle << " to " << end << " bytes";
}

TEST_F(LongDay, DuplicatingAndDeletingAnEffectKeepsNothingPerCycle) {
    const auto [middle, end] = day(2000, 8, [&](int i) {
        const auto copies = effect().values.duplicate();
        const abi::Handle copy = effect().resetup(effect().flattened());
        // Every fourth copy loads its clip and renders before it goes.
        if (i % 4 == 0) {
            EXPECT_EQ(render({7, 64, 48}, copy).render, 0);
        }
        delete_effect(copy);
        effect().values.dispose_copies(copies);
    });
    ASSERT_GT(middle, 0);
    EXPECT_LT(end - middle, kAllowedGrowthBytes) << "from " << middle << " to " << end << " bytes";
}

}  // namespace
}  // namespace vantorix_adobe::testing
