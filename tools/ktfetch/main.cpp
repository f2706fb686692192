// ktfetch: sends one request with the kit's HTTP client and prints the status
// code on the first line, then the body (or each streamed line as it arrives).
// On failure it prints the client's message and exits 1.
//
//   ktfetch [-X METHOD] [-H 'Name: value']... [-d @FILE] [--anchors PEM] [--stream] URL

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "KTFiles.h"
#include "KTHTTP.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ktfetch [-X METHOD] [-H 'Name: value']... [-d @FILE] [--anchors PEM] "
                 "[--stream] URL\n");
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string method;
    std::string url;
    std::string anchors;
    KTHeaders headers;
    std::optional<std::string> body;
    bool stream = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-X" && hasValue) {
            method = argv[++i];
        } else if (arg == "-H" && hasValue) {
            const std::string header = argv[++i];
            const size_t colon = header.find(':');
            if (colon == std::string::npos || colon == 0) return usage();
            const size_t start = header.find_first_not_of(" \t", colon + 1);
            headers[header.substr(0, colon)] =
                start == std::string::npos ? "" : header.substr(start);
        } else if (arg == "-d" && hasValue) {
            const std::string data = argv[++i];
            if (data.rfind('@', 0) == 0) {
                std::string error;
                body = KTFiles::readAll(data.substr(1), &error);
                if (!body) return fail(error);
            } else {
                body = data;
            }
        } else if (arg == "--anchors" && hasValue) {
            anchors = argv[++i];
        } else if (arg == "--stream") {
            stream = true;
        } else if (url.empty() && !arg.empty() && arg[0] != '-') {
            url = arg;
        } else {
            return usage();
        }
    }
    if (url.empty()) return usage();
    if (method.empty()) method = body ? "POST" : "GET";

    // Trust anchors: the ones named, else the bundle's, which only https needs.
    if (anchors.empty() && url.rfind("https:", 0) == 0) {
        if (const auto dir = KTFiles::resourceDir()) anchors = *dir + "/cacert.pem";
    }
    std::string error;
    if (!anchors.empty() && !KTHTTP::setUpWithAnchors(anchors, &error)) return fail(error);

    if (stream) {
        auto s = KTHTTP::stream(method, url, headers, body, 60000, &error);
        if (!s) return fail(error);
        std::printf("%d\n", s->status());
        std::fflush(stdout);
        while (const auto line = s->readLine()) {
            std::printf("%s\n", line->c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    const auto response = KTHTTP::request(method, url, headers, body, &error);
    if (!response) return fail(error);
    std::printf("%d\n", response->status());
    std::fwrite(response->body().data(), 1, response->body().size(), stdout);
    KTHTTP::closeIdle();
    return 0;
}
