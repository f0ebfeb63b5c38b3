// The object pools: recycling without the heap, chains given back in one
// step, failures, and many threads giving back while one thread takes.
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/alloc_hooks.h"
#include "vantrel/util/object_allocator.h"

namespace {

struct Record {
    Record* free_link;
    uint64_t payload;
};

std::atomic<int> g_constructed{0};
std::atomic<int> g_destructed{0};
std::atomic<vtlError> g_constructor_result{VTL_ERROR_NONE};

vtlError RecordConstructor(void* object)
{
    g_constructed++;
    ((Record*)object)->payload = 0;
    return g_constructor_result.load();
}

void RecordDestructor(void*) { g_destructed++; }

class ObjectAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_constructed = 0;
        g_destructed = 0;
        g_constructor_result = VTL_ERROR_NONE;
        ObjectAllocator_Constructor(&pool_, sizeof(Record), RecordConstructor, RecordDestructor);
    }

    void TearDown() override
    {
        ObjectAllocator_Destructor(&pool_);
        EXPECT_EQ(allocator_.live_blocks.load(), 0) << "every pooled object went back to the heap";
    }

    Record* Take()
    {
        void* object = nullptr;
        EXPECT_EQ(ObjectAllocator_Alloc(&pool_, &object), VTL_ERROR_NONE);
        return (Record*)object;
    }

    void ExpectCounters(int free, int inuse, int allocated)
    {
        EXPECT_EQ(ObjectAllocator_NbFree(&pool_), free);
        EXPECT_EQ(ObjectAllocator_NbInUse(&pool_), inuse);
        EXPECT_EQ(pool_.nb_allocated.load(), allocated);
    }

    CountingAllocator allocator_;
    ScopedAllocHooks hooks_{&allocator_};
    ObjectAllocator pool_;
};

TEST_F(ObjectAllocatorTest, FirstTakeAllocatesLaterTakesRecycle)
{
    Record* first = Take();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->free_link, nullptr);
    EXPECT_EQ(g_constructed.load(), 1);
    ExpectCounters(0, 1, 1);

    first->payload = 42;
    ObjectAllocator_Free(&pool_, first);
    ExpectCounters(1, 0, 1);

    Record* again = Take();
    EXPECT_EQ(again, first) << "the same object, without the hook";
    EXPECT_EQ(again->payload, 42u) << "returned as it was given back, no constructor call";
    EXPECT_EQ(again->free_link, nullptr);
    EXPECT_EQ(g_constructed.load(), 1);
    EXPECT_EQ(allocator_.allocations.load(), 1);
    ObjectAllocator_Free(&pool_, again);
}

TEST_F(ObjectAllocatorTest, ChainGivenBackInOneStepComesOutInChainOrder)
{
    Record* records[5];
    for (Record*& record : records)
        record = Take();
    for (int i = 0; i < 4; i++)
        records[i]->free_link = records[i + 1];
    ObjectAllocator_FreeRange(&pool_, records[0], records[4], 5);
    ExpectCounters(5, 0, 5);
    for (Record* expected : records)
        EXPECT_EQ(Take(), expected);
    ExpectCounters(0, 5, 5);
    for (Record* record : records)
        ObjectAllocator_Free(&pool_, record);
}

