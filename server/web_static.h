// The page's files: which file a request path names under the web root, and its content type.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

// The regular file under `root` that `target` (the request's path, without its query) names: "/" is
// index.html. nullopt for anything else: a name outside [A-Za-z0-9._-], a segment starting with '.'
// ("..", hidden files), a folder, a missing file, or a symbolic link that leads out of root.
std::optional<std::filesystem::path> StaticFilePath(const std::filesystem::path& root, std::string_view target);
// By extension; application/octet-stream for one not listed.
std::string_view ContentTypeOf(const std::filesystem::path& file);
