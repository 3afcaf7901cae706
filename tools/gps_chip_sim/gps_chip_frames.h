// gps_chip_frames: the GPS chip link's frames, written from the chip's side.
//
// Ground rules
// - Pure functions and one stream decoder class; no I/O, no threads, no globals that change.
// - The decoder owns the bytes it holds between feed() calls; what it reports is a copy.
// - Used by the chip simulator and, as an independent oracle, by tests of the daemon's link.
//
// Frames (both directions; words are 32-bit, least significant byte first):
//   long   FE  n-1  FD  addr  id  seq  w0..w(n-1)  crc  FC     4n+8 bytes, crc over all before it
//   short  FF  n-1  FD  addr  id  seq  crc  FC                  8 bytes, host to chip only (read request)
//   sync   16 x 80, FE 00 FD 00 00 55 AA 00 FF FC, 10 x 00      36 bytes, host to chip, no crc
//   zeros  a run of 00 bytes                                      host to chip
// Address byte: bits 0-5 = base + channel, bit 6 = address flag.
// CRC-8: polynomial 0x4D, init 0, MSB first, no final xor; check value "123456789" -> 0xC3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tool_util.h"

namespace gpschip {

// ---- CRC-8 ---------------------------------------------------------------------------------------
uint8_t crc8_update(uint8_t state, uint8_t byte);
uint8_t crc8(const uint8_t* p, size_t n, uint8_t state = 0);

// ---- limits --------------------------------------------------------------------------------------
constexpr int kMaxCmdWords = 123;  // host to chip long frame: 500 bytes
constexpr int kMaxRspWords = 67;   // chip to host long frame: 276 bytes
constexpr int kSyncLen = 36;
extern const uint8_t kSyncPattern[kSyncLen];

// ---- encoders ------------------------------------------------------------------------------------
std::vector<uint8_t> encode_long(uint8_t addr, uint8_t id, uint8_t seq, const std::vector<uint32_t>& words);
// count = the packet's word count (byte 1 carries count - 1), 1..256.
std::vector<uint8_t> encode_short(uint8_t addr, uint8_t id, uint8_t seq, int count);
std::vector<uint8_t> encode_sync();

// Message interface (start-up, before the packet protocol):
//   A5 93, type/class u16, length u16 (= payload + 6), serial, second byte, payload,
//   checksum u16 (16-bit sum of the bytes from type to the end of the payload), A5 68;
//   all little-endian. A data byte A5 is sent as A5 A5. The host leaves the six header
//   bytes unstuffed (and sends 0 as second byte); the chip stuffs everything after A5 93.
std::vector<uint8_t> encode_meif_host(uint16_t type, uint8_t serial, const std::vector<uint8_t>& payload);
std::vector<uint8_t> encode_meif_chip(uint16_t cls, uint8_t serial, uint8_t ack,
                                      const std::vector<uint8_t>& payload, int sum = -1);
uint16_t meif_sum(const uint8_t* p, size_t n);
// "MEIF_ACK_MSG" ... for chip message classes, "Unknown" otherwise; NACK reasons likewise.
const char* meif_class_name(uint16_t cls);
const char* meif_nack_name(uint8_t reason);
// A host command frame from words such as: a class name ("ZrMeCmdMsg2") or space=S id=N,
// ch=C, seq=S, n=WORDS, w=W0,W1,..., flag=0|1 and FIELD=VALUE for the class's fields.
// The address flag defaults to set, clear for channel registers 35 and 36.
bool encode_command(const std::vector<std::string>& args, bool alt, std::vector<uint8_t>* out,
                    std::string* err);

// ---- address spaces ------------------------------------------------------------------------------
enum class Space { Global, ChanReg, Cmd0, ChanCmd, Ecpu, Unit30, Unit38, Other };
const char* space_name(Space s);
bool space_from_name(const std::string& name, Space* s);

// Where a host-to-chip frame goes (address bits 0-5). ch is the 0-based channel for
// ChanReg / ChanCmd, else -1. With alt, 0x3F is the ECPU and 0x3E the unit 0x30; channel
// command space then runs up to 0x32 (channels 0-17).
Space cmd_space(uint8_t addr, bool alt, int* ch);
// Address bits 0-5 of a space (ch for per-channel spaces); -1 when it has none.
int space_addr(Space s, int ch, bool alt);
// Host transmit sequence counter index of an address (host side rule).
int tx_seq_index(uint8_t addr, bool alt);
// Host receive sequence index of a chip frame's address (the host's router rule).
int rx_seq_index(uint8_t addr, bool alt);
// Routing key the host computes for a chip frame; false when it has none (register-space
// frames of more than 63 words).
bool routing_key(uint8_t addr, uint8_t id, int count, uint32_t w0, bool alt, uint16_t* key);
// True when the host treats a frame as chip-global (acquisition manager) rather than per
// channel; *dropped for address 0x20.
bool rsp_is_global(uint8_t addr, uint16_t key, bool alt, bool* dropped);
// From a key (and channel for per-channel keys) to the address and id of a chip frame that
// carries it; count is the word count that the key implies (0 when any). False when the key
// cannot be sent (unit 0x30 / 0x38 keys need an explicit address). For key 0x22xx the id is
// 0xFF and word 0's low byte must be xx.
bool key_to_addr(uint16_t key, int ch, bool alt, uint8_t* addr, uint8_t* id, int* count);

// ---- payload layouts -----------------------------------------------------------------------------
struct FieldDef {
    const char* name;
    int8_t word;  // -1: the last word of the packet
    uint8_t shift;
    uint8_t width;      // 1..32
    uint8_t min_words;  // the field exists only in packets of at least this many words
    bool is_signed;     // printed as a signed value
};

struct LayoutDef {
    const char* name;  // class name of the command, or the packet name of a response
    int min_words, max_words;
    bool reply;    // the host marks a reply pending and waits for sequence 0
    bool latency;  // sent with the latency flag
    std::vector<FieldDef> fields;
};

// The command layout for a frame to space with id (register spaces: the register-write
// class, whatever the id). Null when the id has no class in that space.
const LayoutDef* cmd_layout(Space s, uint8_t id);
// The layout of a chip frame by its routing key; null for keys with no known layout.
const LayoutDef* rsp_layout(uint16_t key);
// Every command id that has a class: (space, id) pairs, register spaces with id 0.
std::vector<std::pair<Space, uint8_t>> all_commands();
std::vector<uint16_t> all_response_keys();

// Reads a field from words (0 when the word is missing); signed fields are sign-extended.
int64_t field_get(const FieldDef& f, const std::vector<uint32_t>& words);
// Stores v in a field; false when the word does not exist or v does not fit.
bool field_set(const FieldDef& f, std::vector<uint32_t>* words, int64_t v);
const FieldDef* find_field(const LayoutDef& l, const std::string& name);
// "name=value name=value ..." of every field present in words.
std::string format_fields(const LayoutDef& l, const std::vector<uint32_t>& words);

// ---- stream decoder ------------------------------------------------------------------------------
enum class Dir { ToChip, ToHost };

struct Item {
    enum Kind { Long, Short, Sync, Zeros, Garbage, BadCrc, BadMarker, TooLong, Meif, BadMeif };
    Kind kind = Garbage;
    std::vector<uint8_t> raw;  // the bytes of this item as they came
    uint8_t len_byte = 0, addr = 0, id = 0, seq = 0, crc = 0, crc_want = 0;
    std::vector<uint32_t> words;
    std::string why;  // BadMarker / TooLong / BadMeif: what is wrong
    // Message-interface messages: type (host) or class (chip), length field, serial, the
    // second serial byte (the acknowledged serial in chip messages), unstuffed payload.
    uint16_t mtype = 0, mlen = 0, msum = 0, msum_want = 0;
    uint8_t mserial = 0, mack = 0;
    std::vector<uint8_t> payload;
};
const char* item_kind_name(Item::Kind k);

// Splits a byte stream into frames, whatever the chunking. After a damaged frame it looks
// for the next start byte one byte after the damaged frame's start, so a start byte inside
// the damaged frame is found again. A frame whose CRC or end byte is wrong has a trusted
// length: its other bytes are not reported again. After a bad length or a missing 0xFD only
// the bytes looked at belong to the damaged frame; what follows is garbage. Zero runs are
// items of their own towards the chip (the host sends them on purpose), garbage towards the host.
class Decoder {
  public:
    explicit Decoder(Dir dir) : dir_(dir) {}
    void feed(const uint8_t* p, size_t n, std::vector<Item>* out);
    // Reports what is held: a pending zero run or garbage (a partial frame stays held).
    void flush(std::vector<Item>* out);
    // Drops everything held.
    void reset();
    size_t held() const { return buf_.size(); }

