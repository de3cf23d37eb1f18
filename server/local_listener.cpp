#include "local_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "answer.h"
#include "server_log.h"

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a server answers on the socket at path: a connect to a socket nobody listens on is refused
// at once; one whose backlog is full (EAGAIN) belongs to a live server that is busy.
bool SocketAnswers(const std::string& path, int* error) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    *error = connected ? 0 : errno;
    const bool answers = connected || *error == EAGAIN;
    ::close(fd);
    return answers;
}

// The folder is made for the socket alone; one that exists is used as it is (the user's runtime
// folder, or the unit's RuntimeDirectory, already 0700).
bool PrepareFolder(const std::string& folder, std::string* error) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
    *error = "cannot make the folder " + folder + ": " + ErrnoText(errno);
    return false;
}

// A socket left by a server that died is removed; nothing else is.
bool ClearStaleSocket(const std::string& path, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *error = "cannot look at " + path + ": " + ErrnoText(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *error = path + " exists and is not a socket; not replaced";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *error = path + " belongs to another user; not replaced";
        return false;
    }
    int why = 0;
    if (SocketAnswers(path, &why)) {
        *error = "another server answers on " + path;
        return false;
    }
    if (why != ECONNREFUSED && why != ENOENT) {
        *error = "cannot tell whether a server answers on " + path + ": " + ErrnoText(why);
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *error = "cannot remove the old socket " + path + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

// Refused before a session exists; the socket is new, so the line fits its buffer.
void Refuse(asio::local::stream_protocol::socket& socket, const std::string& line) {
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(line + "\r\n"), ignored);
    socket.close(ignored);
}

}  // namespace

bool LocalPeerAllowed(uid_t peer, uid_t server) { return peer == server || peer == 0; }

LocalListener::LocalListener(asio::io_context& io, std::string path, Admit admit)
    : acceptor_(io), path_(std::move(path)), admit_(std::move(admit)) {}

LocalListener::~LocalListener() { stop(); }

bool LocalListener::start(std::string* error) {
    if (!PrepareFolder(FolderOf(path_), error) || !ClearStaleSocket(path_, error)) return false;
    asio::error_code ec;
    acceptor_.open(asio::local::stream_protocol(), ec);
    if (!ec) acceptor_.bind(asio::local::stream_protocol::endpoint(path_), ec);
    if (ec) {
        *error = "cannot open the local socket " + path_ + ": " + ec.message();
        acceptor_.close(ec);
        return false;
    }
    made_ = true;
    // Connecting needs write permission on the file; the peer check below holds meanwhile.
    struct stat st {};
    if (::chmod(path_.c_str(), 0600) != 0 || ::lstat(path_.c_str(), &st) != 0) {
        *error = "cannot make the local socket " + path_ + " owner-only: " + ErrnoText(errno);
        stop();
        return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on the local socket " + path_ + ": " + ec.message();
        stop();
        return false;
    }
    ServerLog("local socket " + path_ + " (this user and root)");
    accept();
    return true;
}

void LocalListener::stop() {
    asio::error_code ec;
    acceptor_.close(ec);
    removeFile();
}

void LocalListener::removeFile() {
    if (!made_) return;
    made_ = false;
    // Another server may have put its own there since; that one stays.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        (inode_ == 0 || (st.st_dev == device_ && st.st_ino == inode_)))
        ::unlink(path_.c_str());
}

void LocalListener::accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::local::stream_protocol::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (!ec) {
            ucred cred{};
            socklen_t size = sizeof cred;
            if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
                Refuse(socket, "error " + std::to_string(kErrInternal) + " cannot tell who is connecting");
            } else if (!LocalPeerAllowed(cred.uid, ::geteuid())) {
                ServerLog("local socket: uid " + std::to_string(cred.uid) + " refused");
                Refuse(socket, "error " + std::to_string(kErrWrongToken) + " uid " + std::to_string(cred.uid) +
                                   " may not use this server's local socket");
            } else {
                admit_(std::move(socket), "local uid " + std::to_string(cred.uid) + " pid " + std::to_string(cred.pid));
            }
        }
        accept();
    });
}
