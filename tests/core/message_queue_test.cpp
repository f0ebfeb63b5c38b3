// The mirrored message queue: sizing, the full boundary, messages across the
// end of the ring, ordering, wrapping positions, and many producers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32) // fork and resource limits: POSIX only
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/process_state.h"
#include "vantrel/core/base/message_queue.h"

namespace {

// Holds the one queue that Push and PopExpecting work on. A test that builds queues of its own
// leaves queue_ null and destroys them itself; the count in TearDown covers both kinds.
class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { _vtl_Settings(); } // the default memory hooks

    void TearDown() override
    {
        if (queue_ != nullptr)
            vtlMessageQueue_Destroy(queue_);
        // Counted only after the destroy, so a mapping left behind by a failed or repeated
        // creation shows up here as well.
        EXPECT_EQ(CountQueueMappings(), 0) << "every mapping is released";
    }

    void Create(uint32_t size) { ASSERT_EQ(vtlMessageQueue_Create(&queue_, size), VTL_ERROR_NONE); }
    void ProducersAndOneConsumer(int producer_count, uint32_t messages_each);

    // Commits a message whose payload is filled with one byte value.
    vtlMessage* Push(uint32_t payload_size, uint8_t fill, uint32_t id = MsgID_LogText)
    {
        // A full queue gives null, which goes back to the caller so that a test can expect either
        // outcome. The payload is filled before the commit, because from then on the consumer may
        // read it.
        vtlMessage* message = vtlMessageQueue_AllocMessage(queue_, payload_size, nullptr);
        if (message != nullptr) {
            memset(message->payload(), fill, payload_size);
            vtlMessageQueue_CommitMessage(message, id);
        }
        return message;
    }

    void PopExpecting(uint32_t payload_size, uint8_t fill)
    {
        // Peeking leaves the message in place; only the consume call at the end frees its span.
        // When a check fails before that, the message stays the oldest in the queue.
        vtlMessage* message = vtlMessageQueue_PeekNextMessage(queue_);
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(message->payload_size, payload_size);
        for (uint32_t i = 0; i < payload_size; i++)
            ASSERT_EQ(message->payload()[i], fill) << "byte " << i;
        vtlMessageQueue_ConsumeNextMessage(queue_, message);
    }

    bool AllZero(const uint8_t* bytes, uint32_t count)
    {
        for (uint32_t i = 0; i < count; i++)
            if (bytes[i] != 0)
                return false;
        return true;
    }

    vtlMessageQueue* queue_ = nullptr;
};

TEST_F(MessageQueueTest, SizesRoundUpToPowerOfTwoMultiplesOf64KiB)
{
    // Sizes are rounded to 64 KiB times a power of two: 100000 becomes 2 x 65536 = 131072, while
    // 196608 is already 3 x 65536 but goes up to 4 x 65536 = 262144. Requests of 0 and 1 get the
    // smallest queue, and one byte over 16 MiB doubles the size.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1048576, 1048576},
        {100000, 131072},
        {1, 65536},
        {0, 65536},
        {65536, 65536},
        {196608, 262144},
        {16 * 1048576 + 1, 32 * 1048576},
    };
    for (const auto& [requested, expected] : cases) {
        vtlMessageQueue* queue = nullptr;
        ASSERT_EQ(vtlMessageQueue_Create(&queue, requested), VTL_ERROR_NONE) << requested;
        EXPECT_EQ(queue->size, expected) << requested;
        EXPECT_EQ(queue->data->size, expected);
        vtlMessageQueue_Destroy(queue);
    }
}

