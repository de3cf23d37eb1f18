#include "web_static.h"

#include <algorithm>
#include <string>

namespace {

bool PlainSegmentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

std::optional<std::filesystem::path> StaticFilePath(const std::filesystem::path& root, std::string_view target) {
    namespace fs = std::filesystem;
    if (target.empty() || target.front() != '/') return std::nullopt;
    std::string relative(target.substr(1));
    if (relative.empty()) relative = "index.html";
    fs::path path;
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string_view segment = std::string_view(relative).substr(start, slash - start);
        if (segment.empty() || segment.front() == '.' || !std::all_of(segment.begin(), segment.end(), PlainSegmentChar))
            return std::nullopt;
        path /= fs::path(segment);
        start = slash + 1;
    }
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    // Resolves every link: what it leads to must still be under the root.
    const fs::path file = fs::canonical(base / path, ec);
    if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
    const auto [rootEnd, fileAt] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (rootEnd != base.end()) return std::nullopt;
    return file;
}

std::string_view ContentTypeOf(const std::filesystem::path& file) {
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    const std::string extension = file.extension().string();
    for (const Type& t : kTypes)
        if (t.extension == extension) return t.type;
    return "application/octet-stream";
}
