// Passwords and tokens of the web panel: hashed with libsodium, compared in constant time. The
// plain texts never leave these calls except a new token, shown once.
#pragma once
#include <string>
#include <string_view>

// Makes libsodium ready; false when it cannot be (no random source).
bool WebSecretsReady();
// An Argon2id string (interactive limits); empty when out of memory.
std::string HashPassword(std::string_view password);
bool PasswordMatches(const std::string& hash, std::string_view password);
// 32 random bytes as 64 hex digits.
std::string NewWebToken();
// What the inventory keeps of a token: its BLAKE2b digest in hex.
std::string WebTokenDigest(std::string_view token);
// Equal digests, in a time that does not depend on where they differ.
bool DigestsMatch(const std::string& a, const std::string& b);
// A password's bounds: why it is refused, empty when it is not.
std::string PasswordProblem(std::string_view password);
