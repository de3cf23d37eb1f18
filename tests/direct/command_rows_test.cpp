// Every direct command of both families against a fake exchange: code, payload, reply positions,
// and what a short reply or a failed exchange leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>

#include "base/services.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"
#include "fake_exchange.h"

namespace {

// Every command in this file is sent to this address, and the fake exchange's answer functions
// ignore it, so its value never changes a reply.
const uint8_t kTarget[4] = {127, 0, 0, 10};
using Output = std::vector<int64_t>;
using Call = std::function<int(Output&)>;

// Outputs start from marks that no reply in the table produces.
constexpr int kIntMark = -77;
// When a failed or short read leaves the 16-bit output unwritten, the recorded output is 0xBEEF
// (48879).
constexpr uint16_t kU16Mark = 0xBEEF;
// Buf fills every byte of its buffer with this, so any byte a failed read writes shows up as a
// difference from the failed-exchange output.
constexpr uint8_t kByteMark = 0xA5;

// Fills count bytes counting up from first as a uint8_t; for example Seq(16, 1) is 1..16 and
// Seq(32, 'A') is the values 65..96.
Bytes Seq(size_t count, uint8_t first) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}
// Takes a by value, so the caller's vector is untouched; Cat({0}, kIp) is 13 bytes, a leading 0
// followed by the 12 bytes of kIp.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Widens each byte to int64_t so a buffer reply compares directly with what Buf records.
Output AsOutput(const Bytes& bytes) { return Output(bytes.begin(), bytes.end()); }

// Seeds the output with kIntMark, records it whether or not the call succeeds, and returns the
// command's own result, so a failed read shows -77 unless the command wrote it.
Call Int(int (*fn)(const uint8_t*, int*)) {
    return [fn](Output& o) {
        int v = kIntMark;
        const int r = fn(kTarget, &v);
        o = {v};
        return r;
    };
}
// Same as Int for commands with a 16-bit output, seeded with kU16Mark.
Call U16(int (*fn)(const uint8_t*, uint16_t*)) {
    return [fn](Output& o) {
        uint16_t v = kU16Mark;
        const int r = fn(kTarget, &v);
        o = {v};
        return r;
    };
}
// N must match the number of bytes the command writes; all N bytes are recorded, marked or not.
template <size_t N>
Call Buf(int (*fn)(const uint8_t*, uint8_t*)) {
    return [fn](Output& o) {
        uint8_t v[N];
        std::memset(v, kByteMark, N);
        const int r = fn(kTarget, v);
        o.assign(v, v + N);
        return r;
    };
}
// Write commands have no output, so the output is always emptied and every write row expects {}.
template <class F>
Call Set(F fn) {
    return [fn](Output& o) {
        o.clear();
        return fn(kTarget);
    };
}

// One command under test: the fake answers with reply, and the test expects code to be sent with
// code + 1 as the reply code it waits for, payload as the exact request data, and output as what
// the call leaves.
struct Row {
    std::string name;
    DirectFamily family;
    Call call;
    int32_t code;
    // Most reads send a single zero byte; a read with an argument, such as Tx GetVideoBitrate(2),
    // sends that argument.
    Bytes payload;
    Bytes reply;  // exactly the bytes the command reads
    // Compared only after a successful call; the failure test compares against what a failed
    // exchange leaves.
    Output output;
};

// Twelve bytes that the IP address commands and Command41 move as one block.
const Bytes kIp = {192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1};
const Bytes kMac = {0x02, 0x00, 0xA1, 0x00, 0x00, 0x07};
// 32 bytes, the size Buf<32> expects from GetDeviceName and Rx GetFirmwareVersion.
const Bytes kName = Seq(32, 'A');
const Bytes kSixteen = Seq(16, 1);

