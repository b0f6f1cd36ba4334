/*
 * Wraps OpenSSL for SHA-256 digests, Base64 and random bytes, and builds hex text and version 4
 * UUIDs on top. The string overloads view their text as bytes and end in the same code as the byte
 * versions. OpenSSL takes int lengths for Base64 and random data, so those functions work in
 * pieces or refuse longer input. Decoding and random generation return a Result because they can
 * fail on their input or source.
 */
#include "parlox/net/crypto.hpp"

#include "parlox/util/ascii.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace parlox {

namespace {

// The span does not own anything; it is valid only while the text behind it lives.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The standard alphabet without "=", which is handled as padding. The URL variants "-" and "_" are
// not in it, so base64_decode refuses them.
bool is_base64_char(char c) {
    return is_ascii_alnum(c) || c == '+' || c == '/';
}

} // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    // A SHA-256 digest is 32 bytes whatever the input length, so the length reported back is not
    // used.
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Sha256Digest sha256(std::string_view data) {
    return sha256(as_bytes(data));
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
    return to_hex(sha256(data));
}

std::string sha256_hex(std::string_view data) {
    return to_hex(sha256(data));
}

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string out;
    // EVP_EncodeBlock takes an int length; encode in slices that keep to whole groups.
    constexpr std::size_t slice = 3 * 1024 * 1024;
    // The slice size is a multiple of 3, so only the last piece can need "=" padding and the
    // encoded pieces can simply be joined.
    for (std::size_t at = 0; at < data.size(); at += slice) {
        auto piece = data.subspan(at, std::min(slice, data.size() - at));
        // Every started group of 3 bytes gives 4 characters, plus one byte for the NUL that
        // EVP_EncodeBlock writes. For 4 bytes that is 4 * 2 + 1 = 9, cut to 8 below.
        std::string encoded(4 * ((piece.size() + 2) / 3) + 1, '\0');
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      piece.data(), static_cast<int>(piece.size()));
        encoded.resize(static_cast<std::size_t>(written));
        out += encoded;
    }
    return out;
}

std::string base64_encode(std::string_view data) {
    return base64_encode(as_bytes(data));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return fail("Base64 length is not a multiple of 4");
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return fail("Base64 text is too long");
    // At most two "=" are taken as padding. A third, or one in the middle, stays in the body and
    // fails the character check.
    std::size_t padding = 0;
    if (text.ends_with("=="))
        padding = 2;
    else if (text.ends_with('='))
        padding = 1;
    auto body = text.substr(0, text.size() - padding);
    // EVP_DecodeBlock tolerates some surrounding whitespace, so the strict check has to happen
    // here.
    if (!std::all_of(body.begin(), body.end(), is_base64_char))
        return fail("Base64 text contains an invalid character");

    // Room for the full groups, padding included: "TQ==" gets 3 bytes, and the resize below cuts
    // them to 3 - 2 = 1.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0)
        return fail("Base64 text is malformed");
    // EVP_DecodeBlock counts the padding as decoded zero bytes.
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
    std::string text = base64_encode(data);
    // The URL form drops the padding and swaps the two characters that have a meaning in URLs. Its
    // output does not in general go back through base64_decode.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string base64url_encode(std::string_view data) {
    return base64url_encode(as_bytes(data));
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t at = 0;
    while (at < count) {
        // RAND_bytes takes an int, so a larger count is filled in several calls. If one fails, the
        // bytes gathered so far are discarded.
        auto piece = std::min<std::size_t>(count - at, INT_MAX);
        if (RAND_bytes(out.data() + at, static_cast<int>(piece)) != 1)
            return fail("the system random source failed");
        at += piece;
    }
    return out;
}

Result<std::string> uuid_v4() {
    auto bytes = random_bytes(16);
    if (!bytes)
        return fail(bytes.error());
    auto& b = *bytes;
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant. The other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string hex = to_hex(b);
    // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string to_hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto byte : data) {
        // The high half comes first, so 0x0A becomes "0a" and every byte gives exactly two digits.
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

} // namespace parlox
