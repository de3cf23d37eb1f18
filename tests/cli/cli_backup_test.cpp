// backup and restore against simulated devices: a restore puts changed devices back, a dry run
// only reads, a file of another format or version is refused before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "fleet.h"
#include "netns_guard.h"
#include "run_cli.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kKey = "0123456789abcdef0123456789ABCDEF";
const std::string kIv = "fedcba9876543210";

struct Outcome {
    int status;
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CliBackup : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        dir_ = fs::temp_directory_path() / ("corvane-cli-backup-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        config_ = (dir_ / "corvane.conf").string();
        std::ofstream(config_) << "cipherKey = " << kKey << "\ncipherIv = " << kIv
                               << "\nmodeStorePath = " << (dir_ / "modes.xml").string()
                               << "\ninventoryPath = " << (dir_ / "inventory.sqlite").string() << "\n";
        backup_ = (dir_ / "site.json").string();
        devices_ = MakeSimFleet(1, 2);  // TX 127.0.0.10, RX 127.0.0.11-12
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        options.rebootDuration = std::chrono::milliseconds(0);
        fleet_ = std::make_unique<DeviceFleet>(options);
        fleet_->addDevices(devices_);
        std::string error;
        ASSERT_TRUE(fleet_->start(&error)) << error;
    }
    void TearDown() override {
        if (fleet_) fleet_->stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    Outcome Run(const std::vector<std::string>& args) {
        std::vector<std::string> all{"corvane", "--config", config_, "--local-ip", "127.0.0.1", "--mask", "255.0.0.0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }

    void Backup() {
        const Outcome r = Run({"backup", backup_, "--time", "0"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // Someone else changes the devices.
    void ChangeDevices() {
        fleet_->update(devices_[0].mac, [](SimDevice& d) {
            d.name = "Moved TX";
            d.bitrateKbps[0] = 12345;
            d.outputPath = 3;
        });
        fleet_->update(devices_[1].mac, [](SimDevice& d) {
            d.groupId = 42;
            d.deviceId = 77;
            d.infoDisplayMode = 2;
            d.baudRate = 9600;
            d.screenMode = 0;
        });
    }

    std::set<int32_t> LoggedCodes() const {
        std::set<int32_t> codes;
        for (const SimRequest& r : fleet_->requestLog()) codes.insert(r.code);
        return codes;
    }

    fs::path dir_;
    std::string config_, backup_;
    std::vector<SimDevice> devices_;
    std::unique_ptr<DeviceFleet> fleet_;
};

TEST_F(CliBackup, RestorePutsChangedDevicesBackAndRecordsIt) {
    Backup();
    ChangeDevices();
    const Outcome restore = Run({"restore", backup_, "--time", "0"});
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_NE(restore.out.find("name: \"Moved TX\" \u2192 \"" + devices_[0].name + "\""), std::string::npos)
        << restore.out;
    EXPECT_NE(restore.out.find("osd: off \u2192 auto"), std::string::npos) << restore.out;

    const SimDevice tx = *fleet_->device(devices_[0].mac);
    EXPECT_EQ(tx.name, devices_[0].name);
    EXPECT_EQ(tx.bitrateKbps, devices_[0].bitrateKbps);
    EXPECT_EQ(tx.outputPath, devices_[0].outputPath);
    const SimDevice rx = *fleet_->device(devices_[1].mac);
    EXPECT_EQ(rx.groupId, devices_[1].groupId);
    EXPECT_EQ(rx.deviceId, devices_[1].deviceId);
    EXPECT_EQ(rx.infoDisplayMode, devices_[1].infoDisplayMode);
    EXPECT_EQ(rx.baudRate, devices_[1].baudRate);
    EXPECT_EQ(rx.screenMode, devices_[1].screenMode);
    EXPECT_EQ(rx.ip, devices_[1].ip);

    const Outcome again = Run({"--json", "restore", backup_, "--time", "0"});
    ASSERT_EQ(again.status, 0) << again.err;
    const Json unchanged = again.json();
    for (const Json& d : unchanged["devices"]) EXPECT_EQ(d["result"], "unchanged") << d.dump();

    const Outcome events = Run({"--json", "events", "--device", SimMacText(devices_[1].mac)});
    ASSERT_EQ(events.status, 0) << events.err;
    std::set<std::string> kinds;
    const Json log = events.json();
    for (const Json& e : log["events"])
        if (e["origin"] == "cli") kinds.insert(e["kind"].get<std::string>());
    for (const char* kind : {"routed", "device-id-changed", "setting-changed"})
        EXPECT_EQ(kinds.count(kind), 1u) << kind << " in " << events.out;
}

TEST_F(CliBackup, TheFileHoldsEveryDeviceAndNeverTheKeyOrIv) {
    Backup();
    const std::string text = ReadText(backup_);
    EXPECT_EQ(text.find(kKey), std::string::npos);
    EXPECT_EQ(text.find(kIv), std::string::npos);
    for (const char* word : {"cipher", "Key", "\"iv\"", "Iv"}) EXPECT_EQ(text.find(word), std::string::npos) << word;
    const Json j = Json::parse(text);
    EXPECT_EQ(j["format"], "corvane-backup");
    EXPECT_EQ(j["version"], 1);
    ASSERT_EQ(j["devices"].size(), 3u);
    for (const Json& d : j["devices"]) {
        EXPECT_FALSE(d.contains("readFailed")) << d.dump();
        EXPECT_EQ(d["settings"]["mac"], d["mac"]);
    }
    EXPECT_EQ(j["devices"][0]["settings"]["bitrate-fhd"], devices_[0].bitrateKbps[0]);
}

TEST_F(CliBackup, DryRunOnlyReads) {
    fleet_->clearRequestLog();
    Backup();
    const std::set<int32_t> reads = LoggedCodes();
    ChangeDevices();
    fleet_->clearRequestLog();
    const Outcome dry = Run({"--json", "restore", backup_, "--dry-run", "--time", "0"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const std::set<int32_t> sent = LoggedCodes();
    EXPECT_TRUE(std::includes(reads.begin(), reads.end(), sent.begin(), sent.end()))
        << "a dry run sends only the requests a backup sends";
    EXPECT_EQ(fleet_->device(devices_[1].mac)->groupId, 42);
    const Json j = dry.json();
    EXPECT_EQ(j["dryRun"], true);
    EXPECT_EQ(j["devices"][1]["result"], "planned");
    EXPECT_EQ(j["devices"][1]["changes"][0], (Json{{"key", "group"}, {"now", "42"}, {"wanted", "1"}}));
}

TEST_F(CliBackup, NoNetworkLeavesAMovedDeviceWhereItIs) {
    Backup();
    const SimIpv4 moved{127, 0, 0, 60};
    fleet_->update(devices_[2].mac, [&](SimDevice& d) { d.ip = moved; });
    const Outcome r = Run({"restore", backup_, "--no-network", "--only", SimMacText(devices_[2].mac), "--time", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ip: 127.0.0.60 \u2192 127.0.0.12 (network settings left alone)"), std::string::npos) << r.out;
    EXPECT_EQ(fleet_->device(devices_[2].mac)->ip, moved);
    EXPECT_EQ(fleet_->device(devices_[2].mac)->reboots, 0);
}

TEST_F(CliBackup, UnusableFilesAndMissingDevicesFail) {
    Backup();
    Json j = Json::parse(ReadText(backup_));
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"newer version", [](Json& f) { f["version"] = 2; }, "backup version 2 is not supported"},
        {"another format", [](Json& f) { f["format"] = "x"; }, "not a backup file"},
    };
    for (const Case& c : cases) {
        Json f = j;
        c.change(f);
        const std::string path = (dir_ / "other.json").string();
        std::ofstream(path) << f.dump();
        fleet_->clearRequestLog();
        const Outcome r = Run({"restore", path, "--time", "0"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(fleet_->requestCount(), 0u) << c.what << ": refused before anything is sent";
    }
    const Outcome notInFile = Run({"restore", backup_, "--only", "02:00:00:00:00:01"});
    EXPECT_EQ(notInFile.status, 2) << notInFile.err;

    SimFaults silent;
    silent.silent = true;
    fleet_->setFaults(devices_[1].mac, silent);
    const Outcome missing = Run({"--json", "restore", backup_, "--time", "0"});
    EXPECT_EQ(missing.status, 1);
    const Json out = missing.json();
    EXPECT_EQ(out["devices"][1]["result"], "not found");
    EXPECT_EQ(out["devices"][2]["result"], "unchanged");
    EXPECT_EQ(out["failed"][0], SimMacText(devices_[1].mac) + " not found");
}

// A device the inventory knows that did not answer is named, not silently left out of the file.
TEST_F(CliBackup, KnownDevicesThatDoNotAnswerAreNamed) {
    Backup();
    SimFaults silent;
    silent.silent = true;
    fleet_->setFaults(devices_[2].mac, silent);
    const std::string mac = SimMacText(devices_[2].mac);

    const Outcome text = Run({"backup", backup_, "--time", "0"});
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_NE(text.out.find("missing rx " + mac + " \"" + devices_[2].name + "\""), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2 devices (0 read failed), 0 modes; 1 known devices not found\n"), std::string::npos)
        << text.out;
    EXPECT_EQ(Json::parse(ReadText(backup_))["devices"].size(), 2u) << "what answered is still kept";

    const Outcome json = Run({"--json", "backup", backup_, "--time", "0"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.json()["missing"][0]["mac"], mac);
    EXPECT_EQ(json.json()["failed"], Json::array({mac + " not found"}));

    const Outcome allowed = Run({"--json", "backup", backup_, "--time", "0", "--allow-offline"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.json()["missing"][0]["mac"], mac);
    EXPECT_EQ(allowed.json()["failed"], Json::array());
}

// Files written where a link points stay links; a target that cannot be written is refused before
// the scan, not after every device was read.
TEST_F(CliBackup, TargetsAreWrittenThroughLinksAndCheckedFirst) {
    fs::create_directory(dir_ / "shared");
    for (const char* name : {"site.json", "site.csv"}) {
        std::ofstream(dir_ / "shared" / name) << "old";
        fs::create_symlink(fs::path("shared") / name, dir_ / (std::string("link-") + name));
    }
    ASSERT_EQ(Run({"backup", (dir_ / "link-site.json").string(), "--time", "0"}).status, 0);
    ASSERT_EQ(Run({"export", "--csv", (dir_ / "link-site.csv").string()}).status, 0);
    for (const char* name : {"site.json", "site.csv"}) {
        const fs::path link = dir_ / (std::string("link-") + name);
        EXPECT_TRUE(fs::is_symlink(link)) << name;
        const std::string written = ReadText(dir_ / "shared" / name);
        EXPECT_TRUE(written.starts_with(name == std::string("site.json") ? "{" : "kind,mac,"))
            << name << ": " << written;
    }

    fs::create_directory(dir_ / "folder.json");
    fs::create_symlink("folder.json", dir_ / "to-folder.json");
    for (const fs::path& target : {dir_ / "folder.json", dir_ / "to-folder.json"}) {
        for (const auto& args : std::vector<std::vector<std::string>>{{"backup", target.string(), "--time", "0"},
                                                                      {"export", "--csv", target.string(), "--scan"}}) {
            fleet_->clearRequestLog();
            const Outcome r = Run(args);
            EXPECT_EQ(r.status, 1) << args[0] << " " << target;
            EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
            EXPECT_EQ(fleet_->requestCount(), 0u) << args[0] << ": refused before the scan";
        }
    }
}

TEST_F(CliBackup, ExportedSheetEditedInASpreadsheetImportsBack) {
    Backup();  // reads every device's settings into the inventory: mask, gateway, DHCP
    const std::string csv = (dir_ / "site.csv").string();
    const Outcome exported = Run({"export", "--csv", csv});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string text = ReadText(csv);
    const std::string txMac = SimMacText(devices_[0].mac), rxMac = SimMacText(devices_[1].mac);
    EXPECT_EQ(text.substr(0, text.find('\n')), "kind,mac,name,groupId,deviceId,ip,mask,gateway,dhcp\r");
    EXPECT_NE(text.find(",255.0.0.0,127.0.0.1,off\r\n"), std::string::npos) << text;

    // As a spreadsheet saves it in a semicolon locale: BOM, semicolons, columns moved, blanks.
    const std::string colons = [&] {
        std::string m;
        for (size_t i = 0; i < rxMac.size(); ++i) m += (i && i % 2 == 0 ? ":" : "") + rxMac.substr(i, 1);
        return m;
    }();
    std::ofstream(csv, std::ios::trunc) << "\xEF\xBB\xBFMAC;Device ID;Name;Group ID\r\n"
                                        << txMac << ";;\"Stage; \"\"left\"\"\";\r\n"
                                        << colons << ";9;;5\r\n";
    fleet_->clearRequestLog();
    const Outcome dry = Run({"import", csv, "--dry-run", "--time", "0"});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("name: \"" + devices_[0].name + "\" \u2192 \"Stage; \"left\"\""), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("device-id: " + std::to_string(devices_[1].deviceId) + " \u2192 9"), std::string::npos)
        << dry.out;
    EXPECT_EQ(fleet_->device(devices_[1].mac)->deviceId, devices_[1].deviceId) << "a dry run sends nothing";

    const Outcome r = Run({"import", csv, "--time", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fleet_->device(devices_[0].mac)->name, "Stage; \"left\"");
    EXPECT_EQ(fleet_->device(devices_[0].mac)->groupId, devices_[0].groupId) << "a blank cell leaves it alone";
    EXPECT_EQ(fleet_->device(devices_[1].mac)->deviceId, 9);
    EXPECT_EQ(fleet_->device(devices_[1].mac)->groupId, 5);
    EXPECT_EQ(fleet_->device(devices_[1].mac)->name, devices_[1].name);
}

TEST_F(CliBackup, ABadRowHoldsTheWholeImportUnlessPartial) {
    const std::string csv = (dir_ / "bad.csv").string();
    const std::string good = SimMacText(devices_[1].mac);
    std::ofstream(csv) << "mac,groupId,deviceId,name\n"
                       << good << ",7,,\n"
                       << "02C0A5FFFFFF,1,,\n"                         // line 3: no such device
                       << SimMacText(devices_[2].mac) << ",70000,,\n"  // line 4
                       << SimMacText(devices_[0].mac) << ",,," << std::string(33, 'n') << "\n";  // line 5
    const Outcome held = Run({"--json", "import", csv, "--time", "0"});
    EXPECT_EQ(held.status, 1) << held.err;
    const Json j = held.json();
    EXPECT_EQ(j["sent"], false);
    ASSERT_EQ(j["problems"].size(), 3u) << j.dump();
    EXPECT_EQ(j["problems"][0]["line"], 3);
    EXPECT_EQ(j["problems"][1]["line"], 4);
    EXPECT_EQ(j["problems"][2]["line"], 5);
    EXPECT_NE(held.err.find("nothing sent: 3 rows cannot be used"), std::string::npos) << held.err;
    EXPECT_EQ(fleet_->device(devices_[1].mac)->groupId, devices_[1].groupId);

    const Outcome partial = Run({"import", csv, "--partial", "--time", "0"});
    EXPECT_EQ(partial.status, 1) << "bad rows are still failures";
    EXPECT_EQ(fleet_->device(devices_[1].mac)->groupId, 7);
    EXPECT_EQ(fleet_->device(devices_[2].mac)->groupId, devices_[2].groupId);
    EXPECT_EQ(fleet_->device(devices_[0].mac)->name, devices_[0].name);
}

TEST_F(CliBackup, ReplacementIsRefusedWhileTheOldUnitAnswersOrTheKindDiffers) {
    Backup();
    const std::string tx = SimMacText(devices_[0].mac), rx1 = SimMacText(devices_[1].mac),
                      rx2 = SimMacText(devices_[2].mac);
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"replace", rx1, rx2, "--time", "0"}, "is still online at 127.0.0.11"},
        {{"replace", rx1, rx2, "--from", backup_, "--time", "0"}, "is still online"},
        {{"replace", tx, rx2, "--force", "--time", "0"}, "is a receiver, " + tx + " was a transmitter"},
        {{"replace", rx1, "02C0A5FFFFFF", "--force", "--time", "0"}, "02C0A5FFFFFF was not found"},
    };
    for (const auto& c : cases) {
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(fleet_->device(devices_[2].mac)->name, devices_[2].name) << "nothing was sent";
    EXPECT_EQ(Run({"replace", rx1, rx1}).status, 2);
}

TEST_F(CliBackup, NewUnitTakesOverTheOldOnesIdentityAndSettingsFromTheInventory) {
    fleet_->update(devices_[1].mac, [](SimDevice& d) { d.infoDisplayMode = 2; });
    Backup();  // the inventory now holds every device's settings
    SimFaults dead;
    dead.silent = true;
    fleet_->setFaults(devices_[1].mac, dead);
    const std::string oldMac = SimMacText(devices_[1].mac), newMac = SimMacText(devices_[2].mac);
    const Outcome r = Run({"replace", oldMac, newMac, "--time", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const SimDevice now = *fleet_->device(devices_[2].mac);
    EXPECT_EQ(now.name, devices_[1].name);
    EXPECT_EQ(now.groupId, devices_[1].groupId);
    EXPECT_EQ(now.deviceId, devices_[1].deviceId);
    EXPECT_EQ(now.infoDisplayMode, 2);
    EXPECT_EQ(now.ip, devices_[2].ip) << "network settings only with --network";
    EXPECT_EQ(now.mac, devices_[2].mac);

    const Outcome events = Run({"--json", "events", "--kind", "replaced"});
    ASSERT_EQ(events.status, 0) << events.err;
    const Json log = events.json();
    ASSERT_EQ(log["events"].size(), 1u) << events.out;
    EXPECT_EQ(log["events"][0]["mac"], oldMac);
    EXPECT_EQ(log["events"][0]["newValue"], newMac);
    EXPECT_EQ(log["events"][0]["origin"], "cli");
}

}  // namespace