// Codes below 256: one row list, run through both families.
std::vector<Row> SharedRows(DirectFamily f) {
    // PICK chooses the Rx or Tx function at run time, so both functions of each pair must have the
    // same signature for the conditional to compile.
    const bool tx = f == DirectFamily::Tx;
#define PICK(name) (tx ? IptvTxDirect##name : IptvRxDirect##name)
    // The [=] lambdas capture these copies, so each Call owns the buffer whose data() it passes.
    auto ip = kIp, mac = kMac, name = kName, sixteen = kSixteen;
    // Worked encodings: SetDhcpMode and SetStreamingMode send 1 only for 1, else 0; 0x1234 goes
    // out big-endian as {0x12, 0x34}; 115200 is 0x0001C200, four bytes; Command51 sends only the
    // low byte 0x34; Command498 sends a four-byte big-endian count (3) followed by that many bytes
    // of data. On the read side, the leading byte 9 of most replies is skipped; GetStreamingMode
    // turns a reply of 5 into 1.
    return {
        {"SetDhcpMode(1)", f, Set([=](auto t) { return PICK(SetDhcpMode)(t, 1); }), 1, {1}, {}, {}},
        {"SetDhcpMode(2)", f, Set([=](auto t) { return PICK(SetDhcpMode)(t, 2); }), 1, {0}, {}, {}},
        {"SetIpAddress", f, Set([=](auto t) { return PICK(SetIpAddress)(t, ip.data()); }), 3, kIp, {}, {}},
        {"SetGroupId", f, Set([=](auto t) { return PICK(SetGroupId)(t, 0x1234); }), 5, {0x12, 0x34}, {}, {}},
        {"SetUartBaudrate",
         f,
         Set([=](auto t) { return PICK(SetUartBaudrate)(t, 115200); }),
         7,
         {0x00, 0x01, 0xC2, 0x00},
         {},
         {}},
        {"SetMacAddress", f, Set([=](auto t) { return PICK(SetMacAddress)(t, mac.data()); }), 9, kMac, {}, {}},
        {"Command11", f, Set([=](auto t) { return PICK(Command11)(t, sixteen.data()); }), 11, kSixteen, {}, {}},
        {"GetLanStatus", f, Int(PICK(GetLanStatus)), 13, {0}, {9, 1}, {1}},
        {"GetVideoHdcpMode", f, Int(PICK(GetVideoHdcpMode)), 15, {0}, {9, 4}, {4}},
        {"GetVideoLockMode", f, Int(PICK(GetVideoLockMode)), 17, {0}, {9, 200}, {200}},
        {"GetGroupId", f, U16(PICK(GetGroupId)), 19, {0}, {9, 0x12, 0x34}, {0x1234}},
        {"GetDhcpMode", f, Int(PICK(GetDhcpMode)), 21, {0}, {9, 1}, {1}},
        {"GetUartBaudrate", f, Int(PICK(GetUartBaudrate)), 23, {0}, {9, 0x00, 0x01, 0xC2, 0x00}, {115200}},
        {"GetIpAddress", f, Buf<12>(PICK(GetIpAddress)), 25, {0}, Cat({0}, kIp), AsOutput(kIp)},
        {"GetMacAddress", f, Buf<6>(PICK(GetMacAddress)), 27, {0}, Cat({9}, kMac), AsOutput(kMac)},
        {"SetDeviceName", f, Set([=](auto t) { return PICK(SetDeviceName)(t, name.data()); }), 29, kName, {}, {}},
        {"GetDeviceName", f, Buf<32>(PICK(GetDeviceName)), 31, {0}, kName, AsOutput(kName)},
        {"FactoryReset", f, Set([=](auto t) { return PICK(FactoryReset)(t); }), 35, {0}, {}, {}},
        {"GetUpgradeState", f, Int(PICK(GetUpgradeState)), 39, {0}, {3}, {3}},
        {"Command41", f, Buf<12>(PICK(Command41)), 41, {0}, kIp, AsOutput(kIp)},
        {"Command43", f, Set([=](auto t) { return PICK(Command43)(t, sixteen.data()); }), 43, kSixteen, {}, {}},
        {"Command45", f, Buf<16>(PICK(Command45)), 45, {0}, kSixteen, AsOutput(kSixteen)},
        {"SetStreamingMode(1)", f, Set([=](auto t) { return PICK(SetStreamingMode)(t, 1); }), 47, {1}, {}, {}},
        {"SetStreamingMode(7)", f, Set([=](auto t) { return PICK(SetStreamingMode)(t, 7); }), 47, {0}, {}, {}},
        {"GetStreamingMode", f, Int(PICK(GetStreamingMode)), 49, {0}, {5}, {1}},
        {"Command51", f, Set([=](auto t) { return PICK(Command51)(t, 0x1234); }), 51, {0x34}, {}, {}},
        {"Command53", f, U16(PICK(Command53)), 53, {0}, {9, 0xFE}, {0xFE}},
        {"Reboot", f, Set([=](auto t) { return PICK(Reboot)(t); }), 240, {0}, {}, {}},
        {"Command498",
         f,
         Set([=](auto t) { return PICK(Command498)(t, sixteen.data(), 3); }),
         498,
         {0, 0, 0, 3, 1, 2, 3},
         {},
         {}},
    };
#undef PICK
}

