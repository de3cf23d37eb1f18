// Schedule entries on the service against simulated devices, on a clock the test moves: a one-off
// routes the receivers, a restart runs what is within the grace and logs what is not, the commands
// refuse what the engine refuses, and a year of a daily entry runs once a day across both
// daylight-saving nights.
#include <set>

#include "schedule_store.h"
#include "service_on_fleet.h"

namespace {

using fleettest::ServiceOnFleet;
using std::chrono::sys_seconds;

// "2030-01-07T08:00Z"
sys_seconds Utc(const std::string& text) {
    const std::optional<date::local_seconds> at = ParseLocalDateTime(std::string_view(text).substr(0, 16));
    EXPECT_TRUE(at && text.size() == 17 && text.back() == 'Z') << text;
    return sys_seconds{at ? at->time_since_epoch() : std::chrono::seconds(0)};
}

class ScheduleOnFleet : public ServiceOnFleet {
protected:
    void SetUp() override {
        ServiceOnFleet::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // "morning": RX-01 on TX-02's group, RX-02 on TX-01's; the devices then go back.
        fleet_->update(devices_[2].mac, [](SimDevice& d) { d.groupId = 2; });
        fleet_->update(devices_[3].mac, [](SimDevice& d) { d.groupId = 1; });
        ASSERT_TRUE(service_->scan({}));
        ASSERT_EQ(Run({"preset", "save", "morning"}).error, 0);
        fleet_->update(devices_[2].mac, [](SimDevice& d) { d.groupId = 1; });
        fleet_->update(devices_[3].mac, [](SimDevice& d) { d.groupId = 2; });
        ASSERT_TRUE(service_->scan({}));
        Attach(*service_);
        fleet_->clearRequestLog();
        notices_.clear();
    }

    void Attach(DeviceService& service) {
        ScheduleSetup setup;
        setup.site.zone = date::locate_zone("Europe/Berlin");
        setup.grace = std::chrono::minutes(10);
        setup.clock = [this] { return now_; };
        service.setSchedules(setup);
    }
    // The server restarting on the same inventory.
    void Restart() {
        service_.reset();
        service_ = std::make_unique<DeviceService>(settings_, [this](const Notice& n) { notices_.push_back(n); });
        ASSERT_TRUE(service_->scan({}));
        Attach(*service_);
    }
    // One round of the runner, its recalls run to their end; how many ran.
    DeviceService::ScheduleRound Round() {
        DeviceService::ScheduleRound round = service_->scheduleRound();
        for (const auto& run : round.runs) {
            const CommandStep step = service_->scheduleRun(run);
            while (!step({})) {}
        }
        return round;
    }
    std::vector<std::string> NoticeLines() const {
        std::vector<std::string> lines;
        for (const Notice& n : notices_)
            if (n.data.value("notify", "") == "schedule") lines.push_back(n.render(false));
        return lines;
    }
    std::string LastOutcome(const std::string& name) {
        for (const ScheduleEntry& e : service_->schedules())
            if (e.name == name) return e.lastOutcome;
        return "no such entry";
    }

    sys_seconds now_ = Utc("2030-01-07T07:00Z");
};

TEST_F(ScheduleOnFleet, AOneOffEntryRecallsItsPresetOnceWhenItsTimeComes) {
    const Answer added = Run({"schedule", "add", "wake", "at", "2030-01-07T09:00", "preset", "morning"});
    ASSERT_EQ(added.error, 0) << added.message;
    EXPECT_EQ(added.message, "next 2030-01-07T08:00:00Z");  // Berlin is an hour ahead in winter

    now_ += std::chrono::minutes(59);
    auto round = Round();
    EXPECT_TRUE(round.runs.empty());
    ASSERT_TRUE(round.nextWake);
    EXPECT_EQ(*round.nextWake, Utc("2030-01-07T08:00Z"));
    EXPECT_EQ(GroupOf(2), 1) << "nothing is sent before its time";
    EXPECT_EQ(GroupWrites(), 0u);

    now_ = *round.nextWake;
    round = Round();
    ASSERT_EQ(round.runs.size(), 1u);
    EXPECT_EQ(GroupOf(2), 2);
    EXPECT_EQ(GroupOf(3), 1);
    EXPECT_EQ(GroupWrites(), 2u);
    EXPECT_FALSE(round.nextWake) << "a one-off runs once";
    const std::vector<std::string> lines = NoticeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "notify schedule wake added");
    EXPECT_EQ(lines[1], "notify schedule wake ran preset morning 2 sent");
    EXPECT_EQ(LastOutcome("wake"), "ran 2030-01-07T08:00:00Z: 2 sent");

