// bench_app_notesdoc COUNT: prints the benchmarks' deterministic notes
// document of COUNT notes (KBNotesDoc), for the daemon that bench_app starts.
#include <cstdio>
#include <cstdlib>

#include "KBNotesDoc.h"

int main(int argc, char** argv) {
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_app_notesdoc COUNT\n");
        return 2;
    }
    const std::string text = KBNotesDocText(count);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
