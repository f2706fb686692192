// Compresses bodies for tests and benchmarks with zlib: gzip or zlib framing.
#pragma once

#include <zlib.h>

#include <string>

inline std::string compress_body(const std::string& data, bool gzip = true,
                                 int level = Z_BEST_SPEED) {
    z_stream zs{};
    // Window bits of 15 give zlib framing; adding 16, for 31, selects a gzip header and trailer.
    deflateInit2(&zs, level, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets one deflate call with Z_FINISH complete; the string is then cut
    // to total_out.
    std::string out(deflateBound(&zs, uLong(data.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
