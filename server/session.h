// One client connection: reads lines, answers them one at a time in order, pushes notices.
#pragma once
#include <asio.hpp>
#include <deque>
#include <memory>
#include <string>

#include "answer.h"
#include "device_service.h"
#include "line_reader.h"

class ControlServer;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(ControlServer& server, asio::ip::tcp::socket socket);
    void start();
    void close();
    void notice(const Notice& notice);

private:
    void read();
    void pump();
    void handle(const InputLine& line);
    void finish(const Answer& answer);
    void send(const std::string& line);
    void write();
    void login(const std::vector<std::string>& words);
    void replay(const std::string& seq);
    void replayed(const Replay& replay);
    void deliver(const Notice& notice);
    Answer help() const;

    ControlServer& server_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer delay_;
    std::string peer_;
    LineReader reader_;
    std::array<char, 4096> buffer_{};
    std::deque<InputLine> pending_;
    std::deque<std::string> out_;
    size_t outBytes_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool busy_ = false;  // an answer is outstanding: later lines wait
    bool open_ = true;
    bool json_ = false;
    bool notify_ = false;
    bool authed_ = false;
    int failedLogins_ = 0;
    uint64_t queue_;             // its turn at the device worker
    Json requestId_;             // of the JSON request being answered
    int64_t seenSeq_ = 0;        // the newest event pushed; older ones are not pushed again
    bool replaying_ = false;     // live notices wait in held_ until the replay is out
    bool heldOverflow_ = false;  // more arrived meanwhile than held_ keeps
    std::deque<Notice> held_;
};