// Codes above 256, receiver only: SetScreenMode(2) sends 0, SetInfoDisplayMode(0x102) sends only
// its low byte 2, and GetTxIpAddress copies four reply bytes with no leading byte to skip.
std::vector<Row> RxRows() {
    const auto f = DirectFamily::Rx;
    return {
        {"Rx SetScreenMode(1)", f, Set([](auto t) { return IptvRxDirectSetScreenMode(t, 1); }), 257, {1}, {}, {}},
        {"Rx SetScreenMode(2)", f, Set([](auto t) { return IptvRxDirectSetScreenMode(t, 2); }), 257, {0}, {}, {}},
        {"Rx Command259", f, Int(IptvRxDirectCommand259), 259, {0}, {9, 6}, {6}},
        {"Rx GetScreenMode", f, Int(IptvRxDirectGetScreenMode), 261, {0}, {9, 1}, {1}},
        {"Rx GetTxIpAddress", f, Buf<4>(IptvRxDirectGetTxIpAddress), 263, {0}, {127, 0, 0, 11}, {127, 0, 0, 11}},
        {"Rx SetInfoDisplayMode(2)",
         f,
         Set([](auto t) { return IptvRxDirectSetInfoDisplayMode(t, 2); }),
         265,
         {2},
         {},
         {}},
        {"Rx SetInfoDisplayMode(0x102)",
         f,
         Set([](auto t) { return IptvRxDirectSetInfoDisplayMode(t, 0x102); }),
         265,
         {2},
         {},
         {}},
        {"Rx GetInfoDisplayMode", f, Int(IptvRxDirectGetInfoDisplayMode), 267, {0}, {2}, {2}},
        {"Rx GetFirmwareVersion", f, Buf<32>(IptvRxDirectGetFirmwareVersion), 269, {0}, kName, AsOutput(kName)},
    };
}

// Codes above 256, transmitter only: 8000 is 0x1F40, so the payload is {1, 0x1F, 0x40}; 70000 cast
// to uint16_t wraps to 4464 (0x1170); the bitrate reply {9, 0x0F, 0xA0} decodes to 4000.
std::vector<Row> TxRows() {
    const auto f = DirectFamily::Tx;
    // 64 bytes, 0x30 through 0x6F, matching Buf<64>.
    const Bytes versions = Seq(64, 0x30);
    return {
        {"Tx SetVideoBitrate(1, 8000)",
         f,
         Set([](auto t) { return IptvTxDirectSetVideoBitrate(t, 1, 8000); }),
         257,
         {0x01, 0x1F, 0x40},
         {},
         {}},
        {"Tx SetVideoBitrate(0, 70000)",
         f,
         Set([](auto t) { return IptvTxDirectSetVideoBitrate(t, 0, static_cast<uint16_t>(70000)); }),
         257,
         {0x00, 0x11, 0x70},
         {},
         {}},
        {"Tx SetStreamOutputPath(3)",
         f,
         Set([](auto t) { return IptvTxDirectSetStreamOutputPath(t, 3); }),
         261,
         {3},
         {},
         {}},
        {"Tx SetDownscaleMode(1, 2)",
         f,
         Set([](auto t) { return IptvTxDirectSetDownscaleMode(t, 1, 2); }),
         263,
         {1, 2},
         {},
         {}},
        {"Tx GetVideoBitrate(2)",
         f,
         [](Output& o) {
             // Written out here because this read takes an extra argument that the U16 adapter
             // cannot pass.
             uint16_t v = kU16Mark;
             const int r = IptvTxDirectGetVideoBitrate(kTarget, 2, &v);
             o = {v};
             return r;
         },
         265,
         {2},
         {9, 0x0F, 0xA0},
         {4000}},
        {"Tx GetStreamOutputPath", f, Int(IptvTxDirectGetStreamOutputPath), 267, {0}, {9, 2}, {2}},
        {"Tx GetDownscaleMode",
         f,
         [](Output& o) {
             // Both outputs start at the mark so each is checked on its own.
             int first = kIntMark, second = kIntMark;
             const int r = IptvTxDirectGetDownscaleMode(kTarget, &first, &second);
             o = {first, second};
             return r;
         },
         269,
         {0},
         {9, 1, 2},
         {1, 2}},
        {"Tx GetFirmwareVersion", f, Buf<64>(IptvTxDirectGetFirmwareVersion), 271, {0}, versions, AsOutput(versions)},
    };
}

