#include "json_output.h"

#include "protocol/text_escape.h"

std::string JsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json FailedJson(const std::vector<std::string>& commands) { return nlohmann::ordered_json(commands); }

void PrintJsonAsLines(std::ostream& out, const nlohmann::ordered_json& object) {
    for (const auto& [key, value] : object.items()) {
        out << TerminalText(key) << ": ";
        if (value.is_null())
            out << "(no answer)";
        else if (value.is_string())
            out << TerminalText(value.get<std::string>());
        else if (value.is_boolean())
            out << (value.get<bool>() ? "on" : "off");
        else
            out << JsonText(value);
        out << "\n";
    }
}
