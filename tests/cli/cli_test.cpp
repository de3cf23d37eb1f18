// The command line against simulated devices on loopback, in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fleet.h"
#include "netns_guard.h"
#include "run_cli.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kKey = "0123456789abcdef0123456789ABCDEF";
const std::string kIv = "fedcba9876543210";
constexpr int32_t kSetGroupId = 80;
constexpr int32_t kSetDeviceName = 84;
constexpr int32_t kSetDeviceId = 88;
constexpr int32_t kSetTxBitrate = 257;

struct Outcome {
    int status;
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

class CliOnFleet : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        dir_ = fs::temp_directory_path() / ("corvane-cli-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        config_ = (dir_ / "corvane.conf").string();
        store_ = (dir_ / "modes.xml").string();
        inventory_ = (dir_ / "inventory.sqlite").string();
        std::ofstream(config_) << "cipherKey = " << kKey << "\ncipherIv = " << kIv << "\nmodeStorePath = " << store_
                               << "\ninventoryPath = " << inventory_ << "\n";
        devices_ = MakeSimFleet(2, 3);  // TX 127.0.0.10-11, RX 127.0.0.12-14
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        options.rebootDuration = std::chrono::milliseconds(0);
        options.upgradeDuration = std::chrono::milliseconds(0);
        fleet_ = std::make_unique<DeviceFleet>(options);
        fleet_->addDevices(devices_);
        std::string error;
        ASSERT_TRUE(fleet_->start(&error)) << error;
    }
    void TearDown() override {
        if (fleet_) fleet_->stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Global options first: the configuration and the loopback address; then the test's arguments.
    Outcome Run(const std::vector<std::string>& args) {
        std::vector<std::string> all{"corvane", "--config", config_, "--local-ip", "127.0.0.1", "--mask", "255.0.0.0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }

    // Requests with one of these codes that reached a device. The fleet logs a request after
    // answering it, so wait (bounded) until atLeast of them are in.
    std::vector<SimRequest> Sent(std::initializer_list<int32_t> codes, size_t atLeast = 0) const {
        std::vector<SimRequest> found;
        for (int pass = 0; pass < 50; ++pass) {
            const auto log = fleet_->requestLog();
            found.clear();
            for (const auto& r : log)
                if (std::find(codes.begin(), codes.end(), r.code) != codes.end()) found.push_back(r);
            if (found.size() >= atLeast) break;
            fleet_->waitForRequests(log.size() + 1, std::chrono::milliseconds(100));
        }
        return found;
    }

    SimDevice Device(size_t index) const { return *fleet_->device(devices_[index].mac); }
    std::string MacOf(size_t index) const { return SimMacText(devices_[index].mac); }

    fs::path dir_;
    std::string config_;
    std::string store_;
    std::string inventory_;
    std::vector<SimDevice> devices_;
    std::unique_ptr<DeviceFleet> fleet_;
};

// Codes from 256 up mean other things on the other kind (a transmitter's bitrate read sets a
// receiver's on-screen display): a wrong kind is refused after the MAC read both kinds share,
// whether the kind comes from a first scan (a fresh inventory) or from the inventory.
TEST_F(CliOnFleet, DirectCommandsGoOnlyToADeviceOfTheirKind) {
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"tx", "127.0.0.12", "show"}, "127.0.0.12 is a receiver (" + MacOf(2) + "), not a transmitter"},
        {{"tx", "127.0.0.13", "set", "bitrate-fhd=18000"}, "127.0.0.13 is a receiver"},
        {{"rx", "127.0.0.10", "show"}, "127.0.0.10 is a transmitter (" + MacOf(0) + "), not a receiver"},
        {{"rx", "127.0.0.11", "status"}, "use `corvane tx 127.0.0.11 ...`; nothing sent"},
        {{"--json", "rx", "127.0.0.11", "set", "osd=off"}, "127.0.0.11 is a transmitter"},
    };
    for (const bool freshInventory : {true, false}) {
        if (freshInventory) std::filesystem::remove(inventory_);
        for (const auto& c : cases) {
            if (freshInventory) std::filesystem::remove(inventory_);
            fleet_->clearRequestLog();
            const Outcome r = Run(c.args);
            EXPECT_EQ(r.status, 1) << c.args[1];
            EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err << r.out;
            for (const SimRequest& request : fleet_->requestLog())
                EXPECT_LT(request.code, 256) << c.args[1] << " " << c.args[2] << " sent " << request.code;
        }
    }
    // The right kind still works from a fresh inventory: the first scan tells the kind.
    std::filesystem::remove(inventory_);
    EXPECT_EQ(Run({"rx", "127.0.0.12", "show"}).status, 0);
    EXPECT_EQ(Run({"tx", "127.0.0.10", "status"}).status, 0);
}

