// Buffer growth and message framing: capacity steps, the unchanged buffer
// after a failed growth, alignment, the exact
// "PING" message and the u64 as a double.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/alloc_hooks.h"
#include "support/message_reader.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/web_socket.h"

namespace {

// Writes to a growable byte buffer and checks capacity, used count and raw bytes, first alone and
// then with framed messages. A message is built in a fixed order: WebSocket_PrepareBuffer reserves
// room in front, bin_MessageHeader writes the id and reports where the message starts, the body
// follows, and bin_MessageFooter uses that start to complete size and padding. Each test creates
// buffer_ with the step size it needs, and the fixture destroys it.
class BufferTest : public ::testing::Test {
protected:
    void SetUp() override { _vtl_Settings(); }
    void TearDown() override { Buffer_Destroy(buffer_); }

    std::string Bytes(uint32_t from = 0) const
    {
        return std::string((const char*)buffer_->data + from, buffer_->used - from);
    }

    Buffer* buffer_ = nullptr;
};

TEST_F(BufferTest, GrowsFromItsCapacityInStepsOfItsGranularity)
{
    buffer_ = Buffer_Create(4096);
    ASSERT_NE(buffer_, nullptr);
    EXPECT_EQ(buffer_->capacity, 0u);
    EXPECT_EQ(buffer_->data, nullptr);

    ASSERT_EQ(Buffer_Write(buffer_, "12345", 5), VTL_ERROR_NONE);
    EXPECT_EQ(buffer_->capacity, 4096u);
    EXPECT_EQ(buffer_->used, 5u);

    // 4096 + 5000 rounded up: growth starts from the capacity, not from used.
    std::string big(5000, 'x');
    ASSERT_EQ(Buffer_Write(buffer_, big.data(), (uint32_t)big.size()), VTL_ERROR_NONE);
    // The sum 9096 takes three steps of 4096. Counted from the 5 used bytes, 5005 would take two
    // and give 8192.
    EXPECT_EQ(buffer_->capacity, 12288u);
    EXPECT_EQ(Bytes(), "12345" + big);
}

TEST_F(BufferTest, FailedGrowthLeavesTheBufferAsItWas)
{
    CountingAllocator allocator;
    ScopedAllocHooks hooks(&allocator);
    buffer_ = Buffer_Create(16);
    ASSERT_EQ(Buffer_Write(buffer_, "abc", 3), VTL_ERROR_NONE);
    uint8_t* data = buffer_->data;

    allocator.fail_all = true;
    EXPECT_EQ(Buffer_Write(buffer_, std::string(100, 'y').data(), 100), VTL_ERROR_OUT_OF_MEMORY);
    // The reserve is ten bytes, so even behind the 3 bytes of "abc" it ends at 13 of 16 and needs
    // no allocation.
    EXPECT_EQ(WebSocket_PrepareBuffer(buffer_), VTL_ERROR_NONE) << "the reserve fits the capacity already held";
    allocator.fail_all = false;
    EXPECT_EQ(buffer_->data, data);
    EXPECT_EQ(buffer_->capacity, 16u);

    // Destroyed while the counting hooks are still installed, so that live_blocks can be checked;
    // the null keeps TearDown from destroying it again.
    Buffer_Destroy(buffer_);
    buffer_ = nullptr;
    EXPECT_EQ(allocator.live_blocks.load(), 0);
}

TEST_F(BufferTest, PingIsTheIdAndSizeEightAfterTheReserve)
{
    buffer_ = Buffer_Create(4096);
    uint32_t offset = 0;
    ASSERT_EQ(WebSocket_PrepareBuffer(buffer_), VTL_ERROR_NONE);
    ASSERT_EQ(bin_MessageHeader(buffer_, "PING", &offset), VTL_ERROR_NONE);
    ASSERT_EQ(bin_MessageFooter(buffer_, offset), VTL_ERROR_NONE);
    EXPECT_EQ(offset, WEBSOCKET_HEADER_RESERVE);
    EXPECT_EQ(Bytes(), std::string(10, '\0') + std::string("PING\x08\x00\x00\x00", 8));
}

TEST_F(BufferTest, FooterPadsTheBodyToAMultipleOfFour)
{
    buffer_ = Buffer_Create(4096);
    for (uint32_t body = 0; body <= 8; body++) {
        uint32_t offset = 0;
        ASSERT_EQ(WebSocket_PrepareBuffer(buffer_), VTL_ERROR_NONE);
        ASSERT_EQ(bin_MessageHeader(buffer_, "TEST", &offset), VTL_ERROR_NONE);
        ASSERT_EQ(Buffer_Write(buffer_, "abcdefgh", body), VTL_ERROR_NONE);
        ASSERT_EQ(bin_MessageFooter(buffer_, offset), VTL_ERROR_NONE);

        // Eight bytes of id and size plus the padded body: for 5 bytes, (5 + 3) / 4 * 4 = 8, so
        // the size is 16 and three zero bytes end the message.
        uint32_t expected = 8 + (body + 3) / 4 * 4;
        EXPECT_EQ(ReadAt<uint32_t>(buffer_->data, buffer_->used, offset + 4), expected) << body << "-byte body";
        EXPECT_EQ(buffer_->used - offset, expected);
        EXPECT_EQ(Bytes(offset + 8), std::string("abcdefgh", body) + std::string(expected - 8 - body, '\0'));
    }
}

TEST_F(BufferTest, NumbersAreLittleEndianAndU64TravelsAsADouble)
{
    buffer_ = Buffer_Create(64);
    ASSERT_EQ(Buffer_WriteU32(buffer_, 0x01020304u), VTL_ERROR_NONE);
    // 2^53 + 1 lies halfway between the doubles 2^53 and 2^53 + 2; rounding to even picks 2^53.
    ASSERT_EQ(Buffer_WriteU64(buffer_, (1ull << 53) + 1), VTL_ERROR_NONE);
    ASSERT_EQ(Buffer_WriteF64(buffer_, -1.5), VTL_ERROR_NONE);
    EXPECT_EQ(Bytes().substr(0, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(ReadAt<double>(buffer_->data, buffer_->used, 4), 9007199254740992.0); // 2^53: the low bit is lost
    // -1.5 is 0xBFF8000000000000, low byte first, at offset 12 behind the 4-byte integer and the
    // 8-byte double.
    EXPECT_EQ(Bytes().substr(12), std::string("\x00\x00\x00\x00\x00\x00\xf8\xbf", 8));
}

} // namespace
