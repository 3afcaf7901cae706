// Framework client: what the file transfer server (ftps.h) and object push (opp.h) steps
// share: payloads of fixed layout decoded into named fields (dm::Signal's form, so that
// dm::matches and the waiting steps apply), and the policies by which the client answers
// the daemon's access requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::xfer {

// One field of a layout, read at the running offset.
enum class Kind {
    kNum,       // little-endian unsigned of width 1, 2 or 4
    kAddr,      // 6 bytes, shown as written (most significant first)
    kText,      // char[width]: the text up to its first NUL
    kTextRest,  // a NUL-terminated text that ends the payload
    kZero,      // width bytes that must be zero
};

struct FieldDef {
    const char* key;
    Kind kind;
    size_t width = 0;
    // Numbers with names ("put", "none"): shown by name, matched by name or by value.
    const char* (*name_of)(uint64_t) = nullptr;
};

// Fields in order. The first one that does not fit ends the decoding with "short=N" (the
// payload's length); bytes beyond the layout give "extra=N"; a char[] without its NUL gives
// "unterminated=KEY[,KEY...]"; non-zero filler gives "nonzero=OFFSET" (its first such byte).
void decode(const std::vector<FieldDef>& layout, const Bytes& payload, dm::Signal* out);
// The same into a fresh signal of that id and name.
void decode_as(uint16_t id, const char* name, const std::vector<FieldDef>& layout, const Bytes& payload,
               dm::Signal* out);
// "NAME(ID) key=value ..." with the id as given (decimal or 0x hex).
std::string format(const dm::Signal& s, bool hex_id);

// Tables of tunnel-method steps (entries with `step`, `id` and `name`): the entry of a step
// word (nullptr when none), its method id (0 when none), a method's name ("?" when none).
template <typename M, size_t N>
const M* method_entry(const M (&table)[N], const std::string& step) {
    for (const M& m : table)
        if (step == m.step) return &m;
    return nullptr;
}
template <typename M, size_t N>
uint16_t method_id(const M (&table)[N], const std::string& step) {
    const M* m = method_entry(table, step);
    return m ? m->id : 0;
}
template <typename M, size_t N>
const char* method_name_in(const M (&table)[N], uint16_t id) {
    for (const M& m : table)
        if (m.id == id) return m.name;
    return "?";
}

// Little-endian writers and a text into a zero-filled char[n] (the text may fill it whole,
// without its NUL, to try what the daemon does with that).
void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
void put_chars(Bytes& b, const std::string& text, size_t n);

// How the client answers an access request.
struct Policy {
    enum class Kind {
        kNever,   // leave it unanswered
        kGrant,   // allow, with the path the request carried
        kRefuse,  // refuse, with that path
        kValue,   // send this access value as it is, with that path
        kPath,    // allow with another path
    } kind = Kind::kNever;
    unsigned value = 0;  // kValue
    std::string path;    // kPath
};

// Policies by operation: one for a given operation wins over the one for all (op -1).
class Policies {
  public:
    void set(int op, const Policy& p);
    // Nullptr when nothing is set, or when the policy that applies is kNever.
    const Policy* find(int op) const;

  private:
    std::vector<std::pair<int, Policy>> rules_;
};

// Words "[op=OP] grant|refuse|never|value N|path PATH..." (the words of a path are joined
// by single spaces); op_by_name gives an operation's number, -1 when it is none.
bool parse_policy(const std::vector<std::string>& words, int (*op_by_name)(const std::string&), int* op,
                  Policy* out, std::string* err);
// The access value sent for a policy, given the protocol's values for allow and refuse.
uint8_t access_value(const Policy& p, uint8_t allow, uint8_t refuse);
// The words of a policy as a step would write them ("grant", "value 2", "path /x").
std::string policy_words(const Policy& p);

}  // namespace fwc::xfer
