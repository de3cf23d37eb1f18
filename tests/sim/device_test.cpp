// What a simulated device does with a request, without sockets.
#include <gtest/gtest.h>

#include "base/services.h"
#include "device_commands.h"
#include "fleet_file.h"
#include "protocol/record.h"
#include "reply_faults.h"

namespace {

std::vector<uint8_t> Chunk(uint8_t kind, uint32_t size, uint32_t offset, uint32_t length, int bytes = -1) {
    std::vector<uint8_t> out{kind};
    for (uint32_t v : {size, offset, length})
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    out.insert(out.end(), bytes < 0 ? length : static_cast<uint32_t>(bytes), 0xA5);
    return out;
}

SimReply Send(SimDevice& d, int32_t code, const std::vector<uint8_t>& payload, const SimContext& c) {
    return SimAnswerDirect(d, code, payload.data(), static_cast<int>(payload.size()), c);
}

TEST(SimDevice, ChunkChecks) {
    struct Case {
        const char* what;
        SimKind kind;
        std::vector<uint8_t> chunk;
        uint8_t status;
    };
    const Case cases[] = {
        {"receiver takes kind 0", SimKind::Rx, Chunk(0, 100, 0, 100), 0},
        {"receiver refuses kind 1", SimKind::Rx, Chunk(1, 100, 0, 100), 240},
        {"transmitter refuses kind 0", SimKind::Tx, Chunk(0, 100, 0, 100), 240},
        {"transmitter takes encoder image", SimKind::Tx, Chunk(2, 100, 0, 100), 0},
        {"size 0", SimKind::Rx, Chunk(0, 0, 0, 1), 241},
        {"first chunk not at 0", SimKind::Rx, Chunk(0, 100, 50, 50), 242},
        {"length 0", SimKind::Rx, Chunk(0, 100, 0, 0), 243},
        {"length above 8192", SimKind::Rx, Chunk(0, 9000, 0, 8193), 243},
        {"length field disagrees with data", SimKind::Rx, Chunk(0, 100, 0, 100, 99), 243},
        {"past the end of the image", SimKind::Rx, Chunk(0, 100, 0, 101), 243},
        {"no chunk header", SimKind::Rx, {0, 0, 0}, 243},
    };
    for (const Case& c : cases) {
        SimDevice d;
        d.kind = c.kind;
        const SimReply r = Send(d, 37, c.chunk, SimContext{});
        EXPECT_EQ(r.code, 38) << c.what;
        ASSERT_EQ(r.data.size(), 1u) << c.what;
        EXPECT_EQ(r.data[0], c.status) << c.what;
    }
}

TEST(SimDevice, UploadSequenceRepeatAndUpgradeState) {
    SimDevice d;
    SimContext c;
    c.upgradeDuration = std::chrono::seconds(5);
    const auto state = [&](SimClock::time_point at) { return SimUpgradeState(d, at); };
    EXPECT_EQ(Send(d, 37, Chunk(0, 10000, 0, 8192), c).data[0], 0);
    EXPECT_EQ(Send(d, 37, Chunk(0, 10000, 0, 8192), c).data[0], 0) << "a resent chunk is taken again";
    EXPECT_EQ(Send(d, 37, Chunk(0, 10000, 4096, 1808), c).data[0], 242);
    EXPECT_EQ(Send(d, 37, Chunk(0, 20000, 8192, 1808), c).data[0], 241) << "size changed mid-upload";
    EXPECT_EQ(state(c.now), 0);
    EXPECT_EQ(Send(d, 37, Chunk(0, 10000, 8192, 1808), c).data[0], 0);
    EXPECT_EQ(d.upgrade.image.size(), 10000u);
    EXPECT_EQ(state(c.now), 1);
    EXPECT_EQ(state(c.now + std::chrono::seconds(5)), 2);
    d.faults.upgradeFails = true;
    EXPECT_EQ(state(c.now + std::chrono::seconds(5)), 3);
    EXPECT_EQ(Send(d, 39, {0}, c).data, std::vector<uint8_t>{1});
}

TEST(SimDevice, SameCodeMeansDifferentThingsPerKind) {
    SimDevice rx, tx;
    tx.kind = SimKind::Tx;
    SimContext c;
    c.txForGroup = [](uint16_t group) { return std::optional<SimIpv4>(SimIpv4{10, 0, 0, uint8_t(group)}); };
    rx.groupId = 7;
    EXPECT_EQ(Send(rx, 257, {0}, c).code, 258);
    EXPECT_EQ(rx.screenMode, 0);
    EXPECT_EQ(Send(tx, 257, {1, 0x1F, 0x40}, c).code, 258);
    EXPECT_EQ(tx.bitrateKbps[1], 8000);
    EXPECT_EQ(Send(rx, 263, {0}, c).data, (std::vector<uint8_t>{10, 0, 0, 7})) << "follows its group's TX";
    EXPECT_EQ(Send(tx, 263, {1, 2}, c).code, 264);
    EXPECT_EQ(tx.downscaleHd, 2);
    EXPECT_EQ(Send(tx, 265, {1}, c).data, (std::vector<uint8_t>{0, 0x1F, 0x40}));
    EXPECT_EQ(Send(tx, 271, {0}, c).data.size(), 64u);
    EXPECT_EQ(Send(rx, 269, {0}, c).data.size(), 32u);
    // Unknown codes and short payloads are refused, not guessed at.
    EXPECT_EQ(Send(rx, 271, {0}, c).code, kSimDeviceErrorCode);
    EXPECT_EQ(Send(tx, 257, {1, 0x1F}, c).code, kSimDeviceErrorCode);
    EXPECT_EQ(Send(tx, 257, {3, 0, 1}, c).code, kSimDeviceErrorCode);
}

TEST(SimDevice, DiscoveryFilterAndMacAddressing) {
    SimDevice tx;
    tx.kind = SimKind::Tx;
    tx.name = "TX-01";
    tx.ip = {192, 168, 1, 50};
    tx.groupId = 3;
    tx.deviceId = 7;
    tx.statusBytes = {1, 0, 1};
    tx.mac = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        std::vector<uint8_t> query;
        bool answers;
    };
    for (const Case& c : {Case{{0, 0}, true}, Case{{1, 1}, true}, Case{{1, 0}, false}, Case{{}, true}}) {
        const auto r = SimAnswerDiscovery(tx, c.query.data(), static_cast<int>(c.query.size()));
        EXPECT_EQ(r.has_value(), c.answers);
    }
    const auto r = SimAnswerDiscovery(tx, nullptr, 0);
    ASSERT_EQ(r->data.size(), 52u);
    const std::vector<uint8_t> tail(r->data.begin() + 32, r->data.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{192, 168, 1, 50,   0x23, 0x29, 0,    3,    1, 1,
                                          0,   1,   0, 0x11, 0x22, 0x33, 0x44, 0x55, 7, 0}));

    SimContext c;
    std::vector<uint8_t> setGroup{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x12, 0x34};
    auto answer = SimAnswerMacCommand(tx, 80, setGroup.data(), 8, c);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 81);
    EXPECT_EQ(tx.groupId, 0x1234);
    setGroup[5] = 0x56;
    EXPECT_FALSE(SimAnswerMacCommand(tx, 80, setGroup.data(), 8, c)) << "another device's MAC";
}

