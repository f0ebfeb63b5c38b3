// The application macros from C++ and C against the shipped library: the
// records they define, the values they store, registration through the
// exported calls, and that they vanish with VTL_ENABLED 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "properties/property_macros_c.h"
#include "support/ports.h"
#include "vantrel/core/vantrel.h"

// Defines statics of every property type through the macros and follows them from untouched record
// to registered, updated and frame-reset property, then repeats this with the records of the C
// source. One live instance, created by the test environment, serves all tests. They depend on
// running in the order written: the first needs records that nothing has set yet, and the later
// ones register them for good. Children reads one level through the exported iterator, and the
// snapshot handler uses it on the root it is handed.
int MacrosCppDisabled_Run();

namespace {

// One instance for the whole program: a record registers with the first
// instance it meets, and these records are statics.
class InstanceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        vtlSettings* settings = _vtl_Settings();
        settings->localhost_only = VTL_TRUE;
        ASSERT_EQ(TestPort_CreateInstance(&instance_), VTL_ERROR_NONE) << vtl_GetLastErrorMessage();
    }
    // Runs after the last test, so registered records stay linked from one test to the next.
    void TearDown() override { _vtl_DestroyGlobalInstance(instance_); }

private:
    Vantrel* instance_ = nullptr;
};
// Initialising this constant registers the environment before main runs the tests. The test
// framework takes ownership of the object and deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new InstanceEnvironment);

// A copy of what the accessors returned, so later updates to the property do not alter it.
struct Child {
    std::string name;
    uint32_t type;
    vtlPropertyValue value;
};

// The result follows the iteration order, which lets the tests index children by the order of
// their first set.
std::vector<Child> Children(vtlProperty* parent)
{
    std::vector<Child> children;
    vtlPropertyIterator iterator;
    _vtl_PropertyIterateChildren(&iterator, parent);
    while (_vtl_PropertyIterateNext(&iterator))
        children.push_back({_vtl_PropertyGetName(iterator.property), _vtl_PropertyGetType(iterator.property),
                            _vtl_PropertyGetValue(iterator.property)});
    return children;
}

// Filled by the handler during a snapshot and read by the test afterwards.
std::vector<std::string> RootChildNames;

// Clearing first means the list describes the latest snapshot only.
void CollectRootChildren(void*, vtlProperty* root)
{
    RootChildNames.clear();
    for (const Child& child : Children(root))
        RootChildNames.push_back(child.name);
}

VTL_DEFINE_PROPERTY_GROUP(cpp_group, "C++ group", NULL, "Defined in C++");
VTL_DEFINE_PROPERTY_BOOL(cpp_bool, "C++ bool", false, 0, &cpp_group, "A flag");
VTL_DEFINE_PROPERTY_S32(cpp_s32, "C++ s32", -1, 0, &cpp_group, "Signed 32");
// Above 2147483647, so the value survives only if it is kept as unsigned.
VTL_DEFINE_PROPERTY_U32(cpp_u32, "C++ u32", 4000000000u, 0, &cpp_group, "Unsigned 32");
VTL_DEFINE_PROPERTY_F32(cpp_f32, "C++ f32", 1.25, 0, &cpp_group, "Float 32");
VTL_DEFINE_PROPERTY_S64(cpp_s64, "C++ s64", -3, 0, &cpp_group, "Signed 64");
// Bit 40 lies outside the low 32 bits, so an initialiser cut to 32 bits would leave 0.
VTL_DEFINE_PROPERTY_U64(cpp_u64, "C++ u64", 1ull << 40, 0, &cpp_group, "Unsigned 64");
VTL_DEFINE_PROPERTY_F64(cpp_f64, "C++ f64", 0.125, VTL_PROPERTY_FLAG_FRAME_RESET, &cpp_group, "Per frame");

} // namespace

TEST(PropertyMacros, DefinitionsFillAnUnregisteredRecord)
{
    // Holds only while no set or add has touched the record.
    EXPECT_FALSE(cpp_u64.registered);
    EXPECT_EQ(cpp_u64.type, VTL_PROPERTY_U64);
    EXPECT_EQ(cpp_u64.flags, 0u);
    EXPECT_EQ(cpp_u64.value.U64, 1ull << 40);
    EXPECT_EQ(cpp_u64.default_value.U64, 1ull << 40);
    EXPECT_EQ(cpp_u64.frame_end_value.U64, 1ull << 40); // no change is seen before the first set
    EXPECT_EQ(cpp_u64.previous_value.U64, 1ull << 40);
    EXPECT_STREQ(cpp_u64.name, "C++ u64");
    EXPECT_STREQ(cpp_u64.description, "Unsigned 64");
    EXPECT_EQ(cpp_u64.parent, &cpp_group);
    EXPECT_EQ(cpp_u64.first_child, nullptr);
    EXPECT_EQ(cpp_u64.last_child, nullptr);
    EXPECT_EQ(cpp_u64.next_sibling, nullptr);

    EXPECT_EQ(cpp_group.type, VTL_PROPERTY_GROUP);
    EXPECT_EQ(cpp_group.parent, nullptr);
    EXPECT_EQ(cpp_f64.flags, VTL_PROPERTY_FLAG_FRAME_RESET);
    EXPECT_EQ(cpp_f32.value.F32, 1.25f);
    EXPECT_EQ(cpp_u32.value.U32, 4000000000u);
    EXPECT_EQ(cpp_s32.value.S32, -1);
    // S32 of -1 sets all low 32 bits. An initialiser widened with its sign would fill the upper
    // half with ones as well.
    EXPECT_EQ(cpp_s32.value.U64 >> 32, 0u) << "the unused half of a 32-bit cell starts at zero";

    MacrosC_Group(); // defined before any update
    EXPECT_EQ(MacrosC_Bool()->value.Bool, VTL_TRUE);
    EXPECT_EQ(MacrosC_Bool()->default_value.Bool, VTL_TRUE);
    EXPECT_EQ(MacrosC_Bool()->parent, MacrosC_Group());
    // Taking the address of a group or reading its child does not register it.
    EXPECT_FALSE(MacrosC_Group()->registered);
}

