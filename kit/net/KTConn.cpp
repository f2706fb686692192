/*
 * Carries a byte stream over a plain socket, a TLS socket driven by BearSSL, or strings held in
 * memory, behind one kt_conn. kt_net_load_anchors must have filled the anchor table before
 * kt_conn_open can make a TLS connection; opening resolves the name, connects and completes the
 * handshake. BearSSL reaches the socket through sock_read and sock_write, which leave the cause of
 * a failure in c->err for note_tls_error to keep or replace. kt_conn_abort may come from another
 * thread and wakes a blocked call by shutting the socket down. kt_conn_close frees the connection
 * and its socket.
 */
#include "KTConn.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "KTCancel.h"

// A scripted input: piece and offset mark the next unread byte, and mem_read moves them forward.
struct kt_memsrc {
    std::vector<std::string> pieces;
    size_t piece = 0;
    size_t offset = 0;
};

kt_conn::kt_conn() {
    // The BearSSL contexts are C structs without constructors; zeroing gives them a defined state
    // on connections that never set TLS up.
    std::memset(&sc, 0, sizeof sc);
    std::memset(&xc, 0, sizeof xc);
    std::memset(&ioc, 0, sizeof ioc);
}

// Defaulted here, where kt_memsrc is a complete type, as the unique_ptr that holds it requires. It
// does not close the socket; kt_conn_close does that.
kt_conn::~kt_conn() = default;