TEST_F(ObjectAllocatorTest, FailedAllocationLeavesThePoolUnchanged)
{
    allocator_.fail_all = true;
    void* object = (void*)1;
    EXPECT_EQ(ObjectAllocator_Alloc(&pool_, &object), VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(object, nullptr);
    ExpectCounters(0, 0, 0);
}

TEST_F(ObjectAllocatorTest, FailedConstructorReleasesTheMemoryAndPassesItsError)
{
    g_constructor_result = VTL_ERROR_TLS_CREATE_FAILED;
    void* object = nullptr;
    EXPECT_EQ(ObjectAllocator_Alloc(&pool_, &object), VTL_ERROR_TLS_CREATE_FAILED);
    EXPECT_EQ(g_destructed.load(), 1);
    EXPECT_EQ(allocator_.live_blocks.load(), 0);
    ExpectCounters(0, 0, 0);
}

TEST_F(ObjectAllocatorTest, DestroyingReleasesEveryPooledObjectOnce)
{
    std::vector<Record*> records;
    for (int i = 0; i < 7; i++)
        records.push_back(Take());
    for (Record* record : records)
        ObjectAllocator_Free(&pool_, record);
    ObjectAllocator_Destructor(&pool_);
    EXPECT_EQ(g_destructed.load(), 7);
    EXPECT_EQ(allocator_.live_blocks.load(), 0);
    ObjectAllocator_Constructor(&pool_, sizeof(Record), RecordConstructor, RecordDestructor);
}

// The taker hands objects to a giving thread through a one-slot mailbox.
void HandOver(std::atomic<Record*>& slot, Record* record)
{
    Record* expected = nullptr;
    while (!slot.compare_exchange_weak(expected, record)) {
        expected = nullptr;
        std::this_thread::yield();
    }
}

// The next object (or chain) handed over, or null once the taker is done and
// the slot is empty.
Record* NextHandedOver(std::atomic<Record*>& slot, const std::atomic<bool>& done)
{
    while (!done.load() || slot.load() != nullptr) {
        Record* record = slot.exchange(nullptr);
        if (record != nullptr)
            return record;
        std::this_thread::yield();
    }
    return nullptr;
}

// One thread takes (as a sample tree's owner does) while several threads give
// objects back (as the worker does), singly and in chains. Each giver has a
// small ring of chains to give back, so that a giver the scheduler runs late
// (a loaded machine, two cores) catches up on all of them at once instead of
// holding up every handoff.
TEST_F(ObjectAllocatorTest, ManyGiversOneTaker)
{
    const int kGivers = 4;
    const int kObjects = 40000;
    const unsigned kRing = 64;
    struct Handoff {
        std::atomic<Record*> chains[kRing];
        std::atomic<unsigned> written{0}; // by the taker only
        std::atomic<unsigned> read{0};    // by the giver only
    };
    Handoff handoff[kGivers];
    for (Handoff& ring : handoff)
        for (auto& slot : ring.chains)
            slot = nullptr;
    std::atomic<bool> done{false};
    std::atomic<int> given_back{0};

    std::vector<std::thread> givers;
    for (int g = 0; g < kGivers; g++) {
        givers.emplace_back([&, g] {
            Handoff& ring = handoff[g];
            for (;;) {
                bool finished = done.load();
                unsigned read = ring.read.load();
                if (read == ring.written.load()) {
                    if (finished)
                        return;
                    std::this_thread::yield();
                    continue;
                }
                Record* chain = ring.chains[read % kRing].load();
                int count = 1;
                Record* end = chain;
                while (end->free_link != nullptr) {
                    end = end->free_link;
                    count++;
                }
                if (count == 1)
                    ObjectAllocator_Free(&pool_, chain);
                else
                    ObjectAllocator_FreeRange(&pool_, chain, end, count);
                given_back += count;
                ring.read.store(read + 1);
            }
        });
    }

    std::set<Record*> in_hand;
    bool handed_out_twice = false;
    for (int i = 0; i < kObjects; i++) {
        Record* chain = nullptr;
        int length = 1 + i % 3;
        for (int k = 0; k < length; k++) {
            Record* record = Take();
            handed_out_twice |= !in_hand.insert(record).second;
            record->free_link = chain;
            chain = record;
        }
        for (Record* r = chain; r != nullptr; r = r->free_link)
            in_hand.erase(r);
        Handoff& ring = handoff[i % kGivers];
        unsigned written = ring.written.load();
        while (written - ring.read.load() == kRing)
            std::this_thread::yield();
        ring.chains[written % kRing].store(chain);
        ring.written.store(written + 1);
    }
    done = true;
    for (std::thread& giver : givers)
        giver.join();

    EXPECT_FALSE(handed_out_twice);
    EXPECT_EQ(ObjectAllocator_NbInUse(&pool_), 0);
    EXPECT_EQ(ObjectAllocator_NbFree(&pool_) + ObjectAllocator_NbInUse(&pool_), pool_.nb_allocated.load());
    int on_list = 0;
    for (PooledObject* object = pool_.first_free.load(); object != nullptr; object = object->free_link)
        on_list++;
    for (PooledObject* object = pool_.taken_list; object != nullptr; object = object->free_link)
        on_list++; // moved off the shared list by the taker, still free
    EXPECT_EQ(on_list, ObjectAllocator_NbFree(&pool_)) << "no object lost from the free list";
}

// What a giver writes into an object before giving it back is what the taker
// finds when it takes the object again: the pool alone carries it over, so
// this fails if giving back does not publish the giver's writes (as happens
// on a weakly ordered processor without release and acquire). Sixteen givers
// keep many give-backs in flight at once.
TEST_F(ObjectAllocatorTest, TheTakerSeesWhatGiversWroteBeforeGivingBack)
{
    const int kGivers = 16;
    const int kRounds = 20000;
    const uint64_t kHandedOut = 0x1111111111111111ull;
    const uint64_t kGivenBack = 0x2222222222222222ull;
    std::atomic<Record*> handoff[kGivers];
    for (auto& slot : handoff)
        slot = nullptr;
    std::atomic<bool> done{false};

    std::vector<std::thread> givers;
    for (int g = 0; g < kGivers; g++) {
        givers.emplace_back([&, g] {
            while (Record* record = NextHandedOver(handoff[g], done)) {
                record->payload = kGivenBack;
                ObjectAllocator_Free(&pool_, record);
            }
        });
    }

    int stale = 0;
    for (int i = 0; i < kRounds; i++) {
        Record* record = Take();
        // Fresh from the heap (0), or given back by a giver.
        stale += record->payload != 0 && record->payload != kGivenBack;
        record->payload = kHandedOut;
        HandOver(handoff[i % kGivers], record);
    }
    done = true;
    for (std::thread& giver : givers)
        giver.join();
    EXPECT_EQ(stale, 0) << "objects taken back without their giver's last write";
    EXPECT_EQ(ObjectAllocator_NbInUse(&pool_), 0);
}

} // namespace
