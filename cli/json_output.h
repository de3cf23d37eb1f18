// JSON on standard output. Names come from devices and files and may hold any bytes: invalid UTF-8
// is shown as U+FFFD instead of ending the program.
#pragma once
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

std::string JsonText(const nlohmann::ordered_json& value);

// The one shape of "failed" in every command's output: the names of the commands that failed.
nlohmann::ordered_json FailedJson(const std::vector<std::string>& commands);

// One "key: value" line per member, as `tx|rx IP show` prints settings: null "(no answer)", switches
// on/off, text escaped for the terminal.
void PrintJsonAsLines(std::ostream& out, const nlohmann::ordered_json& object);