// A query that could not leave (no route from the address given) asked nobody: recorded, its empty
// tables would mark the whole fleet offline.
TEST_F(CliOnFleet, AScanThatCouldNotSendFailsAndRecordsNothing) {
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    for (int k = 0; k < 3; ++k) {
        const std::vector<const char*> argv{"corvane", "--config",      config_.c_str(), "--local-ip", "10.9.8.7",
                                            "--mask",  "255.255.255.0", "scan",          "--time",     "0"};
        std::ostringstream out, err;
        EXPECT_EQ(RunCli(static_cast<int>(argv.size()), argv.data(), out, err), 1);
        EXPECT_NE(err.str().find("scan failed: the query could not be sent to 10.9.8.255"), std::string::npos)
            << err.str();
        EXPECT_EQ(out.str(), "");
    }
    const Json devices = Json::parse(Run({"--json", "devices"}).out);
    ASSERT_EQ(devices["devices"].size(), 5u) << devices.dump();
    for (const Json& d : devices["devices"]) EXPECT_TRUE(d["online"].get<bool>()) << d.dump();
}

// One address rule for every way in: a block the device would take but the site could not use is
// refused before anything is written, naming the field.
TEST_F(CliOnFleet, AddressChangesFollowTheOneRuleSet) {
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    const std::string rxMac = MacOf(2);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"net", rxMac, "--ip", "127.0.0.13"}, "--ip: 127.0.0.13 is already the address of"},
        {{"net", rxMac, "--ip", "127.0.0.1"}, "--ip: 127.0.0.1 is this PC's own address"},
        {{"net", rxMac, "--ip", "127.255.255.255"}, "--ip:"},
        {{"net", rxMac, "--mask", "255.0.255.0"}, "--mask:"},
        {{"net", rxMac, "--gateway", "10.9.9.9"}, "--gateway:"},
        {{"rx", "127.0.0.12", "set", "ip=127.0.0.10"}, "set: ip: 127.0.0.10 is already the address of"},
        {{"rx", "127.0.0.12", "set", "mask=255.0.255.0"}, "set: mask:"},
        {{"rx", "127.0.0.12", "set", "gateway=10.9.9.9"}, "set: gateway:"},
        {{"rx", "127.0.0.12", "set", "name=" + std::string(40, 'n')}, "40 bytes long (a name holds at most 32)"},
        {{"rx", "127.0.0.12", "set", "name=X\r\nnotify"}, "control character"},
        {{"set", rxMac, "--name", std::string(40, 'n')}, "is 40 bytes long (a name holds at most 32)"},
    };
    const SimDevice before = Device(2);
    for (const auto& c : cases) {
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1] << " " << c.args[2];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        const SimDevice after = Device(2);
        EXPECT_EQ(after.ip, before.ip);
        EXPECT_EQ(after.mask, before.mask);
        EXPECT_EQ(after.gateway, before.gateway);
        EXPECT_EQ(after.name, before.name);
    }
    // Its own address again, with a new gateway inside the subnet, is fine.
    EXPECT_EQ(Run({"net", rxMac, "--gateway", "127.0.0.254"}).status, 0);
}

// A receiver shows the transmitter of its group: no way in gives two transmitters one group unless
// told to, and a refusal sends nothing.
TEST_F(CliOnFleet, TwoTransmittersShareAGroupOnlyWhenForced) {
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);  // the inventory now knows both transmitters
    const std::string csv = (dir_ / "groups.csv").string();
    std::ofstream(csv) << "mac,groupId\n" << MacOf(0) << ",9\n" << MacOf(1) << ",9\n";
    const std::string rule = "; two transmitters may not share a group id (--force allows it); nothing sent";
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;  // on standard output for import, else on standard error
    } cases[] = {
        {{"tx", "127.0.0.10", "set", "group=2"},
         2,
         {"set: group: 2 is also the group of transmitter TX-02 (" + MacOf(1) + ")" + rule}},
        {{"set", MacOf(0), "--kind", "tx", "--group", "2"}, 2, {"(" + MacOf(1) + ")" + rule}},
        {{"set", MacOf(0), "--group", "2"}, 2, {"(" + MacOf(1) + ")" + rule}},  // known as a transmitter
        {{"import", csv, "--time", "0"},
         1,
         {"line 2: group: 9 is also the group of transmitter TX-02 (" + MacOf(1) + ")",
          "line 3: group: 9 is also the group of transmitter TX-01 (" + MacOf(0) + ")"}},
    };
    for (const auto& c : cases) {
        fleet_->clearRequestLog();
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.out << r.err;
        for (const std::string& says : c.says)
            EXPECT_NE((c.args[0] == "import" ? r.out : r.err).find(says), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(Sent({kSetGroupId}).empty()) << c.args[0];
        EXPECT_EQ(Device(0).groupId, 1);
        EXPECT_EQ(Device(1).groupId, 2);
    }
    // A receiver shares its group with anyone; forced, transmitters do too.
    EXPECT_EQ(Run({"rx", "127.0.0.12", "set", "group=2"}).status, 0);
    EXPECT_EQ(Run({"tx", "127.0.0.10", "set", "group=2", "--force"}).status, 0);
    EXPECT_EQ(Device(0).groupId, 2);
    EXPECT_EQ(Run({"set", MacOf(0), "--kind", "tx", "--group", "3", "--force"}).status, 0);
    EXPECT_EQ(Device(0).groupId, 3);
    const Outcome imported = Run({"import", csv, "--time", "0", "--force"});
    EXPECT_EQ(imported.status, 0) << imported.out << imported.err;
    EXPECT_EQ(Device(0).groupId, 9);
    EXPECT_EQ(Device(1).groupId, 9);
}

