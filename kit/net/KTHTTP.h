// KTHTTP: the kit's blocking HTTP/1.1 client. A request returns status, headers
// and the whole body (gzip decoded, redirects followed); a stream hands the body
// out line by line. Idle connections wait in one process-wide pool of 8 for 20
// seconds. Class functions; any thread, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KTCancel.h"
#include "KTResponse.h"
#include "KTStream.h"

class KTHTTP {
  public:
    // Loads the trust anchors once; later calls succeed at once. False with the
    // message when the file gives none, so that a later call tries again.
    static bool setUpWithAnchors(const std::string& path, std::string* error);
    // Runs `load` (which calls setUpWithAnchors) on a thread of its own, so
    // that a start need not wait for the system's bundle. Until it returns, a
    // new HTTPS connection waits for it; plain HTTP never does.
    static void setUpAnchorsAside(std::function<void()> load);
    // Keeps `load` (which calls setUpWithAnchors) without running it, for a
    // program that may never speak HTTPS: loadAnchorsAside starts it, and so
    // does the first new HTTPS connection, which then waits for it.
    static void setAnchorLoader(std::function<void()> load);
    // Starts the kept loader on a thread of its own, once; nothing when none
    // is kept or it has started.
    static void loadAnchorsAside();
    // Waits for the load started aside, if one was; at once otherwise.
    static void awaitAnchors();

    // The User-Agent text, computed once.
    static const std::string& userAgent();

    // Sends a request and reads the whole answer. A status that is not 2xx is
    // returned, not failed; none with a message when no answer could be had.
    static std::optional<KTResponse> request(const std::string& method, const std::string& url,
                                             const KTHeaders& headers,
                                             const std::optional<std::string>& body,
                                             std::string* error);
    static std::optional<KTResponse> get(const std::string& url, std::string* error);

    // Opens a stream on a new connection; its reads time out after readTimeout ms.
    // Redirects are not followed and the status is not judged. A cancel, when
    // given, lets another thread call off the opening (then KTStream::abort).
    static std::unique_ptr<KTStream> stream(const std::string& method, const std::string& url,
                                            const KTHeaders& headers,
                                            const std::optional<std::string>& body, int readTimeout,
                                            std::string* error, KTCancel* cancel = nullptr);
    static std::unique_ptr<KTStream> openStream(const std::string& url, const KTHeaders& headers,
                                                int readTimeout, std::string* error,
                                                KTCancel* cancel = nullptr);

    // Closes every parked connection and empties the pool.
    static void closeIdle();
    // How many connections are parked (for tests).
    static int idleCount();
};