TEST_F(MessageQueueTest, RequestsBeyondTheLargestQueueAreRefused)
{
    // The last two values lie so near 2^32 that rounding them up to a multiple of 65536 gives
    // 2^32, which is 0 in 32 bits. They must be refused and not come out as a tiny queue.
    for (uint32_t requested : {VTL_MESSAGE_QUEUE_MAX_SIZE + 1, 0xFFFF0001u, 0xFFFFFFFFu}) {
        // Starts as a non-null value, so the null check below proves that a failed creation writes
        // the pointer.
        vtlMessageQueue* queue = (vtlMessageQueue*)1;
        EXPECT_EQ(vtlMessageQueue_Create(&queue, requested), VTL_ERROR_MIRROR_MAP_FAILED) << requested;
        EXPECT_EQ(queue, nullptr);
    }
}

#if !defined(_WIN32)
// A queue that cannot be mapped says why, in a forked child so that a lowered
// limit binds nothing else. The child sends its error code and text through
// a pipe.
TEST(MessageQueueFailure, AQueueThatCannotBeMappedSaysWhy)
{
    struct Case {
        const char* name;
        uint32_t requested_size;
        bool no_descriptor_left; // RLIMIT_NOFILE at the lowest free descriptor
        // The text that must follow the error code and one space in the child's report.
        const char* expected_text;
    };
    static const Case cases[] = {
        {"over 1 GiB", VTL_MESSAGE_QUEUE_MAX_SIZE + 1, false, "The message queue size asked for is over 1 GiB"},
        {"no descriptor left", 65536, true,
         "Can't map the message queue's memory twice: no memory file for the message queue: Too many open files"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int pipe_ends[2];
        // Made before the fork, so that parent and child hold the two ends of the same pipe.
        ASSERT_EQ(pipe(pipe_ends), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            _vtl_Settings();
            if (test.no_descriptor_left) {
                // dup returns the lowest free descriptor number, and closing it frees that number
                // again. With 5 as the result, a soft limit of 5 allows only 0 to 4, all in use,
                // so the next open fails. Descriptors already open, such as the pipe's write end,
                // keep working under the lowered limit.
                int lowest_free = dup(0);
                close(lowest_free);
                struct rlimit limit;
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = (rlim_t)lowest_free;
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(10);
            }
            vtlMessageQueue* queue = nullptr;
            vtlError error = vtlMessageQueue_Create(&queue, test.requested_size);
            std::string report = std::to_string(error) + " " + vtl_GetLastErrorMessage();
            // The child leaves through _exit on each path, so it runs neither the remaining tests
            // nor the exit handlers it inherited from the parent.
            if (write(pipe_ends[1], report.data(), report.size()) != (ssize_t)report.size())
                _exit(11);
            _exit(0);
        }
        // The parent's copy of the write end has to go before the loop below: read reports the end
        // of the data only once no write end is open, and the parent would otherwise wait for
        // itself.
        close(pipe_ends[1]);
        std::string report;
        char chunk[256];
        for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof(chunk))) > 0;)
            report.append(chunk, (size_t)got);
        close(pipe_ends[0]);
        int status = 0;
        // Waiting comes after the pipe is drained, and also collects the child so that no zombie
        // is left for the next case.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "10: no limit; 11: no report";
        EXPECT_EQ(report, std::to_string(VTL_ERROR_MIRROR_MAP_FAILED) + " " + test.expected_text);
    }
}
#endif

TEST_F(MessageQueueTest, SecondViewMirrorsTheFirst)
{
    Create(65536);
    // The pointer leads to 2 x 65536 bytes of addresses over 65536 bytes of memory, so offset n
    // and offset 65536 + n are the same byte. The writes below check this in both directions.
    uint8_t* ptr = queue_->data->ptr;
    EXPECT_TRUE(AllZero(ptr, 2 * 65536)) << "a new queue is zero";
    ptr[5] = 0xAB;
    EXPECT_EQ(ptr[65536 + 5], 0xAB);
    ptr[65536 + 65535] = 0xCD;
    EXPECT_EQ(ptr[65535], 0xCD);
}

