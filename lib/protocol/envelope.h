// Packet envelope and AES-256-CBC cipher. Pure: buffers in, buffers out.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kEnvelopeHeaderSize = 14;
constexpr int kPacketBufferSize = 9000;
constexpr int kMaxPayload = kPacketBufferSize - kEnvelopeHeaderSize;  // 8986
constexpr int kCipherBufferSize = 20000;
constexpr int kCipherKeySize = 32;
constexpr int kCipherIvSize = 16;
constexpr uint16_t kDeviceTcpPort = 9001;
constexpr uint16_t kDeviceUdpPort = 9002;
constexpr uint16_t kPcTcpPort = 9011;
constexpr uint16_t kPcUdpPort = 9012;
inline constexpr char kEnvelopeMagic[] = "IPTV_CMD";
constexpr int kEnvelopeMagicLength = 8;

// Returns 0 on success, -1 on failure. out needs plaintextLength + 16 bytes.
int aes_encrypt_string(const uint8_t* plaintext, int plaintextLength, uint8_t* out, int* outLength, const uint8_t* key,
                       const uint8_t* iv);
// Deciphers whole blocks of length (a trailing partial block is dropped and left as zeros in out).
// Returns 1 on success, 0 when an argument is missing or the key cannot be set up.
int aes_decrypt_buffer(const uint8_t* ciphertext, const uint8_t* key, const uint8_t* iv, uint8_t* out, int length);

// Assembles magic, source address, port (big-endian) and payload into out (kPacketBufferSize bytes).
// Returns the plaintext length, or -1 when the payload exceeds kMaxPayload.
int IptvBuildPlaintext(const uint8_t sourceIp[4], uint16_t port, const uint8_t* payload, int payloadLength,
                       uint8_t* out);
// Builds and enciphers; out needs kCipherBufferSize bytes. Returns the ciphertext length or -1.
int IptvSealPacket(const uint8_t sourceIp[4], uint16_t port, const uint8_t* payload, int payloadLength, uint8_t* out,
                   const uint8_t* key, const uint8_t* iv);
// Deciphers a received packet into out (same length, zeros when deciphering cannot run).
void IptvOpenPacket(const uint8_t* received, int length, uint8_t* out, const uint8_t* key, const uint8_t* iv);
