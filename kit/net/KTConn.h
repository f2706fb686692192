// kt_conn: one blocking byte connection over a TCP socket, with TLS from BearSSL
// when asked. Owned by whoever opened it (a request, the idle pool or a stream);
// used by one thread at a time, except kt_conn_abort, which any thread may call.
#pragma once

#include <bearssl.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct kt_memsrc;
class KTCancel;

struct kt_conn {
    int fd = -1;
    int tls = 0;
    br_ssl_client_context sc;
    br_x509_minimal_context xc;
    br_sslio_context ioc;
    std::unique_ptr<unsigned char[]> iobuf;  // the engine's record buffer, TLS only
    char err[160] = {};
    // Set by kt_conn_abort; every read or write after it fails.
    std::atomic<bool> aborted{false};
    // Bytes served instead of a socket (tests and the fuzzer only).
    std::unique_ptr<kt_memsrc> mem;

    kt_conn();
    ~kt_conn();
};

// The size of the TLS engine's bidirectional record buffer.
constexpr size_t KT_TLS_BUFSIZE = BR_SSL_BUFSIZE_BIDI;

// Adds the certificates of a PEM file to the process-wide trust anchors.
// Gives the number of anchors now loaded, or -1 with a message in msg.
int kt_net_load_anchors(const char* path, char* msg, size_t msglen);

// Connects to host:port, with a TLS handshake when tls is nonzero. Gives the
// connection, or nullptr with a message in msg. A cancel, when given, calls
// off the connect and the handshake from another thread (the name lookup
// still runs to its end).
kt_conn* kt_conn_open(const char* host, int port, int tls, int timeout_ms, char* msg, size_t msglen,
                      KTCancel* cancel = nullptr);

// Bytes read (positive), 0 at an orderly end, -1 on failure (message in err).
ssize_t kt_conn_read(kt_conn* c, void* buf, size_t len);
// 0 when every byte was sent (or taken by the TLS engine), -1 on failure.
int kt_conn_write(kt_conn* c, const void* buf, size_t len);
// Pushes buffered TLS records to the socket; 0 or -1.
int kt_conn_flush(kt_conn* c);
// Sets the socket's receive and send timeouts.
void kt_conn_set_timeout(kt_conn* c, int ms);
// Any thread: makes a read blocked in another thread return at once. The owner
// still closes the connection. Accepts nullptr.
void kt_conn_abort(kt_conn* c);
// The latest failure message, or "unknown error".
const char* kt_conn_error(const kt_conn* c);
// Ends TLS politely when possible, closes the socket and frees the record.
// Accepts nullptr.
void kt_conn_close(kt_conn* c);

// The text for a BearSSL error code, or nullptr for codes without one.
const char* kt_tls_error_text(int code);

// A plain connection over an already connected socket, which it then owns
// (tests use socket pairs).
kt_conn* kt_conn_from_fd(int fd);
// A connection whose reads hand out the given pieces one read at a time (a
// read never crosses a piece) and then report the end; writes are swallowed.
// For tests and the fuzzer, which feed answers without a socket.
kt_conn* kt_conn_from_memory(std::vector<std::string> pieces);

// Closes the connection when it goes out of scope.
struct KTConnCloser {
    void operator()(kt_conn* c) const { kt_conn_close(c); }
};
using KTConnPtr = std::unique_ptr<kt_conn, KTConnCloser>;
