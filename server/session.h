// One client connection: reads lines, answers them one at a time in order, pushes notices.
#pragma once
#include <chrono>
#include <climits>
#include <deque>
#include <memory>
#include <string>
#include "net_asio.h"

#include "answer.h"
#include "device_service.h"
#include "line_reader.h"

class ControlServer;

// Unread answers: above the lower mark the session stops reading and parsing until the client
// catches up; a session past the limit (pushed events pile up too), or one that takes nothing
// for the stall time while above the mark, is closed.
constexpr size_t kOutputPauseBytes = 16 * 1024;
constexpr size_t kOutputLimitBytes = 1024 * 1024;

class Session : public std::enable_shared_from_this<Session> {
public:
    // client: the address the per-address limits count (ClientKey).
    Session(ControlServer& server, asio::ip::tcp::socket socket, std::string client, bool holdsLoginSlot);
    // On the local socket: the peer's user id was checked before, so it starts logged in.
    Session(ControlServer& server, asio::local::stream_protocol::socket socket, std::string peer);
    void start();
    void close();
    void notice(const Notice& notice);
    // A last line, then the session closes once it is out.
    void farewell(const std::string& line);

private:
    void read();
    void pump();
    void handle(const InputLine& line);
    void finish(const Answer& answer);
    void queue(const std::string& line);
    bool overLimit();
    void write();
    void wrote(size_t n);
    void login(const std::vector<std::string>& words);
    void loggedIn();
    void watchStall();
    void closeAfterOutput();
    bool paused() const;
    static const Answer& help();
    void replay(const std::string& seq);
    void replayed(const Replay& replay);
    void deliver(const Notice& notice);

    ControlServer& server_;
    std::string peer_;  // before socket_: taken from the socket before it moves in
    asio::generic::stream_protocol::socket socket_;
    asio::steady_timer delay_;
    asio::steady_timer loginDeadline_;
    asio::steady_timer stallTimer_;
    std::string client_;
    LineReader reader_;
    std::array<char, 1024> buffer_{};  // small: one read of short lines is little work for the loop
    std::deque<InputLine> pending_;
    size_t pendingBytes_ = 0;
    std::string out_;      // queued behind the write under way
    std::string sending_;  // the write under way, from sent_
    size_t sent_ = 0;
    size_t outBytes_ = 0;                                 // unsent bytes of both
    std::chrono::steady_clock::time_point lastOutput_{};  // a write ended, or output passed the mark
    bool reading_ = false;
    bool writing_ = false;
    bool stallWatched_ = false;
    bool pumpPosted_ = false;
    bool busy_ = false;     // an answer is outstanding: later lines wait
    bool closing_ = false;  // quit or shutdown: nothing more is read or run
    bool open_ = true;
    bool json_ = false;
    bool notify_ = false;
    bool authed_ = false;
    bool holdsLoginSlot_ = false;
    uint64_t queue_;             // its turn at the device worker
    Json requestId_;             // of the JSON request being answered
    int64_t seenSeq_ = 0;        // the newest event pushed; older ones are not pushed again
    int seenPart_ = INT_MAX;     // and the last of its notices pushed
    bool replaying_ = false;     // live notices wait in held_ until the replay is out
    bool heldOverflow_ = false;  // more arrived meanwhile than held_ keeps
    std::deque<Notice> held_;
};
