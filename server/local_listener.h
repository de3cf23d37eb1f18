// The local socket the CLI on this PC sends its device commands through while the server holds the
// device ports. Its file mode (0600) and the peer's user id (ours or root) stand in for a login.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include "net_asio.h"

// Who may use the socket: the user the server runs as, and root.
bool LocalPeerAllowed(uid_t peer, uid_t server);

class LocalListener {
public:
    // peer: for the log ("local uid 1000 pid 4242").
    using Admit = std::function<void(asio::local::stream_protocol::socket socket, std::string peer)>;
    LocalListener(asio::io_context& io, std::string path, Admit admit);
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Makes the folder (0700) if it is missing and the socket (0600); the socket of a server that is
    // gone is replaced, a live one or any other file is left alone. False with why.
    bool start(std::string* error);
    // Stops accepting and removes the socket file, if it is still the one this listener made.
    void stop();
    const std::string& path() const { return path_; }

private:
    void accept();
    void removeFile();

    asio::local::stream_protocol::acceptor acceptor_;
    std::string path_;
    Admit admit_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool made_ = false;
};
