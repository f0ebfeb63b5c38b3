// vtlHashTable: probing, overwriting, the growth rule, and how the table
// behaves when growing fails.
#include <gtest/gtest.h>

#include "support/alloc_hooks.h"
#include "vantrel/util/hash_table.h"

// Drives an open-addressing table from 32-bit keys to 32-bit values through inserts and lookups,
// and also reads its slots and counters directly to see where entries land and when it grows. Each
// test builds table_ at a chosen size, and the fixture destructs it afterwards. The failure tests
// switch a counting allocator between failing and working, which separates the two limits: two
// thirds full, where growth is attempted, and completely full, where a new key has no place left.
class HashTable : public ::testing::Test {
protected:
    void SetUp() override { _vtl_Settings(); }
    void TearDown() override { vtlHashTable_Destructor(&table_); }

    void Construct(uint32_t nb_slots) { ASSERT_EQ(vtlHashTable_Constructor(&table_, nb_slots), VTL_ERROR_NONE); }
    // Keys that all start probing at slot 0 of a table of nb_slots slots.
    static uint32_t CollidingKey(uint32_t i, uint32_t nb_slots) { return (i + 1) * nb_slots; }

    // Zero-initialised, so its fields have defined values even before a constructor has run on it.
    vtlHashTable table_{};
};

TEST_F(HashTable, InsertLookupAndOverwrite)
{
    Construct(1024);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 42), VTL_NOT_FOUND);
    EXPECT_EQ(vtlHashTable_Insert(&table_, 42, 7), VTL_ERROR_NONE);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 42), 7u);
    EXPECT_EQ(vtlHashTable_Insert(&table_, 42, 9), VTL_ERROR_NONE);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 42), 9u);
    // The second insert replaced the value in place; counting it as an entry would bring growth on
    // too early.
    EXPECT_EQ(table_.nbUsedSlots, 1u);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 0), VTL_NOT_FOUND);
}

TEST_F(HashTable, CollidingKeysProbeForwardAndWrapAroundTheEnd)
{
    Construct(1024);
    // Three keys aimed at the last slot: the second and third wrap to slots 0 and 1.
    const uint32_t keys[] = {1023, 1023 + 1024, 1023 + 2048};
    for (uint32_t i = 0; i < 3; i++)
        ASSERT_EQ(vtlHashTable_Insert(&table_, keys[i], 100 + i), VTL_ERROR_NONE);
    // 1023, 2047 and 3071 all leave 1023 when divided by 1024, so each later key steps past the
    // ones before it.
    EXPECT_EQ(table_.slots[1023].key, keys[0]);
    EXPECT_EQ(table_.slots[0].key, keys[1]);
    EXPECT_EQ(table_.slots[1].key, keys[2]);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(vtlHashTable_Lookup(&table_, keys[i]), 100u + i);
    // 5119 also starts at slot 1023. The probe passes the three other keys and ends at the empty
    // slot 2.
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 1023 + 4096), VTL_NOT_FOUND);
}

TEST_F(HashTable, The683rdKeyOf1024SlotsGrowsTheTableTo4096)
{
    Construct(1024);
    // The limit is 2 * 1024 / 3 = 682 entries. Multiplying by an odd constant is one-to-one modulo
    // 2^32, so the keys are distinct and none of them is 0.
    for (uint32_t key = 1; key <= 682; key++)
        ASSERT_EQ(vtlHashTable_Insert(&table_, key * 2654435761u, key), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 1024u);
    // Overwriting at the limit adds no entry and does not grow.
    ASSERT_EQ(vtlHashTable_Insert(&table_, 1 * 2654435761u, 1), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 1024u);

    ASSERT_EQ(vtlHashTable_Insert(&table_, 683 * 2654435761u, 683), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 4096u);
    EXPECT_EQ(table_.nbUsedSlots, 683u);
    // A key's first slot depends on the slot count, so growing has to place every entry anew; a
    // plain copy of the slots would lose some.
    for (uint32_t key = 1; key <= 683; key++)
        EXPECT_EQ(vtlHashTable_Lookup(&table_, key * 2654435761u), key);
}

