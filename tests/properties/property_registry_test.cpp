// Registration on first set, hashes, names sent to the string table, and
// frame resets with their change tracking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/paused_instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/buffer.h"
#include "vantrel/util/name_hash.h"

static uint32_t Hash(const char* name, uint32_t length) { return _vtl_HashString32(name, (int32_t)length, 0); }
static uint32_t Hash(const char* name) { return Hash(name, (uint32_t)strlen(name)); }

// Recomputes the path hash independently of the registry. The parent's hash is mixed in, so equal
// names under different groups normally get different path hashes. Directly under the root the
// parent is 0 and the shifts vanish: the result is name_hash + 0x9E3779B9, wrapping modulo 2^32.
static uint32_t ExpectedPathHash(uint32_t parent, uint32_t name_hash)
{
    return parent ^ (name_hash + 0x9E3779B9u + (parent << 6) + (parent >> 2));
}

// Follows the raw first_child and next_sibling links instead of the iterator, so these tests do
// not depend on it. It never looks at last_child, which is why the tests compare that field
// separately.
static std::vector<vtlProperty*> Children(const vtlProperty* parent)
{
    std::vector<vtlProperty*> children;
    for (vtlProperty* child = parent->first_child; child != nullptr; child = child->next_sibling)
        children.push_back(child);
    return children;
}

using PropertyRegistry = PausedInstance;

// Only the child is set. Its registration has to register the group before it, because the child's
// path hash is built from the group's and the child is linked into the group's list.
TEST_F(PropertyRegistry, AnUnsetParentGroupIsRegisteredFirstUnderTheRoot)
{
    vtlProperty* group = NewProperty(VTL_PROPERTY_GROUP, "Render");
    vtlProperty* child = NewProperty(VTL_PROPERTY_U32, "Draw calls", group);
    _vtl_PropertySetValue(child);

    vtlProperty* root = &instance_->properties.root;
    EXPECT_TRUE(group->registered);
    EXPECT_TRUE(child->registered);
    // The group was created with a null parent; registration replaced that with the root.
    EXPECT_EQ(group->parent, root);
    EXPECT_EQ(Children(root), std::vector<vtlProperty*>{group});
    EXPECT_EQ(Children(group), std::vector<vtlProperty*>{child});
    EXPECT_EQ(root->last_child, group);
    EXPECT_EQ(group->last_child, child);

    EXPECT_EQ(group->name_hash, Hash("Render"));
    EXPECT_EQ(child->name_hash, Hash("Draw calls"));
    EXPECT_EQ(group->path_hash, ExpectedPathHash(0, group->name_hash));
    EXPECT_EQ(child->path_hash, ExpectedPathHash(group->path_hash, child->name_hash));

    // Names reach the string table parents first.
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<RecordedMessage> messages = NewLogMessages();
    // The fixture swapped in an empty log file after stopping the worker, so just the two names
    // queued here are expected. Each body starts with the name's hash.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(ReadAt<uint32_t>(messages[0].body, 0), Hash("Render"));
    EXPECT_EQ(ReadAt<uint32_t>(messages[1].body, 0), Hash("Draw calls"));
    EXPECT_STREQ(StringTable_Find(instance_->string_table, Hash("Draw calls")), "Draw calls");
}

// Set and add both register on first use, and later calls leave the order alone. Here c, a, c, b,
// a gives c, a, b: the second c and the second a move nothing.
TEST_F(PropertyRegistry, ChildrenAppearInTheOrderOfTheirFirstSet)
{
    vtlProperty* group = NewProperty(VTL_PROPERTY_GROUP, "Stats");
    vtlProperty* a = NewProperty(VTL_PROPERTY_S32, "a", group);
    vtlProperty* b = NewProperty(VTL_PROPERTY_S32, "b", group);
    vtlProperty* c = NewProperty(VTL_PROPERTY_S32, "c", group);
    _vtl_PropertySetValue(c);
    _vtl_PropertyAddValue(a);
    _vtl_PropertySetValue(c);
    _vtl_PropertySetValue(b);
    _vtl_PropertyAddValue(a);
    EXPECT_EQ(Children(group), (std::vector<vtlProperty*>{c, a, b}));
    EXPECT_EQ(group->last_child, b);
    EXPECT_EQ(b->next_sibling, nullptr);
}

