// The web panel's users, programs' tokens and browsers' sessions in the inventory: names, roles and
// hashes only (the server hashes; nothing here sees a password, a token or a session id).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "inventory.h"

struct WebCredential {
    std::string name;
    std::string role;  // "viewer", "operator" or "admin"
    std::string hash;  // a user's Argon2id string, a token's digest in hex
    TimeMs created{};
};

enum class WebCredentialKind { User, Token };

std::vector<WebCredential> LoadWebCredentials(Inventory& inventory, WebCredentialKind kind);
std::optional<WebCredential> LoadWebCredential(Inventory& inventory, WebCredentialKind kind, const std::string& name);
// False when one of that name exists already.
bool AddWebCredential(Inventory& inventory, WebCredentialKind kind, const WebCredential& credential);
// False when there is none of that name.
// A user's new password ends the user's sessions.
bool SetWebCredentialHash(Inventory& inventory, WebCredentialKind kind, const std::string& name,
                          const std::string& hash);
// A removed user's sessions go with it.
bool RemoveWebCredential(Inventory& inventory, WebCredentialKind kind, const std::string& name);

// A logged-in browser's session, kept so a restart of the server does not log everyone out.
struct WebSession {
    std::string user;
    std::string role;  // the user's role now, not at login
    TimeMs used{};
};

// The 4096 used last are kept.
void SaveWebSession(Inventory& inventory, const std::string& digest, const std::string& user, TimeMs used);
// nullopt when the session or its user is gone.
std::optional<WebSession> LoadWebSession(Inventory& inventory, const std::string& digest);
void TouchWebSession(Inventory& inventory, const std::string& digest, TimeMs used);
void RemoveWebSession(Inventory& inventory, const std::string& digest);
// Sessions last used before `before`.
void RemoveIdleWebSessions(Inventory& inventory, TimeMs before);
