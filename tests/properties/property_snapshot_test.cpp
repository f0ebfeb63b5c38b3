// Snapshots: the pre-order list, the "PSNP" encoding, the snapshot handler,
// every failure of _vtl_PropertySnapshotAll, and the worker's handling.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/paused_instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/properties/property_snapshot.h"
#include "vantrel/util/buffer.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/outbox.h"
#include "vantrel/util/name_hash.h"
#include "vantrel/util/object_allocator.h"
#include "vantrel/viewer/server.h"
#include "vantrel/viewer/web_socket.h"

// Checks property snapshots step by step, with the test thread as the only consumer of the queue.
// A test sets property values, calls _vtl_PropertySnapshotAll to copy the tree into pooled records
// and queue them as one list, then calls Consume, which encodes the list into the log and returns
// the records to the pool. The log is split and decoded to compare contents, while the pool's
// counters show whether records were given back, on failure paths too. RecordingHandler observes
// the other output, the callback that gets the live tree. The last test needs no instance and
// encodes a hand-made list directly.
static uint64_t Bits(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return bits;
}

// The helpers read the queue and the pool without further locking, which gives steady answers only
// because the instance's worker is stopped. Peeking leaves the message in place, so QueueIsEmpty
// and QueuedList can be called before Consume without changing what it will see.
class PropertySnapshotTest : public PausedInstance {
protected:
    ObjectAllocator* Pool() { return instance_->properties.snapshot_allocator; }
    bool QueueIsEmpty() { return vtlMessageQueue_PeekNextMessage(instance_->message_queue) == nullptr; }
    void FillQueue()
    {
        // Large messages first, then the smallest, which take as much room as a snapshot message.
        std::string filler(1000, 'f');
        while (QueueAddToStringTable(instance_->message_queue, 1, filler.c_str(), 1000, nullptr)) {
        }
        // A refused 1000-byte message can still leave a gap that smaller ones fit into. Empty
        // strings use up that gap, so the next snapshot message is certain to be refused.
        while (QueueAddToStringTable(instance_->message_queue, 1, "", 0, nullptr)) {
        }
    }
    // The list of the oldest queued snapshot message, which must be next in the queue.
    std::vector<PropertySnapshot*> QueuedList()
    {
        std::vector<PropertySnapshot*> list;
        vtlMessage* message = vtlMessageQueue_PeekNextMessage(instance_->message_queue);
        EXPECT_NE(message, nullptr);
        // The payload may be read as a snapshot message only once the id confirms it. Names that
        // are still queued come first and would fail here, so a test has to consume them before it
        // takes the snapshot it wants to look at.
        if (message == nullptr || message->id.load() != MsgID_PropertySnapshot) {
            ADD_FAILURE() << "no snapshot message next in the queue";
            return list;
        }
        for (PropertySnapshot* s = ((PropertySnapshotMessage*)message->payload())->snapshots; s; s = s->next)
            list.push_back(s);
        return list;
    }
};

struct HandlerLog {
    int calls = 0;
    vtlProperty* root = nullptr;
    bool lock_held = false;
    std::vector<std::string> names; // the root's children, walked with the inspection interface
};

static void RecordingHandler(void* context, vtlProperty* root)
{
    HandlerLog* log = (HandlerLog*)context;
    log->calls++;
    log->root = root;
    Vantrel* instance = _vtl_GetGlobalInstance();
    // The handler runs on the thread that takes the snapshot, so a plain lock would deadlock when
    // the mutex is held. A trylock returns EBUSY instead.
    log->lock_held = pthread_mutex_trylock(&instance->properties.mutex) == EBUSY;
    // If the trylock succeeded, the handler has just taken the mutex itself and must release it,
    // or later property calls would block.
    if (!log->lock_held)
        pthread_mutex_unlock(&instance->properties.mutex);
    log->names.clear();
    vtlPropertyIterator iterator;
    // The iterator starts before the first child, so each property is read only after a successful
    // _vtl_PropertyIterateNext.
    _vtl_PropertyIterateChildren(&iterator, root);
    while (_vtl_PropertyIterateNext(&iterator))
        log->names.push_back(_vtl_PropertyGetName(iterator.property));
}

