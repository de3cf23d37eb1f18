#include "answer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "protocol/text_escape.h"

namespace {

// The last guard of the one-line rule: fields are quoted where they are put in, and whatever still
// holds a control character or broken UTF-8 is escaped here rather than sent.
std::string OneLine(const std::string& text) { return HasControlCharacters(text) ? TerminalText(text) : text; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The escape at line[at] (a backslash inside quotes): the byte it stands for and its length, or
// nullopt for a backslash that escapes nothing (kept as it is).
std::optional<std::pair<char, size_t>> Escape(const std::string& line, size_t at) {
    if (at + 1 >= line.size()) return std::nullopt;
    switch (line[at + 1]) {
        case '"': return std::pair{'"', size_t{2}};
        case '\\': return std::pair{'\\', size_t{2}};
        case 'n': return std::pair{'\n', size_t{2}};
        case 'r': return std::pair{'\r', size_t{2}};
        case 't': return std::pair{'\t', size_t{2}};
        case 'x': {
            if (at + 3 >= line.size()) return std::nullopt;
            const int high = HexDigit(line[at + 2]), low = HexDigit(line[at + 3]);
            if (high < 0 || low < 0) return std::nullopt;
            return std::pair{static_cast<char>(high * 16 + low), size_t{4}};
        }
        default: return std::nullopt;
    }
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
    for (const auto& line : lines) out.push_back(OneLine(line));
    if (error)
        out.push_back("error " + std::to_string(error) + " " + OneLine(message));
    else
        out.push_back(message.empty() ? "ok" : "ok " + OneLine(message));
    return out;
}

std::string Notice::render(bool json) const {
    if (json) return data.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string line = "notify";
    for (const auto& w : words) line += " " + w;
    return OneLine(line);
}

std::string LineWord(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\\';
    });
    return plain ? std::string(text) : QuotedLineText(text);
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (const auto escape = c == '\\' && quoted ? Escape(line, k) : std::nullopt) {
            word += escape->first;
            k += escape->second - 1;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}