TEST(SimDevice, FactoryResetRestoresDefaultsButKeepsMac) {
    SimDevice factory;
    factory.name = "RX-01";
    factory.mac = {2, 0, 0, 0, 0, 1};
    SimDevice d = factory;
    d.name = "Lobby";
    d.groupId = 9;
    d.mac = {2, 0, 0, 0, 0, 9};
    d.faults.noLinkAfterFactoryReset = true;
    SimContext c;
    c.factory = &factory;
    c.rebootDuration = std::chrono::seconds(2);
    EXPECT_EQ(Send(d, 35, {0}, c).code, 36);
    EXPECT_EQ(d.name, "RX-01");
    EXPECT_EQ(d.groupId, 0);
    EXPECT_EQ(d.mac, (SimMac{2, 0, 0, 0, 0, 9}));
    EXPECT_FALSE(SimLinkUp(d, c.now + std::chrono::hours(1))) << "held down by the fault";
    d.faults.noLinkAfterFactoryReset = false;
    Send(d, 240, {0}, c);
    d.linkHeldDown = false;
    EXPECT_FALSE(SimLinkUp(d, c.now + std::chrono::seconds(1)));
    EXPECT_TRUE(SimLinkUp(d, c.now + std::chrono::seconds(2)));
}

TEST(SimDevice, FaultsShapeWhatTheDecoderSees) {
    struct Case {
        const char* what;
        SimFaults faults;
        size_t packets;
        int32_t code;  // of the last packet as decoded
        uint8_t status;
        int32_t length;
    };
    SimFaults header, data, error, foreign, shortReply, silent;
    header.corruptHeaderChecksum = true;
    data.corruptDataChecksum = true;
    error.deviceError = true;
    foreign.foreignReplyFirst = true;
    shortReply.truncateReplyTo = 1;
    silent.silent = true;
    const Case cases[] = {
        {"clean", {}, 1, 14, 0, 2},
        {"header checksum", header, 1, kCodeBadHeader, 2, 0},
        {"data checksum", data, 1, 0, 3, 0},
        {"device error", error, 1, kCodeDeviceError, 0, 0},
        {"foreign first", foreign, 2, 14, 0, 2},
        {"short data", shortReply, 1, 14, 0, 1},
        {"silent", silent, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto packets = SimShapeReply(c.faults, SimReply{14, {0, 1}});
        ASSERT_EQ(packets.size(), c.packets) << c.what;
        if (packets.empty()) continue;
        if (c.packets == 2) {
            EXPECT_NE(packets[0][2], 14) << c.what;
        }
        // As the PC's decoder sees it after the device's port bytes.
        std::vector<uint8_t> input{0, 0x23, 0x29};
        input.insert(input.end(), packets.back().begin(), packets.back().end());
        DecoderContext context{};
        IptvDecoderContextReset(&context);
        CommandSet out;
        int32_t consumed = 0;
        ASSERT_EQ(IptvDecodeRecordWith(&context, input.data(), static_cast<int32_t>(input.size()), 0, &out, &consumed),
                  1)
            << c.what;
        EXPECT_EQ(out.code, c.code) << c.what;
        EXPECT_EQ(out.status, c.status) << c.what;
        EXPECT_EQ(out.length, c.length) << c.what;
        IptvFree(out.data);
    }
}

TEST(SimFleetFile, RejectsWhatWouldSilentlyBecomeADefault) {
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {R"({"devices":[{"kind":"tx","mac":"02:00:00:00:00:01","ip":"10.0.0.2","group":3,
            "faults":{"silent":true,"codes":[37]}}]})",
         ""},
        {R"({"devices":[{"kind":"tx","mac":"020000000001","grup":3}]})", "unknown key \"grup\""},
        {R"({"devices":[{"kind":"tv","mac":"020000000001"}]})", "\"kind\""},
        {R"({"devices":[{"kind":"rx","mac":"0200000001"}]})", "not a MAC"},
        {R"({"devices":[{"kind":"rx","mac":"020000000001","id":256}]})", "out of range"},
        {R"({"devices":[{"kind":"rx","mac":"020000000001","faults":{"silence":true}}]})", "unknown key"},
        {R"({"devices":[{"kind":"rx","mac":"020000000001"},{"kind":"tx","mac":"020000000001"}]})", "twice"},
        {R"({"devices":[{"mac":"020000000001"}]})", "required"},
        {R"({"devices":[{"kind":"rx","mac":"020000000001","ip":"10.0.0"}]})", "IPv4"},
        {"[1,2", "not valid JSON"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto fleet = ParseSimFleetJson(c.text, &error);
        if (*c.error == 0) {
            ASSERT_TRUE(fleet) << error;
            EXPECT_EQ((*fleet)[0].groupId, 3);
            EXPECT_TRUE((*fleet)[0].faults.silent);
            EXPECT_EQ((*fleet)[0].faults.codes, std::set<int32_t>{37});
        } else {
            EXPECT_FALSE(fleet) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(SimFleetFile, ShippedSampleLoads) {
    std::string error;
    const auto fleet = LoadSimFleetFile(SIM_SAMPLE_FLEET, &error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->size(), 5u);
}

TEST(SimFleetFile, GeneratedFleetRoundTrips) {
    const auto fleet = MakeSimFleet(3, 5);
    std::string error;
    const auto back = ParseSimFleetJson(SimFleetJson(fleet), &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->size(), 8u);
    std::set<SimMac> macs;
    std::set<std::string> names;
    for (size_t i = 0; i < fleet.size(); ++i) {
        EXPECT_EQ((*back)[i].mac, fleet[i].mac);
        EXPECT_EQ((*back)[i].ip, fleet[i].ip);
        EXPECT_EQ((*back)[i].groupId, fleet[i].groupId);
        macs.insert(fleet[i].mac);
        names.insert(fleet[i].name);
    }
    EXPECT_EQ(macs.size(), 8u);
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(fleet[7].ip, (SimIpv4{127, 0, 0, 17}));
    EXPECT_EQ(MakeSimFleet(0, 300)[299].ip, (SimIpv4{127, 0, 1, 53})) << "addresses carry into the next octet";
}

}  // namespace
