// Direct command codes from 256 up mean different things on a transmitter and a receiver (a
// transmitter's bitrate read sets a receiver's on-screen display): each goes only to a device of its
// kind. The kind comes from what is known of the MAC at the address, read first by a command both
// kinds share.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/direct_command.h"

enum class DirectTargetVerdict {
    Matches,    // the device is of the kind asked for
    OtherKind,  // it is of the other kind: nothing may be sent
    Unknown,    // it answered, but nothing known says its kind
    NoAnswer,   // its MAC could not be read
};

struct DirectTargetCheck {
    DirectTargetVerdict verdict = DirectTargetVerdict::NoAnswer;
    std::array<uint8_t, 6> mac{};          // read from the device, unless NoAnswer
    DirectFamily kind = DirectFamily::Rx;  // the device's kind, with Matches and OtherKind
};

// The kind a caller knows for a MAC (its inventory); nullopt when it does not know it.
using KnownKindFn = std::function<std::optional<DirectFamily>(const std::array<uint8_t, 6>& mac)>;

// Reads the MAC at target, then its kind from the device tables of the last scan, else from known.
DirectTargetCheck CheckDirectTarget(DirectFamily wanted, const uint8_t target[4], const KnownKindFn& known = {});

// "a receiver" / "a transmitter".
const char* DirectKindWords(DirectFamily family);
