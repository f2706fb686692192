/*
 * Binds a loopback port of the kernel's choice, reads it back with getsockname and aims eight
 * connects at it, holding their sockets until the destructor closes them.
 */
#include "FullListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

FullListener::FullListener() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listen_, reinterpret_cast<sockaddr*>(&a), len);
    listen(listen_, 0);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // More than a backlog of 0 takes in; the rest wait for an accept.
    for (int i = 0; i < 8; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Non-blocking, so a connect that stays unanswered returns at once instead of holding up
        // the constructor.
        connect(fd, reinterpret_cast<sockaddr*>(&a), len);
        fillers_.push_back(fd);
    }
}

FullListener::~FullListener() {
    for (const int fd : fillers_) close(fd);
    close(listen_);
}