TEST_F(PropertyRegistry, ANullParentBecomesTheRoot)
{
    vtlProperty* property = NewProperty(VTL_PROPERTY_F64, "Frame time");
    _vtl_PropertySetValue(property);
    EXPECT_EQ(property->parent, &instance_->properties.root);
    EXPECT_EQ(property->path_hash, ExpectedPathHash(0, Hash("Frame time")));
}

TEST_F(PropertyRegistry, ALongNameIsHashedAndRegisteredAsItsFirst256Characters)
{
    std::string name(300, 'p');
    // Index 255 is the 256th character, the last one kept. The distinct 'q' there makes a cut one
    // character too early change both the hash and the stored name.
    name[255] = 'q';
    vtlProperty* property = NewProperty(VTL_PROPERTY_BOOL, name.c_str());
    _vtl_PropertySetValue(property);
    EXPECT_EQ(property->name_hash, Hash(name.c_str(), 256));

    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<RecordedMessage> messages = NewLogMessages();
    ASSERT_EQ(messages.size(), 1u);
    // The name's length follows its 4-byte hash in the body; it is the shortened 256, not 300.
    EXPECT_EQ(ReadAt<uint32_t>(messages[0].body, 4), 256u);
    EXPECT_EQ(std::string(StringTable_Find(instance_->string_table, property->name_hash)), name.substr(0, 256));
}

TEST_F(PropertyRegistry, NullAndEmptyNamesHashToZeroAndAreNotRegisteredAsNames)
{
    // The worker may have registered its own names before it was stopped.
    const uint32_t names_before = instance_->string_table->names->used;
    vtlProperty* unnamed = NewProperty(VTL_PROPERTY_U32, nullptr);
    vtlProperty* empty = NewProperty(VTL_PROPERTY_U32, "");
    _vtl_PropertySetValue(unnamed);
    _vtl_PropertySetValue(empty);
    EXPECT_TRUE(unnamed->registered);
    EXPECT_EQ(unnamed->name_hash, 0u);
    EXPECT_EQ(empty->name_hash, 0u);
    // With parent and name hash both 0 the path hash is still nonzero: 0x9E3779B9.
    EXPECT_EQ(unnamed->path_hash, ExpectedPathHash(0, 0));
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    EXPECT_TRUE(NewLogMessages().empty());
    EXPECT_EQ(instance_->string_table->names->used, names_before);
}

TEST_F(PropertyRegistry, AFullQueueCostsOnlyTheName)
{
    std::string filler(1000, 'f');
    // Repeats until the queue refuses another 1000-character name. Nothing is consumed before the
    // checks, so the property must join the tree without any help from the consumer; the fixture's
    // TearDown drains the filler.
    while (QueueAddToStringTable(instance_->message_queue, 1, filler.c_str(), 1000, nullptr)) {
    }
    vtlProperty* property = NewProperty(VTL_PROPERTY_U32, "Unnamed in the viewer");
    _vtl_PropertySetValue(property);
    EXPECT_TRUE(property->registered);
    EXPECT_EQ(instance_->properties.root.first_child, property);
}

// Uses plain TEST because the fixture would create an instance up front. Without one, set, add and
// reset leave the record untouched and a snapshot reports VTL_ERROR_NO_INSTANCE. The record is a
// local that outlives both instances, and the global settings are saved and put back because the
// test changes them.
TEST(PropertyRegistryWithoutInstance, SetBeforeCreationRegistersAtTheFirstSetAfterIt)
{
    vtlSettings saved = *_vtl_Settings();
    ASSERT_EQ(_vtl_GetGlobalInstance(), nullptr);
    vtlProperty early = {};
    early.type = VTL_PROPERTY_U32;
    early.name = "Early";
    _vtl_PropertySetValue(&early);
    _vtl_PropertyAddValue(&early);
    _vtl_PropertyFrameResetAll();
    EXPECT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NO_INSTANCE);
    EXPECT_FALSE(early.registered);
    EXPECT_EQ(early.parent, nullptr);

    _vtl_Settings()->localhost_only = VTL_TRUE;
    Vantrel* instance = nullptr;
    ASSERT_EQ(TestPort_CreateInstance(&instance), VTL_ERROR_NONE);
    // The earlier calls were not remembered; it takes this new set to register the record.
    _vtl_PropertySetValue(&early);
    EXPECT_TRUE(early.registered);
    EXPECT_EQ(instance->properties.root.first_child, &early);
    _vtl_DestroyGlobalInstance(instance);

    // Destroying the instance unlinks the record, so it registers again
    // with the next instance, whose tree it then joins.
    EXPECT_FALSE(early.registered);
    EXPECT_EQ(early.parent, nullptr);
    ASSERT_EQ(TestPort_CreateInstance(&instance), VTL_ERROR_NONE);
    _vtl_PropertySetValue(&early);
    EXPECT_TRUE(early.registered);
    EXPECT_EQ(instance->properties.root.first_child, &early);
    EXPECT_EQ(early.parent, &instance->properties.root);
    // The frame counter belongs to the instance, so the second one starts at 0 again.
    EXPECT_EQ(instance->properties.frame, 0u);
    _vtl_DestroyGlobalInstance(instance);
    *_vtl_Settings() = saved;
}

