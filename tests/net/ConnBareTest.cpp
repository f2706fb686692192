// kt_conn in a process with no trust anchors and the default SIGPIPE action.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "KTConn.h"

namespace {

// No anchor is loaded in this process, so a TLS open must fail with its own message.
TEST(ConnBareTest, TlsWithoutAnchorsIsRefused) {
    char msg[256] = {};
    EXPECT_EQ(kt_conn_open("localhost", 443, 1, 1000, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "no trust anchors are loaded");
}

// The peer is closed before the write, so the kernel reports EPIPE. A raised SIGPIPE would end the
// test process.
TEST(ConnBareTest, WritingToAClosedPeerFailsWithoutASignal) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    KTConnPtr c(kt_conn_from_fd(fds[0]));
    close(fds[1]);
    const std::string data(1 << 16, 'x');
    EXPECT_EQ(kt_conn_write(c.get(), data.data(), data.size()), -1);
    EXPECT_STREQ(kt_conn_error(c.get()), strerror(EPIPE));
}

}  // namespace
