// Test helpers: reads the records of a btsnoop file (version 1), byte by byte, and runs
// the oracles (tshark, btmon) on it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct BtSnoopRecord {
    uint32_t orig, incl, flags, drops;
    uint64_t ts;
    std::vector<uint8_t> data;  // the H4 type byte and the packet
};

inline std::vector<uint8_t> btsnoop_read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline uint32_t btsnoop_be32(const std::vector<uint8_t>& b, size_t off) {
    return (uint32_t)b[off] << 24 | (uint32_t)b[off + 1] << 16 | (uint32_t)b[off + 2] << 8 | b[off + 3];
}

// The records after the 16-byte header; a record cut short ends the list.
inline std::vector<BtSnoopRecord> btsnoop_records(const std::vector<uint8_t>& f) {
    std::vector<BtSnoopRecord> out;
    size_t off = 16;
    while (off + 24 <= f.size()) {
        BtSnoopRecord r{btsnoop_be32(f, off),
                        btsnoop_be32(f, off + 4),
                        btsnoop_be32(f, off + 8),
                        btsnoop_be32(f, off + 12),
                        (uint64_t)btsnoop_be32(f, off + 16) << 32 | btsnoop_be32(f, off + 20),
                        {}};
        off += 24;
        if (off + r.incl > f.size()) break;
        r.data.assign(f.begin() + (long)off, f.begin() + (long)(off + r.incl));
        off += r.incl;
        out.push_back(r);
    }
    return out;
}

// Standard output of a shell command; "EXIT n" is appended when it fails.
inline std::string btsnoop_sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "EXIT popen";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) out += "\nEXIT " + std::to_string(rc);
    return out;
}