TEST_F(MessageQueueTest, SpanIsPayloadPlus24RoundedTo8)
{
    // 16 + 24 = 40 is a multiple of 8 already, while 1 + 24 = 25 goes up to 32. The 3-byte message
    // below takes 27 rounded to 32, which puts the write position at 72.
    EXPECT_EQ(vtlMessageQueue_Span(16), 40u);
    EXPECT_EQ(vtlMessageQueue_Span(0), 24u);
    EXPECT_EQ(vtlMessageQueue_Span(1), 32u);
    Create(65536);
    vtlMessage* first = Push(16, 1);
    vtlMessage* second = Push(3, 2);
    EXPECT_EQ((uint8_t*)second - (uint8_t*)first, 40) << "adjacent, non-overlapping spans";
    EXPECT_EQ(queue_->write_pos.load(), 40u + 32u);
}

TEST_F(MessageQueueTest, ExactlyFullSucceedsOneByteMoreFails)
{
    Create(65536);
    // 65536 = 1023 spans of 64 bytes + 64; fill to leave exactly one 64-byte span.
    for (int i = 0; i < 1023; i++)
        ASSERT_NE(Push(40, (uint8_t)i), nullptr);
    // 41 + 24 = 65 rounds up to 72, with 64 bytes left. The refusal must not move the write
    // position, or the push that follows would no longer fit.
    EXPECT_EQ(vtlMessageQueue_AllocMessage(queue_, 41, nullptr), nullptr) << "a 72-byte span does not fit";
    EXPECT_NE(Push(40, 0xEE), nullptr) << "write - read + span == size fits";
    EXPECT_EQ(vtlMessageQueue_AllocMessage(queue_, 0, nullptr), nullptr) << "now completely full";
    PopExpecting(40, 0);
    EXPECT_NE(Push(40, 0xEF), nullptr) << "consuming makes room again";
}

TEST_F(MessageQueueTest, OversizedMessagesAreRefused)
{
    Create(65536);
    EXPECT_EQ(vtlMessageQueue_AllocMessage(queue_, 65536, nullptr), nullptr);
    // In 32 bits 0xFFFFFFF0 + 24 wraps to 8, a span that would seem to fit.
    EXPECT_EQ(vtlMessageQueue_AllocMessage(queue_, 0xFFFFFFF0u, nullptr), nullptr) << "no wrap in the span";
    // 65512 + 24 is exactly 65536. It comes last because it takes up the whole queue; the message
    // is never committed and goes away with the queue.
    EXPECT_NE(vtlMessageQueue_AllocMessage(queue_, 65536 - 24, nullptr), nullptr) << "the whole ring";
}

TEST_F(MessageQueueTest, AProducersCountsFollowItsMessagesOnly)
{
    Create(65536);
    // Counts near the wrap, as a long-lived thread's record has them.
    vtlMessageProducer producer;
    // Both counts start equal, meaning nothing is waiting. Their unsigned difference stays right
    // across the wrap: after one message it is 0 - 0xFFFFFFFF = 1.
    producer.nb_queued.store(0xFFFFFFFFu);
    producer.nb_consumed = 0xFFFFFFFFu;

    vtlMessage* own = vtlMessageQueue_AllocMessage(queue_, 8, &producer);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->producer, &producer);
    vtlMessageQueue_CommitMessage(own, MsgID_LogText);
    ASSERT_NE(Push(8, 1), nullptr) << "a message without a producer";
    EXPECT_EQ(vtlMessageQueue_AllocMessage(queue_, 65536, &producer), nullptr);
    EXPECT_EQ(producer.nb_queued.load(), 0u) << "one queued, across the wrap; a refused one is not counted";
    EXPECT_EQ(producer.nb_consumed, 0xFFFFFFFFu);

    // The producer's message was allocated first, so it is the one peeked at and consumed here;
    // the one without a producer follows.
    vtlMessageQueue_ConsumeNextMessage(queue_, vtlMessageQueue_PeekNextMessage(queue_));
    EXPECT_EQ(producer.nb_consumed, 0u) << "consuming the producer's message counts it";
    PopExpecting(8, 1);
    EXPECT_EQ(producer.nb_consumed, 0u) << "another's message leaves the counts alone";
    EXPECT_EQ(producer.nb_queued.load(), 0u);
}