    now_ += std::chrono::hours(1);
    EXPECT_TRUE(Round().runs.empty());
    EXPECT_EQ(GroupWrites(), 2u);
}

TEST_F(ScheduleOnFleet, ARecallADeviceDoesNotTakeIsToldAsFailed) {
    ASSERT_EQ(Run({"schedule", "add", "wake", "at", "2030-01-07T09:00", "preset", "morning"}).error, 0);
    SimFaults silent;
    silent.silent = true;
    fleet_->setFaults(devices_[3].mac, silent);
    now_ = Utc("2030-01-07T08:00Z");
    ASSERT_EQ(Round().runs.size(), 1u);
    const std::vector<std::string> lines = NoticeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("notify schedule wake failed preset morning 1 of 2 commands failed:", 0), 0u)
        << lines.back();
    EXPECT_EQ(LastOutcome("wake").rfind("failed 2030-01-07T08:00:00Z: 1 of 2", 0), 0u) << LastOutcome("wake");
}

// The server was down at 09:00: back within the grace it runs the entry once; later it logs it.
TEST_F(ScheduleOnFleet, AfterARestartARunWithinTheGraceRunsOnceAndAnOlderOneIsMissed) {
    ASSERT_EQ(Run({"schedule", "add", "daily", "0", "9", "*", "*", "*", "preset", "morning"}).error, 0);
    const struct {
        const char* restart;
        size_t runs;
        const char* outcome;
    } cases[] = {
        {"2030-01-07T08:05Z", 1, "ran 2030-01-07T08:00:00Z: 2 sent"},
        {"2030-01-08T08:30Z", 0, "missed 2030-01-08T08:00:00Z"},
        // Three days down: the latest is missed, the two before it counted.
        {"2030-01-11T09:00Z", 0, "missed 2030-01-11T08:00:00Z (2 earlier missed too)"},
        {"2030-01-12T08:10Z", 1, "ran 2030-01-12T08:00:00Z: 0 sent"},
    };
    for (const auto& c : cases) {
        now_ = Utc(c.restart);
        Restart();
        EXPECT_EQ(Round().runs.size(), c.runs) << c.restart;
        EXPECT_EQ(LastOutcome("daily"), c.outcome) << c.restart;
        EXPECT_TRUE(Round().runs.empty()) << c.restart << ": a second round runs nothing more";
    }
    EXPECT_EQ(NoticeLines().back(), "notify schedule daily ran preset morning 0 sent");
}

