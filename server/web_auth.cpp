/*
 * Works out who a web request comes from while keeping slow work off the network loop. `sessions_`
 * is a loop-side cache, and each inventory read, inventory write and password check goes to the
 * single credential thread through post(). Each thread-side task ends by posting its result back
 * to `io_`. So `sessions_`, `limits_` and the `done` callbacks are touched only on the loop, and
 * `inventory_` and `dummyHash_` only on the credential thread. Sessions are stored and looked up
 * by their id's digest, and a cached entry is trusted for kSessionRecheck before the inventory is
 * read again.
 */
#include "web_auth.h"

#include "inventory.h"
#include "inventory_time.h"
#include "server_log.h"
#include "web_credential_store.h"
#include "web_secrets.h"

namespace {

// A session unused this long is forgotten; the page then logs in again.
constexpr auto kSessionIdle = std::chrono::minutes(30);
// A session is read from the inventory again after this: a removed user is logged out within it.
constexpr auto kSessionRecheck = std::chrono::seconds(60);
// Sessions kept at once; beyond, the least recently used goes.
constexpr size_t kSessionLimit = 1024;
// Password and token checks waiting for the credential thread; more are answered 503 at once.
constexpr int kQueueLimit = 16;
// With the cheap session reads and writes: every page of a site comes back at once after a restart.
constexpr int kSessionQueueLimit = 1024;

}  // namespace

// The user name comes before the token name; a caller with neither, such as an anonymous browser,
// gets the bare prefix.
std::string WebCaller::lockOwner() const {
    if (!user.empty()) return "web " + user;
    if (!token.empty()) return "web token " + token;
    return "web";
}

WebAuth::WebAuth(asio::io_context& io, std::string inventoryPath, LoginRules rules)
    : io_(io), inventoryPath_(std::move(inventoryPath)), limits_(rules) {}

WebAuth::~WebAuth() { thread_.join(); }

// Opened on first use, and every call is inside a task posted to the credential thread, so that
// thread alone uses the handle.
Inventory& WebAuth::inventory() {
    if (!inventory_) inventory_ = Inventory::Open(inventoryPath_);
    return *inventory_;
}

// Admits a task unless `limit` tasks are already waiting or running. The counter is atomic because
// it rises on the loop and falls on the credential thread. All tasks share one counter: once 16 of
// any kind are queued, password and token checks are refused while session work (limit 1024) is
// still admitted.
bool WebAuth::post(std::function<void()> task, int limit) {
    if (queued_ >= limit) return false;
    ++queued_;
    asio::post(thread_, [this, task = std::move(task)] {
        task();
        // Lowered only after the task has run, so a slow password hash holds its slot until it
        // finishes.
        --queued_;
    });
    return true;
}

// Drops sessions idle past kSessionIdle, then evicts the least recently used entry by a linear
// search until the map is below kSessionLimit. This leaves room for exactly the one entry the
// caller adds next.
void WebAuth::expire(std::chrono::steady_clock::time_point now) {
    std::erase_if(sessions_, [now](const auto& s) { return now - s.second.used > kSessionIdle; });
    while (sessions_.size() >= kSessionLimit) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        sessions_.erase(oldest);
    }
}

void WebAuth::session(const std::string& id, std::function<void(const std::optional<WebCaller>&)> done) {
    const auto now = std::chrono::steady_clock::now();
    const auto it = sessions_.find(id);
    // An entry idle too long is erased here, so it is neither answered from the cache nor used as
    // the busy fallback below.
    if (it != sessions_.end() && now - it->second.used > kSessionIdle) sessions_.erase(it);
    const auto kept = sessions_.find(id);
    // Checked recently enough, so it is answered on the loop without the inventory. For example,
    // an entry checked 40 s ago is still within the 60 s recheck, so its caller is returned and
    // `used` moves to now.
    if (kept != sessions_.end() && now - kept->second.checked < kSessionRecheck) {
        kept->second.used = now;
        return done(kept->second.caller);
    }
    // Otherwise the inventory decides: the id's digest is looked up there, and a row idle too long
    // by wall-clock time is deleted rather than revived.
    const bool queued = post(
        [this, id, done] {
            std::optional<WebCaller> caller;
            const std::string digest = WebTokenDigest(id);
            try {
                const TimeMs wall = SystemTimeNow();
                const auto found = LoadWebSession(inventory(), digest);
                // kSessionIdle in milliseconds (1 800 000). The stored `used` is wall time, unlike
                // the steady clock kept in `sessions_`.
                const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(kSessionIdle).count();
                if (found && wall - found->used <= idleMs) {
                    TouchWebSession(inventory(), digest, wall);
                    // A stored role that does not parse falls back to Viewer.
                    caller = WebCaller{found->user, {}, ParseAccessRole(found->role).value_or(AccessRole::Viewer)};
                } else if (found) {
                    RemoveWebSession(inventory(), digest);
                }
            } catch (const InventoryError& e) {
                ServerLog(std::string("web session: inventory: ") + e.what());
            }
            asio::post(io_, [this, id, caller, done] {
                const auto at = std::chrono::steady_clock::now();
                if (caller) {
                    // Only a new id can grow the map past its limit; refreshing a known id leaves
                    // the size unchanged.
                    if (!sessions_.contains(id)) expire(at);
                    // Both `used` and `checked` restart now, so requests for the next
                    // kSessionRecheck are served from the cache.
                    sessions_[id] = {*caller, at, at};
                } else {
                    sessions_.erase(id);
                }
                done(caller);
            });
        },
        kSessionQueueLimit);
    if (queued) return;
    // The credential thread is swamped: a session known here goes on until it can be read again.
    if (kept == sessions_.end()) return done(std::nullopt);
    kept->second.used = now;
    done(kept->second.caller);
}

