// The scoped forms with a literal name and the short forms without flags,
// and property values that contain commas, as applications write them
// against the shipped library.
#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

#include "macros_public.h"

using namespace macros_test;

namespace {

// Records nested samples on a separate thread and compares the finished tree with the shape the
// blocks imply, then sets and adds to global properties and reads their values back. The thread's
// name picks its tree out of the recorder. The property test needs no instance and works on the
// globals directly.
void ScopedForms()
{
    VTL_CPU_SAMPLE(Outer);
    {
        VTL_CPU_SAMPLE_NAMED("inner, named");
    }
    for (int i = 0; i < 3; i++) {
        VTL_SCOPED_CPU_SAMPLE_NAMED("merged step", VTL_SAMPLE_FLAG_MERGE_REPEATS);
    }
}

// The comma in Pair<A, B> stands outside parentheses, so the preprocessor splits it into two macro
// arguments that the macro has to join again.
template <typename A, typename B> struct Pair {
    static constexpr uint32_t sum = sizeof(A) + sizeof(B);
};

VTL_DEFINE_PROPERTY_F64(frame_ms, "Frame (ms)", 0.0, 0, NULL, "");
VTL_DEFINE_PROPERTY_U32(pair_size, "Pair size", 0, 0, NULL, "");
VTL_DEFINE_PROPERTY_BOOL(same, "Same", 0, 0, NULL, "");

TEST(MacroFormsTest, ScopedSamplesTakeALiteralNameOrNoFlags)
{
    vtlSettings saved = *_vtl_Settings();
    Recorder recorder;
    Vantrel* instance = CreateInstance(&recorder);
    ASSERT_NE(instance, nullptr);
    std::thread thread([] {
        _vtl_SetCurrentThreadName("forms");
        ScopedForms();
    });
    thread.join();
    std::vector<Shape> trees = recorder.WaitFor("forms", 1);
    // The settings point at the local recorder, so the instance goes first; both are undone before
    // the ASSERTs, which return at once on failure.
    _vtl_DestroyGlobalInstance(instance);
    *_vtl_Settings() = saved;

    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].name_hash, Hash("Outer"));
    ASSERT_EQ(trees[0].children.size(), 2u);
    EXPECT_EQ(trees[0].children[0].name_hash, Hash("inner, named"));
    EXPECT_EQ(trees[0].children[0].call_count, 1u);
    EXPECT_EQ(trees[0].children[1].name_hash, Hash("merged step"));
    EXPECT_EQ(trees[0].children[1].call_count, 3u);
}

TEST(MacroFormsTest, ValuesMayContainCommas)
{
    std::chrono::microseconds elapsed(1500);
    VTL_PROPERTY_SET_F64(frame_ms, std::chrono::duration<double, std::milli>(elapsed).count());
    EXPECT_EQ(frame_ms.value.F64, 1.5);
    VTL_PROPERTY_ADD_F64(frame_ms, std::chrono::duration<double, std::milli>(elapsed).count());
    EXPECT_EQ(frame_ms.value.F64, 3.0);
    // Sizes 4 + 2 set 6, then 1 + 1 adds 2, giving 8.
    VTL_PROPERTY_SET_U32(pair_size, Pair<uint32_t, uint16_t>::sum);
    VTL_PROPERTY_ADD_U32(pair_size, Pair<uint8_t, uint8_t>::sum);
    EXPECT_EQ(pair_size.value.U32, 8u);
    VTL_PROPERTY_SET_BOOL(same, std::is_same<int, int32_t>::value);
    EXPECT_EQ(same.value.Bool, VTL_TRUE);
}

} // namespace
