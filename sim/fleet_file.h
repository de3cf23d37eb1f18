// The fleet description file (JSON): {"devices": [{"kind": "tx", "mac": "02C0A5100001", ...}]}.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim_types.h"

// Unknown keys and wrong types are errors (a typo must not silently leave a default); the message
// names the device and the key.
std::optional<std::vector<SimDevice>> ParseSimFleetJson(const std::string& text, std::string* error);
std::optional<std::vector<SimDevice>> LoadSimFleetFile(const std::string& path, std::string* error);
// Sets one fault switch by its key in the file ("silent", "replyDelayMs"...) from a JSON value text
// ("true", "500", "[37]"). False with a reason on an unknown key or a bad value.
bool SetSimFault(SimDevice& device, const std::string& key, const std::string& valueJson, std::string* error);
// The same format, every field written, one device per array element.
std::string SimFleetJson(const std::vector<SimDevice>& devices);
