// What became of one device action, per device, as every front end reports it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

using MacBytes = std::array<uint8_t, 6>;

enum class OutcomeKind {
    Accepted,  // sent, and the device took it
    Refused,   // sent, and the device answered with a failure status
    NoAnswer,  // sent, and nothing came back
    NotSent,   // a rule or the caller's state kept it back; why says which
};

// Why a NotSent outcome was kept back, for front ends whose answer differs by it.
enum class NotSentReason {
    None,
    Rule,           // an input broke a rule; why names the field
    NotInLastScan,  // the device tables have no entry for the MAC: there is no address to send to
    Locked          // a receiver's lock keeps its route; why names the owner
};

struct DeviceOutcome {
    MacBytes mac{};
    OutcomeKind kind = OutcomeKind::NotSent;
    std::string why;  // Refused: the device's status; NotSent: the reason; empty otherwise
    NotSentReason reason = NotSentReason::None;

    bool accepted() const { return kind == OutcomeKind::Accepted; }
};
