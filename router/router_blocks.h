// The router protocol's framing: a block is a header line ending in ':' and the lines under it, up
// to an empty line. Bytes from the peer are untrusted: lines and blocks are bounded, and what goes
// past a bound is dropped whole (the block is answered NAK) rather than cut.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kRouterMaxLineBytes = 1024;
constexpr size_t kRouterMaxBlockLines = 4096;

struct RouterBlock {
    std::string header;  // without its ':'
    std::vector<std::string> lines;
    bool malformed = false;  // over a bound, or lines without a header: answer NAK
};

class RouterBlockReader {
public:
    // Every block the bytes complete, in order.
    std::vector<RouterBlock> feed(std::string_view bytes);

private:
    void endLine(std::vector<RouterBlock>& out);

    std::string line_;
    bool lineTooLong_ = false;
    RouterBlock block_;
    bool inBlock_ = false;
};

// A block as it goes on the wire, blank line included. Lines must hold no line breaks.
std::string RouterBlockText(std::string_view header, const std::vector<std::string>& lines);
