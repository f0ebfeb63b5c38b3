// The inspection interface: the caller's iterator over a property's children
// and the read accessors.
#include <gtest/gtest.h>

#include <vector>

#include "support/paused_instance.h"

using PropertyInspection = PausedInstance;

// Collects the children of parent through the public iterator, in the order it yields them, and
// checks the iterator's own contract on the way. Callers may pass a childless property or null;
// both give an empty vector.
static std::vector<vtlProperty*> Visit(vtlProperty* parent)
{
    std::vector<vtlProperty*> visited;
    vtlPropertyIterator iterator;
    _vtl_PropertyIterateChildren(&iterator, parent);
    // A fresh iterator stands before the first child, so a step must come before the first read of
    // its property.
    EXPECT_EQ(iterator.property, nullptr);
    while (_vtl_PropertyIterateNext(&iterator))
        visited.push_back(iterator.property);
    // After the last child every further step keeps reporting the end.
    EXPECT_FALSE(_vtl_PropertyIterateNext(&iterator));
    EXPECT_FALSE(_vtl_PropertyIterateNext(&iterator));
    EXPECT_EQ(iterator.property, nullptr);
    return visited;
}

TEST_F(PropertyInspection, ChildrenAreVisitedInRegistrationOrder)
{
    vtlProperty* group = NewProperty(VTL_PROPERTY_GROUP, "Group");
    vtlProperty* b = NewProperty(VTL_PROPERTY_U32, "b", group);
    vtlProperty* a = NewProperty(VTL_PROPERTY_U32, "a", group);
    // Setting a before b registers a first, although b was created first. The group is never set
    // itself: registering a links it under the root.
    _vtl_PropertySetValue(a);
    _vtl_PropertySetValue(b);
    EXPECT_EQ(Visit(&instance_->properties.root), std::vector<vtlProperty*>{group});
    EXPECT_EQ(Visit(group), (std::vector<vtlProperty*>{a, b}));
}

TEST_F(PropertyInspection, APropertyWithoutChildrenAndANullPropertyEndAtOnce)
{
    vtlProperty* leaf = NewProperty(VTL_PROPERTY_U32, "leaf");
    _vtl_PropertySetValue(leaf);
    EXPECT_TRUE(Visit(leaf).empty());
    EXPECT_TRUE(Visit(nullptr).empty());
}

TEST_F(PropertyInspection, AccessorsReadTheRecord)
{
    vtlProperty* property = NewProperty(VTL_PROPERTY_F64, "Frame time");
    property->description = "Milliseconds per frame";
    property->value.F64 = 16.6;
    _vtl_PropertySetValue(property);
    EXPECT_STREQ(_vtl_PropertyGetName(property), "Frame time");
    EXPECT_STREQ(_vtl_PropertyGetDescription(property), "Milliseconds per frame");
    // 10 is the length of "Frame time" without its terminator.
    EXPECT_EQ(_vtl_PropertyGetNameHash(property), _vtl_HashString32("Frame time", 10, 0));
    EXPECT_EQ(_vtl_PropertyGetType(property), VTL_PROPERTY_F64);
    EXPECT_EQ(_vtl_PropertyGetValue(property).F64, 16.6);

    vtlProperty* root = &instance_->properties.root;
    EXPECT_STREQ(_vtl_PropertyGetName(root), "Root Property");
    EXPECT_STREQ(_vtl_PropertyGetDescription(root), "");
    EXPECT_EQ(_vtl_PropertyGetType(root), VTL_PROPERTY_GROUP);
    // The root has a readable name, yet its name hash stays 0, the same value an unnamed property
    // gets.
    EXPECT_EQ(_vtl_PropertyGetNameHash(root), 0u);
    EXPECT_EQ(_vtl_PropertyGetValue(root).U64, 0u);
}
