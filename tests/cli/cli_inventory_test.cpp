// The command line and the fleet inventory: scans and commands recorded with their origin, and the
// devices and events commands that read it without touching the network.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fleet.h"
#include "netns_guard.h"
#include "other_user.h"
#include "receiver_lock_store.h"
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
    // Json::parse throws on text that is not JSON, so call this only on runs given --json that
    // succeeded.
    Json json() const { return Json::parse(out); }
};

// Because Json is ordered_json, keys come back in the order the CLI wrote them, so comparing these
// vectors checks field order as well as the field set.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

class CliInventory : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        // The process id keeps parallel test processes from sharing one directory, and TearDown
        // removes it whole.
        dir_ = fs::temp_directory_path() / ("corvane-cli-inventory-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        WriteConfig((dir_ / "inventory.sqlite").string());
        devices_ = MakeSimFleet(2, 3);  // TX 127.0.0.10-11, RX 127.0.0.12-14
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        // A zero reboot duration means a simulated device is back at once, so the reboot command
        // in the tests does not wait.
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

    // Only the inventory path varies. The key, IV and mode store stay fixed. The last test calls
    // this again mid-test to point the inventory at a path that cannot be created.
    void WriteConfig(const std::string& inventory) {
        config_ = (dir_ / "corvane.conf").string();
        std::ofstream(config_) << "cipherKey = " << kKey << "\ncipherIv = " << kIv
                               << "\nmodeStorePath = " << (dir_ / "modes.xml").string()
                               << "\ninventoryPath = " << inventory << "\n";
    }

    Outcome Run(const std::vector<std::string>& args) {
        std::vector<std::string> all{"corvane", "--config", config_, "--local-ip", "127.0.0.1", "--mask", "255.0.0.0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        // RunCli writes into the two string streams, so stdout and stderr are captured in-process
        // without spawning a child.
        const int status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }

    Json Events(const std::vector<std::string>& filter = {}) {
        std::vector<std::string> args{"--json", "events"};
        args.insert(args.end(), filter.begin(), filter.end());
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A failing status is reported but not fatal. The parse and the "events" lookup still run,
        // so a broken run usually fails twice.
        return r.json()["events"];
    }

    std::string MacOf(size_t index) const { return SimMacText(devices_[index].mac); }

    fs::path dir_;
    std::string config_;
    std::vector<SimDevice> devices_;
    std::unique_ptr<DeviceFleet> fleet_;
};

TEST_F(CliInventory, DevicesAndEventsComeFromTheInventoryInTheirJsonShapes) {
    const Outcome scan = Run({"scan", "--time", "0"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.err, "");

    // Clearing the log first means any request seen afterwards was made by the devices command
    // itself.
    fleet_->clearRequestLog();
    const Outcome listed = Run({"--json", "devices"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(fleet_->requestLog().empty()) << "devices must not scan";
    const Json devices = listed.json()["devices"];
    ASSERT_EQ(devices.size(), 5u);
    const Json& first = devices[0];
    EXPECT_EQ(Keys(first), (std::vector<std::string>{"number", "name", "kind", "ip", "mac", "groupId", "deviceId",
                                                     "firmware", "encoderFirmware", "online", "lastSeen"}));
    std::set<std::string> macs;
    for (size_t i = 0; i < devices.size(); ++i) {
        // Listing numbers start at 1 and follow the order of the array.
        EXPECT_EQ(devices[i]["number"], i + 1);
        EXPECT_EQ(devices[i]["online"], true);
        EXPECT_TRUE(devices[i]["firmware"].is_null());
        // Twenty characters is the length of a UTC stamp in the form YYYY-MM-DDTHH:MM:SSZ.
        EXPECT_EQ(devices[i]["lastSeen"].get<std::string>().size(), 20u);  // 2026-12-15T20:41:07Z
        macs.insert(devices[i]["mac"].get<std::string>());
    }
    // Five distinct MACs prove no device was listed twice.
    EXPECT_EQ(macs.size(), 5u);
    const SimDevice tx = devices_[0];
    Json txEntry;
    // The listing order is not assumed, so the transmitter is found by its MAC.
    for (const Json& d : devices)
        if (d["mac"] == MacOf(0)) txEntry = d;
    EXPECT_EQ(txEntry["kind"], "tx");
    EXPECT_EQ(txEntry["name"], tx.name);
    EXPECT_EQ(txEntry["ip"], SimIpv4Text(tx.ip));
    EXPECT_EQ(txEntry["groupId"], tx.groupId);

    // The first scan records exactly one seen-first event per device, five in all, each marked as
    // coming from the CLI.
    const Json events = Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(Keys(events[0]), (std::vector<std::string>{"time", "mac", "kind", "oldValue", "newValue", "origin"}));
    for (const Json& e : events) {
        EXPECT_EQ(e["kind"], "seen-first");
        EXPECT_EQ(e["origin"], "cli");
    }
    EXPECT_EQ(Run({"--json", "devices", "--kind", "rx"}).json()["devices"].size(), 3u);

    const Outcome text = Run({"devices"});
    EXPECT_NE(text.out.find("Devices: 5 (5 online)"), std::string::npos) << text.out;
    // The text form shows a relative age instead of the raw timestamp.
    EXPECT_NE(text.out.find("just now"), std::string::npos) << text.out;
}

TEST_F(CliInventory, CommandsRecordTheirEventsAndScansReportOthersChanges) {
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    const std::string rx = MacOf(2);
    const std::string oldName = devices_[2].name;

    // One set command carries two changes. It should record a renamed event and a routed event,
    // both against this receiver's MAC.
    ASSERT_EQ(Run({"set", rx, "--name", "Stage", "--group", "4"}).status, 0);
    Json renamed = Events({"--device", rx, "--kind", "renamed"});
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]["oldValue"], oldName);
    EXPECT_EQ(renamed[0]["newValue"], "Stage");
    EXPECT_EQ(renamed[0]["origin"], "cli");
    // The routed event stores the group number as a string.
    EXPECT_EQ(Events({"--kind", "routed"}).at(0)["newValue"], "4");

    // The next scan agrees with what the command recorded; a change made elsewhere shows as scan.
    fleet_->update(devices_[3].mac, [](SimDevice& d) { d.name = "Renamed elsewhere"; });
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    renamed = Events({"--kind", "renamed"});
    // Two renames, not three: the scan finds the CLI-made rename already recorded, so only the
    // change made on the device behind the CLI's back is added, with origin "scan".
    ASSERT_EQ(renamed.size(), 2u);
    EXPECT_EQ(renamed[1]["mac"], MacOf(3));
    EXPECT_EQ(renamed[1]["origin"], "scan");

    // By address: show keeps firmware and settings, reboot and set record against the MAC.
    ASSERT_EQ(Run({"tx", "127.0.0.10", "show"}).status, 0);
    const Json devices = Run({"--json", "devices", "--kind", "tx"}).json()["devices"];
    EXPECT_EQ(devices[0]["firmware"], devices_[0].firmwareVersion);
    EXPECT_EQ(devices[0]["encoderFirmware"], devices_[0].encoderVersion);
    ASSERT_EQ(Run({"rx", "127.0.0.13", "set", "osd=off"}).status, 0);
    const Json setting = Events({"--kind", "setting-changed"});
    ASSERT_EQ(setting.size(), 1u);
    EXPECT_EQ(setting[0]["mac"], MacOf(3));
    // The old value comes from the device's current setting, so the event records both sides of
    // the change.
    EXPECT_EQ(setting[0]["oldValue"], "osd=auto");
    EXPECT_EQ(setting[0]["newValue"], "osd=off");
    ASSERT_EQ(Run({"rx", "127.0.0.14", "reboot"}).status, 0);
    EXPECT_EQ(Events({"--kind", "rebooted"}).at(0)["mac"], MacOf(4));

    // The text form of events prints a rename as "old -> new". It is filtered here to one device
    // and the last hour.
    const Outcome text = Run({"events", "--device", rx, "--since", "1h"});
    EXPECT_NE(text.out.find(oldName + " -> Stage"), std::string::npos) << text.out;
}

// A receiver locked from another front end keeps its route from the command line too; its other
// settings still change.
TEST_F(CliInventory, ALockedReceiverKeepsItsRoute) {
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    const std::string rx = MacOf(2);
    {
        std::string notice;
        const auto inventory = Inventory::Open((dir_ / "inventory.sqlite").string(), {}, &notice);
        // The lock is written straight into the store. The inner scope closes the inventory before
        // the CLI opens it. The third field is the holder that the refusal message quotes.
        TakeReceiverLock(*inventory, {rx, "line protocol", "Hall staff", {}});
    }
    // The group is captured before the attempts, so each refused run can be checked to have left
    // it unchanged.
    const uint16_t group = fleet_->device(devices_[2].mac)->groupId;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", rx, "--group", "9"}, {"rx", "127.0.0.12", "set", "group=9"}}) {
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("is locked by \"Hall staff\"; nothing sent"), std::string::npos) << r.err;
        EXPECT_EQ(fleet_->device(devices_[2].mac)->groupId, group);
    }
    // The lock covers only the route, so a rename of the same receiver still goes through.
    EXPECT_EQ(Run({"set", rx, "--name", "Projector"}).status, 0);
    EXPECT_EQ(fleet_->device(devices_[2].mac)->name, "Projector");
}

