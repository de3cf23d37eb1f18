#include "router_protocol.h"
#include "router_slots.h"

#include <gtest/gtest.h>

namespace {

std::vector<RouterBlock> ReadAll(const std::vector<std::string>& pieces) {
    RouterBlockReader reader;
    std::vector<RouterBlock> blocks;
    for (const std::string& piece : pieces)
        for (RouterBlock& block : reader.feed(piece)) blocks.push_back(std::move(block));
    return blocks;
}

TEST(RouterBlocks, FramingIsBoundedAndSurvivesAnyCut) {
    // Cut at every byte, CRLF or LF: the same two blocks.
    const std::string wire = "VIDEO OUTPUT ROUTING:\r\n3 5\r\n4 5\r\n\r\nPING:\n\n";
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        const auto blocks = ReadAll({wire.substr(0, cut), wire.substr(cut)});
        ASSERT_EQ(blocks.size(), 2u) << cut;
        EXPECT_EQ(blocks[0].header, "VIDEO OUTPUT ROUTING");
        EXPECT_EQ(blocks[0].lines, (std::vector<std::string>{"3 5", "4 5"}));
        EXPECT_EQ(blocks[1].header, "PING");
        EXPECT_FALSE(blocks[0].malformed || blocks[1].malformed);
    }
    // Blank lines between blocks are nothing; lines without a header, an overlong line and too
    // many lines make the block malformed, and the next block reads normally.
    const std::string overlong(kRouterMaxLineBytes + 10, 'x');
    std::string many = "INPUT LABELS:\n";
    for (size_t i = 0; i <= kRouterMaxBlockLines; ++i) many += "0 a\n";
    const auto blocks = ReadAll({"\n\n3 5\n\n", "INPUT LABELS:\n0 " + overlong + "\n\n", many + "\n", "PING:\n\n"});
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_TRUE(blocks[0].malformed);
    EXPECT_TRUE(blocks[1].malformed);
    EXPECT_TRUE(blocks[2].malformed);
    EXPECT_TRUE(blocks[2].lines.empty());
    EXPECT_FALSE(blocks[3].malformed);
}

TEST(RouterRequests, EachBlockIsReadWholeOrRefusedWhole) {
    struct Case {
        std::string wire;
        RouterBlockKind kind;
        bool query;
        size_t items;
        bool refused;
    } cases[] = {
        {"PING:\n\n", RouterBlockKind::Ping, true, 0, false},
        {"VIDEO OUTPUT ROUTING:\n\n", RouterBlockKind::Routing, true, 0, false},
        {"VIDEO OUTPUT ROUTING:\n3 5\n0 0\n\n", RouterBlockKind::Routing, false, 2, false},
        {"VIDEO OUTPUT ROUTING:\n3 5\n3\n\n", RouterBlockKind::Routing, false, 0, true},
        {"VIDEO OUTPUT ROUTING:\n-1 2\n\n", RouterBlockKind::Routing, false, 0, true},
        {"VIDEO OUTPUT ROUTING:\n65536 2\n\n", RouterBlockKind::Routing, false, 0, true},
        {"VIDEO OUTPUT ROUTING:\n1 2 3\n\n", RouterBlockKind::Routing, false, 0, true},
        {"INPUT LABELS:\n2 Camera left\n\n", RouterBlockKind::InputLabels, false, 1, false},
        {"OUTPUT LABELS:\n2\n\n", RouterBlockKind::OutputLabels, false, 0, true},
        {"VIDEO OUTPUT LOCKS:\n1 O\n2 U\n3 F\n\n", RouterBlockKind::Locks, false, 3, false},
        {"VIDEO OUTPUT LOCKS:\n1 X\n\n", RouterBlockKind::Locks, false, 0, true},
        {"VIDEOHUB DEVICE:\n\n", RouterBlockKind::Device, true, 0, false},
        {"CONFIGURATION:\nTake Mode: true\n\n", RouterBlockKind::Configuration, false, 0, true},
        {"SERIAL PORT ROUTING:\n0 1\n\n", RouterBlockKind::Unknown, false, 0, true},
    };
    for (const Case& c : cases) {
        const auto blocks = ReadAll({c.wire});
        ASSERT_EQ(blocks.size(), 1u) << c.wire;
        const RouterRequest request = ParseRouterRequest(blocks[0]);
        EXPECT_EQ(request.kind, c.kind) << c.wire;
        EXPECT_EQ(request.query, c.query) << c.wire;
        EXPECT_EQ(request.routes.size() + request.labels.size() + request.locks.size(), c.items) << c.wire;
        EXPECT_EQ(!request.error.empty(), c.refused) << c.wire << ": " << request.error;
    }
    const RouterRequest label = ParseRouterRequest(ReadAll({"INPUT LABELS:\n2 Camera left\n\n"})[0]);
    EXPECT_EQ(label.labels[0], (std::pair<int, std::string>{2, "Camera left"}));
}

