// Shared set-up for tests and benchmarks that talk to simulated devices: the PC side of the
// transport, diagnostic capture, and a second network namespace joined by a veth pair.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace discoverytest {

inline const std::string kKey = "0123456789abcdef0123456789ABCDEF";
inline const std::string kIv = "fedcba9876543210";

// Starts the transport on localIp with the given broadcast address and fresh reply decoders.
void StartPc(const uint8_t localIp[4], const uint8_t broadcastIp[4]);

// Collects diagnostic lines while alive; the library is silent again afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    int count(const std::string& line) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A thread living in its own network namespace, joined to ours by the veth pair cvt<pid>a (here,
// nearAddress) and cvt<pid>b (there, farAddress), both on one prefix. Deleting it removes the pair.
class FarNamespace {
public:
    FarNamespace() = default;
    ~FarNamespace();
    FarNamespace(const FarNamespace&) = delete;
    FarNamespace& operator=(const FarNamespace&) = delete;

    bool open(const std::string& nearAddress, const std::string& farAddress, std::string* error, int prefixLength = 24);
    // Gives the far end more addresses, so each simulated device answers from its own.
    bool addFarAddresses(const std::vector<std::string>& addresses, int prefixLength);
    // Runs work on the namespace's thread and waits for it; sockets and threads it creates live there.
    void run(const std::function<void()>& work);

private:
    void loop();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    int tid_ = 0;
    bool unshared_ = false;
    std::string nearName_;
    std::string farName_;
};

}  // namespace discoverytest