TEST_F(MessageQueueTest, MessageAcrossTheEndIsOneContiguousBlock)
{
    Create(65536);
    // Move both positions to 48 bytes before the end of the ring.
    queue_->read_pos = 65536 - 48;
    // Equal positions mean an empty queue, so moving both together is valid. The message's span is
    // 200 + 24 = 224 bytes: 48 up to the end of the ring and 176 at its beginning, where byte 100
    // is part of the payload.
    queue_->write_pos = 65536 - 48;
    vtlMessage* message = Push(200, 0x5A);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ((uint8_t*)message, queue_->data->ptr + 65536 - 48);
    EXPECT_EQ(queue_->data->ptr[100], 0x5A) << "the tail landed at the beginning of the ring";

    PopExpecting(200, 0x5A);
    // Consuming has to clear the span in both places, since the next message there must start from
    // zeroed memory as in a new queue.
    EXPECT_TRUE(AllZero(queue_->data->ptr, 65536)) << "both ends are zero again";
}

TEST_F(MessageQueueTest, PeekSeesOnlyTheOldestCommittedMessage)
{
    Create(65536);
    EXPECT_EQ(vtlMessageQueue_PeekNextMessage(queue_), nullptr) << "empty";

    // Order is set by the allocation and not by the commit: this message stays ahead of the one
    // pushed next, although that one is committed first.
    vtlMessage* reserved = vtlMessageQueue_AllocMessage(queue_, 8, nullptr);
    ASSERT_NE(Push(8, 2), nullptr);
    EXPECT_EQ(vtlMessageQueue_PeekNextMessage(queue_), nullptr) << "an uncommitted oldest message hides the rest";

    memset(reserved->payload(), 1, 8);
    vtlMessageQueue_CommitMessage(reserved, MsgID_LogText);
    vtlMessage* oldest = vtlMessageQueue_PeekNextMessage(queue_);
    ASSERT_EQ(oldest, reserved);
    EXPECT_EQ(oldest->id.load(), (uint32_t)MsgID_LogText);
    PopExpecting(8, 1);
    PopExpecting(8, 2);
    EXPECT_EQ(vtlMessageQueue_PeekNextMessage(queue_), nullptr);
}

TEST_F(MessageQueueTest, PositionsWrappingPast2To32ChangeNothing)
{
    Create(65536);
    // The ring's size divides 2^32, so a position's offset in the ring runs on without a jump when
    // the position wraps to 0.
    const uint32_t start = 0u - 1000u; // 1000 bytes below 2^32, a multiple of 8
    queue_->read_pos = start;
    queue_->write_pos = start;
    for (int round = 0; round < 3000; round++) {
        ASSERT_NE(Push(24 + round % 50, (uint8_t)round), nullptr) << round;
        // Three messages are pushed and then popped in the same order, so at most three wait at a
        // time. Round 2999 ends such a group, which leaves the queue empty.
        if (round % 3 == 2) {
            for (int k = round - 2; k <= round; k++)
                PopExpecting(24 + k % 50, (uint8_t)k);
        }
    }
    // The spans of 50 rounds add up to 3800 bytes, so 3000 rounds move each position by 228000, to
    // 227000 after the wrap and more than three times around the ring.
    EXPECT_LT(queue_->read_pos.load(), start) << "the positions wrapped";
    EXPECT_EQ(vtlMessageQueue_PeekNextMessage(queue_), nullptr);
    EXPECT_TRUE(AllZero(queue_->data->ptr, 65536));
}

