#include "router_listener.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "protocol/text_fields.h"
#include "router_client.h"
#include "server_log.h"
#include "worker.h"

namespace {

// Sessions count their worker queues up from 1; the router's blocks take turns in one of their own.
constexpr uint64_t kRouterQueue = std::numeric_limits<uint64_t>::max();
// A lock whose holder is no connected client (the line protocol, an earlier run): L to everyone.
constexpr uint64_t kNoClient = std::numeric_limits<uint64_t>::max();

// Panels key their settings on it: the same inventory gives the same id across restarts.
std::string UniqueIdOf(const std::string& inventoryPath) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const char c : inventoryPath) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[13];
    std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
    return text;
}

std::vector<int> Changed(size_t before, size_t after, const auto& differs) {
    std::vector<int> indexes;
    for (size_t i = 0; i < after; ++i)
        if (i >= before || differs(i)) indexes.push_back(static_cast<int>(i));
    return indexes;
}

}  // namespace

RouterListener::RouterListener(asio::io_context& io, asio::ip::tcp::endpoint listen, Worker& worker,
                               DeviceService& service)
    : io_(io),
      listen_(std::move(listen)),
      worker_(worker),
      service_(service),
      acceptor_(io),
      queue_(kRouterQueue),
      uniqueId_(UniqueIdOf(service.settings().inventoryPath)) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    run_ = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "." +
           std::to_string(getpid());
}

RouterListener::~RouterListener() = default;

bool RouterListener::start(std::string* error) {
    asio::error_code ec;
    acceptor_.open(listen_.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(listen_, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "routerListen: cannot listen on " + listen_.address().to_string() + ":" +
                 std::to_string(listen_.port()) + ": " + ec.message();
        return false;
    }
    ServerLog("router protocol on " + listen_.address().to_string() + ":" + std::to_string(listen_.port()));
    accept();
    refresh();
    return true;
}

void RouterListener::stop() {
    if (stopped_) return;
    stopped_ = true;
    asio::error_code ec;
    acceptor_.close(ec);
    const auto all = clients_;
    for (const auto& [id, client] : all) client->close();
}

void RouterListener::accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (stopped_) return;
        if (!ec) {
            if (clients_.size() >= kMaxRouterClients) {
                asio::error_code ignored;
                socket.close(ignored);
            } else {
                auto client = std::make_shared<RouterClient>(*this, std::move(socket), nextId_++);
                clients_.emplace(client->id(), client);
                client->start();
                // Its prelude goes with the next view, so it shows what is, not what was.
                refresh();
            }
        }
        accept();
    });
}

void RouterListener::closed(const std::shared_ptr<RouterClient>& client) { clients_.erase(client->id()); }

void RouterListener::changed() {
    asio::post(io_, [this] {
        if (!stopped_) refresh();
    });
}

void RouterListener::refresh() { refresh(Echo{}); }

void RouterListener::refresh(Echo echo) {
    if (echo.client.lock()) echoes_.push_back(std::move(echo));
    if (refreshing_) {
        dirty_ = true;
        return;
    }
    refreshing_ = true;
    dirty_ = false;
    auto echoes = std::exchange(echoes_, {});
    const bool queued = worker_.postSteps(queue_, [this, echoes](const std::stop_token&) mutable {
        DeviceService::RouterView view;
        try {
            view = service_.routerView();
        } catch (const InventoryError& e) {
            ServerLog(std::string("router: cannot read the inventory: ") + e.what());
            view = view_;
        }
        asio::post(io_, [this, view = std::move(view), echoes = std::move(echoes)]() mutable {
            refreshing_ = false;
            if (stopped_) return;
            echoes_.insert(echoes_.begin(), echoes.begin(), echoes.end());
            refreshed(view);
            if (dirty_) refresh();
        });
        return true;
    });
    if (!queued) {
        refreshing_ = false;
        dirty_ = true;  // the next change tries again
    }
}

std::string RouterListener::holderOf(const RouterClient& client) const {
    return "router:" + run_ + ":" + std::to_string(client.id());
}

