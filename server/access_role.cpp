#include "access_role.h"

std::string_view AccessRoleName(AccessRole role) {
    switch (role) {
        case AccessRole::Viewer: return "viewer";
        case AccessRole::Operator: return "operator";
        case AccessRole::Admin: return "admin";
    }
    return "viewer";
}

std::optional<AccessRole> ParseAccessRole(std::string_view text) {
    for (AccessRole role : {AccessRole::Viewer, AccessRole::Operator, AccessRole::Admin})
        if (AccessRoleName(role) == text) return role;
    return std::nullopt;
}
