#include "router_protocol.h"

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

}  // namespace