TEST_F(PropertySnapshotTest, OnlyTheRootQueuesNothingAndSkipsTheHandler)
{
    HandlerLog log;
    _vtl_Settings()->snapshot_handler = RecordingHandler;
    _vtl_Settings()->snapshot_context = &log;
    EXPECT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    EXPECT_TRUE(QueueIsEmpty());
    EXPECT_EQ(log.calls, 0);
    // No record was ever allocated, so the case of a lone root is settled before the pool is used.
    EXPECT_EQ(Pool()->nb_allocated.load(), 0);
}

TEST_F(PropertySnapshotTest, OneS32PropertyGivesTheRootAndItsRecord)
{
    vtlProperty* property = NewProperty(VTL_PROPERTY_S32, "Temperature");
    property->value.S32 = -3;
    _vtl_PropertySetValue(property);
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);

    std::vector<RecordedMessage> messages = NewLogMessages();
    ASSERT_EQ(messages.size(), 2u); // the name, then the snapshot
    EXPECT_EQ(messages[0].id, "SSMP");
    const RecordedMessage& psnp = messages[1];
    ASSERT_EQ(psnp.id, "PSNP");
    // 8 bytes of id and size, 8 of record count and frame, then 40 for each of two records: four
    // 32-bit words, two doubles and two more words. The total is 96.
    EXPECT_EQ(psnp.size, 8u + 8u + 40u + 40u);

    std::vector<uint8_t> expected;
    // Both lambdas append the value's bytes in the host's order, and the whole body is compared
    // byte for byte, so a swapped or missing field cannot go unnoticed.
    auto u32 = [&](uint32_t v) { expected.insert(expected.end(), (uint8_t*)&v, (uint8_t*)&v + 4); };
    auto f64 = [&](double v) { expected.insert(expected.end(), (uint8_t*)&v, (uint8_t*)&v + 8); };
    u32(2); // snapshot count
    u32(0); // property frame
    // The root's record: both hashes and the depth are zero, a group still carries its two
    // doubles, and the last word counts its one child.
    u32(0), u32(0), u32(0), u32(VTL_PROPERTY_GROUP), f64(0.0), f64(0.0), u32(0), u32(1);
    u32(property->name_hash), u32(property->path_hash);
    expected.insert(expected.end(), {0, 0, 0, 1}); // the depth in the last byte
    u32(VTL_PROPERTY_S32), f64(-3.0), f64(0.0), u32(0), u32(0);
    EXPECT_EQ(psnp.body, expected);
}

TEST_F(PropertySnapshotTest, ValuesAreEncodedByType)
{
    struct Case {
        uint32_t type;
        uint64_t value;
        double expected;
    };
    // The 0xDEAD upper bits show that a 32-bit type is read from its own four bytes only:
    // 0xFFFFFFFD gives -3 and 0x3FC00000 gives 1.5. The large U64 values show the rounding to
    // double: 2^53 + 1 lies halfway between two doubles and goes to the even one, 2^53, while 2^64
    // - 1 becomes 2^64.
    const Case cases[] = {
        {VTL_PROPERTY_BOOL, 0xDEAD000000000001ull, 1.0},
        {VTL_PROPERTY_U32, 0xDEAD0000FFFFFFFFull, 4294967295.0},
        {VTL_PROPERTY_S32, 0xDEAD0000FFFFFFFDull, -3.0},
        {VTL_PROPERTY_F32, 0xDEAD00003FC00000ull, 1.5},
        {VTL_PROPERTY_S64, 0xFFFFFFFFFFFFFFFFull, -1.0}, // signed: -1 is not sent as 2^64
        {VTL_PROPERTY_S64, 0x8000000000000000ull, -9223372036854775808.0},
        {VTL_PROPERTY_U64, 0xFFFFFFFFFFFFFFFFull, 18446744073709551616.0},
        {VTL_PROPERTY_U64, (1ull << 53) + 1, 9007199254740992.0},
        {VTL_PROPERTY_F64, Bits(-0.0), -0.0},
        {VTL_PROPERTY_F64, Bits(6.02214076e23), 6.02214076e23},
    };
    for (const Case& c : cases) {
        vtlProperty* property = NewProperty(c.type, "value");
        property->value.U64 = c.value;
        property->previous_value.U64 = c.value; // encoded the same way
        _vtl_PropertySetValue(property);
    }
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<DecodedSnapshot> snapshots = NewSnapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    ASSERT_EQ(snapshots[0].properties.size(), 1 + sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        // Record 0 is the root, so case i is found at i + 1. This relies on siblings keeping the
        // order in which they were first set.
        const DecodedProperty& record = snapshots[0].properties[i + 1];
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(record.type, cases[i].type);
        // Compared as bits because -0.0 == 0.0 holds for doubles, which would hide a lost sign.
        EXPECT_EQ(Bits(record.value), Bits(cases[i].expected));
        EXPECT_EQ(Bits(record.previous_value), Bits(cases[i].expected));
    }
}

