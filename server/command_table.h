// Every command of the control server, once: its name, usage, whether it sends to devices or needs
// none, its MQTT topic, its handler and the role the web needs for it. `help`, the session's dispatcher, the query
// reader, the device worker's scan rule and the MQTT subscriptions all read this list.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access_role.h"
#include "device_service.h"

struct ServerCommand {
    std::string_view name;        // one or two words: "status", "matrix set"
    std::string_view usage;       // the whole usage: "matrix set TX RX [RX...]"
    bool sendsToDevices = false;  // the background scan gives way to it
    bool needsNoDevice = false;   // answered from the inventory and the mode store on the reader's thread
    std::string_view topic;       // its MQTT command topic under corvane/SITE/; empty: none
    // The device side's handler; nullptr: the session answers it itself.
    CommandStep (*handler)(DeviceService& service, const std::vector<std::string>& words) = nullptr;
    AccessRole role = AccessRole::Admin;  // the least role the web lets run it
};

std::span<const ServerCommand> ServerCommands();
// The command the words name, a two-word name before a one-word one; nullptr when none does.
const ServerCommand* FindServerCommand(const std::vector<std::string>& words);
// The usages of every command whose name starts with this word, " | "-separated; empty when none.
std::string CommandFamilyUsage(std::string_view first);
// What `help` answers.
const std::vector<std::string>& ServerHelpLines();
