// The router protocol on TCP (port 9990 by convention): transmitters are its inputs, receivers its
// outputs, names its labels, a receiver's group its route, receiver locks its output locks. Every
// change, whoever made it, is pushed to every client as the changed lines of its block. Runs on the
// io_context's thread; the devices and the inventory are reached through the device worker.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "net_asio.h"

#include "device_service.h"
#include "router_protocol.h"

class RouterClient;
class Worker;

constexpr unsigned short kRouterDefaultPort = 9990;
constexpr size_t kMaxRouterClients = 256;

class RouterListener {
public:
    RouterListener(asio::io_context& io, asio::ip::tcp::endpoint listen, Worker& worker, DeviceService& service);
    ~RouterListener();
    bool start(std::string* error);
    void stop();
    // Thread-safe: something changed; every client is sent what did.
    void changed();

    // For clients.
    void handle(const std::shared_ptr<RouterClient>& client, const RouterBlock& block);
    void closed(const std::shared_ptr<RouterClient>& client);

private:
    // What a client's block names, echoed to it after its answer when the push did not hold it.
    struct Echo {
        std::weak_ptr<RouterClient> client;
        RouterBlockKind kind = RouterBlockKind::Unknown;
        std::vector<int> indexes;
    };
    void accept();
    void refresh();
    void refresh(Echo echo);
    void refreshed(const DeviceService::RouterView& view);
    RouterSnapshot snapshotOf(const DeviceService::RouterView& view) const;
    std::string holderOf(const RouterClient& client) const;
    ReceiverLock lockOf(const RouterClient& client, const std::string& mac) const;
    // Runs on the worker, then answers ACK or NAK on this thread and sends what changed.
    void act(const std::shared_ptr<RouterClient>& client, const RouterRequest& request);
    void answer(const std::shared_ptr<RouterClient>& client, bool ok, Echo echo);

    asio::io_context& io_;
    asio::ip::tcp::endpoint listen_;
    Worker& worker_;
    DeviceService& service_;
    asio::ip::tcp::acceptor acceptor_;
    std::map<uint64_t, std::shared_ptr<RouterClient>> clients_;
    uint64_t nextId_ = 1;
    uint64_t queue_;   // the listener's turn at the device worker
    std::string run_;  // tells this run's lock holders from an earlier run's
    bool refreshing_ = false;
    bool dirty_ = false;
    std::vector<Echo> echoes_;  // for the refresh after the one under way
    bool haveView_ = false;
    DeviceService::RouterView view_;
    RouterSnapshot shown_;  // lock owners by holder, as clientOwner gives them
    std::string uniqueId_;
    bool stopped_ = false;
};