TEST_F(ScheduleOnFleet, CommandsRefuseWhatCannotRunAndNameTheField) {
    ASSERT_EQ(Run({"schedule", "add", "daily", "0", "9", "*", "*", "1-5", "preset", "morning"}).error, 0);
    const struct {
        std::vector<std::string> words;
        int error;
        const char* message;
    } cases[] = {
        {{"schedule", "add", "x", "61", "9", "*", "*", "*", "preset", "morning"},
         kErrBadCommand,
         "minute: \"61\" is outside 0-59"},
        {{"schedule", "add", "x", "0", "9", "*", "*", "*", "preset", "evening"},
         kErrNotFound,
         "no preset named \"evening\""},
        {{"schedule", "add", "x", "sunset", "-30min", "preset", "morning"},
         kErrBadCommand,
         "sunset needs the site: set latitude and longitude in the server's configuration"},
        {{"schedule", "add", "x", "at", "2029-12-24T17:00", "preset", "morning"},
         kErrBadCommand,
         "at: the entry would never run (a time already past?)"},
        {{"schedule", "add", "a\tb", "0", "9", "*", "*", "*", "preset", "morning"}, kErrBadCommand, "name: "},
        {{"schedule", "add", std::string(33, 'n'), "0", "9", "*", "*", "*", "preset", "morning"},
         kErrBadCommand,
         "name: "},
        {{"schedule", "add", "daily", "0", "7", "*", "*", "*", "preset", "morning"},
         kErrAmbiguous,
         "a schedule named \"daily\" exists"},
        {{"schedule", "add", "x", "0", "9", "*", "*", "*", "morning"},
         kErrBadCommand,
         "usage: schedule add NAME WHEN... preset PRESET"},
        {{"schedule", "delete", "nothing"}, kErrNotFound, "no schedule named \"nothing\""},
        {{"schedule", "enable", "nothing"}, kErrNotFound, "no schedule named \"nothing\""},
        {{"schedule", "rename", "daily"}, kErrBadCommand, "usage: schedule list"},
    };
    for (const auto& c : cases) {
        const Answer a = Run(c.words);
        EXPECT_EQ(a.error, c.error) << c.words[2] << ": " << a.message;
        EXPECT_EQ(a.message.rfind(c.message, 0), 0u) << c.words[2] << ": " << a.message;
    }
    EXPECT_EQ(service_->schedules().size(), 1u) << "nothing refused was stored";

    // Monday 07:00 UTC: the next weekday 09:00 in Berlin is today's.
    Answer next = Run({"schedule", "next"});
    EXPECT_EQ(next.lines, std::vector<std::string>{"daily 2030-01-07T09:00:00+01:00 2030-01-07T08:00:00Z"});
    EXPECT_EQ(next.message, "zone Europe/Berlin");
    ASSERT_EQ(Run({"schedule", "disable", "daily"}).error, 0);
    EXPECT_EQ(Run({"schedule", "list"}).lines,
              std::vector<std::string>{"daily off \"0 9 * * 1-5\" preset morning last \"\""});
    EXPECT_EQ(Run({"schedule", "next"}).lines, std::vector<std::string>{"daily off"});
    now_ = Utc("2030-01-08T08:00Z");
    EXPECT_TRUE(Round().runs.empty()) << "a disabled entry does not run";
    // Enabled again, it starts from now: Tuesday's 09:00, already past, is not made up.
    ASSERT_EQ(Run({"schedule", "enable", "daily"}).error, 0);
    EXPECT_TRUE(Round().runs.empty());
    ASSERT_EQ(Run({"schedule", "delete", "daily"}).error, 0);
    EXPECT_TRUE(Run({"schedule", "list"}).lines.empty());
}

TEST_F(ScheduleOnFleet, AYearOfADailyEntryRunsOnceADayAcrossBothDaylightSavingNights) {
    now_ = Utc("2029-12-31T23:00Z");  // local midnight
    ASSERT_EQ(Run({"schedule", "add", "night", "30", "2", "*", "*", "*", "preset", "morning"}).error, 0);
    const sys_seconds end = Utc("2030-12-31T23:00Z");
    std::set<date::local_days> days;
    std::set<sys_seconds> instants;
    int runs = 0;
    const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
    for (;;) {
        const auto round = Round();
        for (const auto& run : round.runs) {
            ++runs;
            instants.insert(run.due);
            days.insert(date::floor<date::days>(berlin->to_local(run.due)));
        }
        ASSERT_TRUE(round.nextWake);
        if (*round.nextWake >= end) break;
        now_ = *round.nextWake;
    }
    EXPECT_EQ(runs, 365);
    EXPECT_EQ(days.size(), 365u);
    for (const std::string& line : NoticeLines()) EXPECT_EQ(line.find("missed"), std::string::npos) << line;
    // 02:30 does not exist on the spring-forward night: it runs when the clocks jump to 03:00 (CEST);
    // on the fall-back night it happens twice and runs at the first (still CEST).
    EXPECT_TRUE(instants.count(Utc("2030-03-31T01:00Z")));
    EXPECT_TRUE(instants.count(Utc("2030-10-27T00:30Z")));
    EXPECT_FALSE(instants.count(Utc("2030-10-27T01:30Z")));
}

}  // namespace