TEST_F(PropertySnapshotTest, UnknownTypesTravelWithoutValueFields)
{
    vtlProperty* odd = NewProperty(9, "Custom");
    odd->value.U64 = 123;
    vtlProperty* after = NewProperty(VTL_PROPERTY_U32, "After");
    after->value.U32 = 7;
    _vtl_PropertySetValue(odd);
    _vtl_PropertySetValue(after);
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<RecordedMessage> messages = NewLogMessages();
    ASSERT_EQ(messages.back().id, "PSNP");
    // The unknown type's record has no doubles, so it takes 40 - 16 = 24 bytes and the message
    // 120. The property after it shows that a reader who skips only those 24 bytes is still
    // aligned on the next record.
    EXPECT_EQ(messages.back().size, 8u + 8u + 40u + 24u + 40u);
    DecodedSnapshot snapshot = DecodeSnapshot(messages.back());
    ASSERT_EQ(snapshot.properties.size(), 3u);
    EXPECT_FALSE(snapshot.properties[1].has_value);
    EXPECT_EQ(snapshot.properties[1].type, 9u);
    EXPECT_EQ(snapshot.properties[2].value, 7.0);
}

TEST_F(PropertySnapshotTest, RecordsArePreOrderWithDepthsAndChildCounts)
{
    vtlProperty* a = NewProperty(VTL_PROPERTY_GROUP, "a");
    vtlProperty* a1 = NewProperty(VTL_PROPERTY_U32, "a1", a);
    vtlProperty* a2 = NewProperty(VTL_PROPERTY_GROUP, "a2", a);
    vtlProperty* x = NewProperty(VTL_PROPERTY_U32, "x", a2);
    vtlProperty* b = NewProperty(VTL_PROPERTY_U32, "b");
    // Only the leaves are set, yet the groups a and a2 are expected in the snapshot, so setting a
    // property also registers its ancestors. The order of these calls fixes the order of siblings:
    // a before b, and a1 before a2.
    _vtl_PropertySetValue(a1);
    _vtl_PropertySetValue(x);
    _vtl_PropertySetValue(b);
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<DecodedSnapshot> snapshots = NewSnapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    const std::vector<DecodedProperty>& records = snapshots[0].properties;

    // Pre-order finishes a whole subtree before the next sibling, so x at depth 3 comes before b
    // at depth 1. With the child counts, a reader can rebuild the tree from the flat list.
    const vtlProperty* order[] = {&instance_->properties.root, a, a1, a2, x, b};
    const uint32_t depths[] = {0, 1, 2, 2, 3, 1};
    const uint32_t child_counts[] = {2, 2, 0, 1, 0, 0};
    ASSERT_EQ(records.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(records[i].name_hash, order[i]->name_hash);
        EXPECT_EQ(records[i].path_hash, order[i]->path_hash);
        // The depth sits in the top byte of the word, so x's depth of 3 reads as 0x03000000.
        EXPECT_EQ(records[i].depth_word, depths[i] << 24);
        EXPECT_EQ(records[i].child_count, child_counts[i]);
    }
}

TEST_F(PropertySnapshotTest, DepthIsKeptModulo256)
{
    std::vector<vtlProperty*> chain;
    for (int level = 0; level < 258; level++)
        chain.push_back(NewProperty(VTL_PROPERTY_GROUP, "level", level ? chain.back() : nullptr));
    // Setting the deepest group registers all 258 levels. With the root there are 259 records, and
    // record i has depth i, which makes the index below equal to the true depth.
    _vtl_PropertySetValue(chain.back());
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<DecodedSnapshot> snapshots = NewSnapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    ASSERT_EQ(snapshots[0].properties.size(), 259u);
    EXPECT_EQ(snapshots[0].properties[255].depth_word, 255u << 24);
    // One byte holds the depth, so 256 wraps to 0 and 258 to 2.
    EXPECT_EQ(snapshots[0].properties[256].depth_word, 0u);
    EXPECT_EQ(snapshots[0].properties[258].depth_word, 2u << 24);
}