// Both rounds use the same three records, and their parents are assigned just once, before the
// loop. Round 1 can therefore rebuild the same tree only if destroying the first instance cleared
// the links but kept the parents set here.
TEST(PropertyRegistryWithoutInstance, ATreeIsUnlinkedAtDestroyAndRegistersWholeWithTheNextInstance)
{
    vtlSettings saved = *_vtl_Settings();
    _vtl_Settings()->localhost_only = VTL_TRUE;
    vtlProperty group = {}, first = {}, second = {};
    group.type = VTL_PROPERTY_GROUP;
    group.name = "Group";
    for (vtlProperty* child : {&first, &second}) {
        child->type = VTL_PROPERTY_U32;
        child->parent = &group;
    }
    first.name = "First";
    second.name = "Second";

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Vantrel* instance = nullptr;
        ASSERT_EQ(TestPort_CreateInstance(&instance), VTL_ERROR_NONE);
        // second is set first, so it leads the group's list; the group itself is registered by
        // this call.
        _vtl_PropertySetValue(&second);
        _vtl_PropertySetValue(&first);
        EXPECT_EQ(instance->properties.root.first_child, &group);
        EXPECT_EQ(group.parent, &instance->properties.root);
        EXPECT_EQ(group.first_child, &second);
        EXPECT_EQ(second.next_sibling, &first);
        EXPECT_EQ(group.last_child, &first);
        _vtl_DestroyGlobalInstance(instance);

        for (vtlProperty* property : {&group, &first, &second}) {
            EXPECT_FALSE(property->registered) << property->name;
            EXPECT_EQ(property->first_child, nullptr) << property->name;
            EXPECT_EQ(property->last_child, nullptr) << property->name;
            EXPECT_EQ(property->next_sibling, nullptr) << property->name;
        }
        // The root is a member of the instance, so a kept pointer would dangle once the instance
        // is gone. Back at null, the group attaches to the next instance's root.
        EXPECT_EQ(group.parent, nullptr) << "the root's address is not kept";
        EXPECT_EQ(first.parent, &group) << "a parent the application set stays";
        EXPECT_EQ(second.parent, &group);
    }
    *_vtl_Settings() = saved;
}

using PropertyFrameReset = PausedInstance;

// A reset compares the value with the last frame_end_value, stores the old one as previous_value
// if they differ, records the new one, and then restores the default. That default is 0 because
// NewProperty zeroes the record. First reset: 5 against 0, so previous_value is 0 and
// frame_end_value 5.
TEST_F(PropertyFrameReset, AFlaggedPropertyStartsTheNextFrameAtItsDefault)
{
    vtlProperty* counter = NewProperty(VTL_PROPERTY_U32, "Per frame", nullptr, VTL_PROPERTY_FLAG_FRAME_RESET);
    counter->value.U32 = 5;
    _vtl_PropertySetValue(counter);

    _vtl_PropertyFrameResetAll();
    EXPECT_EQ(counter->value.U32, 0u);
    EXPECT_EQ(counter->frame_end_value.U32, 5u);
    EXPECT_EQ(counter->previous_value.U32, 0u);
    EXPECT_EQ(counter->previous_value_frame, 0u); // the frame number before the increment
    EXPECT_EQ(instance_->properties.frame, 1u);

    // Back at the default, the next reset sees the drop from 5 as a change.
    _vtl_PropertyFrameResetAll();
    // The value was 0 for the whole second frame. Compared with the recorded 5 that is a change,
    // so previous_value becomes 5, stamped with frame 1.
    EXPECT_EQ(counter->frame_end_value.U32, 0u);
    EXPECT_EQ(counter->previous_value.U32, 5u);
    EXPECT_EQ(counter->previous_value_frame, 1u);
    EXPECT_EQ(instance_->properties.frame, 2u);
}

