// The web panel's listener: HTTP (HTTPS with a certificate) and the live WebSocket on the server's
// network loop. Static files from the web root, the JSON API (WebApi), logins (WebAuth). Beast stays
// inside web_listener.cpp.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "access_role.h"
#include "login_limits.h"
#include "net_asio.h"

class ControlServer;

struct WebOptions {
    asio::ip::tcp::endpoint listen;
    std::string root;                     // the page's files
    std::string tlsCert, tlsKey;          // both or neither: HTTPS only
    std::optional<AccessRole> anonymous;  // a browser that has not logged in; nullopt: none
    std::string inventoryPath;            // users and tokens
    LoginRules login;
    std::chrono::milliseconds readTimeout{30000};  // a request's headers and body, a write
};

class WebListener {
public:
    WebListener(asio::io_context& io, WebOptions options, ControlServer& server);
    ~WebListener();
    // Binds (and loads the certificate); false with why.
    bool start(std::string* error);
    // Closes the listener and every connection.
    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