TEST_F(CliInventory, ASilentDeviceGoesOfflineOnTheSecondMissedScan) {
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    SimFaults silent;
    silent.silent = true;
    // The receiver stops answering after being seen once.
    fleet_->setFaults(devices_[4].mac, silent);
    for (int scan = 1; scan <= 2; ++scan) {
        ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
        const Json offline = Run({"--json", "devices", "--offline"}).json()["devices"];
        // The first missed scan leaves it online. Only the second consecutive miss lists it as
        // offline.
        ASSERT_EQ(offline.size(), scan == 2 ? 1u : 0u) << scan;
    }
    EXPECT_EQ(Run({"--json", "devices", "--offline"}).json()["devices"][0]["mac"], MacOf(4));
    EXPECT_EQ(Run({"--json", "devices", "--online"}).json()["devices"].size(), 4u);
    EXPECT_EQ(Events({"--kind", "offline"}).size(), 1u);

    const Outcome forget = Run({"--json", "devices", "forget", MacOf(4)});
    ASSERT_EQ(forget.status, 0) << forget.err;
    // Forgetting answers with the MAC and a flag, and the device then drops out of the listing.
    EXPECT_EQ(forget.json(), (Json{{"mac", MacOf(4)}, {"forgotten", true}}));
    EXPECT_EQ(Run({"--json", "devices"}).json()["devices"].size(), 4u);

    const Outcome prune = Run({"--json", "events", "--prune-before", "1m"});
    ASSERT_EQ(prune.status, 0) << prune.err;
    // Every event was recorded within the last minute, so a one-minute cutoff prunes nothing.
    EXPECT_EQ(prune.json()["pruned"], 0);
    // A far-future cutoff prunes every event recorded so far, six here. So the forget removed the
    // device without deleting its events.
    EXPECT_EQ(Run({"--json", "events", "--prune-before", "2999-01-01"}).json()["pruned"], 6);
    EXPECT_EQ(Events().size(), 0u);
}