TEST_F(PropertySnapshotTest, TheHandlerWalksTheLiveTreeUnderTheLock)
{
    HandlerLog log;
    _vtl_Settings()->snapshot_handler = RecordingHandler;
    _vtl_Settings()->snapshot_context = &log;
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "first"));
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "second"));
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.root, &instance_->properties.root);
    EXPECT_TRUE(log.lock_held);
    EXPECT_EQ(log.names, (std::vector<std::string>{"first", "second"}));
    EXPECT_STREQ(_vtl_PropertyGetName(log.root), "Root Property");
    EXPECT_EQ(_vtl_PropertyGetType(log.root), VTL_PROPERTY_GROUP);
    // The root's hash is 0 although it has a name, which matches the zero hashes of its encoded
    // record.
    EXPECT_EQ(_vtl_PropertyGetNameHash(log.root), 0u);
}

TEST_F(PropertySnapshotTest, APoolThatCannotGrowGivesBackWhatItTookAndStillCallsTheHandler)
{
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "one"));
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "two"));
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE); // three records back in the pool
    ASSERT_EQ(ObjectAllocator_NbFree(Pool()), 3);
    NewLogMessages();

    // The tree now needs four records and the pool has three free, so the fourth must be
    // allocated. The property is set before the failing hooks go in, which leaves the snapshot as
    // the call under test.
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "three"));
    HandlerLog log;
    _vtl_Settings()->snapshot_handler = RecordingHandler;
    _vtl_Settings()->snapshot_context = &log;
    {
        CountingAllocator memory;
        ScopedAllocHooks hooks(&memory);
        memory.fail_all = true;
        EXPECT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_OUT_OF_MEMORY);
    }
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(ObjectAllocator_NbInUse(Pool()), 0);
    // The three records taken before the failure are free again, and the total is still three, so
    // nothing leaked and nothing was added.
    EXPECT_EQ(ObjectAllocator_NbFree(Pool()), 3);
    EXPECT_EQ(Pool()->nb_allocated.load(), 3);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    EXPECT_TRUE(NewSnapshots().empty());
}

TEST_F(PropertySnapshotTest, AFullQueueGivesTheListBack)
{
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "one"));
    FillQueue();
    EXPECT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_QUEUE_FULL);
    // The root's record and that of "one" were already filled in when the queue refused the
    // message, so the call itself has to return both to the pool.
    EXPECT_EQ(ObjectAllocator_NbInUse(Pool()), 0);
    EXPECT_EQ(ObjectAllocator_NbFree(Pool()), 2);
}

TEST_F(PropertySnapshotTest, TheWorkerRecordsEverySnapshotAndGivesTheRecordsBack)
{
    vtlProperty* counter = NewProperty(VTL_PROPERTY_U64, "Frames");
    for (uint64_t frame = 0; frame < 3; frame++) {
        counter->value.U64 = frame * 10;
        _vtl_PropertySetValue(counter);
        ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
        // The reset comes after the snapshot, so frame n's snapshot carries frame number n and the
        // value n * 10.
        _vtl_PropertyFrameResetAll();
    }
    // Three snapshots of two records each wait in the queue. Each holds its own copy of the value,
    // since the counter changes again before any of them is consumed.
    EXPECT_EQ(ObjectAllocator_NbInUse(Pool()), 6);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    EXPECT_EQ(ObjectAllocator_NbInUse(Pool()), 0);
    EXPECT_TRUE(QueueIsEmpty());

    std::vector<DecodedSnapshot> snapshots = NewSnapshots(); // no viewer: recorded all the same
    ASSERT_EQ(snapshots.size(), 3u);
    for (uint32_t frame = 0; frame < 3; frame++) {
        EXPECT_EQ(snapshots[frame].frame, frame);
        EXPECT_EQ(snapshots[frame].properties[1].value, frame * 10.0);
    }
    // The change seen by the reset of frame 1 (from 0 to 10) travels with frame 2's snapshot.
    EXPECT_EQ(snapshots[2].properties[1].previous_value, 0.0);
    EXPECT_EQ(snapshots[2].properties[1].previous_value_frame, 1u);
}