TEST(RouterPrelude, ShowsTheRouterAsThisClientSeesIt) {
    RouterSnapshot s;
    s.modelName = "Corvane Control Center";
    s.friendlyName = "site\nINJECTED:";
    s.uniqueId = "0A1B2C3D4E5F";
    s.inputLabels = {"Camera", "Slides"};
    s.outputLabels = {"Left", "Right\r\n\r\nVIDEO OUTPUT ROUTING:\n0 1", "Back"};
    s.routes = {1, std::nullopt, 0};
    s.lockOwners = {0, 7, 9};
    const std::string prelude = RouterPrelude(s, 7);
    const std::string expected =
        "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
        "VIDEOHUB DEVICE:\nDevice present: true\nModel name: Corvane Control Center\nFriendly name: site INJECTED:\n"
        "Unique ID: 0A1B2C3D4E5F\nVideo inputs: 2\nVideo processing units: 0\nVideo outputs: 3\n"
        "Video monitoring outputs: 0\nSerial ports: 0\n\n"
        "INPUT LABELS:\n0 Camera\n1 Slides\n\n"
        "OUTPUT LABELS:\n0 Left\n1 Right    VIDEO OUTPUT ROUTING: 0 1\n2 Back\n\n"
        "VIDEO OUTPUT LOCKS:\n0 U\n1 O\n2 L\n\n"
        "VIDEO OUTPUT ROUTING:\n0 1\n2 0\n\n"
        "CONFIGURATION:\nTake Mode: false\n\n"
        "END PRELUDE:\n\n";
    EXPECT_EQ(prelude, expected);
    // A change names only what changed.
    EXPECT_EQ(RouterSnapshotBlock(s, RouterBlockKind::Routing, 9, {2}), "VIDEO OUTPUT ROUTING:\n2 0\n\n");
    EXPECT_EQ(RouterSnapshotBlock(s, RouterBlockKind::Locks, 9, {1, 2}), "VIDEO OUTPUT LOCKS:\n1 L\n2 O\n\n");
}

TEST(RouterSlots, ASlotStaysWithItsDeviceForGood) {
    const auto tx = [](std::string mac, int64_t number, std::string name, bool online = true) {
        return RouterDevice{std::move(mac), true, number, std::move(name), online, std::nullopt};
    };
    const auto rx = [](std::string mac, int64_t number, std::string name, std::optional<std::string> source) {
        return RouterDevice{std::move(mac), false, number, std::move(name), true, std::move(source)};
    };
    RouterSlots slots;
    std::vector<RouterDevice> devices = {tx("00000000000B", 2, "TX-B"), rx("0000000000A1", 3, "RX-1", "00000000000B"),
                                         tx("00000000000A", 1, "TX-A")};
    EXPECT_TRUE(AssignRouterSlots(slots, devices));
    EXPECT_EQ(slots.inputs, (std::vector<std::string>{"00000000000A", "00000000000B"}));  // oldest first
    EXPECT_FALSE(AssignRouterSlots(slots, devices));
    // TX-A leaves (forgotten), TX-C arrives: A keeps its slot as absent, C takes a new one.
    devices = {tx("00000000000B", 2, "TX-B", false), rx("0000000000A1", 3, "RX-1", "00000000000C"),
               tx("00000000000C", 9, "TX-C")};
    EXPECT_TRUE(AssignRouterSlots(slots, devices));
    const RouterSnapshot s = RouterSnapshotOf(slots, devices, {5});
    EXPECT_EQ(s.inputLabels, (std::vector<std::string>{"(absent)", "TX-B (offline)", "TX-C"}));
    EXPECT_EQ(s.outputLabels, (std::vector<std::string>{"RX-1"}));
    EXPECT_EQ(s.routes, (std::vector<std::optional<int>>{2}));
    EXPECT_EQ(s.lockOwners, (std::vector<uint64_t>{5}));
    EXPECT_EQ(InputSlot(slots, "00000000000C"), 2);
    EXPECT_EQ(OutputSlot(slots, "00000000000C"), std::nullopt);
}

}  // namespace