ReceiverLock RouterListener::lockOf(const RouterClient& client, const std::string& mac) const {
    return {mac, holderOf(client), "router client " + std::to_string(client.id()) + " (" + client.peer() + ")", 0};
}

RouterSnapshot RouterListener::snapshotOf(const DeviceService::RouterView& view) const {
    std::vector<uint64_t> owners(view.slots.outputs.size(), 0);
    for (const ReceiverLock& lock : view.locks) {
        const auto slot = OutputSlot(view.slots, lock.mac);
        if (!slot) continue;
        owners[*slot] = kNoClient;
        for (const auto& [id, client] : clients_)
            if (holderOf(*client) == lock.holder) owners[*slot] = id;
    }
    RouterSnapshot snapshot = RouterSnapshotOf(view.slots, view.devices, std::move(owners));
    snapshot.modelName = "Corvane Control Center";
    snapshot.friendlyName = "Corvane";
    snapshot.uniqueId = uniqueId_;
    return snapshot;
}

void RouterListener::refreshed(const DeviceService::RouterView& view) {
    const RouterSnapshot now = snapshotOf(view);
    const RouterSnapshot& was = shown_;
    struct Push {
        RouterBlockKind kind;
        std::vector<int> indexes;
    };
    std::vector<Push> pushes;
    if (haveView_) {
        pushes = {
            {RouterBlockKind::InputLabels, Changed(was.inputLabels.size(), now.inputLabels.size(),
                                                   [&](size_t i) { return was.inputLabels[i] != now.inputLabels[i]; })},
            {RouterBlockKind::OutputLabels,
             Changed(was.outputLabels.size(), now.outputLabels.size(),
                     [&](size_t i) { return was.outputLabels[i] != now.outputLabels[i]; })},
            {RouterBlockKind::Locks, Changed(was.lockOwners.size(), now.lockOwners.size(),
                                             [&](size_t i) { return was.lockOwners[i] != now.lockOwners[i]; })},
            {RouterBlockKind::Routing,
             Changed(was.routes.size(), now.routes.size(), [&](size_t i) { return was.routes[i] != now.routes[i]; })},
        };
    }
    for (const auto& [id, client] : clients_) {
        if (!client->isReady()) continue;
        for (const Push& push : pushes)
            if (!push.indexes.empty()) client->send(RouterSnapshotBlock(now, push.kind, id, push.indexes));
    }
    // What a client asked for and the push did not carry: its own answer's block.
    for (const Echo& echo : std::exchange(echoes_, {})) {
        const auto client = echo.client.lock();
        if (!client) continue;
        std::vector<int> rest;
        for (const int index : echo.indexes) {
            bool pushed = false;
            for (const Push& push : pushes)
                if (push.kind == echo.kind &&
                    std::find(push.indexes.begin(), push.indexes.end(), index) != push.indexes.end())
                    pushed = true;
            if (!pushed) rest.push_back(index);
        }
        if (!rest.empty()) client->send(RouterSnapshotBlock(now, echo.kind, client->id(), rest));
    }
    view_ = view;
    shown_ = now;
    haveView_ = true;
    const auto all = clients_;
    for (const auto& [id, client] : all) {
        if (client->isReady()) continue;
        client->send(RouterPrelude(now, id));
        client->ready();
    }
}

void RouterListener::handle(const std::shared_ptr<RouterClient>& client, const RouterBlock& block) {
    const RouterRequest request = ParseRouterRequest(block);
    if (!request.error.empty()) {
        client->send(RouterNak());
        return client->answered();
    }
    if (request.kind == RouterBlockKind::Ping) {
        client->send(RouterAck());
        return client->answered();
    }
    if (request.query) {
        client->send(RouterAck() + RouterSnapshotBlock(shown_, request.kind, client->id()));
        return client->answered();
    }
    act(client, request);
}

