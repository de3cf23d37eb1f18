/*
 * Serves the web panel over plain TCP or TLS. accept() admits up to kConnectionLimit sockets and
 * spawns one serve() coroutine for each. serve() reads HTTP requests under size and time limits,
 * resolves the caller through WebAuth, and sends /api/ paths to respond() (login, logout, me, then
 * WebApi), with other paths going to static files. A WebSocket upgrade on /api/v1/live turns the
 * connection into a Live feed: first the state, then ControlServer notices pushed through
 * onNotice. Every coroutine holds a shared_ptr to Impl, so Impl lasts until they end, and stop()
 * closes the acceptor, plain sockets and feeds so they do.
 */
#include "web_listener.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <climits>
#include <deque>
#include <fstream>
#include <set>

#include "control_server.h"
#include "protocol/text_fields.h"
#include "server_log.h"
#include "web_api.h"
#include "web_auth.h"
#include "web_secrets.h"
#include "web_static.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;

namespace {

// A request whose headers or body exceed these limits is answered 431 or 413, and the connection
// is closed.
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr size_t kBodyLimit = 64 * 1024;
// Connections at once, browsers and programs together; more are closed at once.
constexpr size_t kConnectionLimit = 64;
// A page that leaves this much unsent is closed; it reconnects and reads the state again.
constexpr size_t kLiveQueueLimit = 1024 * 1024;
// Messages from a live page are read and dropped, so a small cap on their size is enough.
constexpr size_t kLiveMessageLimit = 4 * 1024;
// A message this large (a fleet's state) is worth giving back to the system once sent.
constexpr size_t kTrimAfterBytes = 64 * 1024;
// The page's files are small; a larger one in the root is refused rather than held in memory.
constexpr std::uintmax_t kStaticFileLimit = 16 * 1024 * 1024;
// Name of the session cookie: set HttpOnly and SameSite=Strict at login, and cleared with
// Max-Age=0 at logout.
constexpr const char* kCookie = "corvane_session";
// Sent on JSON replies, static files and the WebSocket handshake. Resources may come only from the
// panel's own origin, images also as data: URLs, and no other site may frame the page.
constexpr const char* kContentSecurity =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "frame-ancestors 'none'";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Plain = beast::tcp_stream;
using Tls = beast::ssl_stream<beast::tcp_stream>;
// Completion token that returns errors in a tuple instead of throwing, so each await checks its
// own error code.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

void SecurityHeaders(Response& r) {
    r.set("Content-Security-Policy", kContentSecurity);
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Referrer-Policy", "no-referrer");
}

// Invalid UTF-8 in the body is replaced instead of throwing. Keep-alive follows the request, and
// prepare_payload sets Content-Length.
Response JsonResponse(const Request& req, const WebReply& reply) {
    Response r{static_cast<http::status>(reply.status), req.version()};
    SecurityHeaders(r);
    r.set(http::field::cache_control, "no-store");
    r.set(http::field::content_type, "application/json");
    r.body() = reply.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    r.keep_alive(req.keep_alive());
    r.prepare_payload();
    return r;
}

Response ErrorResponse(const Request& req, int status, std::string message) {
    return JsonResponse(req, WebReply::Error(status, std::move(message)));
}

// The value of one cookie; empty when absent.
std::string CookieValue(std::string_view header, std::string_view name) {
    // Splits on ';', trims leading spaces and requires `name=` exactly, with the first match
    // winning. With name s, the header "ss=1; s=2" gives "2", because "ss" is not taken as a
    // prefix match.
    while (!header.empty()) {
        const size_t semi = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, semi);
        // Past the last pair, `semi` equals the size, and the min keeps the removal inside the
        // view.
        header.remove_prefix(std::min(semi + 1, header.size()));
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
    }
    return {};
}

// The scheme must be exactly "Bearer" followed by one space; anything else yields no token.
std::string BearerToken(const Request& req) {
    const std::string_view auth = req[http::field::authorization];
    constexpr std::string_view prefix = "Bearer ";
    if (!auth.starts_with(prefix)) return {};
    return std::string(auth.substr(prefix.size()));
}

// These verbs must pass the origin check in respond().
bool ChangesState(const Request& req) {
    return req.method() == http::verb::post || req.method() == http::verb::put || req.method() == http::verb::delete_;
}

