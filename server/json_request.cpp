#include "json_request.h"

#include "protocol/text_escape.h"

bool LooksLikeJsonRequest(std::string_view line) {
    const auto first = line.find_first_not_of(' ');
    return first != std::string_view::npos && line[first] == '{';
}

JsonRequest ParseJsonRequest(std::string_view line) {
    JsonRequest request;
    const Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        request.problem = "not a JSON request: send {\"id\":ID,\"cmd\":\"COMMAND\"}";
        return request;
    }
    if (const auto id = parsed.find("id"); id != parsed.end()) {
        const bool integer = id->is_number_integer();
        const bool text = id->is_string() && id->get_ref<const std::string&>().size() <= kMaxRequestIdBytes;
        if (!integer && !text && !id->is_null()) {
            request.problem =
                "\"id\" must be an integer or a string of at most " + std::to_string(kMaxRequestIdBytes) + " bytes";
            return request;
        }
        request.id = *id;
    }
    const auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string()) {
        request.problem = "a request needs \"cmd\": a command line as a string";
        return request;
    }
    request.command = command->get<std::string>();
    if (HasControlCharacters(request.command)) {
        request.problem = "\"cmd\" holds a control character";
        request.command.clear();
    }
    return request;
}