  private:
    void run(std::vector<Item>* out, bool at_end);
    void emit_garbage(std::vector<Item>* out);
    void emit_zeros(std::vector<Item>* out);
    Dir dir_;
    std::vector<uint8_t> buf_;      // bytes not yet reported
    std::vector<uint8_t> garbage_;  // garbage collected so far
    size_t zeros_ = 0;
    size_t quiet_ = 0;  // bytes of a damaged frame still to skip without report
};

// One line describing an item: "long addr=0x61 space=chcmd ch=0 id=0 seq=3 n=1 crc=ok ..."
// (for Dir::ToHost: "key=0x2205 ..." instead of the command name).
std::string describe(const Item& it, Dir dir, bool alt);

// ---- small helpers -------------------------------------------------------------------------------
using toolutil::parse_hex;  // hex digits, bytes optionally separated by ' ', ':', '-', ',' or '.'
using toolutil::to_hex;     // lower-case hex without separators
inline std::string to_hex(const std::vector<uint8_t>& v) {
    return toolutil::to_hex(v.data(), v.size());
}
// "a,b,c" -> {"a", "b", "c"} (an empty text gives one empty item).
std::vector<std::string> split_list(const std::string& s);
// C-style number: 0x hex, else decimal, optional leading '-'. False on trailing junk.
bool parse_num(const std::string& s, int64_t* v);

}  // namespace gpschip
