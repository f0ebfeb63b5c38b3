// The platform layer: the tick counter's ratio agrees with the monotonic
// clock, mirrored memory aliases, thread names follow the OS's limits.
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "vantrel/platform/platform.h"

namespace {

// Each tick read is bracketed by two clock reads, so a thread preempted
// between the reads widens the bounds instead of failing the comparison.
TEST(Platform, TickRatioConvertsTicksToNanoseconds)
{
    using Clock = std::chrono::steady_clock;
    vtlTickRatio ratio = vtlPlatform_TickRatio();
    ASSERT_NE(ratio.denominator, 0u);
    // The span from after_start to before_end is the shortest the two tick reads can enclose, and
    // before_start to after_end the longest, so the converted ticks must fall between them, give
    // or take 1 percent.
    Clock::time_point before_start = Clock::now();
    uint64_t ticks_start = vtlPlatform_Ticks();
    Clock::time_point after_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Clock::time_point before_end = Clock::now();
    uint64_t ticks = vtlPlatform_Ticks() - ticks_start;
    Clock::time_point after_end = Clock::now();
    auto ns = [](Clock::duration d) { return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); };
    // The cast comes first so that the product is formed in double and cannot overflow an integer.
    // A ratio of 125/3 would turn 24 ticks into 1000 ns.
    double tick_ns = (double)ticks * ratio.numerator / ratio.denominator;
    EXPECT_GE(tick_ns, ns(before_end - after_start) * 0.99) << "ratio " << ratio.numerator << "/" << ratio.denominator;
    EXPECT_LE(tick_ns, ns(after_end - before_start) * 1.01) << "ratio " << ratio.numerator << "/" << ratio.denominator;
}

TEST(Platform, TicksNeverGoBackwards)
{
    uint64_t previous = vtlPlatform_Ticks();
    for (int i = 0; i < 100000; i++) {
        uint64_t now = vtlPlatform_Ticks();
        // Equal readings pass, as two reads can fall within one tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Platform, MirroredPagesAreTheSameMemory)
{
    const uint32_t size = 65536;
    uint8_t* ptr = nullptr;
    ASSERT_EQ(vtlPlatform_MirrorMap(size, &ptr), VTL_MIRROR_MAPPED);
    // Bytes i and i + size are one byte of memory: the write at 65535 shows up at 131071, and the
    // write at 65536, the first byte of the second view, at 0.
    ptr[size - 1] = 7;
    ptr[size] = 9;
    EXPECT_EQ(ptr[2 * size - 1], 7);
    EXPECT_EQ(ptr[0], 9);
    vtlPlatform_MirrorUnmap(ptr, size);
}

TEST(Platform, ThreadNamesAreShortenedForTheOs)
{
    std::string reported, inherited;
    std::thread named([&] {
        vtlPlatform_SetThreadName("a name longer than fifteen");
        char name[64];
        ASSERT_TRUE(vtlPlatform_GetThreadName(name, sizeof(name)));
        reported = name;
        std::thread child([&] {
            char child_name[64];
            vtlPlatform_GetThreadName(child_name, sizeof(child_name));
            inherited = child_name;
        });
        child.join();
    });
    named.join();
#if defined(_WIN32)
    // Windows keeps a thread's description whole, and a new thread starts without one.
    EXPECT_EQ(reported, "a name longer than fifteen");
    EXPECT_EQ(inherited, "");
#else
    EXPECT_EQ(reported, "a name longer t");
    EXPECT_EQ(inherited, "a name longer t") << "Linux threads inherit their creator's name";
#endif
}

TEST(Platform, KeysHoldOneValuePerThread)
{
    vtlTlsKey key = vtlPlatform_TlsCreate(nullptr);
    ASSERT_NE(key, TLS_INVALID_HANDLE);
    int value = 0;
    vtlPlatform_TlsSet(key, &value);
    void* seen_elsewhere = &value;
    std::thread other([&] { seen_elsewhere = vtlPlatform_TlsGet(key); });
    other.join();
    EXPECT_EQ(vtlPlatform_TlsGet(key), &value);
    EXPECT_EQ(seen_elsewhere, nullptr);
    vtlPlatform_TlsDelete(key);
}

} // namespace