// Producers commit messages whose contents say who wrote them and in which
// order; the consumer checks both while the queue keeps wrapping.
void MessageQueueTest::ProducersAndOneConsumer(int producer_count, uint32_t messages_each)
{
    Create(65536);

    // Takes 8 bytes, the smallest payload the producers ask for, so it fits in each message.
    struct Header {
        uint32_t producer;
        uint32_t sequence;
    };
    // A consumer that finds a fault stops the producers before it reports,
    // so no thread is left joinable when the test returns.
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < producer_count; p++) {
        producers.emplace_back([this, p, messages_each, &stop] {
            // Seeded with the producer's number, so each run uses the same sequence of sizes, 8 to
            // 307 bytes.
            std::mt19937 random(p);
            for (uint32_t sequence = 0; sequence < messages_each; sequence++) {
                uint32_t size = 8 + random() % 300;
                vtlMessage* message;
                // A full queue is waited out, not counted as a loss. The stop flag matters only
                // here: once the consumer has left, nobody makes room and this loop would not end.
                while ((message = vtlMessageQueue_AllocMessage(queue_, size, nullptr)) == nullptr) {
                    if (stop.load())
                        return;
                    std::this_thread::yield();
                }
                Header header = {(uint32_t)p, sequence};
                memcpy(message->payload(), &header, sizeof(header));
                // The value depends on producer, sequence and offset, so bytes from another
                // message or place stand out: producer 1, sequence 2, offset 8 gives 31 + 2 + 8 =
                // 41.
                for (uint32_t i = sizeof(header); i < size; i++)
                    message->payload()[i] = (uint8_t)(p * 31 + sequence + i);
                vtlMessageQueue_CommitMessage(message, MsgID_LogText);
            }
        });
    }

    // Order is promised for each producer alone; messages of different producers may interleave in
    // any way.
    std::vector<uint32_t> next_sequence(producer_count, 0);
    uint32_t received = 0;
    bool contents_ok = true;
    while (received < producer_count * messages_each) {
        vtlMessage* message = vtlMessageQueue_PeekNextMessage(queue_);
        // Null means either an empty queue or an oldest message that is still uncommitted; both
        // are waited out.
        if (message == nullptr) {
            std::this_thread::yield();
            continue;
        }
        Header header;
        memcpy(&header, message->payload(), sizeof(header));
        // The range is tested first, because the producer number is used as an index right after.
        if (header.producer >= (uint32_t)producer_count || header.sequence != next_sequence[header.producer]) {
            ADD_FAILURE() << "message " << received << " from producer " << header.producer << " with sequence "
                          << header.sequence << ": out of order or not written by a producer";
            break;
        }
        next_sequence[header.producer]++;
        // Collected in a flag, since a fatal assertion would return with threads still joinable.
        // The bytes are read before the consume call, which clears them.
        for (uint32_t i = sizeof(header); i < message->payload_size; i++)
            contents_ok &= message->payload()[i] == (uint8_t)(header.producer * 31 + header.sequence + i);
        vtlMessageQueue_ConsumeNextMessage(queue_, message);
        received++;
    }
    stop.store(true);
    for (std::thread& producer : producers)
        producer.join();
    // The fault is already reported, and messages left in the queue would make the checks below
    // fail for no reason of their own.
    if (received != producer_count * messages_each)
        return;
    EXPECT_TRUE(contents_ok);
    EXPECT_EQ(queue_->read_pos.load(), queue_->write_pos.load());
    EXPECT_TRUE(AllZero(queue_->data->ptr, 65536));
}

// The 80000 messages span at least 32 bytes each, 2560000 in all, so the ring is gone around at
// least 39 times.
TEST_F(MessageQueueTest, ManyProducersOneConsumer) { ProducersAndOneConsumer(4, 20000); }

// Far more producers than cores: reservations are preempted between the swap
// and the commit, and the consumer waits on many uncommitted messages.
TEST_F(MessageQueueTest, ThirtyTwoProducersOneConsumer) { ProducersAndOneConsumer(32, 2500); }

} // namespace