namespace {

// The trust anchors, filled at launch (or on the thread that loads them aside,
// which HTTPS waits for) and only read afterwards.
br_x509_trust_anchor* g_anchors = nullptr;
size_t g_nanchors = 0;
size_t g_capanchors = 0;
// Owns the table and the bytes every anchor points into; they live for the process.
std::vector<br_x509_trust_anchor> g_anchor_table;
std::deque<std::vector<unsigned char>> g_anchor_bytes;

void put_msg(char* msg, size_t msglen, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void put_msg(char* msg, size_t msglen, const char* format, ...) {
    // Callers that want no text may pass a null or zero-sized buffer. Longer text is cut to fit
    // and still ends in a zero byte.
    if (!msg || msglen == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(msg, msglen, format, args);
    va_end(args);
}

void set_err(kt_conn* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void set_err(kt_conn* c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(c->err, sizeof c->err, format, args);
    va_end(args);
}

// A growable byte buffer for anchor loading: capacity 1024 first, then doubled.
// Words a failed receive or send: a socket timeout, or the system's text.
void set_socket_err(kt_conn* c) {
    // On a blocking socket, an expired SO_RCVTIMEO or SO_SNDTIMEO shows up as EAGAIN, so these
    // codes mean that the time set by set_timeouts ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        set_err(c, "timed out");
    else
        set_err(c, "%s", std::strerror(errno));
}

struct vbuf {
    std::unique_ptr<unsigned char[]> buf;
    size_t len = 0;
    size_t cap = 0;
};

// Has the callback shape of both BearSSL decoders: it collects a certificate's bytes from the PEM
// decoder and the subject name from the X.509 decoder. With 1000 bytes held and 3000 more to come,
// the capacity goes from 1024 over 2048 to 4096.
void vb_append(void* ctx, const void* data, size_t n) {
    auto* v = static_cast<vbuf*>(ctx);
    if (v->len + n > v->cap) {
        size_t cap = v->cap ? v->cap : 1024;
        while (cap < v->len + n) cap *= 2;
        auto grown = std::make_unique<unsigned char[]>(cap);
        if (v->len) std::memcpy(grown.get(), v->buf.get(), v->len);
        v->buf = std::move(grown);
        v->cap = cap;
    }
    std::memcpy(v->buf.get() + v->len, data, n);
    v->len += n;
}

unsigned char* dup_bytes(const unsigned char* data, size_t n) {
    // Each copy is a vector of its own that is not touched again, so the pointer given out stays
    // valid while more copies are added.
    g_anchor_bytes.emplace_back(data, data + n);
    return g_anchor_bytes.back().data();
}

void add_anchor(const br_x509_trust_anchor& ta) {
    if (g_nanchors == g_capanchors) {
        g_capanchors = g_capanchors ? g_capanchors * 2 : 128;
        g_anchor_table.reserve(g_capanchors);
    }
    g_anchor_table.push_back(ta);
    // push_back may have moved the table, so the pointer is taken again after each anchor. TLS
    // contexts keep this pointer, so loading has to be over before connections use it.
    g_anchors = g_anchor_table.data();
    g_nanchors = g_anchor_table.size();
}

// Keeps a decoded certificate as an anchor when it carries an RSA or EC key.
void keep_certificate(const vbuf& cert) {
    vbuf dn;
    br_x509_decoder_context dc;
    br_x509_decoder_init(&dc, vb_append, &dn);
    br_x509_decoder_push(&dc, cert.buf.get(), cert.len);
    const br_x509_pkey* pk = br_x509_decoder_get_pkey(&dc);
    // The decoder gives no key for a certificate that is cut short or malformed; such a
    // certificate is passed over and the load goes on.
    if (!pk || br_x509_decoder_last_error(&dc) != 0) return;
    br_x509_trust_anchor ta;
    std::memset(&ta, 0, sizeof ta);
    // The name sits in dn and the key in dc, both gone when this function returns, so the anchor
    // must point at copies.
    ta.dn.data = dup_bytes(dn.buf.get(), dn.len);
    ta.dn.len = dn.len;
    // With the CA flag the anchor can vouch for certificates it signed; without it, it matches
    // only a server that presents this very key and name.
    ta.flags = br_x509_decoder_isCA(&dc) ? BR_X509_TA_CA : 0;
    switch (pk->key_type) {
        case BR_KEYTYPE_RSA:
            ta.pkey.key_type = BR_KEYTYPE_RSA;
            ta.pkey.key.rsa.n = dup_bytes(pk->key.rsa.n, pk->key.rsa.nlen);
            ta.pkey.key.rsa.nlen = pk->key.rsa.nlen;
            ta.pkey.key.rsa.e = dup_bytes(pk->key.rsa.e, pk->key.rsa.elen);
            ta.pkey.key.rsa.elen = pk->key.rsa.elen;
            break;
        case BR_KEYTYPE_EC:
            ta.pkey.key_type = BR_KEYTYPE_EC;
            ta.pkey.key.ec.curve = pk->key.ec.curve;
            ta.pkey.key.ec.q = dup_bytes(pk->key.ec.q, pk->key.ec.qlen);
            ta.pkey.key.ec.qlen = pk->key.ec.qlen;
            break;
        default:
            return;
    }
    add_anchor(ta);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

void set_timeouts(int fd, int ms) {
    timeval tv;
    // Splits the milliseconds into the two timeval fields: 2500 becomes 2 s and 500000 µs. A value
    // of 0 means no timeout to the socket, so calls may then block without end.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects one address within the timeout; gives the socket or -1 with errno
// set (ECANCELED when the cancel's descriptor became readable first).
int connect_one(const addrinfo* ai, int timeout_ms, int cancelFd) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking for the connect only, so that poll can bound the wait and watch the cancel
    // descriptor as well.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    int error = rc == 0 ? 0 : errno;
    if (rc != 0 && error == EINPROGRESS) {
        // poll rather than select: a descriptor above FD_SETSIZE must not overrun.
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(timeout_ms);
        for (;;) {
            // Worked out again from the fixed deadline on each turn, so signals that interrupt
            // poll cannot stretch the wait.
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
            const int n = poll(p, cancelFd >= 0 ? 2 : 1, left > 0 ? int(left) : 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
            } else if (n == 0) {
                // Nothing became ready in time. The limit holds for one address, so a host with
                // several addresses can take a multiple of it.
                error = ETIMEDOUT;
            } else if (p[0].revents == 0) {
                // poll reported something, but not on the socket, so it was the cancel descriptor.
                // When both are ready, the socket's result counts.
                error = ECANCELED;
            } else {
                int soerr = 0;
                socklen_t len = sizeof soerr;
                // A failed connect makes the socket ready too; SO_ERROR tells success (0) from the
                // reason of the failure.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) {
                    error = errno;
                } else {
                    error = soerr;
                }
            }
            break;
        }
    }
    if (error != 0) {
        close(fd);
        // Set after close, which may change errno itself; the caller reads it as the reason.
        errno = error;
        return -1;
    }
    // Back to blocking mode, since the socket timeouts set next have no effect on a non-blocking
    // socket, and the read and write loops count on them.
    fcntl(fd, F_SETFL, flags);
    set_timeouts(fd, timeout_ms);
    return fd;
}

// Picks the words for a failed TLS call. A code with a text of its own replaces what is in err;
// for other codes, such as BearSSL's plain I/O error, the message already left by sock_read,
// sock_write or the opener stays, and the bare number is used only when err is empty.
void note_tls_error(kt_conn* c) {
    const int code = br_ssl_engine_last_error(&c->sc.eng);
    if (const char* text = kt_tls_error_text(code)) {
        set_err(c, "%s (TLS error %d)", text, code);
    } else if (c->err[0] == 0) {
        set_err(c, "TLS error %d", code);
    }
}

int sock_read(void* ctx, unsigned char* buf, size_t len) {
    auto* c = static_cast<kt_conn*>(ctx);
    for (;;) {
        const ssize_t n = recv(c->fd, buf, len, 0);
        if (n > 0) return int(n);
        if (n == 0) {
            set_err(c, "the server closed the connection");
            // BearSSL expects at least one byte or -1 from this callback, so the end of the stream
            // counts as a failure. A connection cut without a TLS closing alert is thus told apart
            // from an orderly end.
            return -1;
        }
        if (errno == EINTR) continue;
        set_socket_err(c);
        return -1;
    }
}

int sock_write(void* ctx, const unsigned char* buf, size_t len) {
    auto* c = static_cast<kt_conn*>(ctx);
    for (;;) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE, not a signal that ends the process.
        const ssize_t n = send(c->fd, buf, len, MSG_NOSIGNAL);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        set_socket_err(c);
        return -1;
    }
}

// A read or write after an abort fails as an aborted connection does.
bool refuse_if_aborted(kt_conn* c) {
    // Pairs with the release store in kt_conn_abort.
    if (!c->aborted.load(std::memory_order_acquire)) return false;
    set_err(c, "%s", std::strerror(ECONNABORTED));
    return true;
}

ssize_t mem_read(kt_conn* c, void* buf, size_t len) {
    kt_memsrc& m = *c->mem;
    // Steps over used-up and empty pieces, so a 0 for a non-zero len means the end of the input. A
    // read stops at a piece's end: "abc" and "de" read with len 10 give 3, then 2, then 0.
    while (m.piece < m.pieces.size() && m.offset == m.pieces[m.piece].size()) {
        ++m.piece;
        m.offset = 0;
    }
    if (m.piece == m.pieces.size()) return 0;
    const std::string& p = m.pieces[m.piece];
    const size_t n = std::min(len, p.size() - m.offset);
    std::memcpy(buf, p.data() + m.offset, n);
    m.offset += n;
    return ssize_t(n);
}

}  // namespace

const char* kt_tls_error_text(int code) {
    switch (code) {
        case BR_ERR_BAD_HANDSHAKE:
            return "the TLS handshake failed";
        case BR_ERR_X509_TIME_UNKNOWN:
            return "the clock is not set";
        case BR_ERR_X509_EXPIRED:
            return "the server's certificate is expired or not yet valid (is the clock right?)";
        case BR_ERR_X509_BAD_SERVER_NAME:
            return "the server's certificate is for another name";
        case BR_ERR_X509_NOT_TRUSTED:
            return "the server's certificate is not from a known authority";
        default:
            break;
    }
    // BearSSL adds the alert's number to a base, 256 for alerts received and 512 for alerts sent.
    // The higher base has to be tested first, or a sent alert would be reported as the server's.
    if (code >= BR_ERR_SEND_FATAL_ALERT)
        return "this computer ended the TLS connection with an alert";
    if (code >= BR_ERR_RECV_FATAL_ALERT) return "the server ended the TLS connection with an alert";
    return nullptr;
}

int kt_net_load_anchors(const char* path, char* msg, size_t msglen) {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "rb"));
    if (!f) {
        put_msg(msg, msglen, "cannot open %s: %s", path, std::strerror(errno));
        return -1;
    }
    br_pem_decoder_context pc;
    br_pem_decoder_init(&pc);
    vbuf cert;
    bool collecting = false;
    bool syntax_error = false;
    const size_t before = g_nanchors;
    // Pushes bytes through the decoder and acts on its events; false after a syntax error.
    auto push = [&](const unsigned char* data, size_t len) {
        while (len > 0) {
            // The decoder stops at each event and may take only part of the data, so the loop
            // handles the event and then feeds it the rest.
            const size_t used = br_pem_decoder_push(&pc, data, len);
            data += used;
            len -= used;
            switch (br_pem_decoder_event(&pc)) {
                case BR_PEM_BEGIN_OBJ:
                    collecting = std::strcmp(br_pem_decoder_name(&pc), "CERTIFICATE") == 0;
                    cert.len = 0;
                    // Set at the start of every object: only certificates are collected, and the
                    // content of others, such as keys, is dropped. The zero length reuses the
                    // buffer of the certificate before.
                    br_pem_decoder_setdest(&pc, collecting ? vb_append : nullptr,
                                           collecting ? &cert : nullptr);
                    break;
                case BR_PEM_END_OBJ:
                    if (collecting) keep_certificate(cert);
                    collecting = false;
                    break;
                case BR_PEM_ERROR:
                    return false;
                default:
                    break;
            }
        }
        return true;
    };
    unsigned char buf[4096];
    size_t n;
    while (!syntax_error && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        if (!push(buf, n)) syntax_error = true;
    }
    // A file without a final newline still ends its last object.
    if (!syntax_error && !push(reinterpret_cast<const unsigned char*>("\n"), 1)) {
        syntax_error = true;
    }
    // A file that added nothing is a failure even when earlier files filled the table.
    if (syntax_error || g_nanchors == before) {
        put_msg(msg, msglen, "no certificates read from %s", path);
        return -1;
    }
    // The size of the whole table, not this file's share: 40 anchors from a second file after 100
    // from a first give 140.
    return int(g_nanchors);
}

