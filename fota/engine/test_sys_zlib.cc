#include "test_sys_zlib.h"

#include <zlib.h>

bool sys_inflate(const uint8_t* in, size_t len, int wbits, std::vector<uint8_t>& out) {
    z_stream d{};
    if (inflateInit2(&d, wbits) != Z_OK) return false;
    d.next_in = const_cast<Bytef*>(in);
    d.avail_in = (uInt)len;
    out.clear();
    uint8_t buf[16384];
    int r;
    do {
        d.next_out = buf;
        d.avail_out = sizeof buf;
        r = inflate(&d, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - d.avail_out));
    } while (r == Z_OK && (d.avail_in || d.avail_out == 0));
    inflateEnd(&d);
    return r == Z_STREAM_END && d.avail_in == 0;
}

std::vector<uint8_t> sys_deflate(const uint8_t* in, size_t len, int level, int wbits) {
    return sys_deflate_strategy(in, len, level, wbits, Z_DEFAULT_STRATEGY);
}

std::vector<uint8_t> sys_deflate_strategy(const uint8_t* in, size_t len, int level, int wbits, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, wbits, 8, strategy);
    std::vector<uint8_t> out(deflateBound(&z, (uLong)len) + 16);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = (uInt)len;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