// A device can call itself anything, and so can a file: what the commands print for a person shows
// control characters escaped; a user cannot type such a name.
TEST_F(CliInventory, HostileNamesNeverReachTheTerminal) {
    // The name carries escape characters and a raw newline followed by text that could pass for a
    // separate output line.
    const std::string hostile = "\x1b[2J\x1b[31mX\nfake line";
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    // The device renames itself, so the next scan records a name no user typed.
    fleet_->update(devices_[2].mac, [&](SimDevice& d) { d.name = hostile; });
    const std::string sheet = (dir_ / "hostile.csv").string();
    // The sheet has two rows: one whose MAC field starts with an escape character and has an empty
    // name, and one whose quoted name spans a newline.
    std::ofstream(sheet) << "mac,name\n\x1b[2Jx,\n" << MacOf(3) << ",\"ok\nfake line\"\n";
    const std::string backup = (dir_ / "site.json").string();

    const std::vector<std::vector<std::string>> runs = {
        {"scan", "--time", "0"},  // records the rename the device made
        {"devices"},
        {"events"},
        {"get", MacOf(2)},
        {"rx", "127.0.0.12", "show"},
        {"backup", backup, "--time", "0"},
        {"import", sheet, "--dry-run", "--time", "0"},
    };
    for (const auto& args : runs) {
        const Outcome r = Run(args);
        const std::string shown = r.out + r.err;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << args[0] << ": " << shown;
        // A raw newline before the text would start a new terminal line. Its absence shows the
        // newline was escaped.
        EXPECT_EQ(shown.find("\nfake line"), std::string::npos) << args[0] << ": " << shown;
        // The text must still appear, so escaping cannot be replaced by dropping the name.
        EXPECT_NE(shown.find("fake line"), std::string::npos) << args[0] << ": the name is still shown";
    }
    // JSON output keeps the name byte for byte; only text meant for a person is escaped.
    EXPECT_EQ(Events({"--kind", "renamed"}).at(0)["newValue"], hostile) << "JSON keeps the name as it is";

    fleet_->clearRequestLog();
    const Outcome typed = Run({"set", MacOf(3), "--name", hostile});
    // A typed name with control characters is a usage error, status 2. The error message itself
    // must not echo the escape character.
    EXPECT_EQ(typed.status, 2);
    EXPECT_NE(typed.err.find("holds a control character"), std::string::npos) << typed.err;
    EXPECT_EQ(typed.err.find('\x1b'), std::string::npos) << typed.err;
    // The refusal happens before any request reaches the device.
    EXPECT_TRUE(fleet_->requestLog().empty());
    EXPECT_EQ(fleet_->device(devices_[3].mac)->name, devices_[3].name);
}

