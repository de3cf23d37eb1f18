#include "service_probe.h"

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "control_center_app.h"
#include "net/platform.h"

namespace {
constexpr int kConnectMs = 300;
constexpr int kAnswerMs = 500;
// Enough for help's first lines; the answer is only looked at, never shown.
constexpr int kAnswerBytes = 4096;

bool HasClosingLine(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) return false;  // a line not yet whole
        const std::string line = text.substr(start, end - start);
        if (line.rfind("ok", 0) == 0 || line.rfind("error ", 0) == 0) return true;
        start = end + 1;
    }
    return false;
}
}  // namespace

std::string LoopbackServiceAddress(const std::string& apiListen) {
    const size_t colon = apiListen.rfind(':');
    if (colon == std::string::npos) return {};
    const std::optional<std::array<uint8_t, 4>> address =
        ParseIpv4Option(QString::fromStdString(apiListen.substr(0, colon)));
    bool ok = false;
    const int port = QString::fromStdString(apiListen.substr(colon + 1)).toInt(&ok);
    if (!address || (*address)[0] != 127 || !ok || port <= 0 || port > 65535) return {};
    return apiListen;
}

bool ControlServiceAnswers(const Settings& settings) {
    const std::string listen = LoopbackServiceAddress(settings.apiListen);
    if (listen.empty()) return false;
    const size_t colon = listen.rfind(':');
    const std::array<uint8_t, 4> address = *ParseIpv4Option(QString::fromStdString(listen.substr(0, colon)));
    const auto port = static_cast<uint16_t>(std::stoi(listen.substr(colon + 1)));
    int waited = 0;
    const int fd = platform::ConnectTcp(address.data(), port, kConnectMs, &waited);
    if (fd == platform::kInvalidSocket) return false;
    static constexpr uint8_t kHelp[] = {'h', 'e', 'l', 'p', '\r', '\n'};
    bool answers = false;
    if (platform::SendAll(fd, kHelp, sizeof kHelp, kConnectMs)) {
        std::string text;
        uint8_t buffer[512];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
        while (!answers && text.size() < kAnswerBytes) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The socket blocks: a read only once it is readable, so a silent peer cannot hold the start.
            if (left.count() <= 0 ||
                platform::WaitSocket(fd, false, static_cast<int>(left.count())) != platform::WaitResult::Ready)
                break;
            const int got = platform::ReadSome(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
            answers = HasClosingLine(text);
        }
    }
    platform::CloseSocket(fd);
    return answers;
}