// Awaits a callback-style call that ends with one result. Not a coroutine itself, and callers name
// the start before co_await: g++ 12 destroys a coroutine's lambda arguments twice.
template <class Result, class Start>
auto Await(asio::io_context& io, Start start) {
    // The handler is moved into a shared_ptr so the copyable callback given to `begin` can carry
    // it. The result is posted to `io`, so the coroutine resumes from the loop even when the
    // callback runs at once inside `begin`, as a cached session answer does.
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
        [&io](auto handler, Start begin) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            begin([&io, shared](const Result& result) {
                asio::post(io, [shared, result]() mutable { (*shared)(std::move(result)); });
            });
        },
        asio::use_awaitable, std::move(start));
}

// One live page: the state, then the notices after its seq; a bounded queue of messages to send.
struct LiveFeed {
    virtual ~LiveFeed() = default;
    virtual void notice(const Notice& n) = 0;
    virtual void close() = 0;
};

}  // namespace

struct WebListener::Impl : std::enable_shared_from_this<WebListener::Impl> {
    Impl(asio::io_context& io, WebOptions options, ControlServer& server)
        : io(io),
          options(std::move(options)),
          server(server),
          acceptor(io),
          tls(ssl::context::tls_server),
          auth(io, this->options.inventoryPath, this->options.login),
          api(server),
          logTimer(io) {}

    asio::io_context& io;
    WebOptions options;
    ControlServer& server;
    asio::ip::tcp::acceptor acceptor;
    ssl::context tls;
    bool useTls = false;
    WebAuth auth;
    WebApi api;
    asio::steady_timer logTimer;
    // Raised in accept() and lowered when serve() ends, so live connections count too.
    size_t connections = 0;
    bool stopped = false;
    std::set<std::shared_ptr<LiveFeed>> feeds;
    // Holds only connections that were not upgraded; a live socket leaves this set and is closed
    // through its feed.
    std::set<asio::ip::tcp::socket*> sockets;  // open connections, closed by stop()

    asio::awaitable<void> accept();
    template <class Stream>
    asio::awaitable<void> serve(Stream stream, std::string client);
    asio::awaitable<std::optional<WebCaller>> callerOf(const Request& req);
    asio::awaitable<Response> respond(Request& req, const std::string& client, const std::optional<WebCaller>& caller,
                                      uint64_t queue);
    asio::awaitable<Response> login(const Request& req, const std::string& client);
    Response file(const Request& req);
    bool originAllowed(const Request& req) const;
    template <class Stream>
    asio::awaitable<void> live(websocket::stream<Stream> ws, WebCaller caller, uint64_t queue);
    void logSoon();
};

bool WebListener::Impl::originAllowed(const Request& req) const {
    const auto origin = req.find(http::field::origin);
    if (origin == req.end()) return !BearerToken(req).empty();
    const std::string own = std::string(useTls ? "https://" : "http://") + std::string(req[http::field::host]);
    return !req[http::field::host].empty() && origin->value() == own;
}

// The cookie is tried first, and an unknown or expired session falls through to the bearer token.
// A token that fails yields nullopt, never the anonymous role, which applies only when neither
// cookie nor token gives a caller.
asio::awaitable<std::optional<WebCaller>> WebListener::Impl::callerOf(const Request& req) {
    const std::string id = CookieValue(req[http::field::cookie], kCookie);
    if (!id.empty()) {
        auto start = [this, id](auto done) { auth.session(id, std::move(done)); };
        if (auto caller = co_await Await<std::optional<WebCaller>>(io, std::move(start))) co_return caller;
    }
    const std::string token = BearerToken(req);
    if (!token.empty()) {
        auto start = [this, token](auto done) { auth.checkToken(token, std::move(done)); };
        co_return co_await Await<std::optional<WebCaller>>(io, std::move(start));
    }
    if (options.anonymous) co_return WebCaller{{}, {}, *options.anonymous};
    co_return std::nullopt;
}

