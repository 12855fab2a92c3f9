/*
 * Hashes passwords and makes random values for the development backend with OpenSSL. A password is
 * salted with 16 random bytes and stretched by PBKDF2-HMAC-SHA256 over 100000 iterations into a
 * 32-byte digest. verify_password reruns the same derivation with the stored salt. A failure of
 * RAND_bytes or of PBKDF2 is thrown as std::runtime_error rather than returned.
 */
#include "devbackend/credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace kestrova::devbackend {
namespace {

constexpr int pbkdf2_iterations = 100000;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t digest_bytes = 32;

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    // The string is sized first so RAND_bytes can fill it in place, and count must fit in an int.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("No secure random bytes available");
    }
    return bytes;
}

std::string to_hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // The high nibble comes first, so the byte 0xAB becomes "ab" and the result is twice as
        // long as its input.
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

std::string pbkdf2(const std::string& password, const std::string& salt) {
    std::string digest(digest_bytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.data()),
                                     static_cast<int>(salt.size()), pbkdf2_iterations, EVP_sha256(),
                                     static_cast<int>(digest.size()),
                                     reinterpret_cast<unsigned char*>(digest.data()));
    if (ok != 1) {
        throw std::runtime_error("Password hashing failed");
    }
    return digest;
}

}  // namespace

PasswordHash hash_password(const std::string& password) {
    PasswordHash hash;
    hash.salt = random_bytes(salt_bytes);
    hash.digest = pbkdf2(password, hash.salt);
    return hash;
}

bool verify_password(const PasswordHash& stored, const std::string& password) {
    const std::string digest = pbkdf2(password, stored.salt);
    // The size check comes first because CRYPTO_memcmp compares a fixed length taken from one
    // side.
    return digest.size() == stored.digest.size() &&
           CRYPTO_memcmp(digest.data(), stored.digest.data(), digest.size()) == 0;
}

// Example: 16 bytes give 32 hex characters.
std::string random_hex(std::size_t bytes) {
    return to_hex(random_bytes(bytes));
}

std::string random_uuid() {
    std::string bytes = random_bytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string hex = to_hex(bytes);
    // The 32 hex characters are split 8-4-4-4-12 with dashes, 36 characters in all.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string sha256_hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return to_hex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kestrova::devbackend