// An inventory this program must not change: a newer program's is refused as it is (it would go on
// writing into a moved copy); one the user may only read is listed, and recording is off.
TEST_F(CliInventory, AnInventoryItMustNotChangeIsLeftAsItIs) {
    const std::string path = (dir_ / "inventory.sqlite").string();
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    // Without a write-ahead file, all data is in the main file, so patching its bytes and
    // comparing them later is meaningful.
    ASSERT_FALSE(fs::exists(path + "-wal"));
    const auto contents = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string original = contents();
    {
        // PRAGMA user_version = 99, as a newer program would have left it.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // The SQLite header stores user_version as a four-byte big-endian integer at offset 60.
        file.seekp(60);
        file.write("\0\0\0\x63", 4);
    }
    const std::string newer = contents();
    for (const auto& args : std::vector<std::vector<std::string>>{{"devices"}, {"scan", "--time", "0"}}) {
        const Outcome r = Run(args);
        EXPECT_NE(r.err.find("has schema version 99, newer than this program's"), std::string::npos) << r.err;
        // Listing needs the inventory, so devices fails with 1. A scan still does its network work
        // and exits 0 with only the note.
        EXPECT_EQ(r.status, args[0] == "devices" ? 1 : 0) << args[0];
    }
    // Byte equality shows neither run migrated, rewrote or touched the newer file.
    EXPECT_TRUE(contents() == newer);
    // The refused file must not have been set aside as a corrupt copy.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();

    { std::ofstream(path, std::ios::binary | std::ios::trunc) << original; }
    // The file and directory become readable by others but writable only by their owner, so the
    // other user can read the inventory and cannot write it.
    for (const fs::path& p : {fs::path(path), dir_})
        fs::permissions(p, fs::is_directory(p) ? fs::perms(0755) : fs::perms(0644));
    // Root may write anything: the reader is another user, in a child process.
    const std::string result = RunAsAnotherUser([&] {
        std::string result;
        const Outcome devices = Run({"--json", "devices"});
        const Outcome events = Run({"events"});
        const Outcome scan = Run({"scan", "--time", "0"});
        if (devices.status != 0 || devices.json()["devices"].size() != 5) result += "devices: " + devices.err;
        // The text output must begin with the event count line.
        if (events.status != 0 || events.out.find("Events: 5") != 0) result += "events: " + events.out + events.err;
        // The note must be the whole of stderr, word for word, with no other warning.
        if (scan.status != 0 || scan.err != "corvane: note: inventory " + path + " is read-only: recording is off\n")
            result += "scan: " + scan.err;
        return result.empty() ? std::string("ok") : result;
    });
    EXPECT_EQ(result, "ok");
    // After the read-only runs the file is unchanged from the copy restored above.
    EXPECT_TRUE(contents() == original);
}

