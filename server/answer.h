// One answer to one command line, and the pushed events, as text lines or one JSON object.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

using Json = nlohmann::ordered_json;

// Numbered errors; the number tells a control system what to do, the text tells a person why.
enum ErrorCode {
    kErrBadCommand = 400,
    kErrLoginRequired = 401,
    kErrWrongToken = 403,
    kErrNotFound = 404,
    kErrAmbiguous = 409,
    kErrLineTooLong = 413,
    kErrLocked = 423,
    kErrInternal = 500,
    kErrDevice = 502,
    kErrBusy = 503,
};

struct Answer {
    int error = 0;  // 0: ok
    std::string message;
    std::vector<std::string> lines;  // text mode: printed before "ok"
    Json data = Json::object();      // JSON mode: merged into {"ok":true,...}, also beside an error

    static Answer Fail(int code, std::string why) {
        Answer a;
        a.error = code;
        a.message = std::move(why);
        return a;
    }
    // The lines to send, each without its CRLF; a JSON request's id (not null) comes back in its
    // answer.
    std::vector<std::string> render(bool json, const Json& id = nullptr) const;
};

// A pushed change: "notify route rx:3 tx:1" or {"notify":"route","rx":"rx:3","tx":"tx:1"}.
struct Notice {
    std::vector<std::string> words;  // after "notify"; the last may hold spaces (a name)
    Json data;
    int64_t seq = 0;  // the event log's id; 0 for a change the log does not hold
    int part = 0;     // one event may make several notices (a transmitter's group moves routes): 0, 1, ...
    std::string render(bool json) const;
};

// A word a client typed or a device gave, for a text line: as it is when it is one plain word
// (printable ASCII, no blank, quote or backslash), else QuotedLineText; never empty.
std::string LineWord(std::string_view text);

// Words separated by blanks; "double quotes" keep blanks inside one word, and inside them \" \\ \n
// \r \t \xHH stand for what QuotedLineText escaped, so a client can send back a name it read.
std::vector<std::string> SplitWords(const std::string& line);
