// MAC-addressed commands through a swapped exchange: what goes after the MAC, and which replies
// may reach the caller's output.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "commands/mac_commands.h"
#include "fake_exchange.h"

namespace {

constexpr uint8_t kBroadcast[4] = {255, 255, 255, 255};
constexpr std::array<uint8_t, kMacSize> kMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

Bytes WithMac(const Bytes& value) {
    Bytes payload(kMac.begin(), kMac.end());
    for (uint8_t byte : value) payload.push_back(byte);
    return payload;
}

TEST(MacRows, SetsSendTheMacThenTheValue) {
    FakeExchange fake([](const SeenRequest&) { return Bytes{0}; });
    const uint8_t settings[kIpSettingsSize] = {192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1};
    ASSERT_EQ(IptvRxSetGroupId(kBroadcast, 0x1234, kMac.data()), 0);
    ASSERT_EQ(IptvTxSetDeviceId(kBroadcast, 7, kMac.data()), 0);
    ASSERT_EQ(IptvRxSetIpAddress(kBroadcast, settings, kMac.data()), 0);
    ASSERT_EQ(IptvRxReboot(kBroadcast, kMac.data()), 0);
    const std::vector<SeenRequest>& seen = fake.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const SeenRequest& request : seen) {
        EXPECT_TRUE(request.byMac);
        EXPECT_EQ(request.expectedCode, request.code + 1);
    }
    EXPECT_EQ(seen[0].family, DirectFamily::Rx);
    EXPECT_EQ(seen[0].payload, WithMac({0x12, 0x34}));
    EXPECT_EQ(seen[1].family, DirectFamily::Tx);
    EXPECT_EQ(seen[1].payload, WithMac({0x07}));  // devices hold one byte
    EXPECT_EQ(seen[2].payload, WithMac(Bytes(settings, settings + kIpSettingsSize)));
    EXPECT_EQ(seen[3].payload, WithMac({}));
}

// The caller's output changes only when the whole reply was there and accepted.
TEST(MacRows, OnlyWholeAcceptedRepliesReachTheOutput) {
    struct Case {
        const char* what;
        std::optional<Bytes> reply;
        int result;
        bool written;
        int refusal;
    };
    const Case cases[] = {
        {"whole reply", Bytes{0, 10, 0, 0, 9, 255, 0, 0, 0, 10, 0, 0, 1}, 0, true, 0},
        {"one byte short", Bytes{0, 10, 0, 0, 9, 255, 0, 0, 0, 10, 0, 0}, -1, false, 0},
        {"refused with status 3", Bytes{3}, -1, false, 3},
        {"empty", Bytes{}, -1, false, 0},
        {"no answer", std::nullopt, -1, false, 0},
    };
    for (const Case& c : cases) {
        FakeExchange fake([&](const SeenRequest&) { return c.reply; });
        uint8_t settings[kIpSettingsSize];
        std::fill(std::begin(settings), std::end(settings), 0xEE);
        EXPECT_EQ(IptvRxGetIpAddress(kBroadcast, settings, kMac.data()), c.result) << c.what;
        EXPECT_EQ(settings[0] != 0xEE, c.written) << c.what;
        EXPECT_EQ(IptvMacLastRefusal(), c.refusal) << c.what;
    }

    FakeExchange shortGroup([](const SeenRequest&) { return Bytes{0, 0x12}; });
    uint16_t group = 0xBEEF;
    EXPECT_EQ(IptvTxGetGroupId(kBroadcast, &group, kMac.data()), -1);
    EXPECT_EQ(group, 0xBEEF);
}

}  // namespace