TEST_F(HashTable, From32768SlotsTheTableDoubles)
{
    Construct(32768);
    const uint32_t limit = 2 * 32768 / 3; // 21845
    for (uint32_t key = 1; key <= limit; key++)
        ASSERT_EQ(vtlHashTable_Insert(&table_, key, key), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 32768u);
    ASSERT_EQ(vtlHashTable_Insert(&table_, limit + 1, limit + 1), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 65536u);
    for (uint32_t key = 1; key <= limit + 1; key++)
        ASSERT_EQ(vtlHashTable_Lookup(&table_, key), key);
}

TEST_F(HashTable, FailedGrowthKeepsSizeAndEntriesAndWorksAboveTheLimit)
{
    // Built before allocations start to fail, because the table needs its first slots.
    Construct(1024);
    CountingAllocator memory;
    ScopedAllocHooks hooks(&memory);
    memory.fail_all = true;
    // From the 683rd key on, every insert tries to grow, fails and still stores its entry. All
    // keys start at slot 0, so the last one passes 899 occupied slots.
    for (uint32_t i = 0; i < 900; i++)
        ASSERT_EQ(vtlHashTable_Insert(&table_, CollidingKey(i, 1024), i), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 1024u);
    EXPECT_EQ(table_.nbUsedSlots, 900u);
    for (uint32_t i = 0; i < 900; i++)
        ASSERT_EQ(vtlHashTable_Lookup(&table_, CollidingKey(i, 1024)), i);

    // Once memory is back, the next insert grows and every entry survives.
    memory.fail_all = false;
    ASSERT_EQ(vtlHashTable_Insert(&table_, CollidingKey(900, 1024), 900), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 4096u);
    for (uint32_t i = 0; i <= 900; i++)
        ASSERT_EQ(vtlHashTable_Lookup(&table_, CollidingKey(i, 1024)), i);
}

TEST_F(HashTable, AFullTableThatCannotGrowRefusesNewKeysOnly)
{
    Construct(1024);
    CountingAllocator memory;
    ScopedAllocHooks hooks(&memory);
    memory.fail_all = true;
    // Keys 1 to 1023 take the slots of their own number and 1024 takes slot 0, so no slot stays
    // empty.
    for (uint32_t key = 1; key <= 1024; key++)
        ASSERT_EQ(vtlHashTable_Insert(&table_, key, key), VTL_ERROR_NONE);
    EXPECT_EQ(table_.nbUsedSlots, 1024u);

    // Lookups of absent keys end although no slot is empty.
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 5000), VTL_NOT_FOUND);
    // Existing keys can still be overwritten; a new key is refused and changes nothing.
    EXPECT_EQ(vtlHashTable_Insert(&table_, 17, 1700), VTL_ERROR_NONE);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 17), 1700u);
    // 5000 starts at slot 904 and finds neither itself nor an empty slot in a full round, so the
    // failed growth now has to be reported.
    EXPECT_EQ(vtlHashTable_Insert(&table_, 5000, 1), VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(table_.nbUsedSlots, 1024u);
    EXPECT_EQ(table_.maxNbSlots, 1024u);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 5000), VTL_NOT_FOUND);

    memory.fail_all = false;
    // In 4096 slots 5000 again starts at 904, which is also where key 904 starts, so the two must
    // still be told apart.
    EXPECT_EQ(vtlHashTable_Insert(&table_, 5000, 1), VTL_ERROR_NONE);
    EXPECT_EQ(table_.maxNbSlots, 4096u);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 5000), 1u);
    EXPECT_EQ(vtlHashTable_Lookup(&table_, 17), 1700u);
}

TEST_F(HashTable, ConstructorReportsAllocationFailure)
{
    CountingAllocator memory;
    ScopedAllocHooks hooks(&memory);
    memory.fail_all = true;
    EXPECT_EQ(vtlHashTable_Constructor(&table_, 1024), VTL_ERROR_OUT_OF_MEMORY);
    // TearDown still runs the destructor on this table, so a failed construction must not leave a
    // dangling slot pointer.
    EXPECT_EQ(table_.slots, nullptr);
}