// Shared rows run once per family and get a prefix so that traces tell them apart; the family-only
// rows already carry one.
std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (auto f : {DirectFamily::Rx, DirectFamily::Tx}) {
        for (auto& row : SharedRows(f)) {
            row.name = std::string(f == DirectFamily::Rx ? "Rx " : "Tx ") + row.name;
            rows.push_back(std::move(row));
        }
    }
    for (auto& row : RxRows()) rows.push_back(std::move(row));
    for (auto& row : TxRows()) rows.push_back(std::move(row));
    return rows;
}

// Each row must produce exactly one request with the row's family, code, reply code code + 1 and
// payload, and decode the reply into the row's output.
TEST(DirectCommandRows, SendCodeAndPayloadAndDecodeTheReply) {
    for (const Row& row : AllRows()) {
        SCOPED_TRACE(row.name);
        // The lambda holds row by reference; building the fake also clears the request log left by
        // the previous row.
        FakeExchange fake([&](const SeenRequest&) { return row.reply; });
        Output output;
        EXPECT_EQ(row.call(output), 0);
        ASSERT_EQ(fake.requests().size(), 1u);
        const SeenRequest& seen = fake.requests()[0];
        EXPECT_EQ(seen.family, row.family);
        EXPECT_EQ(seen.code, row.code);
        EXPECT_EQ(seen.expectedCode, row.code + 1);
        EXPECT_EQ(seen.payload, row.payload);
        EXPECT_EQ(output, row.output);
    }
}

TEST(DirectCommandRows, FailureAndShortReplyLeaveOutputsUntouched) {
    for (const Row& row : AllRows()) {
        SCOPED_TRACE(row.name);
        // Holds whatever a failed exchange leaves: the marks, or {} for writes, which is the
        // reference for the short replies below.
        Output untouched;
        {
            // The scope removes this fake's routes before the short-reply fakes install theirs.
            FakeExchange fake([](const SeenRequest&) { return std::nullopt; });
            EXPECT_EQ(row.call(untouched), -1);
        }
        if (row.reply.empty()) continue;  // writes read nothing back
        // One byte short of what the command reads; for GetGroupId that is {9, 0x12}. The empty
        // reply is tried next.
        const Bytes shortReply(row.reply.begin(), row.reply.end() - 1);
        for (const Bytes& reply : {shortReply, Bytes{}}) {
            FakeExchange fake([&](const SeenRequest&) { return reply; });
            Output output;
            EXPECT_EQ(row.call(output), -1) << "reply of " << reply.size() << " bytes";
            EXPECT_EQ(output, untouched);
        }
    }
}

// A write returns 0 even when the reply carries three bytes it never reads.
TEST(DirectCommandRows, WritesIgnoreWhatTheReplyCarries) {
    FakeExchange fake([](const SeenRequest&) { return Bytes{1, 2, 3}; });
    EXPECT_EQ(IptvRxDirectReboot(kTarget), 0);
    EXPECT_EQ(IptvTxDirectSetGroupId(kTarget, 7), 0);
}

// Unlike the ignored 9 in other replies, the leading byte of the address reply must be zero; with
// 1 the read fails and all twelve marked bytes stay as they were.
TEST(DirectCommandRows, IpAddressReadFailsOnANonZeroStatus) {
    for (auto get : {IptvRxDirectGetIpAddress, IptvTxDirectGetIpAddress}) {
        FakeExchange fake([](const SeenRequest&) { return Cat({1}, kIp); });
        uint8_t out[12];
        std::memset(out, kByteMark, sizeof out);
        EXPECT_EQ(get(kTarget, out), -1);
        EXPECT_EQ(Bytes(out, out + 12), Bytes(12, kByteMark));
    }
}

// Whether the call returns 0 or -1, none of these block writes produces a request, which the last
// check confirms.
TEST(DirectCommandRows, BlockWriteThatCannotTravelSendsNothing) {
    FakeExchange fake([](const SeenRequest&) { return Bytes{}; });
    const uint8_t one = 1;
    EXPECT_EQ(IptvRxDirectCommand498(kTarget, &one, 0), 0);
    EXPECT_EQ(IptvTxDirectCommand498(kTarget, nullptr, 5), 0);
    EXPECT_EQ(IptvRxDirectCommand498(kTarget, &one, -1), -1);
    const Bytes tooBig(8976, 1);  // with its count, one byte more than a packet carries
    EXPECT_EQ(IptvTxDirectCommand498(kTarget, tooBig.data(), static_cast<int>(tooBig.size())), -1);
    EXPECT_TRUE(fake.requests().empty());
}

