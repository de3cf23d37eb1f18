#include <gtest/gtest.h>

#include <vector>

#include "base/services.h"
#include "protocol/record.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(int32_t code, Bytes data) {
    CommandSet set;
    set.code = code;
    set.data = data.data();
    set.length = static_cast<int32_t>(data.size());
    CommandStream stream;
    EXPECT_EQ(IptvEncodeCommand(&set, &stream), 0);
    Bytes out(stream.buffer, stream.buffer + stream.length);
    IptvFreeCommandStream(&stream);
    EXPECT_EQ(stream.buffer, nullptr);
    EXPECT_EQ(stream.length, 0);
    return out;
}

// A device packet: 12 bytes of envelope, then the device port 9001, then the records.
Bytes devicePacket(const Bytes& records, uint8_t portLow = 0x29) {
    Bytes packet = {'I', 'P', 'T', 'V', '_', 'C', 'M', 'D', 10, 0, 0, 5, 0x23, portLow};
    packet.insert(packet.end(), records.begin(), records.end());
    return packet;
}

struct Decoded {
    int finished;
    int32_t consumed;
    CommandSet set;
    Bytes data;
};

Decoded decode(int useTcp, const Bytes& input, int32_t waited = 0) {
    Decoded d{};
    d.finished =
        IptvDecodeRecord(useTcp, input.data(), static_cast<int32_t>(input.size()), waited, &d.set, &d.consumed);
    if (d.set.data) {
        d.data.assign(d.set.data, d.set.data + d.set.length);
        IptvFree(d.set.data);
        d.set.data = nullptr;
    }
    return d;
}

class Decoder : public ::testing::Test {
protected:
    void SetUp() override { IptvDecoderInit(2000); }
    void TearDown() override { IptvDecoderInit(2000); }
};

TEST(Encoder, WorkedExamples) {
    struct Case {
        int32_t code;
        Bytes data;
        Bytes expected;
    } cases[] = {
        {0x00FE, Bytes(10, 0), {0x74, 0x00, 0xFE, 0x00, 0x0B, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}},
        {0x00F0, {}, {0x74, 0x00, 0xF0, 0x00, 0x01, 0xF1, 0x00}},
        {0x0050, {1, 2, 3}, {0x74, 0x00, 0x50, 0x00, 0x04, 0x54, 0x01, 0x02, 0x03, 0x06}},
        {0x1FFFF, {}, {0x74, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0x00}},  // only the low 16 bits travel
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.code, c.data), c.expected) << "code " << c.code;
    const Bytes reply = encode(0x00FF, Bytes(52, 0));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), (Bytes{0x74, 0x00, 0xFF, 0x00, 0x35, 0x34}));
}

TEST_F(Decoder, RecordAfterDevicePortDecodes) {
    for (uint8_t portLow : {0x29, 0x2A}) {
        IptvResetDecoder(1);
        const Decoded d = decode(1, devicePacket(encode(0x0051, {1, 2, 3}), portLow), 0);
        ASSERT_EQ(d.finished, 1);
        EXPECT_EQ(d.set.code, 0x0051);
        EXPECT_EQ(d.set.status, 0);
        EXPECT_EQ(d.data, (Bytes{1, 2, 3}));
        EXPECT_EQ(d.consumed, 14 + 10);
    }
}

TEST_F(Decoder, StartOnlyAfterDevicePortAndFromOffsetThree) {
    const Bytes record = encode(0x0051, {7});
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"record at offset 0", record},
        {"port bytes of the PC side", Bytes{0, 0x23, 0x33, 0x74, 0, 0x51, 0, 2, 0x53, 7, 7}},
        {"t preceded by other bytes", Bytes{0, 0, 0x11, 0x74, 0, 0x51, 0, 2, 0x53, 7, 7}},
        {"t at offset 2 after the marker", Bytes{0x23, 0x29, 0x74, 0, 0x51, 0, 2, 0x53, 7, 7}},
    };
    for (const Case& c : cases) {
        IptvResetDecoder(1);
        const Decoded d = decode(1, c.input);
        EXPECT_EQ(d.finished, 0) << c.name;
        EXPECT_EQ(d.consumed, static_cast<int32_t>(c.input.size())) << c.name;
    }
}

TEST_F(Decoder, RecordSplitAcrossReads) {
    const Bytes packet = devicePacket(encode(0x0051, {9, 8, 7, 6}));
    const size_t split = 14 + 4;  // after the third header byte
    const Decoded first = decode(0, Bytes(packet.begin(), packet.begin() + split));
    EXPECT_EQ(first.finished, 0);
    EXPECT_EQ(first.consumed, static_cast<int32_t>(split));
    const Decoded second = decode(0, Bytes(packet.begin() + split, packet.end()));
    ASSERT_EQ(second.finished, 1);
    EXPECT_EQ(second.data, (Bytes{9, 8, 7, 6}));
    EXPECT_EQ(second.consumed, static_cast<int32_t>(packet.size() - split));
}

