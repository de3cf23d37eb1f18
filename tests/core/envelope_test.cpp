#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/services.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kKey = "5f0c2a97e3b8d1466a2e9c0b7d4f1835";
const std::string kIv = "9b1d3f5a7c2e4068";
const uint8_t* key() { return reinterpret_cast<const uint8_t*>(kKey.data()); }
const uint8_t* iv() { return reinterpret_cast<const uint8_t*>(kIv.data()); }

class Envelope : public ::testing::Test {
protected:
    void SetUp() override { IptvSilenceLog(); }
    void TearDown() override { IptvResetLogSink(); }
};

TEST_F(Envelope, DiscoveryQueryPlaintextAndCiphertextSize) {
    const uint8_t pc[4] = {192, 168, 1, 100};
    Bytes record = {0x74, 0x00, 0xFE, 0x00, 0x0B, 0x09};
    record.resize(17, 0);
    Bytes plain(kPacketBufferSize);
    const int n = IptvBuildPlaintext(pc, kPcUdpPort, record.data(), 17, plain.data());
    ASSERT_EQ(n, 31);
    Bytes expected = {0x49, 0x50, 0x54, 0x56, 0x5F, 0x43, 0x4D, 0x44, 0xC0, 0xA8, 0x01, 0x64, 0x23, 0x34};
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + n), expected);

    Bytes cipher(kCipherBufferSize);
    EXPECT_EQ(IptvSealPacket(pc, kPcUdpPort, record.data(), 17, cipher.data(), key(), iv()), 32);
    Bytes opened(32);
    IptvOpenPacket(cipher.data(), 32, opened.data(), key(), iv());
    EXPECT_EQ(Bytes(opened.begin(), opened.begin() + 31), expected);
    EXPECT_EQ(opened[31], 1);  // PKCS#7 padding is kept, not removed
}

TEST_F(Envelope, CiphertextSizes) {
    struct Case {
        int plaintext;
        int ciphertext;
    } cases[] = {{14, 16}, {16, 32}, {32, 48}, {9000, 9008}};
    const uint8_t pc[4] = {10, 0, 0, 1};
    for (const Case& c : cases) {
        Bytes payload(static_cast<size_t>(c.plaintext - kEnvelopeHeaderSize), 0x5A);
        Bytes cipher(kCipherBufferSize);
        EXPECT_EQ(IptvSealPacket(pc, kPcTcpPort, payload.data(), static_cast<int>(payload.size()), cipher.data(), key(),
                                 iv()),
                  c.ciphertext)
            << c.plaintext;
    }
    Bytes tooLong(kMaxPayload + 1);
    Bytes cipher(kCipherBufferSize);
    EXPECT_EQ(IptvSealPacket(pc, kPcTcpPort, tooLong.data(), kMaxPayload + 1, cipher.data(), key(), iv()), -1);
}

TEST_F(Envelope, WrongKeyYieldsNoRecordAndRaggedTailIsDropped) {
    const uint8_t device[4] = {10, 0, 0, 5};
    const Bytes record = {0x74, 0x00, 0x51, 0x00, 0x02, 0x53, 0x07, 0x07};
    Bytes cipher(kCipherBufferSize);
    const int n = IptvSealPacket(device, kDeviceTcpPort, record.data(), 8, cipher.data(), key(), iv());
    ASSERT_EQ(n, 32);

    IptvDecoderInit(2000);
    const std::string otherKey(32, 'k');
    Bytes opened(n);
    IptvOpenPacket(cipher.data(), n, opened.data(), reinterpret_cast<const uint8_t*>(otherKey.data()), iv());
    CommandSet set;
    int32_t consumed = 0;
    EXPECT_EQ(IptvDecodeRecord(1, opened.data(), n, 0, &set, &consumed), 0);
    EXPECT_EQ(consumed, n);

    // 37 bytes: two whole blocks are deciphered, the 5-byte tail stays zero.
    Bytes ragged(cipher.begin(), cipher.begin() + 37);
    for (int i = 0; i < 5; ++i) ragged[32 + i] = static_cast<uint8_t>(i + 1);
    Bytes out(37, 0xEE);
    IptvOpenPacket(ragged.data(), 37, out.data(), key(), iv());
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(5, 0));
    IptvResetDecoder(1);
    EXPECT_EQ(IptvDecodeRecord(1, out.data(), 37, 0, &set, &consumed), 1);
    EXPECT_EQ(set.code, 0x51);
    IptvFree(set.data);
}

TEST_F(Envelope, MissingArgumentsAreRefused) {
    uint8_t out[32];
    int length = 0;
    EXPECT_EQ(aes_encrypt_string(nullptr, 1, out, &length, key(), iv()), -1);
    EXPECT_EQ(aes_encrypt_string(out, 1, out, nullptr, key(), iv()), -1);
    EXPECT_EQ(aes_decrypt_buffer(nullptr, key(), iv(), out, 16), 0);
    EXPECT_EQ(aes_decrypt_buffer(out, key(), iv(), nullptr, 16), 0);
}

TEST_F(Envelope, DecryptLeavesCallersIvUnchanged) {
    Bytes iv16(kIv.begin(), kIv.end());
    const Bytes before = iv16;
    uint8_t in[32] = {1, 2, 3}, out[32];
    EXPECT_EQ(aes_decrypt_buffer(in, key(), iv16.data(), out, 32), 1);
    EXPECT_EQ(iv16, before);
}

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt): the cipher checked
// against published vectors, not only against itself.
TEST_F(Envelope, Aes256CbcKnownAnswers) {
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172a"
        "ae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52ef"
        "f69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher = FromHex(
        "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
        "9cfc4e967edb808d679f777bc6702c7d"
        "39f23369a9d9bacfa530e26304231461"
        "b2eb05e2c39be9fcda6c19078c6a9d1b");
    for (size_t blocks = 1; blocks <= 4; ++blocks) {
        SCOPED_TRACE(blocks);
        const int length = static_cast<int>(blocks * 16);
        Bytes out(static_cast<size_t>(length) + 16);
        int outLength = 0;
        ASSERT_EQ(aes_encrypt_string(plain.data(), length, out.data(), &outLength, key.data(), iv.data()), 0);
        // Whole blocks get one more block of padding; the blocks before it are the vectors.
        ASSERT_EQ(outLength, length + 16);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), Bytes(cipher.begin(), cipher.begin() + length));

        Bytes back(static_cast<size_t>(length));
        ASSERT_EQ(aes_decrypt_buffer(cipher.data(), key.data(), iv.data(), back.data(), length), 1);
        EXPECT_EQ(back, Bytes(plain.begin(), plain.begin() + length));
    }
}

}  // namespace