// The reply leads with a four-byte big-endian count followed by that many bytes; extra trailing
// bytes, like 0xEE, are ignored, and a count larger than the data fails.
TEST(DirectCommandRows, CountedBlockRead) {
    struct Case {
        const char* name;
        std::optional<Bytes> reply;
        int result;
        Bytes block;
    };
    const Case cases[] = {
        {"two bytes", Bytes{0, 0, 0, 2, 0xAB, 0xCD, 0xEE}, 0, {0xAB, 0xCD}},
        {"empty block", Bytes{0, 0, 0, 0}, 0, {}},
        {"count beyond the data", Bytes{0, 0, 0, 3, 0xAB, 0xCD}, -1, {}},
        {"count near 2^32", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}, -1, {}},
        {"no count", Bytes{0, 0, 0}, -1, {}},
        {"exchange failed", std::nullopt, -1, {}},
    };
    for (auto read : {IptvRxDirectCommand500, IptvTxDirectCommand500}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            FakeExchange fake([&](const SeenRequest&) { return c.reply; });
            // out starts at a local byte and count at -5, so both must be overwritten: count
            // becomes the block size (0 on failure) and out becomes null whenever the block is
            // empty.
            uint8_t mark = 0;
            uint8_t* out = &mark;
            int count = -5;
            EXPECT_EQ(read(kTarget, &out, &count), c.result);
            EXPECT_EQ(fake.requests().at(0).code, 500);
            ASSERT_EQ(count, static_cast<int>(c.block.size()));
            if (c.block.empty()) {
                EXPECT_EQ(out, nullptr);
            } else {
                EXPECT_EQ(Bytes(out, out + count), c.block);
                // The block is allocated by the command and is released here with the library's
                // own free.
                IptvFree(out);
            }
        }
    }
}

// Reply layout: a status byte, four head bytes, a block count, then 128-byte blocks where block k
// is filled with 0x10 + k.
TEST(DirectCommandRows, TransmitterBlockRecord) {
    const auto reply = [](uint8_t status, uint8_t blocks, int blocksHeld) {
        Bytes data = {status, 1, 2, 3, 4, blocks};
        for (int k = 0; k < blocksHeld; ++k) data.insert(data.end(), 128, static_cast<uint8_t>(0x10 + k));
        return data;
    };
    struct Case {
        const char* name;
        Bytes reply;
        int result;
        bool headWritten;
        int further;  // -1: blocks untouched
    };
    // Six blocks still report four further blocks; with no blocks the head is written but the call
    // fails; a refused status or a count the data cannot hold writes nothing.
    const Case cases[] = {
        {"one block", reply(0, 1, 1), 0, true, 0},
        {"three blocks", reply(0, 3, 3), 0, true, 2},
        {"six blocks keep four further", reply(0, 6, 6), 0, true, 4},
        {"no blocks", reply(0, 0, 0), -1, true, -1},
        {"status refused", reply(1, 1, 1), -1, false, -1},
        {"count beyond the data", reply(0, 3, 2), -1, false, -1},
        {"header cut short", Bytes{0, 1, 2, 3, 4}, -1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeExchange fake([&](const SeenRequest&) { return c.reply; });
        TxBlockRecord out;
        // Marks the whole record so that any field the command does not write keeps kByteMark.
        std::memset(&out, kByteMark, sizeof out);
        EXPECT_EQ(IptvTxDirectCommand259(kTarget, &out), c.result);
        EXPECT_EQ(fake.requests().at(0).payload, Bytes{0});
        const Bytes head = c.headWritten ? Bytes{1, 2, 3, 4} : Bytes(4, kByteMark);
        EXPECT_EQ(Bytes(out.head, out.head + 4), head);
        if (c.further < 0) {
            EXPECT_EQ(Bytes(out.firstBlock, out.firstBlock + 128), Bytes(128, kByteMark));
            continue;
        }
        // The first block is always the one filled with 0x10; further block k holds 0x11 + k.
        EXPECT_EQ(Bytes(out.firstBlock, out.firstBlock + 128), Bytes(128, 0x10));
        EXPECT_EQ(out.furtherCount, c.further);
        for (int k = 0; k < c.further; ++k)
            EXPECT_EQ(Bytes(out.furtherBlocks[k], out.furtherBlocks[k] + 128), Bytes(128, 0x11 + k));
    }
}

}  // namespace