TEST_F(CliOnFleet, ScanJsonHoldsBothTablesInTableOrder) {
    // Reverse the natural order so that sorting shows: TX by group id, RX by device id.
    fleet_->update(devices_[0].mac, [](SimDevice& d) { d.groupId = 9; });
    fleet_->update(devices_[2].mac, [](SimDevice& d) { d.deviceId = 8; });
    const Outcome r = Run({"--json", "scan", "--time", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json j = r.json();
    ASSERT_EQ(j["tx"].size(), 2u);
    ASSERT_EQ(j["rx"].size(), 3u);
    EXPECT_EQ(j["tx"][0]["mac"], MacOf(1));
    EXPECT_EQ(j["tx"][1]["mac"], MacOf(0));
    EXPECT_EQ(j["rx"][2]["mac"], MacOf(2));
    const SimDevice tx = Device(1);
    const Json expected{{"deviceId", tx.deviceId},  {"name", tx.name}, {"groupId", tx.groupId},
                        {"ip", SimIpv4Text(tx.ip)}, {"mac", MacOf(1)}, {"commandPort", tx.commandPort},
                        {"statusBytes", "000000"}};
    Json first = j["tx"][0];
    first["statusBytes"] = "000000";  // the simulator's own bytes; only the form matters here
    EXPECT_EQ(first, expected);
    EXPECT_EQ(r.out.substr(0, r.out.find(',', 8)), "{\"tx\":[{\"deviceId\":" + std::to_string(tx.deviceId));
    EXPECT_EQ(j["tx"][0]["statusBytes"].get<std::string>().size(), 6u);

    const Outcome rxOnly = Run({"--json", "scan", "--time", "0", "--kind", "rx"});
    EXPECT_EQ(rxOnly.json()["tx"].size(), 0u);
    EXPECT_EQ(rxOnly.json()["rx"].size(), 3u);
}

TEST_F(CliOnFleet, SetThenGetRoundTripsByMac) {
    const std::string mac = MacOf(3);
    const Outcome set = Run({"set", mac, "--name", "Hall \xC3\xBCnicode", "--group", "2", "--device-id", "42"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err, "");  // diagnostics only with -v
    const Outcome get = Run({"--json", "get",
                             mac.substr(0, 2) + ":" + mac.substr(2, 2) + ":" + mac.substr(4, 2) + ":" +
                                 mac.substr(6, 2) + ":" + mac.substr(8, 2) + ":" + mac.substr(10, 2)});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.json(), (Json{{"mac", mac}, {"name", "Hall \xC3\xBCnicode"}, {"groupId", 2}, {"deviceId", 42}}));
    EXPECT_NE(Run({"-v", "get", mac}).err, "");

    const Outcome missing = Run({"get", "02C0A5FFFFFF"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no answer from 02C0A5FFFFFF"), std::string::npos) << missing.err;
}

TEST_F(CliOnFleet, SetNamesTheCommandThatFailed) {
    SimFaults faults;
    faults.codes = {kSetGroupId};
    faults.deviceError = true;
    fleet_->setFaults(devices_[2].mac, faults);
    const Outcome r = Run({"set", MacOf(2), "--group", "3", "--device-id", "7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("IptvRxSetGroupId failed"), std::string::npos) << r.err;
    EXPECT_EQ(Device(2).deviceId, 7);  // every given field is still tried
}

TEST_F(CliOnFleet, NetRebootsOnlyAfterAnAddressChange) {
    const std::string mac = MacOf(4);
    const Outcome read = Run({"--json", "net", mac});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.json()["ip"], SimIpv4Text(devices_[4].ip));

    const Outcome dhcp = Run({"--json", "net", mac, "--dhcp", "on"});
    ASSERT_EQ(dhcp.status, 0) << dhcp.err;
    EXPECT_EQ(dhcp.json()["sent"], Json::array({"IptvRxSetDhcpMode"}));
    EXPECT_TRUE(Device(4).dhcp);
    EXPECT_EQ(Device(4).reboots, 0);

    const Outcome same = Run({"--json", "net", mac, "--dhcp", "on", "--ip", SimIpv4Text(devices_[4].ip)});
    EXPECT_EQ(same.json()["sent"], Json::array());

    const Outcome moved = Run({"--json", "net", mac, "--ip", "127.0.0.77", "--gateway", "127.0.0.1"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.json()["sent"], Json::array({"IptvRxSetIpAddress", "IptvRxReboot"}));
    EXPECT_EQ(moved.json()["failed"], Json::array());
    EXPECT_EQ(moved.json()["settings"]["ip"], "127.0.0.77");  // read back, not what was asked
    EXPECT_EQ(moved.json()["settings"]["gateway"], "127.0.0.1");
    EXPECT_EQ(Device(4).ip, (SimIpv4{127, 0, 0, 77}));
    EXPECT_EQ(Device(4).reboots, 1);
}

TEST_F(CliOnFleet, NetReportsAFailedRebootHonestly) {
    SimFaults faults;
    faults.codes = {100};  // reboot
    faults.deviceError = true;
    fleet_->setFaults(devices_[4].mac, faults);
    const Outcome r = Run({"net", MacOf(4), "--mask", "255.255.0.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("IptvRxReboot failed"), std::string::npos) << r.err;
    EXPECT_EQ(Device(4).mask, (SimIpv4{255, 255, 0, 0}));
}

TEST_F(CliOnFleet, NetNeverWritesAnAddressBlockItCouldNotRead) {
    SimFaults faults;
    faults.ipReadStatus = 1;  // the device refuses to report its address settings
    fleet_->setFaults(devices_[4].mac, faults);
    const Outcome r = Run({"net", MacOf(4), "--gateway", "127.0.0.254"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("IptvRxGetIpAddress failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("refused it with status 1"), std::string::npos) << r.err;  // it did answer
    EXPECT_TRUE(Sent({92}).empty());
    EXPECT_EQ(Device(4).gateway, devices_[4].gateway);

    const Outcome dhcp = Run({"net", MacOf(4), "--dhcp", "on"});  // needs only the DHCP read
    EXPECT_EQ(dhcp.status, 0) << dhcp.err;
    EXPECT_TRUE(Device(4).dhcp);
}

TEST_F(CliOnFleet, ModeSaveThenApplySendsExactlyTheDifferences) {
    ASSERT_EQ(Run({"mode", "save", "evening", "--time", "0"}).status, 0);
    EXPECT_EQ(Run({"mode", "save", "evening", "--time", "0"}).status, 1);  // exists; --replace needed
    ASSERT_EQ(Run({"mode", "save", "evening", "--time", "0", "--replace"}).status, 0);
    const Outcome list = Run({"--json", "mode", "list"});
    EXPECT_EQ(list.json(), Json({{"modes", Json::array({"evening"})}}));

    // The installation drifts from the stored mode: one receiver watches another transmitter.
    fleet_->update(devices_[3].mac, [](SimDevice& d) { d.groupId = 7; });
    fleet_->clearRequestLog();
    const Outcome dry = Run({"--json", "mode", "apply", "evening", "--time", "0", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    ASSERT_EQ(dry.json()["commands"].size(), 1u);
    EXPECT_EQ(dry.json()["commands"][0]["command"], "IptvRxSetGroupId");
    EXPECT_TRUE(Sent({kSetGroupId, kSetDeviceName, kSetDeviceId}).empty());

    const Outcome apply = Run({"mode", "apply", "evening", "--time", "0"});
    ASSERT_EQ(apply.status, 0) << apply.err;
    EXPECT_NE(apply.out.find("Update: 1 sent, 0 failed"), std::string::npos) << apply.out;
    const auto sent = Sent({kSetGroupId, kSetDeviceName, kSetDeviceId}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].device, devices_[3].mac);
    EXPECT_EQ(Device(3).groupId, devices_[3].groupId);

    ASSERT_EQ(Run({"mode", "delete", "evening"}).status, 0);
    EXPECT_EQ(Run({"mode", "show", "evening"}).status, 1);
}

TEST_F(CliOnFleet, DirectShowAndSetFollowThePages) {
    const std::string txIp = SimIpv4Text(devices_[0].ip);
    const Outcome show = Run({"--json", "tx", txIp, "show"});
    ASSERT_EQ(show.status, 0) << show.err;
    const Json j = show.json();
    EXPECT_EQ(j["name"], devices_[0].name);
    EXPECT_EQ(j["mac"], MacOf(0));
    EXPECT_EQ(j["bitrate-fhd"], devices_[0].bitrateKbps[0]);
    EXPECT_EQ(j["downscale-hd"], "none");

    const Outcome set = Run({"--json", "tx", txIp, "set", "name=Lobby", "bitrate-fhd=18000", "downscale-hd=sd",
                             "bitrate-hd=" + std::to_string(devices_[0].bitrateKbps[1])});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.json()["sent"], Json::array({"IptvTxDirectSetDownscaleMode", "IptvTxDirectSetVideoBitrate",
                                               "IptvTxDirectSetDeviceName"}));
    EXPECT_EQ(Device(0).name, "Lobby");
    EXPECT_EQ(Device(0).bitrateKbps[0], 18000);
    EXPECT_EQ(Device(0).downscaleHd, 2);

    const std::string rxIp = SimIpv4Text(devices_[2].ip);
    const Outcome rx = Run({"rx", rxIp, "set", "osd=off", "screen=off"});
    ASSERT_EQ(rx.status, 0) << rx.err;
    EXPECT_EQ(rx.out, "ok      IptvRxDirectSetScreenMode\nok      IptvRxDirectSetInfoDisplayMode\n");
    EXPECT_EQ(Device(2).infoDisplayMode, 2);
    EXPECT_EQ(Device(2).screenMode, 0);
    EXPECT_EQ(Run({"--json", "rx", rxIp, "status"}).json()["link"], "Link Up");
}

TEST_F(CliOnFleet, DirectSetStopsAtTheFirstFailure) {
    SimFaults faults;
    faults.codes = {kSetTxBitrate};
    faults.deviceError = true;
    fleet_->setFaults(devices_[1].mac, faults);
    const Outcome r =
        Run({"tx", SimIpv4Text(devices_[1].ip), "set", "streaming=multicast", "bitrate-sd=100", "name=X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("IptvTxDirectSetVideoBitrate failed"), std::string::npos) << r.err;
    EXPECT_EQ(Device(1).name, devices_[1].name);  // after the failure: not sent
    EXPECT_EQ(Device(1).streamingMode, 0);
}

TEST_F(CliOnFleet, UpgradeWaitsForTheDevicesResult) {
    const std::string image = (dir_ / "fw.pkg").string();
    std::ofstream(image, std::ios::binary) << std::string(20000, '\x5A');
    const Outcome ok = Run({"upgrade", SimIpv4Text(devices_[2].ip), image, "--image", "rx"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "Firmware Upgrade Is Success!\n");
    EXPECT_EQ(Device(2).upgrade.received, 20000u);

    SimFaults faults;
    faults.refuseChunkStatus = 240;
    fleet_->setFaults(devices_[0].mac, faults);
    const Outcome refused = Run({"upgrade", SimIpv4Text(devices_[0].ip), image, "--image", "encoder"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Invalid Firmware Type!\n");

    // A refusal whose status is also "success" among the device's states is still a refusal.
    faults.refuseChunkStatus = 2;
    fleet_->setFaults(devices_[0].mac, faults);
    const Outcome two = Run({"upgrade", SimIpv4Text(devices_[0].ip), image, "--image", "tx"});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.out, "Firmware Refused By The Target System! (status 2)\n");
}

// --timeout ends the upload itself: no chunk is sent again once the command has returned.
TEST_F(CliOnFleet, UpgradeTimeoutStopsTheChunkRetries) {
    const std::string image = (dir_ / "fw.pkg").string();
    std::ofstream(image, std::ios::binary) << std::string(100, '\x5A');
    SimFaults faults;
    faults.codes = {37};
    faults.silent = true;
    fleet_->setFaults(devices_[2].mac, faults);
    const Outcome r = Run({"upgrade", SimIpv4Text(devices_[2].ip), image, "--image", "rx", "--timeout", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no result from"), std::string::npos) << r.err;
    const size_t chunks = Sent({37}).size();
    EXPECT_LT(chunks, 5u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Sent({37}).size(), chunks);
}

// Several devices in one run: one line each, the summary, every result in the event log.
TEST_F(CliOnFleet, FleetUpgradeReportsEachDeviceAndRecordsTheResults) {
    const std::string image = (dir_ / "rx-2.1.pkg").string();
    std::ofstream(image, std::ios::binary) << std::string(20000, '\x5A');
    SimFaults fails;
    fails.upgradeFails = true;
    fleet_->setFaults(devices_[3].mac, fails);
    const Outcome r = Run({"upgrade", image, "--image", "rx", "--all-rx", "--time", "1", "--max-failures", "3"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find(devices_[2].name + " 127.0.0.12  done " + devices_[2].firmwareVersion + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(devices_[3].name + " 127.0.0.13  failed: Firmware Upgrade Is Failed!\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n2 done, 1 failed, 0 skipped\n")) << r.out;
    for (size_t i : {2u, 4u}) EXPECT_EQ(Device(i).upgrade.received, 20000u);

    const Json events = Run({"--json", "events"}).json()["events"];
    std::map<std::string, std::pair<std::string, std::string>> byMac;  // kind, newValue
    for (const Json& e : events)
        if (e["kind"] == "upgraded" || e["kind"] == "upgrade-failed") byMac[e["mac"]] = {e["kind"], e["newValue"]};
    ASSERT_EQ(byMac.size(), 3u);
    EXPECT_EQ(byMac[MacOf(2)],
              std::make_pair(std::string("upgraded"), "rx rx-2.1.pkg: " + devices_[2].firmwareVersion));
    EXPECT_EQ(byMac[MacOf(3)],
              std::make_pair(std::string("upgrade-failed"), std::string("rx rx-2.1.pkg: Firmware Upgrade Is Failed!")));
}

TEST_F(CliOnFleet, FleetUpgradeJsonIsOneEventPerLine) {
    const std::string image = (dir_ / "fw.pkg").string();
    std::ofstream(image, std::ios::binary) << std::string(40000, '\x5A');
    const Outcome r = Run({"--json", "upgrade", image, "--image", "rx", "127.0.0.12", "127.0.0.99", "--time", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::istringstream lines(r.out);
    std::vector<Json> events;
    for (std::string line; std::getline(lines, line);) events.push_back(Json::parse(line));
    ASSERT_FALSE(events.empty());
    const Json& summary = events.back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["text"], "1 done, 0 failed, 1 skipped");
    std::vector<std::string> states;
    for (const Json& e : events)
        if (e["event"] == "device" && e["ip"] == "127.0.0.12") states.push_back(e["state"]);
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), "uploading");
    EXPECT_EQ(states.back(), "done");
    EXPECT_NE(std::find(states.begin(), states.end(), "writing"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "verifying"), states.end());
}

// Nothing is sent when the devices cannot all take the image, on a dry run, or on a bad list.
TEST_F(CliOnFleet, FleetUpgradeSendsNothingWhenItMustNot) {
    const std::string image = (dir_ / "fw.pkg").string();
    std::ofstream(image, std::ios::binary) << std::string(100, '\x5A');
    const std::string list = (dir_ / "devices.txt").string();
    std::ofstream(list) << "# lobby\n127.0.0.12\n\n  127.0.0.13  # left\n";
    const std::string badList = (dir_ / "bad.txt").string();
    std::ofstream(badList) << "127.0.0.12\nlobby\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {{"upgrade", image, "--image", "rx", "127.0.0.12", "127.0.0.10", "--time", "1"},
         1,
         "is not for " + devices_[0].name + " 127.0.0.10: it is a transmitter; nothing was sent"},
        {{"upgrade", image, "--image", "encoder", "--all-rx", "--time", "1"}, 1, "it is a receiver"},
        {{"upgrade", image, "--image", "rx", "--from-file", list, "--dry-run", "--time", "1"},
         0,
         "2 to upgrade with 100 bytes, 0 offline; nothing was sent"},
        // A bad line is the file's problem (1), not the command line's (2).
        {{"upgrade", image, "--image", "rx", "--from-file", badList}, 1, "bad.txt line 2"},
        {{"upgrade", image, "--image", "rx", "--from-file", (dir_ / "none.txt").string()},
         1,
         "cannot open device list"},
        {{"upgrade", image, "--image", "rx"}, 2, "name the devices"},
        {{"upgrade", "127.0.0.12", image, "--image", "rx", "--all-rx"}, 2, "FILE first"},
    };
    for (const Case& c : cases) {
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
    EXPECT_TRUE(Sent({37, 39}).empty());
}

// With --json every failure is one JSON object on standard output; bytes that are not UTF-8 (a
// mode name typed by the user, a name in the mode file) are shown as U+FFFD, never an abort.
TEST_F(CliOnFleet, JsonOnFailureAndOnBytesThatAreNotUtf8) {
    const Outcome absent = Run({"--json", "rx", "127.0.0.99", "show"});
    EXPECT_EQ(absent.status, 1);
    ASSERT_NO_THROW(absent.json()) << absent.out;
    EXPECT_NE(absent.json()["error"].get<std::string>().find("no answer from rx 127.0.0.99"), std::string::npos);

    const Outcome usage = Run({"--json", "set", "02C0A52000", "--group", "1"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.json()["exitStatus"], 2);

    // Such a name is refused as a new mode's name, but a mode file written elsewhere may hold one.
    const std::string badName = "caf\xE9-\xFF";
    const Outcome saved = Run({"--json", "mode", "save", badName, "--time", "0"});
    EXPECT_EQ(saved.status, 2) << saved.err;
    EXPECT_NE(saved.json()["error"].get<std::string>().find("caf\\xE9-\\xFF"), std::string::npos) << saved.out;
    std::ofstream(store_) << "<ROOT ID=\"12345\"><MODE NAME=\"" << badName << "\"><TX/><RX/></MODE></ROOT>";
    const Outcome list = Run({"--json", "mode", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.json(), Json({{"modes", Json::array({"caf\xEF\xBF\xBD-\xEF\xBF\xBD"})}}));
    const Outcome missing = Run({"--json", "mode", "show", "\xFF"});
    EXPECT_EQ(missing.status, 1);
    ASSERT_NO_THROW(missing.json()) << missing.out;
    const Outcome deleted = Run({"--json", "mode", "delete", badName});
    EXPECT_EQ(deleted.status, 0) << deleted.err;

    SimFaults faults;
    faults.codes = {kSetGroupId};
    faults.deviceError = true;
    fleet_->setFaults(devices_[2].mac, faults);
    const Outcome set = Run({"--json", "set", MacOf(2), "--group", "3"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.json()["failed"], Json::array({"IptvRxSetGroupId"}));
}

// README's promise for --json, over every command: one JSON object on standard output (a fleet
// upgrade: one a line, the last its summary), "failed" always a list of texts, and a run that exits
// non-zero says why ("error") or what failed.
TEST_F(CliOnFleet, EveryJsonRunPrintsOneObjectWithFailedAsAList) {
    const std::string image = (dir_ / "fw.pkg").string();
    std::ofstream(image, std::ios::binary) << std::string(4000, '\x5A');
    const std::string backup = (dir_ / "site.json").string();
    const std::string sheet = (dir_ / "site.csv").string();
    const std::string txIp = SimIpv4Text(devices_[0].ip), rxIp = SimIpv4Text(devices_[2].ip);
    ASSERT_EQ(Run({"mode", "save", "m", "--time", "0"}).status, 0);
    ASSERT_EQ(Run({"backup", backup, "--time", "0"}).status, 0);
    ASSERT_EQ(Run({"export", "--csv", sheet}).status, 0);
    SimFaults refuse;
    refuse.refuseChunkStatus = 240;
    fleet_->setFaults(devices_[1].mac, refuse);
    SimFaults groupFails;
    groupFails.codes = {kSetGroupId};
    groupFails.deviceError = true;
    fleet_->setFaults(devices_[3].mac, groupFails);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> keys;  // besides "failed"/"error", what the object must hold
        bool failedRequired = false;    // a command that can fail part-way always lists its failures
    };
    const std::string t0 = "--time", zero = "0";
    const Case cases[] = {
        {{"--help"}, 0, {"help"}},
        {{"scan", "--help"}, 0, {"help"}},
        {{"frobnicate"}, 2, {"exitStatus"}},
        {{"scan", t0, zero}, 0, {"tx", "rx"}},
        {{"get", MacOf(2)}, 0, {"name"}},
        {{"set", MacOf(2), "--name", "Lobby"}, 0, {"results"}, true},
        {{"set", MacOf(3), "--group", "4"}, 1, {"results"}, true},
        {{"net", MacOf(2)}, 0, {"ip"}},
        {{"mode", "list"}, 0, {"modes"}},
        {{"mode", "show", "m"}, 0, {"tx", "rx"}},
        {{"mode", "show", "absent"}, 1, {}},
        {{"mode", "apply", "m", "--dry-run", t0, zero}, 0, {"commands"}, true},
        {{"tx", txIp, "show"}, 0, {"name"}, true},
        // A transmitter asked as a receiver is refused before anything is sent: the error shape.
        {{"rx", txIp, "show"}, 1, {"error"}},
        {{"rx", rxIp, "set", "osd=off"}, 0, {"sent"}, true},
        {{"rx", rxIp, "status"}, 0, {"link"}},
        {{"upgrade", SimIpv4Text(devices_[1].ip), image, "--image", "tx"}, 1, {"result"}, true},
        {{"upgrade", image, "--image", "rx", "--all-rx", "--dry-run", t0, zero}, 0, {"devices"}, true},
        {{"upgrade", image, "--image", "rx", rxIp, "127.0.0.99", t0, zero}, 1, {"done"}, true},
        {{"devices"}, 0, {"devices"}},
        {{"devices", "forget", "0000000000FF"}, 1, {}},
        {{"events"}, 0, {"events"}},
        {{"events", "--prune-before", "2000-01-01"}, 0, {"pruned"}},
        {{"backup", backup, t0, zero}, 0, {"devices"}, true},
        {{"restore", backup, "--dry-run", t0, zero}, 0, {"devices"}, true},
        {{"export", "--csv"}, 0, {"csv"}},
        {{"export", "--csv", sheet}, 0, {"file"}},
        {{"import", sheet, "--dry-run", t0, zero}, 0, {"devices"}, true},
        {{"replace", MacOf(2), MacOf(4), "--dry-run", t0, zero}, 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = Run(args);
        const std::string what = c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        std::vector<Json> objects;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const Json j = Json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << what << ": " << line;
            objects.push_back(j);
        }
        ASSERT_FALSE(objects.empty()) << what;
        if (objects.size() > 1) {
            EXPECT_EQ(c.args[0], "upgrade") << what << ": only a fleet upgrade prints several";
            EXPECT_EQ(objects.back()["event"], "summary") << what;
        }
        const Json& last = objects.back();
        for (const std::string& key : c.keys) EXPECT_TRUE(last.contains(key)) << what << ": no \"" << key << "\"";
        if (c.failedRequired) {
            EXPECT_TRUE(last.contains("failed")) << what << ": " << last.dump();
        }
        if (last.contains("failed")) {
            ASSERT_TRUE(last["failed"].is_array()) << what << ": " << last.dump();
            for (const Json& f : last["failed"]) EXPECT_TRUE(f.is_string()) << what << ": " << last.dump();
        }
        if (c.status != 0) {
            EXPECT_TRUE(last.contains("error") || !last.value("failed", Json::array()).empty())
                << what << ": exits " << r.status << " without saying why: " << last.dump();
        } else {
            EXPECT_TRUE(last.value("failed", Json::array()).empty()) << what << ": " << last.dump();
        }
    }
}

// Stored rows as people and other tools write them: attributes missing, an id that is no number,
// a device that is not there.
TEST_F(CliOnFleet, ModeApplyOfIncompleteRows) {
    const SimDevice rx = Device(2);
    const std::string id = std::to_string(rx.deviceId);
    const std::string mac = MacOf(2);
    std::ofstream(store_)
        << "<ROOT ID=\"12345\">"
        << "<MODE NAME=\"bare\"><TX/><RX><NODE id=\"" << id << "\" mac=\"" << mac << "\"/></RX></MODE>"
        << "<MODE NAME=\"words\"><TX/><RX><NODE id=\"" << id << "\" name=\"" << rx.name << "\" chanel=\"two\" mac=\""
        << mac << "\"/></RX></MODE>"
        << "<MODE NAME=\"ghost\"><TX/><RX><NODE id=\"1\" name=\"g\" chanel=\"1\" mac=\"0000000000FF\"/></RX></MODE>"
        << "</ROOT>";
    fleet_->clearRequestLog();
    const Outcome bare = Run({"--json", "mode", "apply", "bare", "--time", "0"});
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.json()["commands"], Json::array());

    const Outcome words = Run({"--json", "mode", "apply", "words", "--time", "0"});
    EXPECT_EQ(words.status, 1);
    EXPECT_EQ(words.json()["commands"], Json::array());
    EXPECT_NE(words.err.find("group id \"two\" is not a number"), std::string::npos) << words.err;

    const Outcome ghost = Run({"mode", "apply", "ghost", "--time", "0"});
    EXPECT_EQ(ghost.status, 1);
    EXPECT_NE(ghost.out.find("1 rows name no device found"), std::string::npos) << ghost.out;

    EXPECT_TRUE(Sent({kSetGroupId, kSetDeviceName, kSetDeviceId}).empty());
    EXPECT_EQ(Device(2).name, rx.name);
    EXPECT_EQ(Device(2).groupId, rx.groupId);
}

TEST_F(CliOnFleet, BadInputIsRefusedBeforeAnythingIsSent) {
    const std::string image = (dir_ / "empty.bin").string();
    std::ofstream{image};
    const std::string rxMac = MacOf(2);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"set", "02C0A52000", "--group", "1"}, 2, "is not a MAC address"},
        {{"set", "02C0A520000G", "--group", "1"}, 2, "is not a MAC address"},
        {{"set", rxMac}, 2, "at least one of"},
        {{"set", rxMac, "--device-id", "256"}, 2, "out of range"},
        {{"set", rxMac, "--group", "65536"}, 2, "out of range"},
        {{"net", rxMac, "--ip", "127.0.0.256"}, 2, "not an IPv4 address"},
        {{"net", rxMac, "--dhcp", "sometimes"}, 2, "neither on nor off"},
        {{"tx", "127.0.0", "show"}, 2, "not an IPv4 address"},
        {{"tx", "127.0.0.10", "set", "screen=on"}, 2, "unknown key \"screen\""},
        {{"rx", "127.0.0.12", "set", "bitrate-fhd=1"}, 2, "unknown key"},
        {{"rx", "127.0.0.12", "set", "baud=1200"}, 2, "out of range"},
        {{"tx", "127.0.0.10", "set", "bitrate-sd=70000"}, 2, "out of range"},
        {{"tx", "127.0.0.10", "set", "name"}, 2, "is not KEY=VALUE"},
        // A file that cannot be used is a failure, not bad usage.
        {{"upgrade", "127.0.0.12", (dir_ / "missing.pkg").string(), "--image", "rx"}, 1, "cannot open"},
        {{"upgrade", "127.0.0.12", image, "--image", "rx"}, 1, "is empty"},
        {{"upgrade", "127.0.0.12", dir_.string(), "--image", "rx"}, 1, "is a folder"},
        {{"upgrade", "127.0.0.12", image, "--image", "dsp"}, 2, "dsp"},
        {{"scan", "--kind", "both"}, 2, "both"},
        {{"scan", "--time", "-1"}, 2, "-1"},
        {{"frobnicate"}, 2, "frobnicate"},
        {{"mode", "show", "nothing-stored"}, 1, "cannot read the mode store"},
    };
    for (const auto& c : cases) {
        fleet_->clearRequestLog();
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fleet_->requestLog().empty()) << c.args[0];
    }
}

TEST_F(CliOnFleet, AnUnreadableModeStoreIsAnErrorNotAnEmptyStore) {
    std::ofstream(store_) << "<ROOT><MODE";
    fleet_->clearRequestLog();
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"mode", "list"}, {"mode", "apply", "x", "--time", "0"}}) {
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot read the mode store"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fleet_->requestLog().empty());
}

}  // namespace
