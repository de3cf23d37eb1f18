#include "protocol/envelope.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "base/services.h"

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using FetchedCipher = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

// Fetched once: looking the algorithm up in the providers on every packet cost more than the packet.
const EVP_CIPHER* Aes256Cbc() {
    static const FetchedCipher cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr), &EVP_CIPHER_free);
    return cipher.get();
}

// One context per thread and direction, set up again (key and IV) for every packet.
EVP_CIPHER_CTX* ThreadContext(bool encrypt) {
    static thread_local CipherContext encrypting(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    static thread_local CipherContext decrypting(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    return encrypt ? encrypting.get() : decrypting.get();
}

void logCipherError(const char* what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    IptvLogError("%s%s", what, text);
}

void logHex(const char* prefix, const uint8_t* bytes, int count) {
    if (!IptvLogEnabled()) return;
    std::string line = prefix;
    line.reserve(line.size() + static_cast<size_t>(count) * 5 + 1);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        line += "0x";
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 15];
        line += ',';
    }
    // The dump can exceed one diagnostic line; write it in line-sized pieces.
    for (size_t at = 0; at < line.size(); at += 300) IptvLog("%s", line.substr(at, 300).c_str());
    IptvLog("\n");
}

}  // namespace

int aes_encrypt_string(const uint8_t* plaintext, int plaintextLength, uint8_t* out, int* outLength, const uint8_t* key,
                       const uint8_t* iv) {
    if (!plaintext || !out || !outLength || !key || !iv || plaintextLength < 0) return -1;
    EVP_CIPHER_CTX* context = ThreadContext(true);
    const EVP_CIPHER* cipher = Aes256Cbc();
    if (!context || !cipher || EVP_EncryptInit_ex2(context, cipher, key, iv, nullptr) != 1) {
        logCipherError("\n Error,ENCRYPR_UPDATE:");
        return -1;
    }
    int updateLength = 0;
    if (EVP_EncryptUpdate(context, out, &updateLength, plaintext, plaintextLength) != 1) {
        logCipherError("\n Error,ENCRYPR_UPDATE:");
        return -1;
    }
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(context, out + updateLength, &finalLength) != 1) {
        logCipherError("\n Error,ENCRYPT_FINAL:");
        return -1;
    }
    const int total = updateLength + finalLength;
    if (IptvLogEnabled()) {
        IptvLog("Encrypted Hexadecimal Unsigned Numbers: %d\n", total);
        logHex("", out, total);
    }
    *outLength = total;
    return 0;
}

int aes_decrypt_buffer(const uint8_t* ciphertext, const uint8_t* key, const uint8_t* iv, uint8_t* out, int length) {
    if (!ciphertext || !key || !iv || !out || length < 0) return 0;
    uint8_t ivCopy[kCipherIvSize];
    IptvMemCopy(ivCopy, iv, sizeof ivCopy);
    EVP_CIPHER_CTX* context = ThreadContext(false);
    const EVP_CIPHER* cipher = Aes256Cbc();
    if (!context || !cipher || EVP_DecryptInit_ex2(context, cipher, key, ivCopy, nullptr) != 1) return 0;
    EVP_CIPHER_CTX_set_padding(context, 0);
    // Devices send whole blocks; a ragged tail cannot be deciphered and stays zero.
    const int whole = length - length % 16;
    IptvMemSet(out + whole, 0, static_cast<size_t>(length - whole));
    int produced = 0;
    if (whole > 0 && EVP_DecryptUpdate(context, out, &produced, ciphertext, whole) != 1) return 0;
    return 1;
}

int IptvBuildPlaintext(const uint8_t sourceIp[4], uint16_t port, const uint8_t* payload, int payloadLength,
                       uint8_t* out) {
    if (payloadLength < 0 || payloadLength > kMaxPayload) return -1;
    IptvMemSet(out, 0, kPacketBufferSize);
    IptvMemCopy(out, kEnvelopeMagic, kEnvelopeMagicLength);
    IptvMemCopy(out + 8, sourceIp, 4);
    out[12] = static_cast<uint8_t>(port >> 8);
    out[13] = static_cast<uint8_t>(port);
    IptvMemCopy(out + kEnvelopeHeaderSize, payload, static_cast<size_t>(payloadLength));
    return payloadLength + kEnvelopeHeaderSize;
}

int IptvSealPacket(const uint8_t sourceIp[4], uint16_t port, const uint8_t* payload, int payloadLength, uint8_t* out,
                   const uint8_t* key, const uint8_t* iv) {
    uint8_t plainBuffer[kPacketBufferSize];
    uint8_t* plain = plainBuffer;
    const int plainLength = IptvBuildPlaintext(sourceIp, port, payload, payloadLength, plain);
    if (plainLength < 0) {
        IptvLog("payload of %d bytes exceeds the packet limit, not sent\n", payloadLength);
        return -1;
    }
    logHex("gpIpOutPacketBuffer[i]):,", plain, plainLength);
    int cipherLength = 0;
    if (aes_encrypt_string(plain, plainLength, out, &cipherLength, key, iv) != 0) {
        IptvLog("aes_encrypt_string failed\n");
        return -1;
    }
    return cipherLength;
}

void IptvOpenPacket(const uint8_t* received, int length, uint8_t* out, const uint8_t* key, const uint8_t* iv) {
    if (length <= 0) return;
    if (aes_decrypt_buffer(received, key, iv, out, length) != 1) IptvMemSet(out, 0, static_cast<size_t>(length));
}
