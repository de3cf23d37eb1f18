// Home Assistant's entities: which label a transmitter gets in a receiver's select, which transmitter
// is a receiver's source, what a receiver without anything to choose publishes, and node ids that
// stay apart.
#include <gtest/gtest.h>

#include "device_service.h"
#include "ha_discovery.h"

namespace {

DeviceRecord Device(int64_t number, DeviceKind kind, const std::string& name, const std::string& mac) {
    DeviceRecord d;
    d.number = number;
    d.last.kind = kind;
    d.last.name = name;
    d.last.mac = mac;
    return d;
}

TEST(HaDiscovery, SourceLabelsAreNamesThatReachOneTransmitter) {
    struct Case {
        const char* name;
        const char* label;
    };
    // Each transmitter is tx:<row>; one receiver is named "Lobby"; "Twin" is taken twice.
    const Case cases[] = {
        {"Stage", "Stage"},             // unique
        {"", "tx:2"},                   // no name
        {"Twin", "tx:3"},               // two transmitters share it
        {"Twin", "tx:4"},               //
        {"Lobby", "tx:5"},              // a receiver has it too
        {"tx:1", "tx:6"},               // reads as another device's number
        {"02C0A5100001", "tx:7"},       // reads as a MAC
        {"02:c0:a5:10:00:01", "tx:8"},  //
        {"{json}", "{json}"},           // sent as {"value": ...} by the command template
        {"None", "tx:10"},              // the select's "no option"
        {"NONE", "tx:11"},              //
        {"Nonesuch", "Nonesuch"},       //
    };
    std::vector<DeviceRecord> devices;
    devices.push_back(Device(1, DeviceKind::Rx, "Lobby", "02C0A5200001"));
    // Out of order: the options follow the numbers.
    for (int k = static_cast<int>(std::size(cases)); k >= 1; --k)
        devices.push_back(Device(k, DeviceKind::Tx, cases[k - 1].name, "02C0A51000" + std::to_string(10 + k)));
    const SourceChoices choices = SourceChoicesOf(devices);
    ASSERT_EQ(choices.options.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(choices.options[k], cases[k].label);
        // The receiver's source message carries the same label, which the select shows as its state.
        EXPECT_EQ(choices.label(DeviceRef(devices[std::size(cases) - k])), cases[k].label);
    }
    EXPECT_EQ(choices.label("none"), "");
    EXPECT_EQ(choices.label("tx:99"), "");
}

// A receiver's source: of the transmitters with its group, the first online one, else the first.
TEST(HaDiscovery, SourceOfEachGroup) {
    struct Tx {
        int group;
        bool online;
    };
    struct Case {
        const char* what;
        std::vector<Tx> txs;
        int source;  // index into txs, -1: none
    } cases[] = {
        {"alone", {{5, false}}, 0},
        {"online before offline", {{5, false}, {5, true}, {5, true}}, 1},
        {"first of the online", {{5, true}, {5, true}}, 0},
        {"first of the offline", {{5, false}, {5, false}}, 0},
        {"other groups only", {{4, true}, {6, true}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DeviceRecord> devices;
        // A receiver of the group is never its source.
        devices.push_back(Device(1, DeviceKind::Rx, "Lobby", "02C0A5200001"));
        devices.back().last.groupId = 5;
        for (size_t k = 0; k < c.txs.size(); ++k) {
            devices.push_back(
                Device(static_cast<int64_t>(k + 1), DeviceKind::Tx, "", "02C0A51000" + std::to_string(10 + k)));
            devices.back().last.groupId = c.txs[k].group;
            devices.back().online = c.txs[k].online;
        }
        const auto sources = SourcesByGroup(devices);
        const auto found = sources.find(5);
        if (c.source < 0) {
            EXPECT_EQ(found, sources.end());
            continue;
        }
        ASSERT_NE(found, sources.end());
        EXPECT_EQ(found->second, &devices[static_cast<size_t>(c.source) + 1]);
    }
}

TEST(HaDiscovery, ReceiverWithoutTransmittersHasNoSelect) {
    const HaDiscovery discovery("hall", "corvane/hall/");
    const DeviceRecord rx = Device(1, DeviceKind::Rx, "Lobby", "02C0A5200001");
    const auto messages = discovery.device(rx, SourceChoicesOf({rx}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].topic, "homeassistant/select/corvane_02C0A5200001/source/config");
    EXPECT_EQ(messages[0].payload, "");
    EXPECT_EQ(messages[1].topic, "homeassistant/binary_sensor/corvane_02C0A5200001/online/config");
    const Json sensor = Json::parse(messages[1].payload);
    EXPECT_EQ(sensor["unique_id"], "corvane_02C0A5200001_online");
    EXPECT_EQ(sensor["availability"][0]["topic"], "corvane/hall/status");
    // No presets yet: no preset select; the scan button is always there.
    const auto site = discovery.site({});
    ASSERT_EQ(site.size(), 2u);
    EXPECT_EQ(site[0].payload, "");
    EXPECT_EQ(Json::parse(site[1].payload)["command_topic"], "corvane/hall/scan");
}

TEST(HaDiscovery, SiteNodeIds) {
    EXPECT_EQ(HaDiscovery::SiteNodeId("hall_2-b"), "corvane_site_hall_2-b");
    // Replaced characters would make "Main Hall" and "Main.Hall" one device: a hash keeps them apart.
    const std::string spaced = HaDiscovery::SiteNodeId("Main Hall"), dotted = HaDiscovery::SiteNodeId("Main.Hall");
    EXPECT_NE(spaced, dotted);
    EXPECT_EQ(spaced, "corvane_site_Main_Hall_2c5471c3");  // docs/mqtt.md
    for (const std::string& id : {spaced, dotted, HaDiscovery::SiteNodeId("ünï")}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(id.starts_with("corvane_site_"));
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos);
    }
}

}  // namespace