kt_conn* kt_conn_open(const char* host, int port, int tls, int timeout_ms, char* msg, size_t msglen,
                      KTCancel* cancel) {
    // Without anchors no certificate could be accepted, so the call fails before any lookup or
    // connect.
    if (tls && g_nanchors == 0) {
        put_msg(msg, msglen, "no trust anchors are loaded");
        return nullptr;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", port);
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(host, portText, &hints, &res);
    if (gai != 0) {
        put_msg(msg, msglen, "cannot find %s: %s", host, gai_strerror(gai));
        return nullptr;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addrs(res, freeaddrinfo);
    int fd = -1;
    // Reported if no address was tried at all; otherwise the last failure takes its place.
    int lastError = ECONNREFUSED;
    // IPv4 first, in the resolver's order; the other families only if all of it failed.
    for (int pass = 0; pass < 2 && fd < 0; ++pass) {
        for (const addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
            // An IPv6 address is skipped in pass 0 (false against true) and tried in pass 1 (false
            // against false).
            if ((ai->ai_family == AF_INET) != (pass == 0)) continue;
            // Also stops the remaining addresses after connect_one was cancelled, as the flag
            // stays set until rearm.
            if (cancel && cancel->cancelled()) {
                lastError = ECANCELED;
                break;
            }
            fd = connect_one(ai, timeout_ms, cancel ? cancel->waitFd() : -1);
            if (fd < 0) lastError = errno;
        }
    }
    if (fd < 0) {
        put_msg(msg, msglen, "cannot connect to %s: %s", host, std::strerror(lastError));
        return nullptr;
    }
    auto c = std::make_unique<kt_conn>();
    c->fd = fd;
    c->tls = tls ? 1 : 0;
    if (!c->tls) return c.release();

    c->iobuf = std::make_unique<unsigned char[]>(KT_TLS_BUFSIZE);
    br_ssl_client_init_full(&c->sc, &c->xc, g_anchors, g_nanchors);
    // The final 1 splits the buffer into separate input and output halves, so that data can move
    // both ways at once.
    br_ssl_engine_set_buffer(&c->sc.eng, c->iobuf.get(), KT_TLS_BUFSIZE, 1);
    // The host is the name sent to the server and the one its certificate must match; the 0 asks
    // for no session resumption.
    if (!br_ssl_client_reset(&c->sc, host, 0)) {
        note_tls_error(c.get());
        put_msg(msg, msglen, "%s", c->err);
        kt_conn_close(c.release());
        return nullptr;
    }
    // The I/O context keeps the raw pointer, so the kt_conn has to stay at this address; the later
    // release changes only who owns it.
    br_sslio_init(&c->ioc, &c->sc.eng, sock_read, c.get(), sock_write, c.get());
    bool shaken = false;
    {
        // Attached for the handshake only: the scope ends before the connection is closed or
        // handed on, so a later cancel cannot reach it through this hold.
        const KTCancelHold hold(cancel, c.get());
        if (!hold.ok()) set_err(c.get(), "%s", std::strerror(ECANCELED));
        // With no data waiting, the flush drives the engine until application data may pass, which
        // completes the handshake.
        shaken = hold.ok() && br_sslio_flush(&c->ioc) == 0 &&
                 br_ssl_engine_current_state(&c->sc.eng) != BR_SSL_CLOSED;
    }
    if (!shaken) {
        note_tls_error(c.get());
        put_msg(msg, msglen, "%s: %s", host, c->err);
        kt_conn_close(c.release());
        return nullptr;
    }
    return c.release();
}

ssize_t kt_conn_read(kt_conn* c, void* buf, size_t len) {
    if (refuse_if_aborted(c)) return -1;
    if (c->mem) return mem_read(c, buf, len);
    if (c->tls) {
        const int n = br_sslio_read(&c->ioc, buf, len);
        if (n > 0) return n;
        // Closed without an error means that the peer sent its closing alert: the orderly end,
        // given as 0.
        if (br_ssl_engine_current_state(&c->sc.eng) == BR_SSL_CLOSED &&
            br_ssl_engine_last_error(&c->sc.eng) == BR_ERR_OK) {
            return 0;
        }
        note_tls_error(c);
        return -1;
    }
    for (;;) {
        const ssize_t n = recv(c->fd, buf, len, 0);
        if (n >= 0) {
            // The shutdown of an abort looks like an orderly end; it is not one.
            if (n == 0 && refuse_if_aborted(c)) return -1;
            return n;
        }
        if (errno == EINTR) continue;
        set_socket_err(c);
        return -1;
    }
}

int kt_conn_write(kt_conn* c, const void* buf, size_t len) {
    if (refuse_if_aborted(c)) return -1;
    // A memory connection accepts and drops what is written, so a request can be sent before the
    // scripted answer is read.
    if (c->mem) return 0;
    if (c->tls) {
        // May leave data in the engine's buffer; kt_conn_flush pushes it out to the socket.
        if (br_sslio_write_all(&c->ioc, buf, len) == 0) return 0;
        note_tls_error(c);
        return -1;
    }
    const auto* p = static_cast<const unsigned char*>(buf);
    while (len > 0) {
        // The socket may take only part of the data, so the loop goes on with what is left.
        const int n = sock_write(c, p, len);
        if (n < 0) return -1;
        p += n;
        len -= size_t(n);
    }
    return 0;
}

int kt_conn_flush(kt_conn* c) {
    if (!c->tls) return 0;
    if (refuse_if_aborted(c)) return -1;
    if (br_sslio_flush(&c->ioc) == 0) return 0;
    note_tls_error(c);
    return -1;
}

void kt_conn_set_timeout(kt_conn* c, int ms) {
    if (c->fd >= 0) set_timeouts(c->fd, ms);
}

void kt_conn_abort(kt_conn* c) {
    if (!c) return;
    // Set before the shutdown, so that a reader woken with 0 bytes finds the flag and reports an
    // abort instead of an end.
    c->aborted.store(true, std::memory_order_release);
    // Shut down, not closed: the descriptor's number stays taken while another thread may still be
    // blocked on it. kt_conn_close releases it later.
    if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
}

const char* kt_conn_error(const kt_conn* c) {
    return c->err[0] ? c->err : "unknown error";
}

void kt_conn_close(kt_conn* c) {
    if (!c) return;
    if (c->tls && c->fd >= 0 && br_ssl_engine_current_state(&c->sc.eng) != BR_SSL_CLOSED) {
        // Sends the closing alert, waiting for the socket no longer than half a second.
        set_timeouts(c->fd, 500);
        br_ssl_engine_close(&c->sc.eng);
        // The result is ignored, as the connection goes away whether or not the alert got out.
        br_sslio_flush(&c->ioc);
    }
    if (c->fd >= 0) close(c->fd);
    delete c;
}

kt_conn* kt_conn_from_fd(int fd) {
    auto* c = new kt_conn;
    // The connection takes the descriptor over: kt_conn_close will close it. Timeouts stay as the
    // caller set them.
    c->fd = fd;
    return c;
}

kt_conn* kt_conn_from_memory(std::vector<std::string> pieces) {
    auto* c = new kt_conn;
    c->mem = std::make_unique<kt_memsrc>();
    c->mem->pieces = std::move(pieces);
    return c;
}
