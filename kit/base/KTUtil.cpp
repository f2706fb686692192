/*
 * Small system helpers that share no state: hexadecimal text, random bytes and heap trimming.
 */
#include "KTUtil.h"

#include "KTFd.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void kt_hex(const uint8_t* bytes, size_t n, char* out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * n] = '\0';
}

int kt_random(void* buf, size_t n) {
    const KTFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    auto* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd.get(), p + got, n - got);
        // A read may bring fewer bytes than asked, so the loop goes on from got; an end of file or
        // an error fails the whole call.
        if (r <= 0) return -1;
        got += size_t(r);
    }
    return 0;
}

bool kt_trim_heap() {
#if defined(__GLIBC__)
    // malloc_trim returns 1 only when memory was really released.
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}
