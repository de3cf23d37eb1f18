#include "web_secrets.h"

#include <sodium.h>

#include <array>

namespace {

constexpr size_t kTokenBytes = 32;
// Below this a password is guessed online despite the login limits; above it the hash's input is
// not a password any more.
constexpr size_t kPasswordMinBytes = 8;
constexpr size_t kPasswordMaxBytes = 1024;

std::string Hex(const unsigned char* bytes, size_t n) {
    std::string hex(n * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, n);
    hex.pop_back();
    return hex;
}

}  // namespace

bool WebSecretsReady() { return sodium_init() >= 0; }

std::string HashPassword(std::string_view password) {
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out.data();
}

bool PasswordMatches(const std::string& hash, std::string_view password) {
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string NewWebToken() {
    std::array<unsigned char, kTokenBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string token = Hex(bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return token;
}

std::string WebTokenDigest(std::string_view token) {
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return Hex(digest.data(), digest.size());
}

bool DigestsMatch(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string PasswordProblem(std::string_view password) {
    if (password.size() < kPasswordMinBytes)
        return "the password must have at least " + std::to_string(kPasswordMinBytes) + " bytes";
    if (password.size() > kPasswordMaxBytes)
        return "the password must have at most " + std::to_string(kPasswordMaxBytes) + " bytes";
    return {};
}
