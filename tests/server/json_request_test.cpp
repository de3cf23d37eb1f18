// JSON mode: requests with an id, answers that carry it back, errors as objects.
#include <gtest/gtest.h>

#include "json_request.h"

namespace {

TEST(JsonRequest, IdAndCommandOrWhyNot) {
    struct Case {
        std::string line;
        Json id;
        std::string command;
        bool refused;
    };
    const std::vector<Case> cases = {
        {R"({"id":7,"cmd":"matrix set tx:1 rx:3"})", 7, "matrix set tx:1 rx:3", false},
        {R"({"cmd":"ping","id":"panel-2"})", "panel-2", "ping", false},
        {R"({"cmd":"ping"})", nullptr, "ping", false},
        {R"({"id":null,"cmd":"ping"})", nullptr, "ping", false},
        {R"({"id":-3,"cmd":"ping","jsonrpc":"2.0"})", -3, "ping", false},
        // An id that cannot be echoed as given is refused, not altered.
        {R"({"id":1.5,"cmd":"ping"})", nullptr, "", true},
        {R"({"id":[1],"cmd":"ping"})", nullptr, "", true},
        {R"({"id":{"a":1},"cmd":"ping"})", nullptr, "", true},
        {R"({"id":")" + std::string(kMaxRequestIdBytes + 1, 'x') + R"(","cmd":"ping"})", nullptr, "", true},
        // The id of a request whose command is wrong still comes back.
        {R"({"id":8})", 8, "", true},
        {R"({"id":9,"cmd":["ping"]})", 9, "", true},
        // A JSON escape must not carry a second line or a terminal's control sequence.
        {R"({"id":10,"cmd":"ping\r\nreboot tx:1"})", 10, "", true},
        {R"({"id":11,"cmd":"ping\u0085reboot tx:1"})", 11, "", true},
        {R"({"id":12,"cmd":"ping\u001b[2J"})", 12, "", true},
        {R"({"id":13,"cmd":"ping")", nullptr, "", true},
        {R"([{"id":14,"cmd":"ping"}])", nullptr, "", true},
        // Deep nesting elsewhere in the line is read without recursion.
        {R"({"id":15,"cmd":"ping","x":)" + std::string(2000, '[') + std::string(2000, ']') + "}", 15, "ping", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        const JsonRequest request = ParseJsonRequest(c.line);
        EXPECT_EQ(request.id, c.id);
        EXPECT_EQ(request.command, c.command);
        EXPECT_EQ(!request.problem.empty(), c.refused) << request.problem;
    }
}

TEST(JsonRequest, OnlyLinesThatOpenAnObjectAreRequests) {
    EXPECT_TRUE(LooksLikeJsonRequest(R"({"cmd":"ping"})"));
    EXPECT_TRUE(LooksLikeJsonRequest(R"(  {"cmd":"ping"})"));
    EXPECT_FALSE(LooksLikeJsonRequest("ping"));
    EXPECT_FALSE(LooksLikeJsonRequest("name set rx:3 {x}"));
    EXPECT_FALSE(LooksLikeJsonRequest(""));
}

TEST(JsonAnswer, IdFirstAndErrorsAsObjects) {
    Answer routed;
    routed.data["routes"] = 2;
    Answer salvo = Answer::Fail(502, "1 of 2 routes failed: rx:5 (no answer)");
    salvo.data["failed"] = Json::array({{{"rx", "rx:5"}, {"tx", "tx:2"}, {"error", {{"code", 502}}}}});
    // Members of the data cannot overwrite the id, ok or error.
    Answer forged;
    forged.data = {{"id", 99}, {"ok", false}, {"error", "x"}, {"n", 1}};
    struct Case {
        Answer answer;
        Json id;
        std::string json;
    };
    const std::vector<Case> cases = {
        {routed, 7, R"({"id":7,"ok":true,"routes":2})"},
        {routed, nullptr, R"({"ok":true,"routes":2})"},
        {Answer::Fail(404, "no device rx:9"), "a",
         R"({"id":"a","ok":false,"error":{"code":404,"message":"no device rx:9"}})"},
        {salvo, 3,
         R"j({"id":3,"ok":false,"error":{"code":502,"message":"1 of 2 routes failed: rx:5 (no answer)"},)j"
         R"j("failed":[{"rx":"rx:5","tx":"tx:2","error":{"code":502}}]})j"},
        {forged, 1, R"({"id":1,"ok":true,"n":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto lines = c.answer.render(true, c.id);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.json);
    }
    // Text mode has no ids.
    EXPECT_EQ(Answer::Fail(404, "no device rx:9").render(false, 7),
              std::vector<std::string>{"error 404 no device rx:9"});
}

}  // namespace
