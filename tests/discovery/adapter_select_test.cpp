/*
 * Checks how IptvSelectAdapter picks one network adapter from a list and derives the device
 * address, mask and broadcast address from it. It also checks the mask callback, which receives
 * every mask looked at in visiting order, including masks from adapters that end up passed over.
 * Each case builds adapters with Adapter() and compares the whole AdapterSelection plus the list
 * of handed masks. Further tests cover the dotted-text parser on its own and the log lines written
 * for each adapter visited. The log sink is global state, so tests that silence or capture it
 * reset it afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/services.h"
#include "net/adapter_select.h"

namespace {

using Quad = std::array<uint8_t, 4>;

// The default hardware address differs from the passed-over one, so only cases that pass that
// address hit the exclusion. Type 6 logs as ETHERNET and 71 as IF_TYPE_IEEE80211, according to the
// log test below.
NetworkAdapter Adapter(uint32_t type, std::vector<std::pair<std::string, std::string>> addresses,
                       std::vector<uint8_t> hardware = {0x02, 0, 0, 0, 0, 1}) {
    NetworkAdapter adapter;
    adapter.name = "card";
    adapter.description = "test card";
    adapter.type = type;
    adapter.hardwareAddress = std::move(hardware);
    adapter.addresses = std::move(addresses);
    return adapter;
}

// Copies the four bytes into a std::array so that EXPECT_EQ can compare and print them.
Quad AsQuad(const uint8_t bytes[4]) { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }

TEST(AdapterSelect, Cases) {
    // The selection skips an adapter with exactly this six-byte hardware address; a seven-byte
    // address that starts with the same six bytes is still a candidate.
    const std::vector<uint8_t> passedOver = {0xF4, 0x6B, 0x8C, 0x87, 0x1F, 0x54};
    struct Case {
        const char* what;
        std::vector<NetworkAdapter> adapters;
        bool accepted;
        Quad ip, mask, broadcast;
        std::vector<Quad> masksHanded;
    };
    const std::vector<Case> cases = {
        {"one wired adapter",
         {Adapter(6, {{"192.168.1.100", "255.255.255.0"}})},
         true,
         {192, 168, 1, 100},
         {255, 255, 255, 0},
         {192, 168, 1, 255},
         {{255, 255, 255, 0}}},
        {"two addresses on one adapter: the last wins",
         {Adapter(6, {{"10.0.0.5", "255.0.0.0"}, {"192.168.1.100", "255.255.255.0"}})},
         true,
         {192, 168, 1, 100},
         {255, 255, 255, 0},
         {192, 168, 1, 255},
         {{255, 0, 0, 0}, {255, 255, 255, 0}}},
        {"an unconnected adapter listed first is passed over",
         {Adapter(6, {{"0.0.0.0", "0.0.0.0"}}), Adapter(6, {{"192.168.1.100", "255.255.255.0"}})},
         true,
         {192, 168, 1, 100},
         {255, 255, 255, 0},
         {192, 168, 1, 255},
         {{0, 0, 0, 0}, {255, 255, 255, 0}}},
        {"an address beginning with 0 ends that adapter's list, its mask still handed over",
         {Adapter(6, {{"0.1.2.3", "255.255.0.0"}, {"192.168.1.100", "255.255.255.0"}})},
         false,
         {0, 1, 2, 3},
         {255, 255, 0, 0},
         {0, 1, 255, 255},
         {{255, 255, 0, 0}}},
        {"Wi-Fi only",
         {Adapter(71, {{"192.168.1.7", "255.255.255.0"}})},
         false,
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {}},
        {"the passed-over hardware address is never chosen",
         {Adapter(6, {{"192.168.1.9", "255.255.255.0"}}, passedOver), Adapter(6, {{"10.1.2.3", "255.255.0.0"}})},
         true,
         {10, 1, 2, 3},
         {255, 255, 0, 0},
         {10, 1, 255, 255},
         {{255, 255, 0, 0}}},
        {"a longer hardware address that starts alike is a candidate",
         {Adapter(6, {{"192.168.1.9", "255.255.255.0"}}, {0xF4, 0x6B, 0x8C, 0x87, 0x1F, 0x54, 0x00})},
         true,
         {192, 168, 1, 9},
         {255, 255, 255, 0},
         {192, 168, 1, 255},
         {{255, 255, 255, 0}}},
        {"loopback and other types are skipped",
         {Adapter(24, {{"127.0.0.1", "255.0.0.0"}}), Adapter(1, {{"10.9.9.9", "255.0.0.0"}}),
          Adapter(6, {{"172.16.5.4", "255.255.240.0"}})},
         true,
         {172, 16, 5, 4},
         {255, 255, 240, 0},
         {172, 16, 15, 255},
         {{255, 255, 240, 0}}},
        {"no adapters", {}, false, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {}},
    };
    // Silenced so the per-adapter description does not flood the test output; the sink is restored
    // at the end so later tests see the default.
    IptvSilenceLog();
    for (const Case& c : cases) {
        std::vector<Quad> handed;
        // The callback only records masks, so handed shows the order and number of masks the
        // selection looked at.
        const AdapterSelection s =
            IptvSelectAdapter(c.adapters, [&](const uint8_t mask[4]) { handed.push_back(AsQuad(mask)); });
        EXPECT_EQ(s.accepted, c.accepted) << c.what;
        EXPECT_EQ(AsQuad(s.mDeviceIp), c.ip) << c.what;
        EXPECT_EQ(AsQuad(s.mDeviceMaskIp), c.mask) << c.what;
        EXPECT_EQ(AsQuad(s.mDeviceBroadcastIp), c.broadcast) << c.what;
        EXPECT_EQ(handed, c.masksHanded) << c.what;
    }
    IptvResetLogSink();
}

// Out is prefilled with 9 so that every byte the parser leaves alone would show up. Parts above
// 255 keep their low 8 bits (300 becomes 44), missing parts read as 0, a fifth part is ignored,
// and non-numeric or empty text gives all zeros.
TEST(AdapterSelect, DottedTextConversion) {
    const std::vector<std::pair<std::string, Quad>> cases = {
        {"192.168.1.100", {192, 168, 1, 100}},
        {"300.1.2.3", {44, 1, 2, 3}},  // low 8 bits
        {"10.0.0", {10, 0, 0, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"", {0, 0, 0, 0}},
        {"a.b.c.d", {0, 0, 0, 0}},
    };
    for (const auto& [text, expected] : cases) {
        uint8_t out[4] = {9, 9, 9, 9};
        IptvParseDottedAddress(text, out);
        EXPECT_EQ(AsQuad(out), expected) << text;
    }
}

// The Wi-Fi adapter comes first, so the log must describe it even though it is not chosen. The
// broadcast line comes from the wired adapter that follows. A null callback is accepted.
TEST(AdapterSelect, DescribesEachAdapterVisited) {
    std::string log;
    IptvSetLogSink([&](LogStream, std::string_view line) { log += line; });
    IptvSelectAdapter({Adapter(71, {{"10.0.0.2", "255.0.0.0"}}), Adapter(6, {{"192.168.1.100", "255.255.255.0"}})},
                      nullptr);
    IptvResetLogSink();
    EXPECT_NE(log.find("card num:1 \n"), std::string::npos);
    EXPECT_NE(log.find("IF_TYPE_IEEE80211 \n"), std::string::npos);
    EXPECT_NE(log.find("netstyle:ETHERNET \n"), std::string::npos);
    EXPECT_NE(log.find("mDeviceBroadcastIp:192,168,1,255+++\n"), std::string::npos);
}

}  // namespace
