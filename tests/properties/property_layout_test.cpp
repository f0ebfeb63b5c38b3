// The records applications compile against and that travel on the queue:
// vtlProperty checked field by field against a record declared here on its
// own, from the documented order and widths.
#include <gtest/gtest.h>
#include <stddef.h>

#include "vantrel/core/vantrel.h"
#include "vantrel/properties/property_snapshot.h"

namespace {

// The application-side layout: every value cell 64 bits, pointers 64 bits.
struct ExpectedProperty {
    uint32_t registered;
    uint32_t type;
    uint32_t flags;
    // The three 32-bit fields before it end at byte 12. A 64-bit cell is aligned to 8, so 4 bytes
    // of padding follow and this one starts at 16.
    uint64_t value;
    uint64_t frame_end_value;
    uint64_t previous_value;
    // Sits at 40 and is again followed by 4 bytes of padding, which puts name at 48.
    uint32_t previous_value_frame;
    const char* name;
    const char* description;
    uint64_t default_value;
    void* parent;
    void* first_child;
    void* last_child;
    void* next_sibling;
    // The two hashes fill bytes 104 to 111, so the record ends at 112 without tail padding.
    uint32_t name_hash;
    uint32_t path_hash;
};

struct ExpectedIterator {
    void* property;
    void* initial;
};

} // namespace

TEST(PropertyLayout, EveryFieldSitsWhereApplicationsExpectIt)
{
// The field name is printed on failure, as the offsets alone would not tell which field moved.
#define EXPECT_SAME_OFFSET(field) EXPECT_EQ(offsetof(vtlProperty, field), offsetof(ExpectedProperty, field)) << #field
    EXPECT_SAME_OFFSET(registered);
    EXPECT_SAME_OFFSET(type);
    EXPECT_SAME_OFFSET(flags);
    EXPECT_SAME_OFFSET(value);
    EXPECT_SAME_OFFSET(frame_end_value);
    EXPECT_SAME_OFFSET(previous_value);
    EXPECT_SAME_OFFSET(previous_value_frame);
    EXPECT_SAME_OFFSET(name);
    EXPECT_SAME_OFFSET(description);
    EXPECT_SAME_OFFSET(default_value);
    EXPECT_SAME_OFFSET(parent);
    EXPECT_SAME_OFFSET(first_child);
    EXPECT_SAME_OFFSET(last_child);
    EXPECT_SAME_OFFSET(next_sibling);
    EXPECT_SAME_OFFSET(name_hash);
    EXPECT_SAME_OFFSET(path_hash);
#undef EXPECT_SAME_OFFSET
    // Offsets alone would miss a field appended at the end; the size catches it.
    EXPECT_EQ(sizeof(vtlProperty), sizeof(ExpectedProperty));
    EXPECT_EQ(sizeof(vtlProperty), 112u);
}

TEST(PropertyLayout, ValueCellAndIterator)
{
    EXPECT_EQ(sizeof(vtlPropertyValue), 8u);
    vtlPropertyValue value;
    // The halves differ, so reading U32 shows which one it overlaps. The low half comes first in
    // memory on a little-endian machine.
    value.U64 = 0x1122334455667788ull;
    EXPECT_EQ(value.U32, 0x55667788u) << "32-bit types use the low half of the cell";
    EXPECT_EQ(sizeof(vtlPropertyIterator), sizeof(ExpectedIterator));
    EXPECT_EQ(offsetof(vtlPropertyIterator, property), offsetof(ExpectedIterator, property));
    EXPECT_EQ(offsetof(vtlPropertyIterator, initial), offsetof(ExpectedIterator, initial));
}
