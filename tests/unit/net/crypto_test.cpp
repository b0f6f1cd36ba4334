/*
 * Checks hashing, Base64 in both alphabets, random bytes and UUIDs. Deterministic functions are
 * held against published vectors; random ones are tested by size, form and absence of repeats.
 * Decoding and random generation return results that can fail, so the tests check them before use.
 */
#include "parlox/net/crypto.hpp"

#include <gtest/gtest.h>

#include <set>

namespace parlox {
namespace {

// Copies the characters without a terminator, giving the byte form that raw digests and decoded
// data are compared with.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length,
    // so the hash has to run over a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    auto raw = sha256(bytes_of("abc"));
    EXPECT_EQ(raw[0], 0xBA);
    EXPECT_EQ(raw[31], 0xAD);
}

// RFC 4648 section 10.
TEST(Base64, StandardVectorsBothWays) {
    // The prefixes of "foobar" pass through each remainder modulo 3: one leftover byte gives "==",
    // two give "=", none gives no padding.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
    }
}

TEST(Base64, BinaryRoundTrip) {
    std::vector<std::uint8_t> all(256);
    // The counter is an int because a std::uint8_t would wrap to 0 before reaching 256 and the
    // loop would not end.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    auto decoded = base64_decode(base64_encode(all));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, all);
}

TEST(Base64, RejectsMalformedText) {
    // Decoding is strict: wrong length or missing padding, padding inside a group or after a full
    // one, whitespace, and the URL alphabet's "-" and "_" are refused rather than skipped.
    const char* cases[] = {"Zg=",    "Zg",    "Zm9vY", "Zg=a", "Z===",      "====", "=Zg=",
                           "Zm9v\n", " Zm9v", "Zm9*",  "Zm-_", "Zm9vYmFy=", "Zm=v"};
    for (const char* text : cases)
        EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Base64Url, NoPaddingAndUrlAlphabet) {
    // FB FF splits into the six-bit values 62, 63 and 60, which are "-", "_" and "8". The first
    // two are where this alphabet differs from the standard one.
    EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(base64url_encode(std::string_view("f")), "Zg");
    EXPECT_EQ(base64url_encode(std::string_view("foobar")), "Zm9vYmFy");
    // RFC 7636 appendix B: the S256 challenge of its example verifier.
    EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto random = random_bytes(32);
    ASSERT_TRUE(random);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters once padding is left
    // off.
    EXPECT_EQ(base64url_encode(*random).size(), 43u);
}

TEST(RandomBytes, SizesAndVariety) {
    // Asking for zero bytes is a success with an empty result, not an error.
    EXPECT_TRUE(random_bytes(0)->empty());
    auto a = random_bytes(32);
    auto b = random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}

TEST(UuidV4, CanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto uuid = uuid_v4();
        ASSERT_TRUE(uuid);
        // Fatal on purpose: the fixed positions 14 and 19 read below must exist.
        ASSERT_EQ(uuid->size(), 36u);
        for (std::size_t at = 0; at < uuid->size(); ++at) {
            char c = (*uuid)[at];
            if (at == 8 || at == 13 || at == 18 || at == 23)
                EXPECT_EQ(c, '-');
            else
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *uuid;
        }
        EXPECT_EQ((*uuid)[14], '4');
        // The variant sets the top two bits of this digit to 10, which leaves 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find((*uuid)[19]), std::string::npos) << *uuid;
        seen.insert(*uuid);
    }
    EXPECT_EQ(seen.size(), 50u);
}

} // namespace
} // namespace parlox
