#include "KPInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include "KTFiles.h"

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;
constexpr int kLockMs = 5000;
constexpr qsizetype kLongestRequest = 4096;

// Whether the other end of a connected local socket runs as this user. The
// folder is private already; this also turns away a socket that is not.
bool sameUser(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

}  // namespace

KPInstance::KPInstance(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

KPInstance::~KPInstance() {
    if (server_) server_->close();  // removes the socket file
}

QString KPInstance::defaultPath(const std::string& profile) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath() + "/kestrel-notes-" + QString::number(getuid());
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(profile), QCryptographicHash::Sha256);
    return dir + "/kestrel-notes-" + QString::fromLatin1(digest.toHex().left(12)) + ".sock";
}

bool KPInstance::listening() const {
    return server_ && server_->isListening();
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

    QLockFile turn(path_ + ".lock");
    if (!turn.tryLock(kLockMs)) return fail("another launch holds " + path_ + ".lock");

    QLocalSocket peer;
    peer.connectToServer(path_);
    if (peer.waitForConnected(kConnectMs)) {
        if (!sameUser(peer.socketDescriptor())) return fail(path_ + " belongs to another user");
        peer.write(request + '\n');
        peer.flush();
        QByteArray answer;
        while (!answer.contains('\n') && peer.waitForReadyRead(kAnswerMs)) answer += peer.readAll();
        if (answer.startsWith("ok\n")) return Claim::Handed;
        return fail("the running copy does not answer on " + path_);
    }
    const QLocalSocket::LocalSocketError why = peer.error();
    if (why != QLocalSocket::ServerNotFoundError && why != QLocalSocket::ConnectionRefusedError)
        return fail(path_ + ": " + peer.errorString());

    // Nobody listens: a socket file still here was left by a copy that ended
    // without removing it.
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        const QString why2 = server_->errorString();
        delete server_;
        server_ = nullptr;
        return fail(path_ + ": " + why2);
    }
    connect(server_, &QLocalServer::newConnection, this, &KPInstance::accept);
    return Claim::First;
}

void KPInstance::accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!sameUser(peer->socketDescriptor())) {
            peer->abort();
            continue;
        }
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readFrom(peer); });
        if (peer->bytesAvailable() > 0) readFrom(peer);
    }
}

void KPInstance::readFrom(QLocalSocket* peer) {
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kLongestRequest) peer->abort();
        return;
    }
    QByteArray line = peer->readLine(kLongestRequest);
    if (line.endsWith('\n')) line.chop(1);
    peer->write("ok\n");
    peer->flush();
    peer->disconnectFromServer();
    if (onRequest_) onRequest_(line);
}
