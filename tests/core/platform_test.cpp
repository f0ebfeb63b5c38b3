// The platform layer: the tick counter's ratio agrees with the monotonic
// clock, mirrored memory aliases, thread names follow the OS's limits.
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "vantrel/platform/platform.h"

namespace {

// Checks each platform service against something independent of it: the steady clock for ticks,
// plain reads and writes for mirrored memory, and a second thread for names and thread-local keys.
// The tests share no state, and each releases the mapping, key or threads it made.
TEST(Platform, TickRatioConvertsTicksToNanoseconds)
{
    vtlTickRatio ratio = vtlPlatform_TickRatio();
    ASSERT_NE(ratio.denominator, 0u);
    uint64_t ticks_start = vtlPlatform_Ticks();
    // Both clocks are read in the same order at the start and the end, so the gap between the
    // reads largely cancels out. Oversleeping does no harm, because both measure the same
    // interval.
    auto clock_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t ticks = vtlPlatform_Ticks() - ticks_start;
    double clock_ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - clock_start)
                          .count();
    // Converting to double first keeps the product from overflowing 64 bits.
    double tick_ns = (double)ticks * ratio.numerator / ratio.denominator;
    EXPECT_NEAR(tick_ns / clock_ns, 1.0, 0.01) << "ratio " << ratio.numerator << "/" << ratio.denominator;
}

TEST(Platform, TicksNeverGoBackwards)
{
    uint64_t previous = vtlPlatform_Ticks();
    for (int i = 0; i < 100000; i++) {
        uint64_t now = vtlPlatform_Ticks();
        // Equal readings are allowed, since two calls may fall within one tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Platform, MirroredPagesAreTheSameMemory)
{
    const uint32_t size = 65536;
    uint8_t* ptr = nullptr;
    ASSERT_EQ(vtlPlatform_MirrorMap(size, &ptr), VTL_MIRROR_MAPPED);
    // The two writes sit on either side of the seam: the last byte of the first view and the first
    // byte of the second.
    ptr[size - 1] = 7;
    ptr[size] = 9;
    EXPECT_EQ(ptr[2 * size - 1], 7);
    EXPECT_EQ(ptr[0], 9);
    vtlPlatform_MirrorUnmap(ptr, size);
}

TEST(Platform, ThreadNamesAreShortenedForTheOs)
{
    std::string reported, inherited;
    // Renaming happens in a thread of its own, which leaves the test runner's name alone.
    std::thread named([&] {
        vtlPlatform_SetThreadName("a name longer than fifteen");
        char name[64];
        ASSERT_TRUE(vtlPlatform_GetThreadName(name, sizeof(name)));
        reported = name;
        // Started after the renaming, because the name is inherited at creation.
        std::thread child([&] {
            char child_name[64];
            vtlPlatform_GetThreadName(child_name, sizeof(child_name));
            inherited = child_name;
        });
        child.join();
    });
    named.join();
    // Linux keeps 16 bytes with the terminator, so 15 characters remain.
    EXPECT_EQ(reported, "a name longer t");
    EXPECT_EQ(inherited, "a name longer t") << "Linux threads inherit their creator's name";
}

TEST(Platform, KeysHoldOneValuePerThread)
{
    vtlTlsKey key = vtlPlatform_TlsCreate();
    ASSERT_NE(key, TLS_INVALID_HANDLE);
    int value = 0;
    vtlPlatform_TlsSet(key, &value);
    // Starts non-null, so the null below must come from the other thread's lookup.
    void* seen_elsewhere = &value;
    std::thread other([&] { seen_elsewhere = vtlPlatform_TlsGet(key); });
    other.join();
    EXPECT_EQ(vtlPlatform_TlsGet(key), &value);
    EXPECT_EQ(seen_elsewhere, nullptr);
    vtlPlatform_TlsDelete(key);
}

} // namespace
