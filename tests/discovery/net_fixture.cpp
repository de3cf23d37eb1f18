#include "net_fixture.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>

#include "base/services.h"
#include "net/transport.h"
#include "protocol/record.h"

namespace discoverytest {

void StartPc(const uint8_t localIp[4], const uint8_t broadcastIp[4]) {
    IptvSetCipher(kKey, kIv);
    IptvNetworkInit(localIp);
    IptvSetBroadcastIp(broadcastIp);
    IptvDecoderInit(2000);
}

LogCapture::LogCapture() {
    IptvSetLogSink([this](LogStream, std::string_view line) {
        // Skip the per-packet hex dumps; tests look for short diagnostic lines only.
        if (line.size() > 200) return;
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() { IptvSilenceLog(); }

int LogCapture::count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// sysfs shows the namespace it was mounted in, not ours: ask the kernel through a socket.
bool WaitCarrier(const std::string& name) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
        ifreq request{};
        std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        running = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    return running;
}

}  // namespace

bool FarNamespace::open(const std::string& nearAddress, const std::string& farAddress, std::string* error,
                        int prefixLength) {
    const std::string prefix = "/" + std::to_string(prefixLength);
    const std::string base = "cvt" + std::to_string(getpid());
    nearName_ = base + "a";
    farName_ = base + "b";
    const std::string& farName = farName_;
    std::promise<int> started;
    auto tid = started.get_future();
    thread_ = std::thread([this, &started] {
        // The network namespace belongs to the thread: only this one (and what it starts) moves.
        unshared_ = unshare(CLONE_NEWNET) == 0;
        started.set_value(static_cast<int>(syscall(SYS_gettid)));
        loop();
    });
    tid_ = tid.get();
    if (!unshared_) {
        *error = "cannot create a network namespace";
        return false;
    }
    if (!Run("ip link add " + nearName_ + " type veth peer name " + farName + " netns /proc/" + std::to_string(tid_) +
             "/ns/net")) {
        *error = "cannot create the veth pair " + nearName_;
        return false;
    }
    bool farReady = false;
    run([&] {
        farReady = Run("ip link set lo up") && Run("ip addr add " + farAddress + prefix + " brd + dev " + farName) &&
                   Run("ip link set " + farName + " up");
    });
    if (!farReady || !Run("ip addr add " + nearAddress + prefix + " brd + dev " + nearName_) ||
        !Run("ip link set " + nearName_ + " up") || !WaitCarrier(nearName_)) {
        *error = "cannot configure the veth pair " + nearName_;
        return false;
    }
    return true;
}

bool FarNamespace::addFarAddresses(const std::vector<std::string>& addresses, int prefixLength) {
    const std::string batch = "/tmp/" + nearName_ + ".batch";
    {
        std::ofstream out(batch);
        for (const auto& address : addresses)
            out << "addr add " << address << "/" << prefixLength << " dev " << farName_ << "\n";
    }
    bool ok = false;
    run([&] { ok = Run("ip -batch " + batch); });
    std::remove(batch.c_str());
    return ok;
}

void FarNamespace::run(const std::function<void()>& work) {
    std::promise<void> done;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back([&] {
            work();
            done.set_value();
        });
    }
    wake_.notify_one();
    done.get_future().wait();
}

void FarNamespace::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

FarNamespace::~FarNamespace() {
    if (!nearName_.empty()) Run("ip link del " + nearName_);
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
}

}  // namespace discoverytest