void RouterListener::act(const std::shared_ptr<RouterClient>& client, const RouterRequest& request) {
    // Indexes are the view's: a bad one refuses the whole block before anything is sent.
    const auto outputMac = [this](int index) -> std::optional<std::string> {
        if (index < 0 || static_cast<size_t>(index) >= view_.slots.outputs.size()) return std::nullopt;
        return view_.slots.outputs[index];
    };
    const auto inputMac = [this](int index) -> std::optional<std::string> {
        if (index < 0 || static_cast<size_t>(index) >= view_.slots.inputs.size()) return std::nullopt;
        return view_.slots.inputs[index];
    };
    Echo echo{client, request.kind, {}};
    std::function<std::optional<bool>(const std::stop_token&)> step;  // nullopt: more steps to come
    if (request.kind == RouterBlockKind::Routing) {
        std::vector<std::pair<std::string, std::string>> routes;
        for (const auto& [output, input] : request.routes) {
            const auto rx = outputMac(output), tx = inputMac(input);
            if (!rx || !tx) return answer(client, false, {});
            routes.emplace_back(*rx, *tx);
            echo.indexes.push_back(output);
        }
        step = [this, holder = holderOf(*client), routes,
                steps = CommandStep()](const std::stop_token& stop) mutable -> std::optional<bool> {
            if (!steps) steps = service_.routeAs(holder, routes);
            const std::optional<Answer> done = steps(stop);
            service_.pollEvents();
            if (!done) return std::nullopt;
            return done->error == 0;
        };
    } else if (request.kind == RouterBlockKind::InputLabels || request.kind == RouterBlockKind::OutputLabels) {
        std::vector<std::vector<std::string>> commands;
        for (const auto& [index, text] : request.labels) {
            const auto mac = request.kind == RouterBlockKind::InputLabels ? inputMac(index) : outputMac(index);
            if (!mac || !ParseDeviceName(text)) return answer(client, false, {});
            commands.push_back({"name", "set", *mac, text});
            echo.indexes.push_back(index);
        }
        // One rename a turn: each is a device exchange.
        step = [this, commands, next = size_t{0},
                ok = true](const std::stop_token& stop) mutable -> std::optional<bool> {
            if (next < commands.size() && !stop.stop_requested()) {
                ok = service_.run(commands[next++], stop).error == 0 && ok;
                service_.pollEvents();
                if (next < commands.size()) return std::nullopt;
            }
            return ok && next == commands.size();
        };
    } else if (request.kind == RouterBlockKind::Locks) {
        std::vector<std::pair<ReceiverLock, DeviceService::LockAction>> locks;
        for (const auto& [output, letter] : request.locks) {
            const auto rx = outputMac(output);
            if (!rx) return answer(client, false, {});
            const auto action = letter == LockRequest::Own      ? DeviceService::LockAction::Take
                                : letter == LockRequest::Unlock ? DeviceService::LockAction::Release
                                                                : DeviceService::LockAction::Force;
            locks.emplace_back(lockOf(*client, *rx), action);
            echo.indexes.push_back(output);
        }
        step = [this, locks](const std::stop_token&) -> std::optional<bool> {
            bool ok = true;
            for (const auto& [who, action] : locks) {
                const std::string why = service_.lockAs(who, action);
                if (!why.empty()) ServerLog("router: " + why);
                ok = why.empty() && ok;
            }
            return ok;
        };
    } else {
        return answer(client, false, {});
    }
    const bool queued = worker_.postSteps(
        queue_,
        [this, client, echo, step = std::move(step)](const std::stop_token& stop) mutable {
            const std::optional<bool> ok = step(stop);
            if (!ok) return false;
            asio::post(io_, [this, client, echo, ok = *ok] { answer(client, ok, echo); });
            return true;
        },
        // Routes and names go to devices: the background scan gives way, as to a session's.
        request.kind != RouterBlockKind::Locks);
    if (!queued) answer(client, false, {});
}

void RouterListener::answer(const std::shared_ptr<RouterClient>& client, bool ok, Echo echo) {
    if (stopped_) return;
    client->send(ok ? RouterAck() : RouterNak());
    client->answered();
    // The changed state follows its answer, as the protocol has it.
    refresh(ok ? std::move(echo) : Echo{});
}
