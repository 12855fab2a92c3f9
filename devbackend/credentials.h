#pragma once

#include <string>

namespace kestrova::devbackend {

// A password as the backend keeps it: a random salt and the PBKDF2-HMAC-SHA256 digest.
struct PasswordHash {
    std::string salt;    // raw bytes
    std::string digest;  // raw bytes
};

PasswordHash hash_password(const std::string& password);
// Compares in constant time.
bool verify_password(const PasswordHash& stored, const std::string& password);

// `bytes` random bytes from the system's secure source, as lower-case hex.
std::string random_hex(std::size_t bytes);
// A random version-4 UUID in its usual text form.
std::string random_uuid();
// Tokens are kept only as this digest, so the table of live tokens holds nothing usable.
std::string sha256_hex(const std::string& text);

}  // namespace kestrova::devbackend
