// SHA-1 against published and independently computed digests at every
// padding boundary, Base64 of a digest, and the RFC 6455 accept value.
#include <gtest/gtest.h>

#include <string>

#include "support/raw_client.h"
#include "vantrel/viewer/base64.h"
#include "vantrel/viewer/sha1.h"

namespace {

// Takes the high half of each byte first, so 0xa9 becomes "a9". The digits are lowercase because
// the expected digests are compared as exact text.
std::string Hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; i++) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The length is passed as 32 bits, so an input must stay below 4 GiB.
std::string Sha1Hex(const std::string& input)
{
    uint8_t digest[SHA1_DIGEST_SIZE];
    SHA1_Calculate(digest, input.data(), (uint32_t)input.size());
    return Hex(digest, sizeof(digest));
}

TEST(Sha1Test, MatchesKnownDigestsAcrossPaddingBoundaries)
{
    struct Case {
        std::string input;
        const char* digest;
    };
    // Padding adds a marker byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block exactly.
    // At 63 the marker takes the block's last byte, at 64 the padding gets a block of its own, and
    // at 65 one input byte spills over ahead of it.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"}, // tail, marker and length in one block
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"}, // the length needs a second block
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sha1Hex(c.input), c.digest) << "input of " << c.input.size() << " bytes";
}

// Twenty bytes are six groups of three, giving 24 characters, plus two left over, giving three
// characters and one "=".
TEST(Base64Test, EncodesADigestAsTwentyEightCharacters)
{
    struct Case {
        uint8_t first, step;
        const char* text; // computed with an independent encoder
    };
    const Case cases[] = {
        {0, 0, "AAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {255, 0, "//////////////////////////8="},
        {250, 13, "+gcUIS47SFVib3yJlqOwvcrX5PE="},
    };
    for (const Case& c : cases) {
        // The cast wraps modulo 256: the last case starts 250, 7, 20, which encodes as "+gcU".
        uint8_t digest[SHA1_DIGEST_SIZE];
        for (uint32_t i = 0; i < SHA1_DIGEST_SIZE; i++)
            digest[i] = (uint8_t)(c.first + i * c.step);
        // The extra byte holds the terminating zero that EXPECT_STREQ needs.
        char text[BASE64_DIGEST_LENGTH + 1];
        Base64_Encode(digest, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Base64Test, RfcWorkedExampleGivesTheRfcAcceptValue)
{
    // The key is hashed as its Base64 text, not decoded, followed by the fixed GUID of RFC 6455.
    std::string joined = std::string(kExampleKey) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[SHA1_DIGEST_SIZE];
    SHA1_Calculate(digest, joined.data(), (uint32_t)joined.size());
    char accept[BASE64_DIGEST_LENGTH + 1];
    // The raw digest bytes are encoded, not their hex form.
    Base64_Encode(digest, accept);
    EXPECT_STREQ(accept, kExampleAccept);
}

} // namespace