TEST_F(PropertySnapshotTest, RecordsReturnSoThatTheNextSnapshotTakesThemInListOrder)
{
    for (int i = 0; i < 4; i++)
        _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "p"));
    ASSERT_EQ(Consume(), VTL_ERROR_NONE); // the names
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    std::vector<PropertySnapshot*> first = QueuedList();
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    // The same addresses in the same order show that the returned list is reused from its head.
    // The pointers in first are only compared, because their records went back to the pool in
    // between.
    EXPECT_EQ(QueuedList(), first);
}

TEST_F(PropertySnapshotTest, AnEncodingFailureDropsTheSnapshotAndGivesItBack)
{
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "many"));
    ASSERT_EQ(Consume(), VTL_ERROR_NONE); // the name, through the message buffer
    // More records than the message buffer now holds without growing.
    const uint32_t nb_properties = instance_->outbox->message_buffer->capacity / 40 + 10;
    // The count comes from the buffer's present capacity, so encoding has to grow it. With a
    // capacity of 4096 there would be 4096 / 40 + 10 = 112 properties, and with the root 113
    // records of 40 bytes, or 4520. The loop starts at 1 because one property already exists.
    for (uint32_t i = 1; i < nb_properties; i++)
        _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "many"));
    NewLogMessages();
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    {
        CountingAllocator memory;
        ScopedAllocHooks hooks(&memory);
        memory.fail_all = true;
        EXPECT_EQ(Consume(), VTL_ERROR_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(NewLogMessages().empty());
    EXPECT_EQ(ObjectAllocator_NbInUse(Pool()), 0);
    // The message leaves the queue although its encoding failed, so it is not tried again.
    EXPECT_TRUE(QueueIsEmpty());

    // With memory available again, the same tree is encoded in full, so the failure left the
    // message buffer usable.
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<DecodedSnapshot> snapshots = NewSnapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].properties.size(), nb_properties + 1);
}

TEST_F(PropertySnapshotTest, TheDrainGivesQueuedSnapshotsBackUnsent)
{
    _vtl_PropertySetValue(NewProperty(VTL_PROPERTY_U32, "one"));
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    EXPECT_EQ(ObjectAllocator_NbInUse(Pool()), 6);
    Vantrel_DrainMessageQueue(instance_);
    EXPECT_EQ(ObjectAllocator_NbInUse(Pool()), 0);
    EXPECT_TRUE(QueueIsEmpty());
    // The queued name of "one" is dropped along with the snapshots, so the log gets nothing at
    // all.
    EXPECT_TRUE(NewLogMessages().empty());
}

TEST(PropertySnapshotEncoding, ListWrittenStraightIntoABuffer)
{
    _vtl_Settings();
    // Zeroing leaves the second record's next pointer null, which ends the list.
    PropertySnapshot records[2] = {};
    records[0].type = VTL_PROPERTY_GROUP;
    records[0].child_count = 1;
    records[0].next = &records[1];
    records[1].type = VTL_PROPERTY_S64;
    records[1].value.S64 = -1;
    records[1].previous_value.S64 = -2;
    records[1].previous_value_frame = 41;
    records[1].name_hash = 0xA1;
    records[1].path_hash = 0xB2;
    records[1].depth = 1;
    Buffer* buffer = Buffer_Create(4096);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(WebSocket_PrepareBuffer(buffer), VTL_ERROR_NONE);
    // The record count and the frame are passed in separately, so the 2 must agree with the length
    // of the list. The message is read back from behind the space reserved for the WebSocket
    // header.
    ASSERT_EQ(Buffer_WritePropertySnapshot(buffer, records, 2, 42), VTL_ERROR_NONE);
    std::vector<RecordedMessage> messages =
        SplitMessages(buffer->data + WEBSOCKET_HEADER_RESERVE, buffer->used - WEBSOCKET_HEADER_RESERVE);
    ASSERT_EQ(messages.size(), 1u);
    DecodedSnapshot snapshot = DecodeSnapshot(messages[0]);
    EXPECT_EQ(snapshot.frame, 42u);
    ASSERT_EQ(snapshot.properties.size(), 2u);
    EXPECT_EQ(snapshot.properties[1].value, -1.0);
    EXPECT_EQ(snapshot.properties[1].previous_value, -2.0);
    EXPECT_EQ(snapshot.properties[1].previous_value_frame, 41u);
    EXPECT_EQ(snapshot.properties[1].name_hash, 0xA1u);
    EXPECT_EQ(snapshot.properties[1].path_hash, 0xB2u);
    Buffer_Destroy(buffer);
}
