// What a restore sends: only what differs, identity first and network last, nothing it cannot
// compare, never the MAC.
#include <gtest/gtest.h>

#include <cstring>

#include "restore_plan.h"

namespace {

using Json = nlohmann::ordered_json;

DeviceInfo Entry(bool tx = false) {
    DeviceInfo e{};
    std::memcpy(e.name, "RX-01", 5);
    const uint8_t ip[4] = {127, 0, 0, 12}, mac[6] = {0x02, 0xC0, 0xA5, 0x20, 0x00, 0x03};
    std::memcpy(e.ipAddress, ip, 4);
    std::memcpy(e.macAddress, mac, 6);
    e.groupId = 1;
    e.deviceId = 3;
    e.deviceType = tx ? kDeviceTypeTx : kDeviceTypeRx;
    return e;
}

DeviceSettingsRecord Have() {
    RxDeviceSettings s;
    s.deviceName = NameFieldFromText("RX-01");
    s.ipSetup = {127, 0, 0, 12, 255, 0, 0, 0, 127, 0, 0, 1};
    s.uartBaudrate = 115200;
    s.screenMode = 1;
    s.groupId = 1;
    s.macAddress = {0x02, 0xC0, 0xA5, 0x20, 0x00, 0x03};
    s.firmwareVersion = NameFieldFromText("RX V1");
    DeviceSettingsRecord r;
    r.family = DirectFamily::Rx;
    r.values = s;
    return r;
}

// The backup of the device above, as backup_read writes it.
BackupDevice Source() {
    BackupDevice d;
    d.mac = "02C0A5200003";
    d.name = "RX-01";
    d.groupId = 1;
    d.deviceId = 3;
    d.settings = Json{{"name", "RX-01"},        {"dhcp", false},  {"ip", "127.0.0.12"}, {"mask", "255.0.0.0"},
                      {"gateway", "127.0.0.1"}, {"baud", 115200}, {"group", 1},         {"mac", "02C0A5200003"},
                      {"streaming", "unicast"}, {"screen", "on"}, {"osd", "auto"},      {"tx-address", "0.0.0.0"},
                      {"firmware", "RX V1"}};
    return d;
}

std::vector<std::string> Keys(const RestorePlan& plan) {
    std::vector<std::string> keys;
    for (const FieldChange& c : plan.changes) keys.push_back(c.key);
    return keys;
}

TEST(RestorePlan, AnUnchangedDevicePlansNothing) {
    const RestorePlan plan = PlanRestore(Source(), Entry(), Have());
    EXPECT_TRUE(plan.empty()) << ::testing::PrintToString(Keys(plan));
    EXPECT_TRUE(plan.notes.empty()) << ::testing::PrintToString(plan.notes);
    EXPECT_FALSE(plan.have);
    EXPECT_FALSE(plan.netNow);
}

TEST(RestorePlan, IdentityFirstSettingsThenNetworkLast) {
    BackupDevice source = Source();
    source.name = "Lobby";
    source.groupId = 7;
    source.deviceId = 9;
    source.settings["dhcp"] = true;
    source.settings["ip"] = "127.0.0.60";
    source.settings["osd"] = "off";
    source.settings["baud"] = 9600;
    const RestorePlan plan = PlanRestore(source, Entry(), Have());
    EXPECT_EQ(Keys(plan), (std::vector<std::string>{"name", "group", "device-id", "baud", "osd", "ip", "dhcp"}));
    EXPECT_EQ(plan.changes[0].now, "RX-01");
    EXPECT_EQ(plan.changes[0].wanted, "Lobby");
    ASSERT_EQ(plan.identity.size(), 3u);
    EXPECT_EQ(RoutingCommandName(plan.identity[2]), "IptvRxSetDeviceId");
    EXPECT_EQ(plan.identity[2].value, 9);
    ASSERT_TRUE(plan.have && plan.wanted);
    const auto& wanted = std::get<RxDeviceSettings>(plan.wanted->values);
    EXPECT_EQ(wanted.uartBaudrate, 9600);
    EXPECT_EQ(wanted.infoDisplayMode, 2);
    // The settings write leaves name, group and network to their own steps.
    EXPECT_EQ(wanted.deviceName, std::get<RxDeviceSettings>(plan.have->values).deviceName);
    EXPECT_EQ(wanted.groupId, 1);
    EXPECT_EQ(wanted.ipSetup, std::get<RxDeviceSettings>(plan.have->values).ipSetup);
    EXPECT_EQ(wanted.dhcpMode, 0);
    ASSERT_TRUE(plan.netNow && plan.netWanted);
    EXPECT_EQ(plan.netWanted->ipSetup[3], 60);
    EXPECT_EQ(plan.netWanted->dhcpMode, 1);
    EXPECT_EQ(FieldChangeText(plan.changes[0]), "name: \"RX-01\" \u2192 \"Lobby\"");
}

TEST(RestorePlan, WhatCannotBeComparedOrMustNotBeSentIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(BackupDevice&, DeviceSettingsRecord&, RestoreOptions&)> change;
        std::vector<std::string> keys;  // planned
        const char* note;               // a note containing this, or "" for none
    };
    const Case cases[] = {
        {"no network",
         [](BackupDevice& b, DeviceSettingsRecord&, RestoreOptions& o) {
             b.settings["ip"] = "127.0.0.60", o.network = false;
         },
         {},
         "ip: 127.0.0.12 \u2192 127.0.0.60 (network settings left alone)"},
        {"a MAC never",
         [](BackupDevice& b, DeviceSettingsRecord&, RestoreOptions&) { b.settings["mac"] = "02C0A5FFFFFF"; },
         {},
         ""},
        {"read-only keys never",
         [](BackupDevice& b, DeviceSettingsRecord&, RestoreOptions&) {
             b.settings["firmware"] = "RX V9", b.settings["tx-address"] = "127.0.0.99";
         },
         {},
         ""},
        {"a null value leaves the setting alone",
         [](BackupDevice& b, DeviceSettingsRecord&, RestoreOptions&) { b.settings["osd"] = nullptr; },
         {},
         ""},
        {"a value the setting does not take",
         [](BackupDevice& b, DeviceSettingsRecord&, RestoreOptions&) { b.settings["baud"] = 1234; },
         {},
         "baud: "},
        {"a setting the device did not answer",
         [](BackupDevice& b, DeviceSettingsRecord& h, RestoreOptions&) {
             b.settings["screen"] = "off", h.failed = {"screenMode"};
         },
         {},
         "Screen: not read from the device"},
        {"an address the device did not answer",
         [](BackupDevice& b, DeviceSettingsRecord& h, RestoreOptions&) {
             b.settings["gateway"] = "127.0.0.2", h.failed = {"ipSetup"};
         },
         {},
         "IP Setup: not read from the device"},
        {"a device that did not answer at all: identity only",
         [](BackupDevice& b, DeviceSettingsRecord& h, RestoreOptions&) {
             b.groupId = 4, b.settings["osd"] = "on";
             for (int i = 0; i < 11; ++i) h.failed.push_back("x");
         },
         {"group"},
         "settings not read from the device"},
        {"a backup without settings: identity only",
         [](BackupDevice& b, DeviceSettingsRecord&, RestoreOptions&) {
             b.readFailed = "no answer from 127.0.0.12", b.name = "New", b.settings["osd"] = "on";
         },
         {"name"},
         "the backup holds no settings"},
        {"a name over 32 bytes is cut as the device would",
         [](BackupDevice& b, DeviceSettingsRecord&, RestoreOptions&) { b.name = "RX-01" + std::string(40, 'x'); },
         {"name"},
         ""},
    };
    for (const Case& c : cases) {
        BackupDevice source = Source();
        DeviceSettingsRecord have = Have();
        RestoreOptions options;
        c.change(source, have, options);
        const RestorePlan plan = PlanRestore(source, Entry(), have, options);
        EXPECT_EQ(Keys(plan), c.keys) << c.what;
        if (*c.note == 0) {
            EXPECT_TRUE(plan.notes.empty()) << c.what << ": " << ::testing::PrintToString(plan.notes);
        } else {
            ASSERT_EQ(plan.notes.size(), 1u) << c.what;
            EXPECT_NE(plan.notes[0].find(c.note), std::string::npos) << c.what << ": " << plan.notes[0];
        }
        EXPECT_FALSE(plan.netNow) << c.what;
    }
}