// --all-rx upgrades what the scan found; a receiver the inventory knows that did not answer is named.
TEST_F(CliInventory, FleetUpgradeNamesTheKnownDevicesItLeavesOut) {
    ASSERT_EQ(Run({"scan", "--time", "0"}).status, 0);
    SimFaults silent;
    silent.silent = true;
    fleet_->setFaults(devices_[4].mac, silent);
    const std::string image = (dir_ / "rx.pkg").string();
    // The image is only filler bytes. A dry run checks the plan, not the image content.
    std::ofstream(image, std::ios::binary) << std::string(100, '\x5A');

    // The --time 0 scan inside this run is the first one the silent receiver misses.
    const Outcome text = Run({"upgrade", image, "--image", "rx", "--all-rx", "--dry-run", "--time", "0"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(devices_[4].name + " 127.0.0.14  left out: not found by the scan\n"), std::string::npos)
        << text.out;
    // Of three receivers one is silent, leaving two to upgrade.
    EXPECT_NE(text.out.find("2 to upgrade"), std::string::npos) << text.out;

    const Outcome json = Run({"--json", "upgrade", image, "--image", "rx", "--all-rx", "--dry-run", "--time", "0"});
    const Json leftOut = json.json()["leftOut"];
    ASSERT_EQ(leftOut.size(), 1u) << json.out;
    EXPECT_EQ(leftOut[0]["mac"], MacOf(4));
    // The second scan in a row that missed it: offline now.
    EXPECT_TRUE(leftOut[0]["why"].get<std::string>().starts_with("not found by the scan (offline, last seen "))
        << leftOut[0]["why"];
}

TEST_F(CliInventory, RefusalsAndAnUnusableInventory) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"devices", "forget", "02C0A5FFFFFF"}, 1, "is not in the inventory"},
        {{"devices", "forget", "02C0A5"}, 2, "not a MAC address"},
        {{"devices", "--online", "--offline"}, 2, "excludes"},
        {{"devices", "--kind", "all"}, 2, "all"},
        {{"events", "--since", "yesterday"}, 2, "neither a UTC time"},
        {{"events", "--kind", "moved"}, 2, "moved"},
        {{"events", "--device", "xyz"}, 2, "not a MAC address"},
        {{"events", "--prune-before", "2026-01-01", "--kind", "renamed"}, 2, "does not combine"},
    };
    for (const auto& c : cases) {
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Refusals write only to stderr; stdout stays empty.
        EXPECT_EQ(r.out, "");
    }

    // A folder where the file should be: device work goes on, the note says it was not recorded.
    const fs::path blocked = dir_ / "blocked";
    // A regular file named "blocked" stands where the inventory's folder would have to be created,
    // so the path beneath it cannot be made.
    std::ofstream(blocked) << "a file, not a folder";
    WriteConfig((blocked / "inventory.sqlite").string());
    const Outcome scan = Run({"--json", "scan", "--time", "0"});
    EXPECT_EQ(scan.status, 0);
    // The scan still reports all three receivers; only the recording fails.
    EXPECT_EQ(scan.json()["rx"].size(), 3u);
    EXPECT_NE(scan.err.find("not recorded"), std::string::npos) << scan.err;
    const Outcome devices = Run({"devices"});
    // Without a usable inventory, devices has nothing to read and exits with 1.
    EXPECT_EQ(devices.status, 1);
    EXPECT_NE(devices.err.find("cannot create folder"), std::string::npos) << devices.err;
}

}  // namespace