// The session is cached at once, so the requests that follow a login work before the inventory
// write lands; that write is queued and not waited for.
std::string WebAuth::open(const WebCaller& caller) {
    const auto now = std::chrono::steady_clock::now();
    expire(now);
    std::string id = NewWebToken();
    sessions_[id] = {caller, now, now};
    post(
        [this, digest = WebTokenDigest(id), user = caller.user] {
            try {
                const TimeMs wall = SystemTimeNow();
                // Each new session also deletes inventory rows idle past kSessionIdle, so
                // abandoned sessions do not pile up there.
                RemoveIdleWebSessions(
                    inventory(), wall - std::chrono::duration_cast<std::chrono::milliseconds>(kSessionIdle).count());
                // Only the digest is written; the cookie id itself is not stored in the inventory.
                SaveWebSession(inventory(), digest, user, wall);
            } catch (const InventoryError& e) {
                ServerLog(std::string("web session: inventory: ") + e.what());
            }
        },
        kSessionQueueLimit);
    return id;
}

// The cache entry goes first in every case. An empty id (a logout without a cookie) has nothing
// stored, so it succeeds without queuing.
bool WebAuth::close(const std::string& id) {
    sessions_.erase(id);
    if (id.empty()) return true;
    return post(
        [this, digest = WebTokenDigest(id)] {
            try {
                RemoveWebSession(inventory(), digest);
            } catch (const InventoryError& e) {
                ServerLog(std::string("web session: inventory: ") + e.what());
            }
        },
        kSessionQueueLimit);
}

void WebAuth::login(const std::string& client, const std::string& user, const std::string& password,
                    std::function<void(const WebLogin&)> done) {
    const auto now = std::chrono::steady_clock::now();
    // A client locked out by the limits gets 429 without using the credential thread. The wait
    // shown is the truncated seconds plus one, e.g. 2.4 s left shows as 3.
    if (const auto locked = limits_.lockedFor(client, now)) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(*locked).count() + 1;
        return done({429, "too many wrong logins from " + client + "; try again in " + std::to_string(s) + " s", {}});
    }
    const bool queued = post(
        [this, client, user, password, done] {
            std::optional<WebCaller> caller;
            try {
                const auto found = LoadWebCredential(inventory(), WebCredentialKind::User, user);
                // An unknown user is still checked against a dummy hash made once and kept, so a
                // missing name costs about as much time as a wrong password.
                if (!found && dummyHash_.empty()) dummyHash_ = HashPassword("not a password of anyone");
                // `found` is tested after PasswordMatches, so the hash runs even for an unknown
                // user, and a match against the dummy hash alone cannot yield true.
                const bool right = PasswordMatches(found ? found->hash : dummyHash_, password) && found;
                if (right)
                    caller = WebCaller{found->name, {}, ParseAccessRole(found->role).value_or(AccessRole::Viewer)};
            } catch (const InventoryError& e) {
                ServerLog(std::string("web login: inventory: ") + e.what());
            }
            asio::post(io_, [this, client, caller, done] {
                if (caller) {
                    limits_.succeeded(client);
                    ServerLog("web: " + caller->user + " logged in from " + client);
                    return done({200, {}, caller});
                }
                // The failure is recorded with the limits, which return the delay before the 401
                // is sent and, when due, a log line.
                const LoginLimits::Failure failure = limits_.failed(client, std::chrono::steady_clock::now());
                if (failure.log) ServerLog("web: " + *failure.log);
                // The handler holds its own copy of the shared pointer, which keeps the timer
                // alive until it fires.
                auto timer = std::make_shared<asio::steady_timer>(io_, failure.delay);
                timer->async_wait([timer, done](asio::error_code) { done({401, "wrong user or password", {}}); });
            });
        },
        kQueueLimit);
    // A full queue is answered 503 at once, and no failed attempt is counted against the client.
    if (!queued) done({503, "server busy; try again", {}});
}

// The presented token's digest is compared with every stored token hash, and the loop does not
// stop at a match, so a later matching entry replaces an earlier one.
void WebAuth::checkToken(const std::string& token, std::function<void(const std::optional<WebCaller>&)> done) {
    const bool queued = post(
        [this, token, done] {
            std::optional<WebCaller> caller;
            const std::string digest = WebTokenDigest(token);
            try {
                for (const WebCredential& t : LoadWebCredentials(inventory(), WebCredentialKind::Token))
                    if (DigestsMatch(t.hash, digest))
                        caller = WebCaller{{}, t.name, ParseAccessRole(t.role).value_or(AccessRole::Viewer)};
            } catch (const InventoryError& e) {
                ServerLog(std::string("web token: inventory: ") + e.what());
            }
            asio::post(io_, [caller, done] { done(caller); });
        },
        kQueueLimit);
    // A full queue is answered the same way as a token that matches nothing.
    if (!queued) done(std::nullopt);
}
