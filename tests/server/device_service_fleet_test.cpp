// The server's device commands against simulated devices on loopback, in-process: what the device
// holds wins over the last scan, and the rules refuse before anything is sent.
#include "service_on_fleet.h"

namespace {

using fleettest::ServiceOnFleet;

// The last scan says RX-01 follows TX-01; someone moved it to TX-02 since. Routing it to TX-01 must
// reach the device, not be skipped as "already so".
TEST_F(ServiceOnFleet, ARouteIsSentWhateverTheLastScanSays) {
    const struct {
        const char* what;
        std::vector<std::string> words;
    } cases[] = {
        {"matrix set", {"matrix", "set", Mac(0), Mac(2)}},
        {"matrix salvo", {"matrix", "salvo", Mac(0) + "=" + Mac(2)}},
    };
    for (const auto& c : cases) {
        fleet_->update(devices_[2].mac, [](SimDevice& d) { d.groupId = 2; });
        const Answer a = Run(c.words);
        EXPECT_EQ(a.error, 0) << c.what << ": " << a.message;
        EXPECT_EQ(GroupOf(2), 1) << c.what;
    }
}

// RX-02's table entry already matches TX-02; unplugged, it cannot have taken the route.
TEST_F(ServiceOnFleet, ASalvoToAReceiverThatDoesNotAnswerReportsItsFailure) {
    SimFaults silent;
    silent.silent = true;
    fleet_->setFaults(devices_[3].mac, silent);
    const Answer a = Run({"matrix", "salvo", Mac(1) + "=" + Mac(3) + "," + Mac(2)});
    EXPECT_EQ(a.error, kErrDevice);
    EXPECT_EQ(a.message.rfind("1 of 2 routes failed: ", 0), 0u) << a.message;
    EXPECT_NE(a.message.find("(no answer)"), std::string::npos) << a.message;
    EXPECT_EQ(GroupOf(2), 2) << "the receiver that answers is still routed";
}

TEST_F(ServiceOnFleet, ATransmitterTakesAnotherOnesGroupOnlyWhenForced) {
    const Answer refused = Run({"config", "set", Mac(0), "group=2"});
    EXPECT_EQ(refused.error, kErrBadCommand);
    EXPECT_EQ(refused.message, "group: 2 is also the group of transmitter TX-02 (" + Mac(1) +
                                   "); two transmitters may not share a group id (force allows it); nothing sent");
    EXPECT_EQ(GroupWrites(), 0u);
    EXPECT_EQ(GroupOf(0), 1);

    const Answer forced = Run({"config", "set", Mac(0), "group=2", "force"});
    EXPECT_EQ(forced.error, 0) << forced.message;
    EXPECT_EQ(GroupOf(0), 2);
    // A receiver may share its group with anyone.
    EXPECT_EQ(Run({"config", "set", Mac(2), "group=2"}).error, 0);
}

// A transmitter's new group moves its receivers: they are told as route notices (which the MQTT
// bridge turns into their sources), as are address and device id changes.
TEST_F(ServiceOnFleet, ATransmittersGroupChangeIsSeenAsTheRoutesItBreaksAndMakes) {
    service_->pollEvents();
    notices_.clear();
    ASSERT_EQ(Run({"config", "set", Mac(0), "group=2", "force"}).error, 0);
    ASSERT_EQ(Run({"config", "set", Mac(3), "ip=127.0.0.60"}).error, 0);
    service_->pollEvents();
    std::vector<std::string> seen;
    for (const Notice& n : notices_) {
        std::string line;
        for (const std::string& w : n.words) line += (line.empty() ? "" : " ") + w;
        seen.push_back(line + " " + n.data.value("mac", ""));
    }
    const auto ref = [&](size_t index) { return DeviceRef(*service_->device(Mac(index))); };
    // RX-01 followed TX-01's group 1: nobody has it now. RX-02 has group 2, shared now: the first
    // online transmitter of the two shows.
    const std::vector<std::string> expected = {
        "config " + ref(0) + " group 2 " + Mac(0),
        "route " + ref(2) + " none " + Mac(2),
        "route " + ref(3) + " " + ref(0) + " " + Mac(3),
        "config " + ref(3) + " ip 127.0.0.60 " + Mac(3),
    };
    EXPECT_EQ(seen, expected);
    const Answer matrix = Run({"matrix", "get", Mac(2)});
    EXPECT_EQ(matrix.lines, std::vector<std::string>{ref(2) + " none"});
}

}  // namespace
