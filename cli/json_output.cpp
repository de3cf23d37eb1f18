#include "json_output.h"

std::string JsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json FailedJson(const std::vector<std::string>& commands) { return nlohmann::ordered_json(commands); }