TEST(RestorePlan, ReplacementTakesTheOldUnitsIdentityButKeepsItsOwnMac) {
    BackupDevice old = Source();
    old.mac = "02C0A5209999";
    old.name = "Hall";
    old.settings["mac"] = "02C0A5209999";
    const RestorePlan plan = PlanRestore(old, Entry(), Have());
    EXPECT_EQ(plan.mac, "02C0A5200003");
    EXPECT_EQ(Keys(plan), (std::vector<std::string>{"name"}));
    ASSERT_EQ(plan.identity.size(), 1u);
    EXPECT_EQ(plan.identity[0].mac, (std::array<uint8_t, 6>{0x02, 0xC0, 0xA5, 0x20, 0x00, 0x03}));
}

TEST(RestoreRun, AFailedIdentityCommandHoldsBackTheSettingsAndTheNetwork) {
    BackupDevice source = Source();
    source.groupId = 5;
    source.settings["osd"] = "off";
    source.settings["ip"] = "127.0.0.60";
    const RestorePlan plan = PlanRestore(source, Entry(), Have());
    ASSERT_EQ(Keys(plan), (std::vector<std::string>{"group", "osd", "ip"}));
    int sent = 0;
    RestoreHooks hooks;
    hooks.sender = [&](const RoutingCommand&) { return ++sent, -1; };
    hooks.sleep = [](uint32_t) { ADD_FAILURE() << "nothing may reboot"; };
    const RestoreReport report = RunRestorePlan(plan, hooks);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(report.failed, (std::vector<std::string>{"IptvRxSetGroupId"}));
    EXPECT_EQ(report.notSent, (std::vector<std::string>{"settings", "network settings"}));
    EXPECT_TRUE(report.sent.empty());
    EXPECT_FALSE(report.ok());
}

}  // namespace
