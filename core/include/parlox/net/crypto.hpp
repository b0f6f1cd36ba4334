#pragma once

#include "parlox/util/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
// Lower-case hexadecimal digest, 64 characters.
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4).
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);
// Strict: the length must be a multiple of four, padding only at the end, no white space.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Base64url (RFC 4648 section 5) without padding.
std::string base64url_encode(std::span<const std::uint8_t> data);
std::string base64url_encode(std::string_view data);

// Bytes from the operating system's cryptographic random source.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// A random version-4 UUID in its canonical lower-case form with hyphens (36 characters).
Result<std::string> uuid_v4();

// Lower-case hexadecimal of the bytes.
std::string to_hex(std::span<const std::uint8_t> data);

} // namespace parlox
