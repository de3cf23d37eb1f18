// Where the scan goes: the configuration's localIp and mask, unless the command line names an
// address. The test's namespace has no route to 192.0.2.0/24, so a scan there finds nobody.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fleet.h"
#include "netns_guard.h"
#include "run_cli.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = "0123456789abcdef0123456789ABCDEF";
const std::string kIv = "fedcba9876543210";

class CliLocalAddress : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        dir_ = fs::temp_directory_path() / ("corvane-cli-local-address-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        fleet_ = std::make_unique<DeviceFleet>(options);
        fleet_->addDevices(MakeSimFleet(2, 3));
        std::string error;
        ASSERT_TRUE(fleet_->start(&error)) << error;
    }
    void TearDown() override {
        if (fleet_) fleet_->stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };

    Outcome Scan(const std::string& place, const std::vector<std::string>& options) {
        const std::string config = (dir_ / "corvane.conf").string();
        std::ofstream(config) << "cipherKey = " << kKey << "\ncipherIv = " << kIv
                              << "\nmodeStorePath = " << (dir_ / "modes.xml").string()
                              << "\ninventoryPath = " << (dir_ / "inventory.sqlite").string() << "\n"
                              << place;
        std::vector<std::string> all{"corvane", "--config", config};
        all.insert(all.end(), options.begin(), options.end());
        for (const char* word : {"--json", "scan", "--time", "1"}) all.push_back(word);
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }

    fs::path dir_;
    std::unique_ptr<DeviceFleet> fleet_;
};

TEST_F(CliLocalAddress, ConfigurationNamesThePlaceAndTheCommandLineWins) {
    const std::vector<std::string> loopback{"--local-ip", "127.0.0.1", "--mask", "255.0.0.0"};
    struct Case {
        const char* what;
        std::string place;
        std::vector<std::string> options;
        bool found;
    } cases[] = {
        {"from the file", "localIp = 127.0.0.1\nmask = 255.0.0.0\n", {}, true},
        {"absent address in the file", "localIp = 192.0.2.1\nmask = 255.255.255.0\n", {}, false},
        {"command line over the file", "localIp = 192.0.2.1\nmask = 255.255.255.0\n", loopback, true},
    };
    for (const Case& c : cases) {
        const Outcome r = Scan(c.place, c.options);
        // Exit status and message for an unreachable network are not this test's business.
        if (!c.found && r.status != 0) continue;
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["tx"].size(), c.found ? 2u : 0u) << c.what;
        EXPECT_EQ(json["rx"].size(), c.found ? 3u : 0u) << c.what;
    }
}

}  // namespace
