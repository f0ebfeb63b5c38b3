/*
 * Samples and sample trees. A Sample is one timed region of code on one
 * thread; a SampleTree holds one thread's samples of one type under a
 * permanent root, with a cursor on the innermost open sample. The worker
 * builds every thread's tree, replaying the thread's events into it, and is
 * the only thread that touches a tree and its samples while the instance
 * runs.
 *
 * Every sample a tree pushes is also linked, in the order taken, into the
 * tree's chain (through free_link). A closed top-level sample's samples are
 * one stretch of that chain, from the top-level sample to its chain_end, and
 * go back to the pool in one step once the tree is published.
 */
#ifndef VANTREL_SAMPLING_SAMPLE_TREE_H
#define VANTREL_SAMPLING_SAMPLE_TREE_H

#include <atomic>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/util/object_allocator.h"

struct vtlSample {
    vtlSample* free_link;     /* pool link; the tree's chain link while pushed; the give-back link of a copy */
    vtlSampleType type;       /* type of the owning tree */
    uint32_t name_hash;       /* 0 for a root */
    uint32_t unique_id;       /* from the parent's id, the name and the child index; 0 for a root */
    uint32_t nb_tree_samples; /* a sealed top-level sample: the samples of its tree, itself included */
    vtlSample* chain_end;     /* a sealed top-level sample: the last of its stretch of the chain */
    vtlSample* parent;        /* null for a root */
    vtlSample* first_child;
    vtlSample* last_child;
    vtlSample* next_sibling;
    uint32_t nb_children;        /* length of the child list; index of the next new child */
    uint64_t us_start;           /* start of the first call, microseconds since instance creation */
    uint64_t us_latest_start;    /* start of the latest merged repeat */
    uint64_t us_length;          /* accumulated duration of all merged calls */
    uint64_t us_children_length; /* accumulated duration of the children */
    uint32_t call_count;         /* merged calls, counting the first */
    uint32_t recursion_depth;    /* current depth of merged direct recursion: as deep as the ring lets a thread go */
    uint32_t max_recursion_depth;
    /* Opens that failed while this was the innermost open sample and whose
       closes are still to come; those closes must not close it. */
    uint32_t nb_failed_opens;
};

struct SampleTree {
    ObjectAllocator* allocator;   /* this tree's sample pool, owned */
    vtlSample* root;              /* permanent root, never closed or published */
    vtlSample* currentParent;     /* innermost open sample, or root; never null */
    vtlSample* sendSampleOnClose; /* open sample whose close publishes a copy of the tree */

    /* The chain: closed trees not yet taken back, oldest first, then the
       samples of the open top-level sample. */
    vtlSample* chain_head;       /* oldest sample of the chain, or null */
    vtlSample* chain_tail;       /* last sample pushed, or null */
    vtlSample* open_prev_tail;   /* the chain's tail before the open top-level sample, or null */
    uint32_t nb_chained;         /* samples ever linked into the chain, modulo 2^32 */
    uint32_t open_first_chained; /* nb_chained when the open top-level sample was pushed */
};

/* What SampleTree_Push did. */
enum SamplePushResult {
    SAMPLE_PUSH_NEW,       /* a new child was opened */
    SAMPLE_PUSH_REPEAT,    /* an existing same-named child was reopened */
    SAMPLE_PUSH_RECURSION, /* a recursion level was counted on the current sample */
};

vtlError Sample_Constructor(void* sample);
void Sample_Destructor(void* sample);

/* Creates the pool and the root. On failure the caller runs the destructor. */
vtlError SampleTree_Constructor(SampleTree* tree);
void SampleTree_Destructor(SampleTree* tree);

/* Opens a sample under currentParent, or reopens a same-named child
   (MERGE_REPEATS) or counts a recursion level (MERGE_RECURSION), in that
   order of precedence. On an error the tree is unchanged. Inline: this runs
   on every sample open. */
inline vtlError SampleTree_Push(SampleTree* tree, uint32_t name_hash, uint32_t flags, vtlSample** sample,
                                SamplePushResult* result);
/* sample is the current parent and not the root; its parent becomes current. */
inline void SampleTree_Pop(SampleTree* tree, vtlSample* sample);
/* Adds T minus the start of the outermost call being closed (floored at 0)
   to the sample and to its parent's children time. */
inline void Sample_Close(vtlSample* sample, uint64_t us_end);

/* Deep copy of sample's subtree into allocator, appended to dst_parent_sample
   when that is not null. On failure nothing copied stays taken. Like every
   walk of a tree here it keeps no stack, so any depth is safe. */
vtlError SampleTree_CopySample(vtlSample** out, vtlSample* dst_parent_sample, ObjectAllocator* allocator,
                               vtlSample* sample);
/* Deep copy of the whole tree, root included, into its own pool:
   *copied_current is the copy of currentParent, the innermost open sample. */
vtlError SampleTree_CopyTree(SampleTree* tree, vtlSample** copied_root, vtlSample** copied_current);
/* Closes at us_end the samples of a copy that were open in its source:
   copied_current and each of its ancestors, innermost first. The samples
   below and beside them were closed already and keep their lengths. (The
   open samples are not always last children: a reopened repeat is not.) */
void CloseOpenSamples(vtlSample* copied_current, uint64_t us_end);
/* Chains sample's subtree through free_link in pre-order; returns the last sample. */
vtlSample* FlattenSamples(vtlSample* sample, uint32_t* nb_samples);
/* Gives sample and its whole subtree back to allocator in one step: for
   copies, which are not in a chain. */
