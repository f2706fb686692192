// ktjson: reads one JSON document from a file (or standard input) and prints
// it in the application's compact form, or prints why the reader refused it.
//   ktjson [FILE]   exit 0: printed; 1: not JSON or unreadable; 2: bad usage
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "KTJSON.h"

namespace {

// Reads a whole stream; false with errno set when a read fails.
bool read_all(std::FILE* f, std::string& out) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return !std::ferror(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != 0)) {
        std::fputs("usage: ktjson [FILE]\n", stderr);
        return 2;
    }
    const bool from_stdin = argc < 2 || std::strcmp(argv[1], "-") == 0;
    const char* name = from_stdin ? "standard input" : argv[1];

    std::string text;
    std::FILE* f = from_stdin ? stdin : std::fopen(argv[1], "rb");
    bool ok = f && read_all(f, text);
    const int read_errno = errno;
    if (f && !from_stdin) std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "ktjson: cannot read %s: %s\n", name, std::strerror(read_errno));
        return 1;
    }

    std::string error;
    const KTValue value = KTJSON::parse(text, &error);
    if (!value) {
        error.push_back('\n');
        std::fwrite(error.data(), 1, error.size(), stderr);
        return 1;
    }
    std::string out = KTJSON::dataWithObject(value);
    out.push_back('\n');
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "ktjson: cannot write: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
