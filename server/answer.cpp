#include "answer.h"

namespace {

// What a client typed may come back in a message; a broken UTF-8 sequence is sent as '?'.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && k + length <= text.size();
        for (size_t j = 1; ok && j < length; ++j) ok = (static_cast<unsigned char>(text[k + j]) >> 6) == 0x2;
        if (ok) {
            out.append(text, k, length);
            k += length;
        } else {
            out += '?';
            ++k;
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> Answer::render(bool json, const Json& id) const {
    if (json) {
        Json object = Json::object();
        if (!id.is_null()) object["id"] = id;
        object["ok"] = error == 0;
        if (error) object["error"] = {{"code", error}, {"message", message}};
        for (const auto& item : data.items())
            if (item.key() != "id" && item.key() != "ok" && item.key() != "error") object[item.key()] = item.value();
        return {object.dump(-1, ' ', false, Json::error_handler_t::replace)};
    }
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(ValidUtf8(line));
    if (error)
        out.push_back("error " + std::to_string(error) + " " + ValidUtf8(message));
    else
        out.push_back(message.empty() ? "ok" : "ok " + ValidUtf8(message));
    return out;
}

std::string Notice::render(bool json) const {
    if (json) return data.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string line = "notify";
    for (const auto& w : words) line += " " + w;
    return ValidUtf8(line);
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}
