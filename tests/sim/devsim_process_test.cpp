// The corvane-devsim executable: argument checks, and one run answered through the library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/services.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "protocol/record.h"

namespace {

// A child running corvane-devsim with its standard error on a pipe; stopped by pid.
class Devsim {
public:
    explicit Devsim(std::vector<std::string> args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipeFds[1], STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(DEVSIM_PATH)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(DEVSIM_PATH, argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        err_ = pipeFds[0];
    }
    ~Devsim() {
        stop();
        if (err_ >= 0) close(err_);
    }
    // Reads standard error until `text` shows up, the child ends it, or 10 s pass.
    bool waitFor(const std::string& text) {
        char chunk[512];
        for (int waited = 0; waited < 100 && output_.find(text) == std::string::npos; ++waited) {
            pollfd p{err_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(err_, chunk, sizeof chunk);
            if (n <= 0) break;
            output_.append(chunk, static_cast<size_t>(n));
        }
        return output_.find(text) != std::string::npos;
    }
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    // Exit code of a child expected to end by itself.
    int exitCode() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    int status_ = -1;
    std::string output_;
};

TEST(Devsim, RefusesBadArgumentsWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--tx", "2"}, "need --loopback or --first-address"},
        {{"--loopback"}, "no devices"},
        {{"--loopback", "--rx", "1", "--fault", "02C0A5200001:silence"}, "unknown key \"silence\""},
        {{"--loopback", "--rx", "1", "--fault", "02C0A5FFFFFF:silent"}, "no device has MAC"},
        {{"--loopback", "--rx", "1", "--first-address", "10.0.0"}, "not an IPv4 address"},
    };
    for (const Case& c : cases) {
        Devsim devsim(c.args);
        devsim.waitFor(c.message);
        EXPECT_EQ(devsim.exitCode(), 1) << c.message;
        EXPECT_NE(devsim.output().find(c.message), std::string::npos) << devsim.output();
    }
}

TEST(Devsim, RefusesARealNetworkWithoutLoopback) {
    if (testsupport::InPrivateNetns()) GTEST_SKIP() << "needs the real network's interfaces to be visible";
    // Refused before any socket opens; --duration bounds the run should the check ever fail.
    Devsim devsim({"--first-address", "10.0.0.5", "--tx", "1", "--duration", "1"});
    EXPECT_TRUE(devsim.waitFor("is a real network")) << devsim.output();
    EXPECT_EQ(devsim.exitCode(), 1);
}

TEST(Devsim, LoopbackFleetAnswersWithItsInjectedFault) {
    REQUIRE_PRIVATE_NETNS();
    const std::string log = testing::TempDir() + "devsim_requests.jsonl";
    std::remove(log.c_str());
    Devsim devsim({"--config", SAMPLE_CONFIG, "--loopback", "--tx", "1", "--rx", "1", "--fault",
                   "02:C0:A5:20:00:02:deviceError", "--request-log", log});
    ASSERT_TRUE(devsim.waitFor("ready")) << devsim.output();

    IptvSilenceLog();
    ASSERT_TRUE(IptvSetCipher("5f0c2a97e3b8d1466a2e9c0b7d4f1835", "9b1d3f5a7c2e4068"));
    const uint8_t local[4] = {127, 0, 0, 1};
    IptvNetworkInit(local);
    IptvDecoderInit(2000);
    const uint8_t tx[4] = {127, 0, 0, 10}, rx[4] = {127, 0, 0, 11};
    uint16_t group = 0;
    EXPECT_EQ(IptvTxDirectGetGroupId(tx, &group), 0);
    EXPECT_EQ(group, 1);
    EXPECT_EQ(IptvRxDirectGetGroupId(rx, &group), -1);
    IptvNetworkDeinit();
    EXPECT_EQ(devsim.stop(), 0);

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"device\":\"02C0A5100001\",\"transport\":\"tcp\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"code\":19,\"payload\":\"00\""), std::string::npos) << lines[1];
}

}  // namespace
