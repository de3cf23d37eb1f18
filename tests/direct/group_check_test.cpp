// The group id rule every front end applies: no two transmitters share one unless forced.
#include <gtest/gtest.h>

#include "jobs/group_check.h"

namespace {

using MacBytes = std::array<uint8_t, 6>;
constexpr MacBytes kA{2, 0, 0, 0, 0, 1}, kB{2, 0, 0, 0, 0, 2}, kC{2, 0, 0, 0, 0, 3}, kD{2, 0, 0, 0, 0, 4},
    kNew{2, 0, 0, 0, 0, 5};

// The scan's transmitters, then the inventory's: B again with a stale group, D offline.
const std::vector<KnownTransmitter> kKnown = {
    {kA, 5, "A"}, {kB, 7, "B"}, {kC, 9, "C"}, {kB, 3, "B (inventory)"}, {kD, 11, "D"},
};

TEST(GroupCheck, NoTwoTransmittersShareAGroupUnlessForced) {
    struct Refusal {
        size_t change;
        const char* other;
    };
    const struct {
        const char* what;
        std::vector<GroupIdChange> changes;
        GroupSharing sharing;
        std::vector<Refusal> refused;
    } cases[] = {
        {"a free group", {{kA, 8}}, GroupSharing::Refused, {}},
        {"another's group", {{kA, 7}}, GroupSharing::Refused, {{0, "B"}}},
        {"another's group, forced", {{kA, 7}}, GroupSharing::Forced, {}},
        {"its own group again", {{kA, 5}}, GroupSharing::Refused, {}},
        {"an offline transmitter's group", {{kA, 11}}, GroupSharing::Refused, {{0, "D"}}},
        {"the stale entry of a MAC does not count", {{kA, 3}}, GroupSharing::Refused, {}},
        {"a transmitter no list knows", {{kNew, 9}}, GroupSharing::Refused, {{0, "C"}}},
        {"two swap groups", {{kA, 7}, {kB, 5}}, GroupSharing::Refused, {}},
        {"one leaves a group another takes", {{kA, 9}, {kC, 10}}, GroupSharing::Refused, {}},
        {"two take one new group", {{kA, 12}, {kB, 12}}, GroupSharing::Refused, {{0, "B"}, {1, "A"}}},
        {"two take one new group, forced", {{kA, 12}, {kB, 12}}, GroupSharing::Forced, {}},
        {"the highest id on the wire", {{kA, 65535}}, GroupSharing::Refused, {}},
    };
    for (const auto& c : cases) {
        const auto problems = CheckGroupIdChanges(c.changes, kKnown, c.sharing);
        ASSERT_EQ(problems.size(), c.refused.size()) << c.what;
        for (size_t k = 0; k < problems.size(); ++k) {
            EXPECT_EQ(problems[k].change, c.refused[k].change) << c.what;
            const GroupIdChange& change = c.changes[problems[k].change];
            // Names the field, the value, the other transmitter and the rule.
            EXPECT_EQ(problems[k].message, "group: " + std::to_string(change.groupId) +
                                               " is also the group of transmitter " + c.refused[k].other +
                                               "; two transmitters may not share a group id")
                << c.what;
        }
        if (c.changes.size() == 1) {
            EXPECT_EQ(CheckGroupIdChange(c.changes[0], kKnown, c.sharing).has_value(), !c.refused.empty()) << c.what;
        }
    }
}

}  // namespace
