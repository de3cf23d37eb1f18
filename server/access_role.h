// Who may do what from the web panel: each command of the command table names the least role it needs.
#pragma once
#include <optional>
#include <string_view>

enum class AccessRole { Viewer, Operator, Admin };

std::string_view AccessRoleName(AccessRole role);
// "viewer", "operator" or "admin"; nullopt otherwise.
std::optional<AccessRole> ParseAccessRole(std::string_view text);
inline bool RoleAllows(AccessRole held, AccessRole needed) {
    return static_cast<int>(held) >= static_cast<int>(needed);
}