// The property sits two groups deep, so this also shows that the reset descends through nested
// groups. Resets without a change must leave previous_value and its frame number as they were.
TEST_F(PropertyFrameReset, AnUnflaggedPropertyKeepsItsValueAndItsLastChange)
{
    vtlProperty* group = NewProperty(VTL_PROPERTY_GROUP, "Group");
    vtlProperty* nested = NewProperty(VTL_PROPERTY_GROUP, "Nested", group);
    vtlProperty* level = NewProperty(VTL_PROPERTY_S32, "Level", nested);
    level->value.S32 = -4;
    _vtl_PropertySetValue(level);
    _vtl_PropertyFrameResetAll(); // frame 0: change from 0 to -4
    _vtl_PropertyFrameResetAll(); // frame 1: no change
    _vtl_PropertyFrameResetAll(); // frame 2: no change
    EXPECT_EQ(level->value.S32, -4);
    EXPECT_EQ(level->frame_end_value.S32, -4);
    EXPECT_EQ(level->previous_value.S32, 0);
    EXPECT_EQ(level->previous_value_frame, 0u);

    // Three resets have brought the frame number to 3. The value goes from -4 to 9, so -4 becomes
    // the previous value and the change is stamped 3.
    level->value.S32 = 9;
    _vtl_PropertyFrameResetAll(); // frame 3
    EXPECT_EQ(level->previous_value.S32, -4);
    EXPECT_EQ(level->previous_value_frame, 3u);
}

// The two test values differ only above bit 31; the lower half is 7 in both. A 64-bit type sees a
// change in frame 1, while a 32-bit type compares 7 with 7 and sees none. Groups and the type
// number 9 are not compared at all.
TEST_F(PropertyFrameReset, ChangesAreComparedOverTheWidthOfTheType)
{
    struct Case {
        uint32_t type;
        bool compared;
        bool upper_half_counts;
    };
    const Case cases[] = {
        {VTL_PROPERTY_BOOL, true, false}, {VTL_PROPERTY_S32, true, false},    {VTL_PROPERTY_U32, true, false},
        {VTL_PROPERTY_F32, true, false},  {VTL_PROPERTY_S64, true, true},     {VTL_PROPERTY_U64, true, true},
        {VTL_PROPERTY_F64, true, true},   {VTL_PROPERTY_GROUP, false, false}, {9, false, false},
    };
    std::vector<vtlProperty*> properties;
    for (const Case& c : cases) {
        vtlProperty* property = NewProperty(c.type, "p");
        property->value.U64 = 0x0000000100000007ull;
        _vtl_PropertySetValue(property);
        properties.push_back(property);
    }
    // The records start zeroed, so this first reset is a change from 0 for every compared type,
    // whatever its width.
    _vtl_PropertyFrameResetAll(); // frame 0
    for (vtlProperty* property : properties)
        property->value.U64 = 0x0000000200000007ull; // only the upper half changes
    _vtl_PropertyFrameResetAll();                    // frame 1

    for (size_t i = 0; i < properties.size(); i++) {
        const Case& c = cases[i];
        const vtlProperty* property = properties[i];
        SCOPED_TRACE("type " + std::to_string(c.type));
        // The frame-end copy takes all 64 bits for every type; the width matters only for the
        // comparison.
        EXPECT_EQ(property->frame_end_value.U64, 0x0000000200000007ull);
        if (!c.compared) {
            // Still the zeros from NewProperty, as no change is ever noted for these types.
            EXPECT_EQ(property->previous_value.U64, 0u);
            EXPECT_EQ(property->previous_value_frame, 0u);
        } else if (c.upper_half_counts) {
            EXPECT_EQ(property->previous_value.U64, 0x0000000100000007ull);
            EXPECT_EQ(property->previous_value_frame, 1u);
        } else {
            EXPECT_EQ(property->previous_value.U64, 0u); // the change seen in frame 0
            EXPECT_EQ(property->previous_value_frame, 0u);
        }
    }
}
