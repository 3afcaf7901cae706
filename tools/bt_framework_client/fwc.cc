#include "fwc.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fwc {

static uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
static void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void FrameReader::feed(const uint8_t* p, size_t n) {
    buf_.insert(buf_.end(), p, p + n);
    for (;;) {
        if (buf_.size() < 4) return;
        uint16_t len = get16(&buf_[2]);
        if (buf_.size() < 4 + size_t(len)) return;
        if (len < 2) {
            bad_++;
        } else {
            if (len > kMaxLen) oversize_++;
            Frame f;
            f.id = get16(&buf_[0]);
            f.len = len;
            f.sub = get16(&buf_[4]);
            f.payload.assign(buf_.begin() + 6, buf_.begin() + 4 + len);
            done_.push_back(std::move(f));
        }
        buf_.erase(buf_.begin(), buf_.begin() + 4 + len);
    }
}

bool FrameReader::next(Frame* f) {
    if (done_.empty()) return false;
    *f = std::move(done_.front());
    done_.pop_front();
    return true;
}

Bytes frame_bytes_len(uint16_t id, uint16_t len_field, uint16_t sub, const Bytes& payload) {
    Bytes b;
    put16(b, id);
    put16(b, len_field);
    put16(b, sub);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes frame_bytes(uint16_t id, uint16_t sub, const Bytes& payload) {
    return frame_bytes_len(id, uint16_t(payload.size() + 2), sub, payload);
}

Bytes tunnel_bytes(uint16_t id, const Bytes& payload) {
    Bytes b;
    put16(b, id);
    put16(b, uint16_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

bool parse_tunnel(const Bytes& payload, uint16_t* id, Bytes* body) {
    if (payload.size() < 4) return false;
    uint16_t len = get16(&payload[2]);
    if (payload.size() != 4 + size_t(len)) return false;
    *id = get16(&payload[0]);
    body->assign(payload.begin() + 4, payload.end());
    return true;
}

std::string to_hex(const Bytes& b) {
    return b.empty() ? "-" : toolutil::to_hex(b.data(), b.size());
}

static const char* const kSubs[] = {"NONE", "CTRL",     "DTUN", "AG",  "AV",   "FM",     "FMTX", "SCO",
                                    "PR",   "PBS",      "FTPS", "DUN", "HH",   "SPP",    "TEST", "SAPS",
                                    "BTS",  "HCIUTILS", "MSE",  "DM",  "AVRC", "TAPPET", "DBG"};

const char* sub_name(unsigned sub) {
    return sub < 23 ? kSubs[sub] : "?";
}

int sub_by_name(const std::string& s) {
    uint64_t v;
    if (parse_num(s, &v)) return v > 0xFFFF ? -1 : int(v);
    std::string n = s.rfind("SUB_", 0) == 0 ? s.substr(4) : s;
    for (auto& c : n) c = char(toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 23; i++)
        if (n == kSubs[i]) return i;
    return -1;
}

}  // namespace fwc
