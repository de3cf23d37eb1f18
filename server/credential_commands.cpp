/*
 * Carries out the user and token admin commands against the server's inventory: it opens the
 * inventory, then dispatches on the action to list, remove, change a password, or add. Passwords
 * go through AskPassword, which checks them with PasswordProblem and hands back only the hash.
 * Tokens are made fresh, and only their digest is stored. NoEcho is a scope guard, so terminal
 * echo comes back on every exit, including exceptions thrown by ReadLine.
 */
#include "credential_commands.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "access_role.h"
#include "inventory.h"
#include "inventory_time.h"
#include "jobs/program_start.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"
#include "web_credential_store.h"
#include "web_secrets.h"

namespace {

// Echo off while the password is typed; restored however the read ends.
class NoEcho {
public:
    // When tcgetattr fails, for instance because stdin is not a terminal, on_ stays false and the
    // destructor restores nothing; TCSAFLUSH drops input typed before the prompt.
    NoEcho() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        on_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (on_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    termios saved_{};
    bool on_ = false;
};

std::string ReadLine(std::istream& in) {
    std::string line;
    // End of input before any line is a failure, not an empty password.
    if (!std::getline(in, line)) throw CommandFailure("no password given");
    // Strips the CR of a CRLF line, so piped text with Windows line ends gives the same password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string AskPassword(std::istream& in, const std::string& user) {
    std::string password;
    // Only the real stdin on a terminal gets a prompt and a second entry; any other stream, or a
    // piped stdin, supplies one line silently.
    if (&in == &std::cin && isatty(STDIN_FILENO)) {
        // Prompts go to stderr, so stdout carries only the command's own output.
        NoEcho quiet;
        std::cerr << "password for " << TerminalText(user) << ": " << std::flush;
        password = ReadLine(in);
        std::cerr << "\nagain: " << std::flush;
        const std::string again = ReadLine(in);
        std::cerr << "\n";
        if (again != password) throw CommandFailure("the passwords differ; nothing changed");
    } else {
        password = ReadLine(in);
    }
    if (const std::string problem = PasswordProblem(password); !problem.empty()) throw CommandFailure(problem);
    std::string hash = HashPassword(password);
    // An empty hash is how a hashing failure shows up here.
    if (hash.empty()) throw CommandFailure("cannot hash the password (out of memory)");
    return hash;
}

std::string CheckedName(const std::string& name, const std::string& what) {
    std::string problem;
    // Credential names follow the device-name rules; a bad one is a usage error prefixed with
    // "user" or "token".
    if (!ParseDeviceName(name, &problem)) throw UsageError(what + " name: " + problem);
    return name;
}

}  // namespace

int RunCredentialCommand(const CredentialCommand& c, const std::string& inventoryPath, std::istream& in,
                         std::ostream& out) {
    // Any `what` other than "user" is handled as a token.
    const bool user = c.what == "user";
    const WebCredentialKind kind = user ? WebCredentialKind::User : WebCredentialKind::Token;
    // Checked before the inventory is opened, so nothing is touched when no password can be hashed
    // or token drawn.
    if (!WebSecretsReady()) throw CommandFailure("libsodium cannot start (no random source)");
    std::string notice;
    const std::unique_ptr<Inventory> inventory = Inventory::Open(inventoryPath, {}, &notice);
    // A notice from opening is shown on stderr but does not stop the command.
    if (!notice.empty()) std::cerr << "corvane-server: " << notice << "\n";
    // list takes no name, so it is handled before CheckedName.
    if (c.action == "list") {
        for (const WebCredential& w : LoadWebCredentials(*inventory, kind))
            out << TerminalText(w.name) << "\t" << TerminalText(w.role) << "\t" << UtcText(w.created) << "\n";
        return 0;
    }
    const std::string name = CheckedName(c.name, c.what);
    if (c.action == "remove") {
        if (!RemoveWebCredential(*inventory, kind, name))
            throw CommandFailure("no " + c.what + " " + TerminalText(name));
        return 0;
    }
    if (c.action == "passwd") {
        // The lookup comes first, so an unknown name fails before a password is asked for; the
        // second check covers a row that disappears in between.
        if (!LoadWebCredential(*inventory, kind, name)) throw CommandFailure("no user " + TerminalText(name));
        if (!SetWebCredentialHash(*inventory, kind, name, AskPassword(in, name)))
            throw CommandFailure("no user " + TerminalText(name));
        return 0;
    }
    // add
    if (!ParseAccessRole(c.role)) throw UsageError("--role must be viewer, operator or admin");
    // Checked before asking for a password, so a taken name never prompts; AddWebCredential's
    // false answer covers one added meanwhile.
    if (LoadWebCredential(*inventory, kind, name))
        throw CommandFailure("a " + c.what + " named " + TerminalText(name) + " exists already");
    WebCredential w{name, c.role, {}, SystemTimeNow()};
    std::string token;
    if (user) {
        w.hash = AskPassword(in, name);
    } else {
        token = NewWebToken();
        w.hash = WebTokenDigest(token);
    }
    if (!AddWebCredential(*inventory, kind, w))
        throw CommandFailure("a " + c.what + " named " + TerminalText(name) + " exists already");
    // The only time the plain token appears; the inventory keeps just its digest.
    if (!user) out << token << "\n";
    return 0;
}
