// Framework client: the pieces shared by the program and its tests.
//
// Control frames on the framework's local sockets are {id u16, len u16, sub u16,
// payload of len - 2 bytes}, little-endian; tunnel messages inside them are {id u16,
// len u16, payload of len bytes}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tool_util.h"

namespace fwc {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint16_t id = 0;
    uint16_t len = 0;  // as on the wire: 2 + payload bytes
    uint16_t sub = 0;
    Bytes payload;
    uint64_t rx_ms = 0;  // when the client read it (monotonic ms), for the spacing checks
};

// Byte-stream reassembly of control frames. A frame whose len is below 2 cannot hold
// its sub field; it is reported as bad and its bytes skipped, so the reader stays in step
// with what the sender meant.
class FrameReader {
  public:
    static constexpr size_t kMaxLen = 4112;  // the protocol's limit for len
    void feed(const uint8_t* p, size_t n);
    bool next(Frame* f);  // takes the oldest complete frame
    size_t bad() const { return bad_; }
    size_t oversize() const { return oversize_; }  // frames announced above kMaxLen
    bool mid_frame() const { return !buf_.empty(); }

  private:
    Bytes buf_;
    std::deque<Frame> done_;
    size_t bad_ = 0, oversize_ = 0;
};

Bytes frame_bytes(uint16_t id, uint16_t sub, const Bytes& payload);
// A frame whose len field says len_field whatever the payload holds.
Bytes frame_bytes_len(uint16_t id, uint16_t len_field, uint16_t sub, const Bytes& payload);
Bytes tunnel_bytes(uint16_t id, const Bytes& payload);

// Tunnel message inside a 0x1102/0x1103 payload; false when it does not parse or its
// length disagrees with the frame.
bool parse_tunnel(const Bytes& payload, uint16_t* id, Bytes* body);

using toolutil::parse_hex;
using toolutil::parse_num;
using toolutil::split_words;
std::string to_hex(const Bytes& b);  // "-" for nothing

const char* sub_name(unsigned sub);     // "NONE" .. "DBG", or "?"
int sub_by_name(const std::string& s);  // a name (with or without "SUB_") or a number; -1

}  // namespace fwc
