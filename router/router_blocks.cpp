#include "router_blocks.h"

std::vector<RouterBlock> RouterBlockReader::feed(std::string_view bytes) {
    std::vector<RouterBlock> out;
    for (const char c : bytes) {
        if (c == '\n') {
            endLine(out);
        } else if (c == '\r') {
            continue;  // CRLF ends a line as LF does
        } else if (line_.size() >= kRouterMaxLineBytes) {
            lineTooLong_ = true;
        } else {
            line_.push_back(c);
        }
    }
    return out;
}

void RouterBlockReader::endLine(std::vector<RouterBlock>& out) {
    std::string line = std::move(line_);
    line_.clear();
    const bool tooLong = lineTooLong_;
    lineTooLong_ = false;
    if (line.empty() && !tooLong) {
        if (inBlock_) out.push_back(std::move(block_));
        block_ = RouterBlock{};
        inBlock_ = false;
        return;
    }
    if (!inBlock_) {
        inBlock_ = true;
        if (tooLong || line.back() != ':') {
            block_.malformed = true;
        } else {
            line.pop_back();
            block_.header = std::move(line);
        }
        return;
    }
    if (tooLong || block_.lines.size() >= kRouterMaxBlockLines) {
        block_.malformed = true;
        block_.lines.clear();  // a malformed block is not acted on: keep nothing of it
        return;
    }
    if (!block_.malformed) block_.lines.push_back(std::move(line));
}

std::string RouterBlockText(std::string_view header, const std::vector<std::string>& lines) {
    std::string text(header);
    text += ":\n";
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    text += '\n';
    return text;
}
