// One running copy per user and profile. The first launch listens on a local
// socket in the user's runtime folder (private to the user); a later launch
// finds it there, hands over its request (one line, such as "show") and is
// told "ok", after which it exits. A socket left behind by a copy that
// crashed refuses connections; it is replaced, never obeyed. Lives on the
// main thread for the whole run; its requests arrive through the main loop.
// Plain AF_UNIX sockets watched by QSocketNotifier, so that the program needs
// no network library for it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KTFd.h"

class QSocketNotifier;

class KPInstance : public QObject {
    Q_OBJECT

  public:
    enum class Claim {
        First,   // no other copy answered: this one now listens
        Handed,  // a running copy took the request; this launch should exit 0
        Failed,  // neither: the error says why (the copy may run unreachable)
    };

    // The socket at `path`; nothing is opened yet.
    explicit KPInstance(QString path, QObject* parent = nullptr);
    // Stops listening and removes the socket, so the next launch starts afresh.
    ~KPInstance() override;

    // "kestrel-notes-" and a short digest of `profile` (the user-defaults file,
    // so separate profiles of one user run side by side), in the user's runtime
    // folder ($XDG_RUNTIME_DIR, or a private folder Qt makes when it is unset).
    static QString defaultPath(const std::string& profile);

    // Hands `request` to the running copy, or becomes it. Racing launches take
    // turns through a lock file beside the socket.
    Claim claim(const QByteArray& request, std::string* error = nullptr);

    // Main thread: called with each request a later launch hands over.
    void setOnRequest(std::function<void(const QByteArray&)> onRequest) {
        onRequest_ = std::move(onRequest);
    }

    const QString& path() const { return path_; }
    bool listening() const { return server_.valid(); }

  private:
    // A later launch connected to this copy; read without blocking until its
    // line is whole (or it sent too much, or went away).
    struct Peer {
        KTFd fd{-1};
        QSocketNotifier* readable = nullptr;  // a child of the instance
        QByteArray received;
    };

    bool listen(std::string* error);
    void accept();
    void readFrom(Peer* peer);
    void drop(Peer* peer);

    QString path_;
    KTFd server_{-1};
    std::unique_ptr<QSocketNotifier> incoming_;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::function<void(const QByteArray&)> onRequest_;
};
