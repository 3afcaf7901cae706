// Test helper for the decoders above HCI: builds a btsnoop capture (datalink 1002) of ACL
// packets, with the L2CAP connection exchanges that tell tshark which protocol runs on a
// channel, and reads fields back from tshark.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "btsnoop_read.h"

class SnoopBuilder {
  public:
    using Bytes = std::vector<uint8_t>;

    SnoopBuilder() {
        static const uint8_t hdr[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
        file_.assign(hdr, hdr + 16);
    }

    // An ACL packet (no H4 byte): handle with boundary flag pb, then the L2CAP basic header.
    static Bytes acl(uint16_t handle, uint8_t pb, uint16_t cid, const Bytes& payload) {
        Bytes b;
        uint16_t hf = (uint16_t)(handle | (pb << 12));
        size_t dlen = payload.size() + 4;
        b = {(uint8_t)hf,          (uint8_t)(hf >> 8),      (uint8_t)dlen,
             (uint8_t)(dlen >> 8), (uint8_t)payload.size(), (uint8_t)(payload.size() >> 8),
             (uint8_t)cid,         (uint8_t)(cid >> 8)};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }

    // One ACL packet, sent (received = false) or received.
    void add_acl(const Bytes& acl_pkt, bool received) {
        Bytes d = {0x02};
        d.insert(d.end(), acl_pkt.begin(), acl_pkt.end());
        record(received ? 1 : 0, d);
    }

    // L2CAP payload on a channel, one ACL packet.
    void add(uint16_t cid, const Bytes& payload, bool received, uint16_t handle = 0x0001) {
        add_acl(acl(handle, 2, cid, payload), received);
    }

    // The host opens a channel for psm: its CID is local, the peer's remote. Sent frames
    // then go to remote, received ones arrive on local.
    void open_channel(uint16_t psm, uint16_t local, uint16_t remote, uint16_t handle = 0x0001) {
        uint8_t id = ++ident_;
        add(1, {0x02, id, 4, 0, (uint8_t)psm, (uint8_t)(psm >> 8), (uint8_t)local, (uint8_t)(local >> 8)},
            false, handle);
        add(1,
            {0x03, id, 8, 0, (uint8_t)remote, (uint8_t)(remote >> 8), (uint8_t)local, (uint8_t)(local >> 8),
             0, 0, 0, 0},
            true, handle);
    }

    // Writes the capture under the test's temp dir; returns its path.
    std::string write(const std::string& name) const {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/disp.XXXXXX";
        std::vector<char> t(tmpl.begin(), tmpl.end());
        t.push_back('\0');
        const char* dir = mkdtemp(t.data());
        std::string path = std::string(dir ? dir : ".") + "/" + name + ".btsnoop";
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write((const char*)file_.data(), (std::streamsize)file_.size());
        return path;
    }

    int records() const { return count_; }

  private:
    void record(uint32_t flags, const Bytes& d) {
        uint32_t n = (uint32_t)d.size();
        uint64_t ts = 0x00DCDDB30F2F8000ull + 1000000ull * (uint64_t)(++count_);
        uint32_t w[4] = {n, n, flags, 0};
        for (uint32_t v : w)
            for (int s = 24; s >= 0; s -= 8) file_.push_back((uint8_t)(v >> s));
        for (int s = 56; s >= 0; s -= 8) file_.push_back((uint8_t)(ts >> s));
        file_.insert(file_.end(), d.begin(), d.end());
    }

    Bytes file_;
    int count_ = 0;
    uint8_t ident_ = 0;
};

// tshark's values of the given fields for every frame that passes filter: one row per
// frame, one string per field (tshark's own text, several occurrences comma-joined).
inline std::vector<std::vector<std::string>> tshark_fields(const std::string& path, const std::string& filter,
                                                           const std::vector<std::string>& fields,
                                                           const std::string& extra = "") {
    std::string cmd = "tshark -r '" + path + "' " + extra + " -Y '" + filter + "' -T fields -E separator=/t";
    for (const auto& f : fields) cmd += " -e " + f;
    cmd += " 2>/dev/null";
    std::string out = btsnoop_sh(cmd);
    std::vector<std::vector<std::string>> rows;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty() || line.compare(0, 5, "EXIT ") == 0) continue;
        std::vector<std::string> row;
        size_t a = 0;
        while (true) {
            size_t t = line.find('\t', a);
            row.push_back(line.substr(a, t == std::string::npos ? std::string::npos : t - a));
            if (t == std::string::npos) break;
            a = t + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// Hex text as tshark prints numbers of a given width ("0x%0*x").
inline std::string tshark_hex(unsigned v, int digits) {
    char b[24];
    snprintf(b, sizeof b, "0x%0*x", digits, v);
    return b;
}