TEST_F(Decoder, FailuresAndSpecialLengths) {
    struct Case {
        const char* name;
        Bytes record;
        int32_t code;
        uint8_t status;
        size_t dataLength;
    } cases[] = {
        {"length field 1: no data", {0x74, 0x00, 0xF1, 0x00, 0x01, 0xF2, 0x00}, 0xF1, 0, 0},
        {"header checksum", {0x74, 0x00, 0x51, 0x00, 0x02, 0x00, 0x07, 0x07}, 0xFFFF, 2, 0},
        {"data checksum", {0x74, 0x00, 0x51, 0x00, 0x02, 0x53, 0x07, 0x08}, 0x1234, 3, 0},
        {"length field 0", {0x74, 0x00, 0x51, 0x00, 0x00, 0x51}, 0x1234, 1, 0},
    };
    for (const Case& c : cases) {
        IptvResetDecoder(0);
        Decoded d{};
        d.set.code = 0x1234;  // a failed record leaves the caller's code, except a bad header
        const Bytes input = devicePacket(c.record, 0x2A);
        d.finished = IptvDecodeRecord(0, input.data(), static_cast<int32_t>(input.size()), 0, &d.set, &d.consumed);
        EXPECT_EQ(d.finished, 1) << c.name;
        EXPECT_EQ(d.set.code, c.code) << c.name;
        EXPECT_EQ(d.set.status, c.status) << c.name;
        EXPECT_EQ(static_cast<size_t>(d.set.length), c.dataLength) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(d.set.data, nullptr) << c.name;
        }
        IptvFree(d.set.data);
    }
}

TEST_F(Decoder, TwoRecordsYieldTheFirstAndTellWhereItEnded) {
    Bytes records = encode(0x0051, {1});
    const Bytes second = encode(0x0053, {2});
    records.insert(records.end(), second.begin(), second.end());
    const Decoded d = decode(1, devicePacket(records));
    ASSERT_EQ(d.finished, 1);
    EXPECT_EQ(d.set.code, 0x0051);
    EXPECT_EQ(d.consumed, 14 + 8);
}

TEST_F(Decoder, StaleLimitDropsPartialRecord) {
    const Bytes packet = devicePacket(encode(0x0051, {1, 2, 3, 4, 5}));
    EXPECT_EQ(decode(1, Bytes(packet.begin(), packet.begin() + 20)).finished, 0);
    // At the limit the partial record is dropped and the new bytes are searched for a fresh start.
    const Bytes rest(packet.begin() + 20, packet.end());
    EXPECT_EQ(decode(1, rest, 2000).finished, 0);
    const Decoded d = decode(1, packet, 1999);
    ASSERT_EQ(d.finished, 1);
    EXPECT_EQ(d.data, (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(Decoder, EmptyInputAndPadding) {
    Decoded d{};
    EXPECT_EQ(IptvDecodeRecord(1, nullptr, 0, 0, &d.set, &d.consumed), 0);
    EXPECT_EQ(d.consumed, 0);
    Bytes padded = devicePacket(encode(0x00FF, Bytes(52, 1)));
    padded.insert(padded.end(), 11, 11);  // cipher padding after the record is never examined
    const Decoded r = decode(0, padded);
    ASSERT_EQ(r.finished, 1);
    EXPECT_EQ(r.data.size(), 52u);
    EXPECT_EQ(r.consumed, 14 + 59);
}

TEST(Checksum, EightBitSum) {
    const Bytes bytes = {0xFF, 0x02, 0x10};
    EXPECT_EQ(IptvChecksum(bytes.data(), 3), 0x11);
    EXPECT_TRUE(IptvVerifyChecksum(bytes.data(), 3, 0x11));
    EXPECT_FALSE(IptvVerifyChecksum(bytes.data(), 3, 0x12));
    EXPECT_EQ(IptvChecksum(bytes.data(), 0), 0);
}

// The sum is taken eight bytes at a time: every length and start around the word edges, and
// bytes that carry in every lane.
TEST(Checksum, AgreesWithAByteLoopAtEveryLengthAndStart) {
    Bytes bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i * 37);
    const Bytes ones(300, 0xFF);
    for (const Bytes* source : {static_cast<const Bytes*>(&bytes), &ones})
        for (int32_t start = 0; start < 9; ++start)
            for (int32_t count = 0; count + start <= 300; ++count) {
                uint32_t sum = 0;
                for (int32_t i = 0; i < count; ++i) sum += (*source)[static_cast<size_t>(start + i)];
                ASSERT_EQ(IptvChecksum(source->data() + start, count), static_cast<uint8_t>(sum))
                    << "start " << start << " count " << count;
            }
}

TEST(ParseRecordAt, ConsumesExactlyOneRecordOrAsksForMore) {
    Bytes bytes = encode(0x0050, {1, 2, 3});
    bytes.push_back(0x99);
    CommandSet set;
    EXPECT_EQ(IptvParseRecordAt(bytes.data(), static_cast<int32_t>(bytes.size()), &set), 10);
    EXPECT_EQ(set.code, 0x50);
    EXPECT_EQ(set.length, 3);
    EXPECT_EQ(IptvParseRecordAt(bytes.data(), 9, &set), 0);
    bytes[9] ^= 1;
    EXPECT_EQ(IptvParseRecordAt(bytes.data(), 10, &set), -1);
    EXPECT_EQ(IptvParseRecordAt(bytes.data(), 3, &set), 0);
}

TEST(PacketHasCompleteRecord, OnlyWhenTheWholeRecordArrived) {
    const Bytes packet = devicePacket(encode(0x0051, {1, 2, 3}));
    for (size_t n = 0; n < packet.size(); ++n)
        EXPECT_FALSE(IptvPacketHasCompleteRecord(packet.data(), static_cast<int32_t>(n))) << n;
    EXPECT_TRUE(IptvPacketHasCompleteRecord(packet.data(), static_cast<int32_t>(packet.size())));
}

}  // namespace
