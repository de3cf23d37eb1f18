#include "router_protocol.h"

#include <charconv>

namespace {

constexpr int kMaxIndex = 65535;

struct BlockName {
    RouterBlockKind kind;
    const char* header;
};

constexpr BlockName kBlockNames[] = {
    {RouterBlockKind::Ping, "PING"},
    {RouterBlockKind::Routing, "VIDEO OUTPUT ROUTING"},
    {RouterBlockKind::InputLabels, "INPUT LABELS"},
    {RouterBlockKind::OutputLabels, "OUTPUT LABELS"},
    {RouterBlockKind::Locks, "VIDEO OUTPUT LOCKS"},
    {RouterBlockKind::Device, "VIDEOHUB DEVICE"},
    {RouterBlockKind::Configuration, "CONFIGURATION"},
};

const char* HeaderOf(RouterBlockKind kind) {
    for (const BlockName& name : kBlockNames)
        if (name.kind == kind) return name.header;
    return "";
}

std::optional<int> Index(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0 || value > kMaxIndex)
        return std::nullopt;
    return value;
}

// "N rest": the index and what follows the one space after it.
std::optional<std::pair<int, std::string_view>> IndexAndRest(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::optional<int> index = Index(line.substr(0, space));
    if (!index) return std::nullopt;
    return std::pair{*index, line.substr(space + 1)};
}

// A label on one protocol line: a line break or other control character would end it early.
std::string LineSafe(const std::string& text) {
    std::string safe = text;
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return safe;
}

std::vector<std::string> Lines(const RouterSnapshot& s, RouterBlockKind kind, uint64_t client,
                               const std::vector<int>& only) {
    const auto wanted = [&](size_t i) {
        if (only.empty()) return true;
        for (const int k : only)
            if (k == static_cast<int>(i)) return true;
        return false;
    };
    std::vector<std::string> lines;
    switch (kind) {
        case RouterBlockKind::InputLabels:
        case RouterBlockKind::OutputLabels: {
            const auto& labels = kind == RouterBlockKind::InputLabels ? s.inputLabels : s.outputLabels;
            for (size_t i = 0; i < labels.size(); ++i)
                if (wanted(i)) lines.push_back(std::to_string(i) + " " + LineSafe(labels[i]));
            break;
        }
        case RouterBlockKind::Routing:
            for (size_t i = 0; i < s.routes.size(); ++i)
                if (wanted(i) && s.routes[i]) lines.push_back(std::to_string(i) + " " + std::to_string(*s.routes[i]));
            break;
        case RouterBlockKind::Locks:
            for (size_t i = 0; i < s.lockOwners.size(); ++i) {
                if (!wanted(i)) continue;
                const uint64_t owner = s.lockOwners[i];
                lines.push_back(std::to_string(i) + (owner == 0 ? " U" : owner == client ? " O" : " L"));
            }
            break;
        case RouterBlockKind::Device:
            lines = {"Device present: true",
                     "Model name: " + LineSafe(s.modelName),
                     "Friendly name: " + LineSafe(s.friendlyName),
                     "Unique ID: " + LineSafe(s.uniqueId),
                     "Video inputs: " + std::to_string(s.inputLabels.size()),
                     "Video processing units: 0",
                     "Video outputs: " + std::to_string(s.outputLabels.size()),
                     "Video monitoring outputs: 0",
                     "Serial ports: 0"};
            break;
        case RouterBlockKind::Configuration: lines = {"Take Mode: false"}; break;
        default: break;
    }
    return lines;
}

}  // namespace

RouterRequest ParseRouterRequest(const RouterBlock& block) {
    RouterRequest request;
    for (const BlockName& name : kBlockNames)
        if (block.header == name.header) request.kind = name.kind;
    if (block.malformed) {
        request.error = "a line or block over the protocol's bounds, or lines without a header";
        return request;
    }
    if (request.kind == RouterBlockKind::Unknown) {
        request.error = "unknown block \"" + LineSafe(block.header) + "\"";
        return request;
    }
    request.query = block.lines.empty();
    if (request.query) return request;
    for (const std::string& line : block.lines) {
        const auto parsed = IndexAndRest(line);
        switch (request.kind) {
            case RouterBlockKind::Routing: {
                const std::optional<int> input = parsed ? Index(parsed->second) : std::nullopt;
                if (!input)
                    request.error = "routing line \"" + LineSafe(line) + "\" is not OUTPUT INPUT";
                else
                    request.routes.emplace_back(parsed->first, *input);
                break;
            }
            case RouterBlockKind::InputLabels:
            case RouterBlockKind::OutputLabels:
                if (!parsed)
                    request.error = "label line \"" + LineSafe(line) + "\" is not INDEX TEXT";
                else
                    request.labels.emplace_back(parsed->first, std::string(parsed->second));
                break;
            case RouterBlockKind::Locks: {
                const std::string_view letter = parsed ? parsed->second : std::string_view{};
                if (letter == "O")
                    request.locks.emplace_back(parsed->first, LockRequest::Own);
                else if (letter == "U")
                    request.locks.emplace_back(parsed->first, LockRequest::Unlock);
                else if (letter == "F")
                    request.locks.emplace_back(parsed->first, LockRequest::Force);
                else
                    request.error = "lock line \"" + LineSafe(line) + "\" is not OUTPUT O|U|F";
                break;
            }
            default: request.error = "block \"" + block.header + "\" cannot be changed"; break;
        }
        if (!request.error.empty()) break;
    }
    if (!request.error.empty()) {
        request.routes.clear();
        request.labels.clear();
        request.locks.clear();
    }
    return request;
}

std::string RouterPrelude(const RouterSnapshot& snapshot, uint64_t client) {
    std::string text = RouterBlockText("PROTOCOL PREAMBLE", {std::string("Version: ") + kRouterProtocolVersion});
    for (const RouterBlockKind kind :
         {RouterBlockKind::Device, RouterBlockKind::InputLabels, RouterBlockKind::OutputLabels, RouterBlockKind::Locks,
          RouterBlockKind::Routing, RouterBlockKind::Configuration})
        text += RouterSnapshotBlock(snapshot, kind, client);
    text += RouterBlockText("END PRELUDE", {});
    return text;
}

std::string RouterSnapshotBlock(const RouterSnapshot& snapshot, RouterBlockKind kind, uint64_t client,
                                const std::vector<int>& only) {
    return RouterBlockText(HeaderOf(kind), Lines(snapshot, kind, client, only));
}

std::string RouterAck() { return "ACK\n\n"; }
std::string RouterNak() { return "NAK\n\n"; }
