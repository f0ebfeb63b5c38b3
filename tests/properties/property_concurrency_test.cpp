// Several threads set properties for the first time, under shared and own
// groups, while another thread snapshots and resets every frame: no property
// may be lost or linked twice, and concurrent adds lose nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/instance_fixture.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/util/object_allocator.h"

namespace {

// Races producer threads, each making first sets on its own and on shared records, against one
// thread that snapshots and resets frames. TreeCheck is the snapshot handler: it walks the live
// tree and counts broken links in atomics, which the test reads. Once all threads are joined, one
// quiet snapshot must see the exact node count, and the added totals must match. The records and
// the checker have to outlive the instance, and the settings are restored only after it is
// destroyed.
const int kThreads = 4;
const int kGroupsPerThread = 3;
// 150 is 6 * 24 + 6, so each thread adds 7 times to the first six shared properties and 6 times to
// the other eighteen.
const int kPropertiesPerThread = 150;
const int kSharedProperties = 24;

// Walks the live tree, checking its links; run inside the snapshot handler.
struct TreeCheck {
    // The results are atomic because the snapshotter thread reads them while producers run and the
    // test's thread reads them afterwards.
    std::atomic<int> walks{0};
    std::atomic<int> faults{0};
    std::atomic<size_t> last_count{0};

    void Walk(vtlProperty* root)
    {
        // A fresh set for each walk, since the same nodes are met again in the next snapshot.
        std::unordered_set<vtlProperty*> seen;
        Visit(root, seen);
        last_count = seen.size();
        walks++;
    }

    void Visit(vtlProperty* node, std::unordered_set<vtlProperty*>& seen)
    {
        // Returning here also ends the recursion when a child link leads back to an ancestor.
        if (!seen.insert(node).second) {
            faults++; // linked twice, or a cycle
            return;
        }
        vtlProperty* last = nullptr;
        vtlPropertyIterator iterator;
        _vtl_PropertyIterateChildren(&iterator, node);
        while (_vtl_PropertyIterateNext(&iterator)) {
            vtlProperty* child = iterator.property;
            // A linked child must already name this node as its parent and carry the registered
            // flag, so a record published half filled counts as a fault.
            if (child->parent != node || !child->registered)
                faults++;
            Visit(child, seen);
            last = child;
        }
        // For a node without children last is still null, so this also requires an empty node to
        // have no last child.
        if (node->last_child != last)
            faults++;
    }
};

void CheckTree(void* context, vtlProperty* root) { ((TreeCheck*)context)->Walk(root); }

vtlProperty MakeProperty(uint32_t type, const char* name, vtlProperty* parent)
{
    // Zeroing leaves the record unregistered, with null links and a value of 0, as it has to be
    // before its first set.
    vtlProperty property = {};
    property.type = type;
    property.name = name;
    property.description = "";
    property.parent = parent;
    return property;
}

// The records and the tree check outlive the instance, which the fixture
// destroys after a failed assertion too.
class PropertyConcurrency : public InstanceTest {
protected:
    std::deque<vtlProperty> records;
    TreeCheck check;
};

} // namespace

TEST_F(PropertyConcurrency, FirstSetsOnManyThreadsWhileAnotherThreadSnapshotsAndResets)
{
    VTL_DEFINE_PROPERTY_U64(shared_counter, "Shared counter", 0, 0, NULL, "Added to by every thread");

    // None of the records is registered before the threads start.
    vtlProperty* shared_group = &records.emplace_back(MakeProperty(VTL_PROPERTY_GROUP, "Shared", nullptr));
    std::vector<vtlProperty*> shared;
    for (int i = 0; i < kSharedProperties; i++)
        shared.push_back(&records.emplace_back(MakeProperty(VTL_PROPERTY_U32, "shared", shared_group)));
    std::vector<std::vector<vtlProperty*>> own(kThreads);
    for (int t = 0; t < kThreads; t++) {
        vtlProperty* thread_group = &records.emplace_back(MakeProperty(VTL_PROPERTY_GROUP, "Thread", nullptr));
        std::vector<vtlProperty*> groups;
        for (int g = 0; g < kGroupsPerThread; g++)
            groups.push_back(&records.emplace_back(MakeProperty(VTL_PROPERTY_GROUP, "Group", thread_group)));
        for (int i = 0; i < kPropertiesPerThread; i++)
            own[t].push_back(&records.emplace_back(
                MakeProperty(i % 2 ? VTL_PROPERTY_S64 : VTL_PROPERTY_F32, "own", groups[i % kGroupsPerThread])));
    }
    const size_t expected_nodes = 1 + records.size() + 1; // the root, the records, the shared counter

    _vtl_Settings()->snapshot_handler = CheckTree;
    _vtl_Settings()->snapshot_context = &check;
    ASSERT_NO_FATAL_FAILURE(Create());

    std::atomic<bool> producing{true};
    std::atomic<int> snapshots_queued{0};
    std::atomic<int> walks_while_producing{0};
    std::atomic<int> unexpected_results{0};
    std::thread snapshotter([&] {
        // Frames keep coming while the producers run, and a few more after.
        for (int after = 0; after < 3;) {
            if (!producing)
                after++;
            const bool during = producing;
            vtlError error = _vtl_PropertySnapshotAll();
            if (during && check.walks > 0)
                walks_while_producing++;
            if (error == VTL_ERROR_NONE)
                snapshots_queued++;
            else if (error != VTL_ERROR_QUEUE_FULL)
                unexpected_results++;
            _vtl_PropertyFrameResetAll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::atomic<int> ready{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; t++) {
        producers.emplace_back([&, t] {
            ready++;
            while (ready < kThreads) {
            }
            for (int i = 0; i < kPropertiesPerThread; i++) {
                vtlProperty* property = own[t][i];
                if (property->type == VTL_PROPERTY_S64)
                    VTL_PROPERTY_SET_S64(*property, -i);
                else
                    VTL_PROPERTY_ADD_F32(*property, 0.5f);
                // Every thread races for the first set of each shared property.
                VTL_PROPERTY_ADD_U32(*shared[i % kSharedProperties], 1);
                VTL_PROPERTY_ADD_U64(shared_counter, 1);
                if (i % 10 == 9) // spread the first sets over many snapshot frames
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    producing = false;
    snapshotter.join();

    EXPECT_EQ(unexpected_results.load(), 0);
    EXPECT_GT(snapshots_queued.load(), 0);
    EXPECT_GT(walks_while_producing.load(), 0);
    EXPECT_EQ(check.faults.load(), 0);

    // The last snapshot saw every property exactly once.
    ASSERT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
    EXPECT_EQ(check.faults.load(), 0);
    EXPECT_EQ(check.last_count.load(), expected_nodes);
    for (const vtlProperty& record : records)
        EXPECT_TRUE(record.registered);
    EXPECT_EQ(shared_counter.value.U64, (uint64_t)kThreads * kPropertiesPerThread);
    uint32_t shared_total = 0;
    for (vtlProperty* property : shared)
        shared_total += property->value.U32;
    EXPECT_EQ(shared_total, (uint32_t)(kThreads * kPropertiesPerThread));

    // The worker gives every snapshot back to the pool.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ObjectAllocator_NbInUse(instance_->properties.snapshot_allocator) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ObjectAllocator_NbInUse(instance_->properties.snapshot_allocator), 0)
        << "the worker did not consume the snapshots in 10 s";
}
