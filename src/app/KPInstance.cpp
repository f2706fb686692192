#include "KPInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "KTFiles.h"

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;
constexpr int kLockMs = 5000;
constexpr qsizetype kLongestRequest = 4096;

// Whether the other end of a connected local socket runs as this user. The
// folder is private already; this also turns away a socket that is not.
bool sameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

// The socket address of `path`; false when the path does not fit one.
bool addressOf(const QByteArray& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

QString lastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads the running copy's answer up to its newline, waiting at most `ms` in all.
QByteArray answerFrom(int fd, int ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < kLongestRequest) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[256];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(chunk, got);
    }
    return answer;
}

// The launches' turn to claim the socket: a lock on a file beside it, the
// file removed as the turn ends. The system drops the lock of a launch that
// dies holding it; unlike QLockFile, nothing is synced to disk, which on a
// folder on disk cost the start milliseconds.
class Turn {
  public:
    explicit Turn(QByteArray path) : path_(std::move(path)) {}
    ~Turn() {
        // Removed while still held: a launch that opened it meanwhile finds
        // it gone once it gets the lock, and tries the path again.
        if (held_.valid()) ::unlink(path_.constData());
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // Waits at most `ms` for the turn.
    bool take(int ms) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            KTFd fd(::open(path_.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            if (!fd.valid()) return false;
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                struct stat locked;
                struct stat named;
                if (::fstat(fd.get(), &locked) == 0 && ::stat(path_.constData(), &named) == 0 &&
                    locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
                    held_ = std::move(fd);
                    return true;
                }
            } else if (errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    QByteArray path_;
    KTFd held_{-1};
};

}  // namespace

KPInstance::KPInstance(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

KPInstance::~KPInstance() {
    if (listening()) ::unlink(QFile::encodeName(path_).constData());
}

QString KPInstance::defaultPath(const std::string& profile) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath() + "/kestrel-notes-" + QString::number(getuid());
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(profile), QCryptographicHash::Sha256);
    return dir + "/kestrel-notes-" + QString::fromLatin1(digest.toHex().left(12)) + ".sock";
}

KPInstance::Claim KPInstance::claim(const QByteArray& request, std::string* error) {
    if (listening()) return Claim::First;  // claimed already
    auto fail = [&](const QString& why) {
        if (error) *error = why.toStdString();
        return Claim::Failed;
    };
    const QString folder = QFileInfo(path_).absolutePath();
    // A folder made here is the user's alone; the socket itself is too.
    if (!KTFiles::makeDirs(folder.toStdString(), 0700)) return fail("cannot make " + folder);

    Turn turn(QFile::encodeName(path_ + ".lock"));
    if (!turn.take(kLockMs)) return fail("another launch holds " + path_ + ".lock");

    sockaddr_un address;
    if (!addressOf(QFile::encodeName(path_), &address))
        return fail(path_ + ": the path is too long for a local socket");
    KTFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer.valid()) return fail(path_ + ": " + lastError());
    // A running copy whose queue is full makes connect wait; not for ever.
    const timeval patience{kConnectMs / 1000, (kConnectMs % 1000) * 1000};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    int connected;
    do {
        connected =
            ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected == 0) {
        if (!sameUser(peer.get())) return fail(path_ + " belongs to another user");
        const QByteArray line = request + '\n';
        if (::send(peer.get(), line.constData(), size_t(line.size()), MSG_NOSIGNAL) ==
                line.size() &&
            answerFrom(peer.get(), kAnswerMs).startsWith("ok\n"))
            return Claim::Handed;
        return fail("the running copy does not answer on " + path_);
    }
    if (errno != ENOENT && errno != ECONNREFUSED) return fail(path_ + ": " + lastError());

    // Nobody listens: a socket file still here was left by a copy that ended
    // without removing it.
    if (!listen(error)) return Claim::Failed;
    return Claim::First;
}

bool KPInstance::listen(std::string* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = (path_ + ": " + why).toStdString();
        return false;
    };
    const QByteArray path = QFile::encodeName(path_);
    // Bound under a name of its own first and renamed into place once it is
    // the user's alone, so that nobody else can reach it in between.
    const QByteArray fresh = path + ".new";
    sockaddr_un address;
    if (!addressOf(fresh, &address)) return fail("the path is too long for a local socket");
    ::unlink(fresh.constData());
    KTFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!server.valid()) return fail(lastError());
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(lastError());
    if (::chmod(fresh.constData(), S_IRWXU) != 0 || ::listen(server.get(), SOMAXCONN) != 0 ||
        ::rename(fresh.constData(), path.constData()) != 0) {
        const QString why = lastError();
        ::unlink(fresh.constData());
        return fail(why);
    }
    server_ = std::move(server);
    incoming_ = std::make_unique<QSocketNotifier>(server_.get(), QSocketNotifier::Read);
    connect(incoming_.get(), &QSocketNotifier::activated, this, &KPInstance::accept);
    return true;
}

void KPInstance::accept() {
    for (;;) {
        KTFd fd(::accept4(server_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (errno == EINTR) continue;
            return;  // none left (EAGAIN), or a peer that went away meanwhile
        }
        if (!sameUser(fd.get())) continue;  // closed on leaving the scope
        auto peer = std::make_unique<Peer>();
        peer->fd = std::move(fd);
        Peer* const p = peer.get();
        p->readable = new QSocketNotifier(p->fd.get(), QSocketNotifier::Read, this);
        connect(p->readable, &QSocketNotifier::activated, this, [this, p] { readFrom(p); });
        peers_.push_back(std::move(peer));
        readFrom(p);  // it may have written before it was accepted
    }
}

void KPInstance::readFrom(Peer* peer) {
    // Never more than the longest request and its newline: a peer that sends
    // more without ending its line is turned away.
    while (peer->received.size() <= kLongestRequest) {
        char chunk[kLongestRequest + 1];
        const size_t room = size_t(kLongestRequest + 1 - peer->received.size());
        const ssize_t got = ::recv(peer->fd.get(), chunk, room, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
        if (got <= 0) return drop(peer);  // it went away, or failed
        peer->received.append(chunk, got);
        const qsizetype end = peer->received.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = peer->received.left(end);
            // The answer fits an empty socket buffer; a peer gone meanwhile is no fault.
            ::send(peer->fd.get(), "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
            drop(peer);
            if (onRequest_) onRequest_(line);
            return;
        }
    }
    drop(peer);
}

void KPInstance::drop(Peer* peer) {
    // The notifier may be the one whose signal is being delivered: it goes later.
    peer->readable->setEnabled(false);
    peer->readable->deleteLater();
    std::erase_if(peers_, [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
}