asio::awaitable<Response> WebListener::Impl::login(const Request& req, const std::string& client) {
    // Parsed without exceptions; malformed JSON comes back as a discarded value.
    const Json body = Json::parse(req.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) co_return ErrorResponse(req, 400, "the body must be a JSON object");
    const auto text = [&body](const char* key) -> std::optional<std::string> {
        const auto it = body.find(key);
        return it != body.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    const auto user = text("user"), password = text("password");
    if (!user || !ParseDeviceName(*user))
        co_return ErrorResponse(req, 400, "user: a name of 1 to 32 bytes is required");
    // A missing password, or one PasswordProblem objects to, is answered 401 at once, without
    // reaching the credential thread or counting against the limits.
    if (!password || !PasswordProblem(*password).empty()) co_return ErrorResponse(req, 401, "wrong user or password");
    auto start = [this, client, name = *user, secret = *password](auto done) {
        auth.login(client, name, secret, std::move(done));
    };
    const WebLogin outcome = co_await Await<WebLogin>(io, std::move(start));
    if (!outcome.caller) co_return ErrorResponse(req, outcome.status, outcome.message);
    // Only a successful login opens a session. Its id goes back as the cookie, with Secure added
    // under TLS.
    const std::string id = auth.open(*outcome.caller);
    Response r = JsonResponse(
        req, WebReply{200, {{"user", outcome.caller->user}, {"role", AccessRoleName(outcome.caller->role)}}});
    r.set(http::field::set_cookie,
          std::string(kCookie) + "=" + id + "; HttpOnly; SameSite=Strict; Path=/" + (useTls ? "; Secure" : ""));
    co_return r;
}

Response WebListener::Impl::file(const Request& req) {
    if (req.method() != http::verb::get) return ErrorResponse(req, 405, "only GET is served here");
    const std::string_view target = req.target();
    // The query is cut off before StaticFilePath resolves the target against the root.
    const auto path = StaticFilePath(options.root, target.substr(0, std::min(target.find('?'), target.size())));
    std::error_code ec;
    // With an error code, file_size returns the largest uintmax_t, so a missing path, a size error
    // and a file over 16 MiB all become 404.
    if (!path || std::filesystem::file_size(*path, ec) > kStaticFileLimit || ec)
        return ErrorResponse(req, 404, "not found");
    std::ifstream in(*path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read that fails before end of file is also 404 rather than a partial body.
    if (!in.good() && !in.eof()) return ErrorResponse(req, 404, "not found");
    Response r{http::status::ok, req.version()};
    SecurityHeaders(r);
    r.set(http::field::content_type, ContentTypeOf(*path));
    r.set(http::field::cache_control, "no-cache");
    r.body() = std::move(content);
    r.keep_alive(req.keep_alive());
    r.prepare_payload();
    return r;
}

// The order of checks matters. Non-API paths are files. The origin check runs before login and
// logout, so neither can be triggered cross-site. Login and logout need no caller; every route
// after them does.
asio::awaitable<Response> WebListener::Impl::respond(Request& req, const std::string& client,
                                                     const std::optional<WebCaller>& caller, uint64_t queue) {
    const std::string_view target = req.target();
    const size_t question = std::min(target.find('?'), target.size());
    const std::string path(target.substr(0, question));
    if (!path.starts_with("/api/")) co_return file(req);
    if (ChangesState(req) && !originAllowed(req)) co_return ErrorResponse(req, 403, "cross-site request refused");
    if (path == "/api/v1/login") {
        if (req.method() != http::verb::post) co_return ErrorResponse(req, 405, "POST only");
        co_return co_await login(req, client);
    }
    if (path == "/api/v1/logout") {
        if (req.method() != http::verb::post) co_return ErrorResponse(req, 405, "POST only");
        // A logout that could not be recorded keeps the cookie and answers 503, so the page can
        // retry.
        if (!auth.close(CookieValue(req[http::field::cookie], kCookie)))
            co_return ErrorResponse(req, 503, "server busy; try again");
        Response r = JsonResponse(req, WebReply{});
        r.set(http::field::set_cookie, std::string(kCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
        co_return r;
    }
    if (!caller) co_return ErrorResponse(req, 401, "login required");
    if (path == "/api/v1/me") {
        WebReply me;
        // `user` is null for a token or anonymous caller, and `token` appears only for a token
        // caller.
        me.body = {{"user", caller->user.empty() ? Json(nullptr) : Json(caller->user)},
                   {"role", AccessRoleName(caller->role)}};
        if (!caller->token.empty()) me.body["token"] = caller->token;
        co_return JsonResponse(req, me);
    }
    // The body is moved out of `req`; afterwards `req` is used only for its version and
    // keep-alive.
    WebRequest request{std::string(req.method_string()), path,
                       question < target.size() ? std::string(target.substr(question + 1)) : std::string(),
                       std::move(req.body())};
    auto start = [this, caller, request, queue](auto done) { api.handle(*caller, request, queue, std::move(done)); };
    const WebReply reply = co_await Await<WebReply>(io, std::move(start));
    co_return JsonResponse(req, reply);
}

namespace {

// Two coroutines share one feed: read() only watches for the peer closing, and write() drains
// `out`, sleeping on `wake` while it is empty. Notices that arrive before the state are held, up
// to 1000, then replayed through the same seq filter.
template <class Stream>
struct Live : LiveFeed, std::enable_shared_from_this<Live<Stream>> {
    Live(websocket::stream<Stream> s, ControlServer& server) : ws(std::move(s)), wake(server.io()), server(server) {
        wake.expires_at(asio::steady_timer::time_point::max());
    }
    websocket::stream<Stream> ws;
    asio::steady_timer wake;  // cancelled when there is something to send or the feed closes
    ControlServer& server;
    std::deque<std::string> out;
    size_t outBytes = 0;
    bool open = true;
    bool started = false;  // the state is queued; notices after its seq follow
    int64_t seenSeq = 0;
    // With INT_MAX, a notice whose seq equals the state's seq counts as already seen, whatever its
    // part.
    int seenPart = INT_MAX;
    std::deque<Notice> held;  // before the state

    void send(std::string message) {
        if (!open) return;
        outBytes += message.size();
        // The total covers queued messages plus the one being written, because write() subtracts a
        // message only after sending it. About 1 MiB not yet written closes the page.
        if (outBytes > kLiveQueueLimit) {
            ServerLog("web: a live page does not read its events (more than " + std::to_string(kLiveQueueLimit / 1024) +
                      " KB unsent); closed");
            return close();
        }
        out.push_back(std::move(message));
        wake.cancel();
    }
    void deliver(const Notice& n) {
        // A notice with seq 0 skips the filter. Otherwise (seq, part) must rise strictly: after
        // 7/2, both 7/1 and 6/5 are dropped, while 7/3 and 8/0 pass.
        if (n.seq) {
            if (n.seq < seenSeq || (n.seq == seenSeq && n.part <= seenPart)) return;
            seenSeq = n.seq;
            seenPart = n.part;
        }
        // The notice's data is merged over type and seq, so its own fields with those names take
        // precedence.
        Json e = {{"type", "event"}, {"seq", n.seq}};
        e.update(n.data);
        send(e.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    void notice(const Notice& n) override {
        if (!open) return;
        if (started) return deliver(n);
        // Notices beyond the first 1000 held before the state are dropped.
        if (held.size() < 1000) held.push_back(n);
    }
    void start(Json state) {
        // Notices up to the state's seq are already reflected in the state; only later ones are
        // delivered.
        seenSeq = state.value("seq", int64_t{0});
        state["type"] = "state";
        send(state.dump(-1, ' ', false, Json::error_handler_t::replace));
        started = true;
        // `held` is emptied by the exchange before the replay, and later notices go straight to
        // deliver() because `started` is set.
        for (const Notice& n : std::exchange(held, {})) deliver(n);
    }
    void close() override {
        if (!open) return;
        open = false;
        // Queued messages are discarded and the socket is shut down directly, which ends a pending
        // read or write in the other coroutine. Cancelling `wake` lets a sleeping write() wake and
        // see that `open` is false.
        out.clear();
        wake.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(asio::socket_base::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
    // Messages from the page are read (that is how a close or a dead peer is seen) and dropped.
    asio::awaitable<void> read() {
        // The shared_ptr keeps the feed alive while this detached coroutine runs.
        auto self = this->shared_from_this();
        beast::flat_buffer buffer;
        while (open) {
            auto [ec, n] = co_await ws.async_read(buffer, kTuple);
            if (ec) break;
            buffer.consume(buffer.size());
        }
        close();
    }
    asio::awaitable<void> write() {
        auto self = this->shared_from_this();
        while (open) {
            if (out.empty()) {
                wake.expires_at(asio::steady_timer::time_point::max());
                co_await wake.async_wait(kTuple);
                continue;
            }
            std::string message = std::move(out.front());
            out.pop_front();
            auto [ec, n] = co_await ws.async_write(asio::buffer(message), kTuple);
            // Clamped so the counter cannot wrap below zero.
            outBytes -= std::min(outBytes, message.size());
            if (ec) break;
            // After a large message its buffer is released at once, and the server is asked to
            // return memory to the system.
            if (message.size() >= kTrimAfterBytes) {
                message = {};
                server.trimSoon();
            }
        }
        close();
    }
};

}  // namespace

template <class Stream>
asio::awaitable<void> WebListener::Impl::live(websocket::stream<Stream> ws, WebCaller caller, uint64_t queue) {
    auto self = shared_from_this();
    // The HTTP read deadline is cleared; the WebSocket's suggested server timeouts take over.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kLiveMessageLimit);
    auto feed = std::make_shared<Live<Stream>>(std::move(ws), server);
    // Added to `feeds` before the state is requested, so notices that arrive during the wait are
    // held rather than lost.
    feeds.insert(feed);
    // Subscribed before the state is read: nothing after its seq is missed.
    {
        // Scoped: the state is megabytes on a large fleet, and this frame lives as long as the page.
        auto start = [this, caller, queue](auto done) { api.state(caller, queue, std::move(done)); };
        WebReply state = co_await Await<WebReply>(io, std::move(start));
        // A refused state, or a stop during the wait, closes the feed, and write() then returns at
        // once.
        if (state.status != 200 || stopped)
            feed->close();
        else
            feed->start(std::move(state.body));
    }
    // read() runs detached, while write() is awaited here. This coroutine and its Impl reference
    // therefore last until the feed closes, and only then does the feed leave `feeds`.
    asio::co_spawn(io, feed->read(), asio::detached);
    co_await feed->write();
    feeds.erase(feed);
}

template <class Stream>
asio::awaitable<void> WebListener::Impl::serve(Stream stream, std::string client) {
    auto self = shared_from_this();
    asio::ip::tcp::socket* socket = &beast::get_lowest_layer(stream).socket();
    sockets.insert(socket);
    // One queue id per connection, shared by its requests and by its live feed.
    const uint64_t queue = ControlServer::NewQueue();
    beast::flat_buffer buffer;
    bool upgraded = false;
    bool ready = true;
    // Under TLS the handshake must finish within the read timeout before any request is read.
    if constexpr (std::is_same_v<Stream, Tls>) {
        beast::get_lowest_layer(stream).expires_after(options.readTimeout);
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
        ready = !ec;
    }
    while (ready) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        // Headers and body within the time, or the peer is dropped (also a silent, half-open one).
        beast::get_lowest_layer(stream).expires_after(options.readTimeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
        // A request over the limits gets one error reply with keep-alive off, and the connection
        // ends. The stub supplies the HTTP version for that reply.
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
            Request stub;
            stub.version(11);
            stub.keep_alive(false);
            Response r =
                ec == http::error::body_limit
                    ? ErrorResponse(stub, 413, "body larger than " + std::to_string(kBodyLimit / 1024) + " KiB")
                    : ErrorResponse(stub, 431, "headers larger than " + std::to_string(kHeaderLimit / 1024) + " KiB");
            co_await http::async_write(stream, r, kTuple);
            break;
        }
        if (ec) break;
        Request req = parser.release();
        const std::optional<WebCaller> caller = co_await callerOf(req);
        // The caller lookup can wait on the credential thread; a stop during that wait ends the
        // connection.
        if (stopped) break;
        if (websocket::is_upgrade(req)) {
            Response refusal;
            if (req.target() != "/api/v1/live")
                refusal = ErrorResponse(req, 404, "no WebSocket here");
            else if (!originAllowed(req))
                refusal = ErrorResponse(req, 403, "cross-site request refused");
            else if (!caller)
                refusal = ErrorResponse(req, 401, "login required");
            // A default Response has status 200, so a refusal set above shows as any other status.
            if (refusal.result_int() != 200) {
                refusal.keep_alive(false);
                co_await http::async_write(stream, refusal, kTuple);
                break;
            }
            websocket::stream<Stream> ws(std::move(stream));
            ws.set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
                r.set("Content-Security-Policy", kContentSecurity);
                r.set("X-Content-Type-Options", "nosniff");
                r.set("Referrer-Policy", "no-referrer");
            }));
            auto [wsError] = co_await ws.async_accept(req, kTuple);
            if (wsError) break;
            upgraded = true;
            // After the handshake the socket belongs to the feed: stop() closes it through
            // `feeds`, and the code after the loop no longer shuts `stream`, which has been moved
            // from.
            sockets.erase(socket);
            co_await live(std::move(ws), *caller, queue);
            break;
        }
        Response r = co_await respond(req, client, caller, queue);
        // After stop(), keep-alive is dropped, so the connection closes once this reply is
        // written.
        const bool keep = r.keep_alive() && !stopped;
        // The write gets its own deadline, so a peer that stops reading is dropped.
        beast::get_lowest_layer(stream).expires_after(options.readTimeout);
        auto [writeError, written] = co_await http::async_write(stream, r, kTuple);
        // `written` is the number of bytes sent, so a large reply asks the server to trim memory.
        if (written >= kTrimAfterBytes) server.trimSoon();
        if (writeError || !keep) break;
    }
    if (!upgraded) {
        sockets.erase(socket);
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(asio::socket_base::shutdown_both, ignored);
        beast::get_lowest_layer(stream).close();
    }
    --connections;
}

asio::awaitable<void> WebListener::Impl::accept() {
    auto self = shared_from_this();
    while (!stopped) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        if (stopped) break;
        if (ec) continue;
        // At the limit a new socket is closed without any reply.
        if (connections >= kConnectionLimit) {
            beast::error_code ignored;
            socket.close(ignored);
            continue;
        }
        asio::error_code peerError;
        // A live page's notices are small writes: without this, one that follows another waits
        // for the browser's delayed acknowledgement.
        socket.set_option(asio::ip::tcp::no_delay(true), peerError);
        const auto remote = socket.remote_endpoint(peerError);
        // An unreadable peer address gives the client key "?", which all such connections then
        // share for the login limits.
        std::string client = peerError ? "?" : ClientKey(remote.address());
        ++connections;
        if (useTls)
            asio::co_spawn(io, serve(Tls(std::move(socket), tls), std::move(client)), asio::detached);
        else
            asio::co_spawn(io, serve(Plain(std::move(socket)), std::move(client)), asio::detached);
    }
}

// Reschedules itself each second until stop() cancels the timer or sets `stopped`, logging the
// login limits' due lines each time. The handler's shared_ptr keeps Impl alive meanwhile.
void WebListener::Impl::logSoon() {
    logTimer.expires_after(std::chrono::seconds(1));
    logTimer.async_wait([self = shared_from_this()](asio::error_code ec) {
        if (ec || self->stopped) return;
        for (const std::string& line : self->auth.dueLog()) ServerLog("web: " + line);
        self->logSoon();
    });
}

WebListener::WebListener(asio::io_context& io, WebOptions options, ControlServer& server)
    : impl_(std::make_shared<Impl>(io, std::move(options), server)) {}

WebListener::~WebListener() { stop(); }

// Returns false with a message in *error when the secrets library, the TLS files or the listening
// socket cannot be set up. TLS is used only when a certificate path is given, and it refuses
// protocols older than TLS 1.2.
bool WebListener::start(std::string* error) {
    Impl& i = *impl_;
    if (!WebSecretsReady()) {
        *error = "web: libsodium cannot start (no random source)";
        return false;
    }
    if (!i.options.tlsCert.empty()) {
        beast::error_code ec;
        i.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        i.tls.use_certificate_chain_file(i.options.tlsCert, ec);
        if (!ec) i.tls.use_private_key_file(i.options.tlsKey, ssl::context::pem, ec);
        if (ec) {
            *error = "web: cannot load webTlsCert/webTlsKey: " + ec.message();
            return false;
        }
        i.useTls = true;
    }
    asio::error_code ec;
    i.acceptor.open(i.options.listen.protocol(), ec);
    if (!ec) i.acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) i.acceptor.bind(i.options.listen, ec);
    if (!ec) i.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    const std::string where = i.options.listen.address().to_string() + ":" + std::to_string(i.options.listen.port());
    if (ec) {
        *error = "web: cannot listen on " + where + ": " + ec.message();
        return false;
    }
    // The callback holds only a weak pointer, so it does nothing once Impl is gone, and it
    // delivers to a copy of `feeds`.
    i.server.onNotice([weak = std::weak_ptr<Impl>(impl_)](const Notice& n) {
        const auto self = weak.lock();
        if (!self) return;
        const auto feeds = self->feeds;
        for (const auto& f : feeds) f->notice(n);
    });
    ServerLog("web panel on " + std::string(i.useTls ? "https://" : "http://") + where);
    asio::co_spawn(i.io, i.accept(), asio::detached);
    i.logSoon();
    return true;
}

// Runs once; later calls, including the one from the destructor, return at once. It clears the
// notice callback, then closes the acceptor, the log timer, the plain sockets and the live feeds,
// each over a copy of its set.
void WebListener::stop() {
    Impl& i = *impl_;
    if (i.stopped) return;
    i.stopped = true;
    i.server.onNotice({});
    asio::error_code ec;
    i.acceptor.close(ec);
    i.logTimer.cancel();
    for (asio::ip::tcp::socket* s : std::set(i.sockets)) s->close(ec);
    for (const auto& f : std::set(i.feeds)) f->close();
}