void FreeSamples(vtlSample* sample, ObjectAllocator* allocator);

/* A top-level sample has closed: records its stretch of the chain in it. */
inline void SampleTree_SealTopLevel(SampleTree* tree, vtlSample* top_level)
{
    top_level->chain_end = tree->chain_tail;
    top_level->nb_tree_samples = tree->nb_chained - tree->open_first_chained;
}
/* The sealed top-level sample, published or dropped, goes back to the pool
   with its samples. */
void SampleTree_TakeBackTopLevel(SampleTree* tree, vtlSample* top_level);

/* seed XOR (v + golden ratio + (seed << 6) + (seed >> 2)), u32 with logical shifts. */
inline uint32_t Sample_CombineHash(uint32_t seed, uint32_t value)
{
    return seed ^ (value + 0x9E3779B9u + (seed << 6) + (seed >> 2));
}

inline void Sample_AppendChild(vtlSample* parent, vtlSample* child)
{
    if (parent->last_child == nullptr)
        parent->first_child = child;
    else
        parent->last_child->next_sibling = child;
    parent->last_child = child;
}

inline vtlError SampleTree_Push(SampleTree* tree, uint32_t name_hash, uint32_t flags, vtlSample** sample,
                                SamplePushResult* result)
{
    vtlSample* parent = tree->currentParent;
    VTL_ASSERT(parent != nullptr);
    VTL_ASSERT(!(flags & VTL_SAMPLE_FLAG_TOP_LEVEL) || parent->parent == nullptr);

    // A same-named child is preferred to counting a recursion when both flags are set.
    if (flags & VTL_SAMPLE_FLAG_MERGE_REPEATS) {
        for (vtlSample* child = parent->first_child; child != nullptr; child = child->next_sibling) {
            if (child->name_hash == name_hash) {
                child->call_count++;
                tree->currentParent = child;
                *sample = child;
                *result = SAMPLE_PUSH_REPEAT;
                return VTL_ERROR_NONE;
            }
        }
    }

    // The root is never a recursion: it has no name, whatever hash comes.
    if ((flags & VTL_SAMPLE_FLAG_MERGE_RECURSION) && parent->name_hash == name_hash && parent != tree->root) {
        parent->recursion_depth++;
        if (parent->max_recursion_depth < parent->recursion_depth)
            parent->max_recursion_depth = parent->recursion_depth;
        parent->call_count++;
        *sample = parent;
        *result = SAMPLE_PUSH_RECURSION;
        return VTL_ERROR_NONE;
    }

    vtlSample* pushed;
    VTL_TRY(ObjectAllocator_Alloc(tree->allocator, (void**)&pushed));
    if (parent == tree->root) {
        tree->open_prev_tail = tree->chain_tail;
        tree->open_first_chained = tree->nb_chained;
    }
    if (tree->chain_tail != nullptr)
        tree->chain_tail->free_link = pushed;
    else
        tree->chain_head = pushed;
    tree->chain_tail = pushed;
    tree->nb_chained++;

    pushed->type = tree->root->type;
    pushed->name_hash = name_hash;
    pushed->parent = parent;
    pushed->first_child = nullptr;
    pushed->last_child = nullptr;
    pushed->next_sibling = nullptr;
    pushed->nb_children = 0;
    pushed->us_start = 0;
    pushed->us_latest_start = 0;
    pushed->us_length = 0;
    pushed->us_children_length = 0;
    pushed->call_count = 1;
    pushed->recursion_depth = 0;
    pushed->max_recursion_depth = 0;
    pushed->nb_failed_opens = 0;

    if (flags & VTL_SAMPLE_FLAG_SEND_ON_CLOSE) {
        VTL_ASSERT(tree->sendSampleOnClose == nullptr);
        tree->sendSampleOnClose = pushed;
    }

    // The same position in the hierarchy gets the same id in every published
    // tree of the thread: the root's child count restarts at each detach.
    pushed->unique_id = Sample_CombineHash(Sample_CombineHash(parent->unique_id, name_hash), parent->nb_children);
    parent->nb_children++;
    Sample_AppendChild(parent, pushed);
    tree->currentParent = pushed;
    *sample = pushed;
    *result = SAMPLE_PUSH_NEW;
    return VTL_ERROR_NONE;
}

inline void SampleTree_Pop(SampleTree* tree, vtlSample* sample)
{
    VTL_ASSERT(sample == tree->currentParent && sample != tree->root);
    tree->currentParent = sample->parent;
}

inline void Sample_Close(vtlSample* sample, uint64_t us_end)
{
    // Only the outermost call of a sample closes it, and that call started at
    // the latest reopening of a merged repeat or, if the sample was never
    // reopened (us_latest_start still 0), at its first start. A reopening
    // always follows the first call, so the later of the two starts is the
    // one, whatever recursion was merged into this call or an earlier one.
    uint64_t us_call_start = sample->us_latest_start > sample->us_start ? sample->us_latest_start : sample->us_start;
    int64_t added = (int64_t)(us_end - us_call_start);
    if (added < 0)
        added = 0;
    sample->us_length += (uint64_t)added;
    if (sample->parent != nullptr)
        sample->parent->us_children_length += (uint64_t)added;
}

#endif