TEST(PropertyMacros, OneStatementStoresTheValueAndRegistersFromCpp)
{
    // This record is defined last but set first, so it heads the expected order below. The same
    // statement registers cpp_group, its parent.
    VTL_PROPERTY_SET_F64(cpp_f64, 8.5);
    VTL_PROPERTY_SET_BOOL(cpp_bool, 42); // any non-zero value is true
    VTL_PROPERTY_ADD_S32(cpp_s32, -2);
    VTL_PROPERTY_SET_U32(cpp_u32, 12);
    VTL_PROPERTY_ADD_U32(cpp_u32, 30);
    VTL_PROPERTY_ADD_F32(cpp_f32, 0.5);
    VTL_PROPERTY_ADD_S64(cpp_s64, -4);
    VTL_PROPERTY_SET_U64(cpp_u64, 77);
    VTL_PROPERTY_ADD_F64(cpp_f64, 0.25);

    EXPECT_TRUE(cpp_group.registered);
    std::vector<Child> children = Children(&cpp_group);
    // Nine statements touched seven properties, so the second update of the U32 and of the F64
    // must not link them again. It is an assertion because the loop below indexes seven entries.
    ASSERT_EQ(children.size(), 7u);
    const char* order[] = {"C++ f64", "C++ bool", "C++ s32", "C++ u32", "C++ f32", "C++ s64", "C++ u64"};
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(children[i].name, order[i]);
    // 8.5 + 0.25 is exact in binary, as are the other fractions used here, so plain equality
    // holds.
    EXPECT_EQ(cpp_f64.value.F64, 8.75);
    EXPECT_EQ(cpp_bool.value.Bool, VTL_TRUE);
    EXPECT_EQ(cpp_s32.value.S32, -3);
    EXPECT_EQ(cpp_u32.value.U32, 42u);
    EXPECT_EQ(cpp_f32.value.F32, 1.75f);
    EXPECT_EQ(cpp_s64.value.S64, -7);
    EXPECT_EQ(cpp_u64.value.U64, 77u);

    // The flagged property returns to its default at the frame reset; the others keep their values.
    _vtl_PropertyFrameResetAll();
    EXPECT_EQ(cpp_f64.value.F64, 0.125);
    // The frame's final value is saved before the default is put back.
    EXPECT_EQ(cpp_f64.frame_end_value.F64, 8.75);
    EXPECT_EQ(cpp_u64.value.U64, 77u);
}

TEST(PropertyMacros, IntegerAddsWrapLikeUnsignedArithmetic)
{
    VTL_DEFINE_PROPERTY_S32(wrapping, "Wrapping", 2147483647, 0, NULL, "");
    // 2147483647 + 1 wraps to -2147483648.
    VTL_PROPERTY_ADD_S32(wrapping, 1);
    // Written as a subtraction because the literal 2147483648 does not fit an int before the minus
    // is applied.
    EXPECT_EQ(wrapping.value.S32, -2147483647 - 1);
    EXPECT_TRUE(wrapping.registered);
}

TEST(PropertyMacros, TheSameMacrosWorkFromC)
{
    // Each C property gets its first set or add here, so the children follow the statement order
    // of that function.
    MacrosC_Update();
    std::vector<Child> children = Children(MacrosC_Group());
    ASSERT_EQ(children.size(), 7u);
    const char* names[] = {"C bool", "C s32", "C u32", "C f32", "C s64", "C u64", "C f64"};
    const uint32_t types[] = {VTL_PROPERTY_BOOL, VTL_PROPERTY_S32, VTL_PROPERTY_U32, VTL_PROPERTY_F32,
                              VTL_PROPERTY_S64,  VTL_PROPERTY_U64, VTL_PROPERTY_F64};
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(children[i].name, names[i]);
        EXPECT_EQ(children[i].type, types[i]);
    }
    // Initial values combine with the update: the flag goes from 1 to 0, -5 - 2 gives -7, 7 + 3
    // gives 10 and 0.5 + 0.25 gives 0.75.
    EXPECT_EQ(children[0].value.Bool, VTL_FALSE);
    EXPECT_EQ(children[1].value.S32, -7);
    EXPECT_EQ(children[2].value.U32, 10u);
    EXPECT_EQ(children[3].value.F32, 0.75f);
    // Needs more than 32 bits, so a narrowed argument would show.
    EXPECT_EQ(children[4].value.S64, -9000000000LL);
    EXPECT_EQ(children[5].value.U64, 5u);
    EXPECT_EQ(children[6].value.F64, 3.5);

    _vtl_PropertyFrameResetAll(); // "C u32" is per frame: back to 7
    EXPECT_EQ(Children(MacrosC_Group())[2].value.U32, 7u);

    // Installed only for this one snapshot. The handler has run when the call returns, so the
    // names can be checked right away.
    _vtl_Settings()->snapshot_handler = CollectRootChildren;
    EXPECT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    _vtl_Settings()->snapshot_handler = nullptr;
    // A search rather than an exact list, because earlier tests left their own properties under
    // the same root.
    EXPECT_NE(std::find(RootChildNames.begin(), RootChildNames.end(), "C group"), RootChildNames.end());
}

TEST(PropertyMacros, WithProfilingDisabledNothingIsDefinedOrEvaluated)
{
    EXPECT_EQ(MacrosCDisabled_Run(), 0);
    EXPECT_EQ(MacrosCppDisabled_Run(), 0);
}
