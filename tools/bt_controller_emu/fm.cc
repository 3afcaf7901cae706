/*
 * Emulates an FM receiver with RDS that the host drives by reading and writing numbered registers
 * through command 0xFC15. Writes land in regs_; a write to 0x09 queues finish(), which moves the
 * tuned code cur_, and the RDS chain then fills rds_ group by group from the station's data.
 * Events set bits in flags_, and a masked bit lifts the interrupt line, which sends one vendor
 * event; the host reads 0x12 to clear the flags and re-arm the line, and 0x80 to drain the blocks.
 * Delayed callbacks carry a copy of gen_ or rds_gen_ and do nothing once that counter has moved
 * on. A text control interface adds stations, fading, faults and timings.
 */
#include "fm.h"

#include <platform/platform.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "emu.h"

namespace btemu {

static const char* TAG = "BTEMU";

// ---- RDS blocks --------------------------------------------------------------------------------

static constexpr uint32_t kPoly = 0x5B9;  // x^10+x^8+x^7+x^5+x^4+x^3+1

// Remainder of a 26-bit word divided by kPoly over GF(2). It is linear, so rem26(a ^ b) ==
// rem26(a) ^ rem26(b); the block builder, the syndrome and the burst table all rely on that.
static uint16_t rem26(uint32_t v) {
    for (int bit = 25; bit >= 10; bit--) {
        // The shift puts the polynomial's top term on the set bit, so the XOR clears that bit and
        // changes only lower ones. Going from bit 25 down therefore needs a single pass and leaves
        // bits 9 to 0.
        if (v & (1u << bit)) v ^= kPoly << (bit - 10);
    }
    return uint16_t(v & 0x3FF);
}

// For an undamaged block the result is the offset word it was built with, because data and
// checkword alone divide evenly. The mask drops bits above 25, which rem26() does not reduce.
uint16_t rds_syndrome(uint32_t block) {
    return rem26(block & 0x3FFFFFF);
}

// Data goes in bits 25 to 10 and the checkword, XORed with the offset word, in bits 9 to 0. The
// offset must fit in ten bits or it would spill into the data.
uint32_t rds_block(uint16_t data, uint16_t offset) {
    uint32_t v = uint32_t(data) << 10;
    return v | uint32_t(rem26(v) ^ offset);
}

namespace {
// The code corrects one burst of up to five bits, each with its own syndrome; other errors
// are uncorrectable (or, like on the real receiver, taken for a burst). The descriptor
// says how many bits the correction flipped: 1 for one or two, 2 for more.
struct Corrector {
    std::map<uint16_t, std::pair<uint32_t, uint8_t>> table;  // syndrome -> {pattern, descriptor}
    // Fills the table from the shortest burst to the longest. emplace() keeps an entry that is
    // already there, so if two patterns shared a syndrome the shorter burst would win.
    Corrector() {
        for (int len = 1; len <= 5; len++) {
            for (int start = 0; start + len <= 26; start++) {
                // First and last bit of the burst set, any inner bits.
                uint32_t inners = len <= 2 ? 1 : 1u << (len - 2);
                for (uint32_t inner = 0; inner < inners; inner++) {
                    // With len 5, start 3 and inner 2, this gives bits 3, 7 and 5, or 0xA8: three
                    // bits, so descriptor 2. For len 1 both end bits coincide and e has one bit.
                    uint32_t e = (1u << start) | (1u << (start + len - 1)) | (inner << (start + 1));
                    uint8_t d = __builtin_popcount(e) <= 2 ? 1 : 2;
                    table.emplace(rem26(e), std::make_pair(e, d));
                }
            }
        }
    }
};
const Corrector& corrector() {
    // Built on first use and then shared read-only, so the table is computed once per process.
    static const Corrector c;
    return c;
}
}  // namespace

// Turns a received block into the three bytes a read of 0x80 returns: block id in bits 4 and up
// with the descriptor in bits 3 and 2, then the data, high byte first. A clean C' block gives 0x40
// in the first byte, an uncorrectable one at the fourth position 0x3C.
void rds_triple(uint32_t block, int pos, bool version_b, uint8_t out[3]) {
    block &= 0x3FFFFFF;
    uint16_t s = rds_syndrome(block);
    static const uint16_t offs[5] = {kOffA, kOffB, kOffC, kOffD, kOffCp};
    static const uint8_t ids[5] = {0, 1, 2, 3, 4};
    uint8_t id = 0xFF, desc = 0;
    uint32_t fixed = block;
    // A syndrome equal to one of the offsets names the block whatever pos says, and leaves the
    // descriptor at 0. Only when none matches does the position matter.
    for (int i = 0; i < 5; i++) {
        if (s == offs[i]) id = ids[i];
    }
    if (id == 0xFF) {
        // Correct against what the position expects (C or C' for the third block).
        uint16_t want[2] = {0, 0};
        uint8_t want_id[2] = {0, 0};
        int nwant = 1;
        switch (pos & 3) {
            case 0:
                want[0] = kOffA, want_id[0] = 0;
                break;
            case 1:
                want[0] = kOffB, want_id[0] = 1;
                break;
            case 2:
                want[0] = version_b ? kOffCp : kOffC, want_id[0] = version_b ? 4 : 2;
                want[1] = version_b ? kOffC : kOffCp, want_id[1] = version_b ? 2 : 4;
                nwant = 2;
                break;
            default:
                want[0] = kOffD, want_id[0] = 3;
                break;
        }
        id = want_id[0];
        // 3 means uncorrectable and stands unless a burst is found below; the data is then passed
        // on as received, under the id the position expects.
        desc = 3;
        for (int k = 0; k < nwant; k++) {
            // XOR with the expected offset leaves the syndrome of the error alone. If block A
            // arrives with error e, s is kOffA ^ rem26(e), so s ^ kOffA is the table key for e.
            auto it = corrector().table.find(uint16_t(s ^ want[k]));
            if (it == corrector().table.end()) continue;
            // Strictly less, so on equal descriptors the first candidate stays: the one that fits
            // the group's version.
            if (desc == 3 || it->second.second < desc) {
                desc = it->second.second;
                id = want_id[k];
                fixed = block ^ it->second.first;
            }
        }
    }
    uint16_t data = uint16_t(fixed >> 10);
    out[0] = uint8_t(id << 4 | desc << 2);
    out[1] = uint8_t(data >> 8);
    out[2] = uint8_t(data);
}

// Reads one group per line as four hexadecimal blocks; text after '#' and blank lines are skipped.
// On a bad line it returns false with err set and the groups read so far still in the vector. A
// file with no groups succeeds, and restart_rds() then starts nothing for that station.
bool rds_load(const std::string& path, std::vector<RdsGroup>* groups, std::string* err) {
    // A regular file of bounded size: a device or a FIFO named by mistake would never end.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) {
        *err = "cannot read " + path + " (a blocks file of at most 16 MiB)";
        return false;
    }
    std::ifstream f(path);
    if (!f) {
        *err = "cannot read " + path;
        return false;
    }
    groups->clear();
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        // Counted before blank and comment lines are skipped, so that the number in the error is
        // the line's place in the file.
        n++;
        size_t h = line.find('#');
        if (h != std::string::npos) line.resize(h);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        if (w.empty()) continue;
        RdsGroup g{};
        bool ok = w.size() == 4;
        for (size_t i = 0; ok && i < 4; i++) {
            char* end = nullptr;
            unsigned long v = strtoul(w[i].c_str(), &end, 16);
            // The whole word must be consumed and fit in 26 bits, so trailing junk such as "12G"
            // is refused.
            ok = end && *end == 0 && v < (1ul << 26);
            g[i] = uint32_t(v);
        }
        if (!ok) {
            *err = path + ":" + std::to_string(n) + ": want four 26-bit hexadecimal blocks";
            return false;
        }
        groups->push_back(g);
    }
    return true;
}

// ---- fading stations ---------------------------------------------------------------------------

static uint8_t fade_value(const FmStation& st, uint64_t now, bool snr) {
    uint8_t v0 = snr ? st.snr : st.level;
    if (st.fade.empty()) return v0;
    // A time at or before the start counts as 0, which keeps the unsigned difference from
    // wrapping.
    uint64_t t = now > st.fade_start ? now - st.fade_start : 0;
    uint32_t t0 = 0;
    for (const FadePoint& p : st.fade) {
        uint8_t v1 = snr ? p.snr : p.level;
        // Earlier points were passed because t had reached them, so t >= t0 here and p.ms > t0:
        // the division below is never by zero. A first point at 0 fails this test and only
        // replaces v0.
        if (t < p.ms) {
            // On the line from (t0, v0) to (p.ms, v1).
            double f = double(t - t0) / double(p.ms - t0);
            // From 20 to 60 over 1000 ms, t = 250 gives 20 + 40 * 0.25 = 30. The added 0.5 makes
            // the cast round to nearest.
            return uint8_t(double(v0) + (double(v1) - double(v0)) * f + 0.5);
        }
        t0 = p.ms;
        v0 = v1;
    }
    return v0;
}
uint8_t FmStation::level_at(uint64_t now) const {
    return fade_value(*this, now, false);
}
uint8_t FmStation::snr_at(uint64_t now) const {
    return fade_value(*this, now, true);
}

// Parses MS:LEVEL[:SNR] points separated by '/'. A point without an SNR takes the snr argument,
// not the previous point's value. On failure out may hold the points read before the bad one, and
// an empty text is a failure too.
bool fade_parse(const std::string& text, uint8_t snr, std::vector<FadePoint>* out) {
    out->clear();
    std::string rest = text;
    uint32_t last = 0;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string pt = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        std::vector<std::string> f;
        for (size_t at = 0;;) {
            size_t c = pt.find(':', at);
            f.push_back(pt.substr(at, c == std::string::npos ? std::string::npos : c - at));
            if (c == std::string::npos) break;
            at = c + 1;
        }
        uint64_t ms = 0, lv = 0, sn = snr;
        // The limit of 86400000 ms is one day and fits the 32-bit time. The size test comes first
        // because f[1] and f[2] are read only when they exist.
        if (f.size() < 2 || f.size() > 3 || !parse_num(f[0], &ms) || ms > 86400000 || !parse_num(f[1], &lv) ||
            lv < 1 || lv > 127 || (f.size() == 3 && (!parse_num(f[2], &sn) || sn > 127)))
            return false;
        // Times rise strictly, so that every piece of the line has a length (a first point
        // at 0 sets the starting values at once).
        if (!out->empty() && ms <= last) return false;
        out->push_back({uint32_t(ms), uint8_t(lv), uint8_t(sn)});
        last = uint32_t(ms);
    }
    return !out->empty();
}

// ---- the receiver ----------------------------------------------------------------------------

// Interrupt flags (registers 0x10 and 0x12).
enum : uint16_t {
    kFlagTuned = 0x0001,
    kFlagFailed = 0x0002,
    kFlagPause = 0x0010,
    kFlagStereo = 0x0020,  // a state, not an interrupt source
    kFlagWline = 0x0200,
    kFlagBMatch = 0x0800,
};

std::string fm_hex2(unsigned v) {
    char b[8];
    snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}
std::string fm_hex4(unsigned v) {
    char b[8];
    snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

// Appends a line with the milliseconds since the emulator's start, the controller index and the
// text; does nothing when no record file is open. Each line is flushed so that a reader following
// the file sees it at once.
void fm_rec(Controller* c, const std::string& what) {
    std::FILE* f = c->emu->fm_record;
    if (!f) return;
    fprintf(f, "%" PRIu64 " %d %s\n", now_ms() - c->emu->start_ms, c->index, what.c_str());
    fflush(f);
}

void FmRx::rec(const std::string& what) {
    fm_rec(c_, what);
}

// Little-endian read of a stored register. One never written reads as 0, and a one-byte value is
// widened with a zero high byte.
uint16_t fm_reg16(const FmRegs& regs, uint8_t reg) {
    auto it = regs.find(reg);
    if (it == regs.end() || it->second.empty()) return 0;
    return uint16_t(it->second[0] | (it->second.size() > 1 ? it->second[1] << 8 : 0));
}
uint8_t fm_reg8(const FmRegs& regs, uint8_t reg) {
    auto it = regs.find(reg);
    return it == regs.end() || it->second.empty() ? 0 : it->second[0];
}

// Finds the first fault that fits the register and uses up one of its counts. A negative reg fits
// every register, and a remaining count that is not positive never runs out. Earlier entries win,
// so a fault for any register hides later, more specific ones.
bool fm_fault_take(std::vector<FmFault>* faults, uint8_t reg, FmFault* out) {
    for (auto it = faults->begin(); it != faults->end(); ++it) {
        if (it->reg >= 0 && it->reg != reg) continue;
        *out = *it;
        // erase() invalidates the iterator, which is why the fault is copied out beforehand and
        // the loop is left right after.
        if (it->remaining > 0 && --it->remaining == 0) faults->erase(it);
        return true;
    }
    return false;
}

// Handles the "fault" words of a control command and answers "ok" or a text starting with "err".
// a[0] is read before the size is checked, so callers must pass at least one word. "off" clears
// the fault list and the interrupt loss together.
std::string fm_fault_control(const std::vector<std::string>& a, bool with_echo, std::vector<FmFault>* faults,
                             FmIrqLine* irq) {
    const std::string w = a[0];
    const std::string kinds =
        with_echo ? "error, mute, echo, lose-irq or off" : "error, mute, lose-irq or off";
    if (a.size() < 3)
        return "err usage: " + w + " fault " + (with_echo ? "error|mute|echo" : "error|mute") +
               "|lose-irq|off ...";
    const std::string& k = a[2];
    uint64_t v = 0;
    if (k == "off") {
        faults->clear();
        irq->lose = 0;
        return "ok";
    }
    if (k == "lose-irq") {
        int rem;
        if (!air_count(a, 3, &rem)) return "err usage: " + w + " fault lose-irq [once|N|always]";
        irq->lose = rem;
        return "ok";
    }
    FmFault f;
    // Index of the optional count word: 4 after the register, or 5 when a value byte stands
    // between them.
    size_t ci = 4;
    if (a.size() < 4) return "err usage: " + w + " fault " + k + " REG|any ...";
    if (a[3] != "any") {
        if (!parse_num(a[3], &v) || v > 255) return "err " + w + " fault: register 0 to 0xFF or any";
        f.reg = int(v);
    }
    if (k == "error" || (k == "echo" && with_echo)) {
        if (a.size() < 5 || !parse_num(a[4], &v) || v > 255)
            return "err usage: " + w + " fault " + k + " REG|any " + (k == "error" ? "STATUS" : "OTHER") +
                   " [once|N|always]";
        f.value = uint8_t(v);
        f.kind = k == "error" ? FmFault::kError : FmFault::kEcho;
        ci = 5;
    } else if (k == "mute") {
        f.kind = FmFault::kMute;
    } else {
        return "err " + w + " fault: " + kinds;
    }
    if (!air_count(a, ci, &f.remaining)) return "err bad count (once, always or a number)";
    faults->push_back(f);
    return "ok";
}

// Edge-triggered line: returns true only when it goes from low to high and the edge is not to be
// lost. While it stays high, further flags send nothing; someone must lower it first, as a read of
// 0x12 does.
bool FmIrqLine::set(bool level, uint16_t flags, Controller* c, const char* prefix) {
    bool send = false;
    if (level && !up) {
        if (lose != 0) {
            // A positive count wears off, while a negative one loses every edge until it is
            // changed.
            if (lose > 0) lose--;
            lost++;
            fm_rec(c, std::string(prefix) + "irq-lost " + fm_hex4(flags));
        } else {
            sent++;
            fm_rec(c, std::string(prefix) + "irq " + fm_hex4(flags));
            send = true;
        }
    }
    // Set even for a lost edge, so a lost interrupt is not sent again when the next flag arrives.
    // The host then hears nothing until the line has been lowered.
    up = level;
    return send;
}

bool FmRx::old_band_chip() const {
    return c_->pers.lmp_subversion == 0x410B || c_->pers.lmp_subversion == 0x2222;
}

// Gives the band limits as tuning codes, which count kHz above 64 MHz: 23500 is 87.5 MHz and 44000
// is 108 MHz.
void FmRx::band(uint16_t* lo, uint16_t* hi) const {
    // Register 0x01 bit 0: 76-90 MHz, else 87.5-108 MHz; 0xFB, where the chip has it,
    // overrides with {high, low} unless both are 0.
    bool japan = reg8(0x01) & 1;
    *lo = japan ? 12000 : 23500;
    *hi = japan ? 26000 : 44000;
    auto it = regs_.find(0xFB);
    if (!old_band_chip() && it != regs_.end() && it->second.size() == 4) {
        uint16_t h = uint16_t(it->second[0] | it->second[1] << 8),
                 l = uint16_t(it->second[2] | it->second[3] << 8);
        if (h != 0 || l != 0) *lo = l, *hi = h;
    }
}

// Maps a code to the station key in units of 10 kHz: 23500 becomes 8750. A code between two such
// steps, like 23505, has no station. The pointer goes into stations_, so callbacks look it up
// afresh instead of keeping it across time.
FmStation* FmRx::station_at(uint16_t code) {
    uint16_t f = uint16_t((uint32_t(code) + 64000) / 10);
    if ((uint32_t(code) + 64000) % 10 != 0) return nullptr;
    auto it = stations_.find(f);
    return it == stations_.end() ? nullptr : &it->second;
}

// Returns the core to its power-on state. Both counters move first, which turns pending tunes and
// RDS ticks into no-ops. Stations, faults, timings and the statistics survive.
void FmRx::reset() {
    gen_++;
    rds_gen_++;
    regs_.clear();
    flags_ = 0;
    irq_.up = false;
    cur_ = 0;
    rds_.clear();
    list_.clear();
    group_idx_ = 0;
    inflight_ = 0;
    answered_feed_ = 0;
}

// Sends the command's answer at once or after answer_ms, and keeps what command() needs to notice
// an overlap.
void FmRx::answer(const Bytes& ret) {
    if (answer_ms == 0) {
        c_->cc(0xFC15, ret);
        answered_feed_ = c_->feeds;
        return;
    }
    // A slow FM core: the answer comes later; a command meanwhile is an overlap.
    inflight_++;
    uint32_t g = gen_;
    uint32_t cg = c_->generation;
    c_->emu->at(now_ms() + answer_ms, [this, ret, g, cg] {
        // An answer queued under an earlier controller generation is dropped.
        if (cg != c_->generation) return;
        if (g == gen_ && inflight_ > 0) inflight_--;
        c_->cc(0xFC15, ret);
    });
}

void FmRx::command(const uint8_t* p, size_t n) {
    // A command that came with the previous one's answer still due, or in the same piece of
    // host bytes as the command it answered (the host cannot have read that answer yet).
    if (inflight_ > 0 || (answered_feed_ != 0 && answered_feed_ == c_->feeds)) {
        overlap_++;
        rec("overlap");
        __android_log_print(ANDROID_LOG_WARN, TAG, "ctl %d: 0xFC15 while another is unanswered", c_->index);
    }
    // Register, direction and one more byte are the least a read or write needs. Past this point a
    // write has at least one value byte, so write_reg() may look at v[0].
    if (n < 3) {
        c_->cc(0xFC15, {0x12});
        return;
    }
    uint8_t reg = p[0], rd = p[1];
    FmFault f;
    // Faults are looked up before the register is touched: with mute or error the command has no
    // effect on the receiver. Mute also sends no answer at all.
    if (fm_fault_take(&faults_, reg, &f)) {
        switch (f.kind) {
            case FmFault::kMute:
                rec("fault mute " + fm_hex2(reg));
                return;
            case FmFault::kError:
                rec("fault error " + fm_hex2(reg) + " " + fm_hex2(f.value));
                answer({f.value, reg, rd});
                return;
            case FmFault::kEcho: {
                // The command takes effect; its answer names another register.
                uint8_t st = 0;
                Bytes data;
                if (rd == 1 && n == 3) {
                    rec("r " + fm_hex2(reg) + " " + std::to_string(p[2]));
                    data = read_reg(reg, p[2], &st);
                } else if (rd == 0) {
                    write_reg(reg, p + 2, n - 2, &st);
                }
                rec("fault echo " + fm_hex2(reg) + " " + fm_hex2(f.value));
                Bytes r = {st, f.value, rd};
                r.insert(r.end(), data.begin(), data.end());
                answer(r);
                return;
            }
        }
    }
    uint8_t st = 0;
    Bytes r;
    if (rd == 1) {
        if (n != 3 || p[2] == 0 || p[2] > 252) {
            answer({0x12, reg, rd});
            return;
        }
        rec("r " + fm_hex2(reg) + " " + std::to_string(p[2]));
        Bytes data = read_reg(reg, p[2], &st);
        r = {st, reg, rd};
        // A refused read answers with the three header bytes only.
        if (st == 0) r.insert(r.end(), data.begin(), data.end());
        answer(r);
        return;
    }
    if (rd != 0) {
        answer({0x12, reg, rd});
        return;
    }
    write_reg(reg, p + 2, n - 2, &st);
    answer({st, reg, rd});
}

// The widths the core takes for its registers (0: read-only); others take 1, 2, 4 or 8.
static int reg_width(uint8_t reg) {
    switch (reg) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x04:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x14:
        case 0x4D:
        case 0xDE:
        case 0xFC:
        case 0xFE:
            return 1;
        case 0x05:
        case 0x0A:
        case 0x0C:
        case 0x10:
        case 0x16:
        case 0x18:
        case 0x1A:
        case 0x1C:
        case 0xF8:
        case 0xFD:
            return 2;
        case 0xFB:
            return 4;
        case 0xF9:
            return 8;
        case 0x0F:
        case 0x12:
        case 0x80:
        case 0x90:
        case 0xDF:
        case 0xFF:
            return 0;
        default:
            return -1;
    }
}

// Checks a write, stores it and runs its side effect. A refused write leaves the registers as they
// were and sets the status: 0x0C for a tune with the core off, 0x12 for a wrong width or a missing
// feature. On success the status is left as the caller set it.
bool FmRx::write_reg(uint8_t reg, const uint8_t* v, size_t n, uint8_t* status) {
    int w = reg_width(reg);
    bool width_ok = w < 0 ? (n == 1 || n == 2 || n == 4 || n == 8) : (w > 0 && size_t(w) == n);
    // The older cores have no search boundary, and 0x2222 no 50 kHz step.
    bool missing = (reg == 0xFB && old_band_chip()) ||
                   (reg == 0xFD && c_->pers.lmp_subversion == 0x2222 && n == 2 && (v[0] | v[1] << 8) == 50);
    std::string val;
    if (n == 1 || n == 2 || n == 4) {
        uint32_t x = 0;
        for (size_t i = 0; i < n; i++) x |= uint32_t(v[i]) << (8 * i);
        val = std::to_string(x);
    } else {
        val = to_hex(v, n);
    }
    // A tune or search needs the core on.
    bool off = width_ok && reg == 0x09 && reg8(0x00) == 0 && v[0] != 0;
    rec("w " + fm_hex2(reg) + " " + val + (width_ok && !missing && !off ? "" : " refused"));
    if (!width_ok || missing || off) {
        *status = off ? 0x0C : 0x12;
        return false;
    }
    // Stored before the switch, because restart_rds() and update_irq() read the new value back
    // from regs_.
    regs_[reg].assign(v, v + n);
    switch (reg) {
        case 0x00:
            if (v[0] == 0) {
                // Off: what was running stops.
                gen_++;
                flags_ = 0;
                irq_.up = false;
            }
            if ((v[0] & 2) == 0) rds_.clear();  // RDS off: its buffer empties
            // Runs for every write to 0x00: it ends the old chain of groups and starts a new one
            // only if bit 1 is set and the tuned station has groups.
            restart_rds();
            break;
        case 0x04:
            if (v[0] == 3) {
                uint32_t g = gen_;
                c_->emu->at(now_ms() + 20, [this, g] {
                    // A tune, a power-off or a reset within the 20 ms moves gen_, and the pause
                    // flag is then not raised.
                    if (g == gen_) raise(kFlagPause);
                });
            }
            break;
        case 0x09:
            start_tune(v[0]);
            break;
        case 0x10:
            // A flag that was already pending can lift the line as soon as its mask bit is set,
            // and clearing the mask lowers the line.
            update_irq();
            break;
        default:
            break;
    }
    return true;
}

// Returns a register's value, computed live for some and taken from regs_ for the rest, padded
// with zeros or cut to count. Reads of 0x12 and 0x80 consume what they return.
Bytes FmRx::read_reg(uint8_t reg, uint8_t count, uint8_t* status) {
    Bytes d;
    FmStation* s = station_at(cur_);
    switch (reg) {
        case 0x0A:
            // The code the core is tuned to, not the last value written: a write to 0x0A changes
            // nothing here until a tune or search has finished.
            d = {uint8_t(cur_), uint8_t(cur_ >> 8)};
            break;
        case 0x0F: {
            // Level counts downwards from strong to weak, so it is turned round: level 60 reads 68
            // and level 127 reads 1. The mask keeps a level of 0 within seven bits.
            d = {uint8_t((128 - std::min<int>(level_of(cur_), 127)) & 0x7F)};
            break;
        }
        case 0x12: {
            uint16_t f = flags_ | (s && s->stereo && cur_ && reg8(0x00) != 0 ? kFlagStereo : 0);
            rec("flags " + fm_hex4(f));
            // All flags go, even when the host asked for one byte. Lowering the line here is what
            // allows the next flag to send an event.
            flags_ = 0;
            irq_.up = false;
            d = {uint8_t(f), uint8_t(f >> 8)};
            break;
        }
        case 0x80: {
            // Whole triples, at most 240 bytes with the end marker.
            size_t room = std::min<size_t>(count, 240) / 3;
            // One triple is kept for the end marker: a count of 240 gives room 80 and so at most
            // 79 blocks. With a count of 3 to 5 only the marker is returned.
            size_t take = room == 0 ? 0 : std::min(rds_.size(), room - 1);
            for (size_t i = 0; i < take; i++) {
                auto t = rds_.front();
                rds_.pop_front();
                // Statistics by descriptor, counted when the host reads a block and not when it is
                // received.
                blocks_[(t[0] >> 2) & 3]++;
                d.insert(d.end(), t.begin(), t.end());
            }
            if (room > 0) d.insert(d.end(), {0x7C, 0xFF, 0xFF});
            rec("rds " + std::to_string(take) + " left " + std::to_string(rds_.size()));
            // Skips the padding below, so the answer is as long as its triples; a count under 3
            // yields no data.
            return d;
        }
        case 0xDF:
            d = {uint8_t(s ? s->snr_at(now_ms()) : 0)};
            break;
        case 0xFF:
            d = list_;
            break;
        default: {
            auto it = regs_.find(reg);
            if (it != regs_.end()) d = it->second;
            break;
        }
    }
    (void)status;
    d.resize(count, 0);
    return d;
}

void FmRx::raise(uint16_t bits) {
    flags_ |= bits;
    update_irq();
}

void FmRx::update_irq() {
    // The stereo bit is masked out because it is a state: flags 0x0021 with mask 0x0021 count as
    // 0x0001. When no masked flag is left, set() lowers the line.
    if (irq_.set((flags_ & reg16(0x10) & ~kFlagStereo) != 0, flags_, c_, "")) c_->send_event(0xFF, {0x08});
}

// 0x09: 0 stop, 1 tune to 0x0A, 2 search from 0x0A, 3 jump to 0x0C.
void FmRx::start_tune(uint8_t how) {
    // Moving the counter cancels a tune or search still under way; the new one is known by g. The
    // RDS chain stops and its buffer empties at once, while cur_ stays until finish().
    uint32_t g = ++gen_;
    rds_gen_++;
    rds_.clear();
    // Only a search empties the result list, so it stays readable through 0xFF after later tunes.
    if (how == 2) list_.clear();
    if (how == 0 || how > 3) return;
    uint32_t ms = how == 2 ? search_ms : tune_ms;
    c_->emu->at(now_ms() + ms, [this, how, g] { finish(how, g); });
}

// Ends a tune, search or jump. Band and frequency registers are read now, not when 0x09 was
// written, so a change made during the wait counts. In each branch cur_ and the result registers
// are set before raise(), which may send the event at once.
void FmRx::finish(uint8_t how, uint32_t gen) {
    if (gen != gen_) return;
    uint16_t lo, hi;
    band(&lo, &hi);
    tunes_++;
    if (how == 1) {
        uint16_t code = reg16(0x0A);
        if (code < lo || code > hi) {
            rec("tune " + std::to_string(code) + " outside " + std::to_string(lo) + "-" + std::to_string(hi));
            raise(kFlagFailed);
            return;
        }
        // No station is needed: an empty frequency inside the band also counts as tuned, with the
        // noise as its level.
        cur_ = code;
        rec("tuned " + std::to_string(code));
        restart_rds();
        raise(kFlagTuned);
        return;
    }
    if (how == 3) {
        uint16_t code = reg16(0x0C), mask = reg16(0x1C);
        FmStation* s = station_at(code);
        // Only PI bits set in 0x1C are compared, so a mask of 0 accepts any station on the code. A
        // failed jump leaves cur_ alone, and the RDS restart below resumes the old station from
        // its first group.
        if (code < lo || code > hi || !s || (s->pi & mask) != (reg16(0x1A) & mask)) {
            regs_[0x90] = {uint8_t(s ? 0x20 : 0x10)};  // 1 no signal, 2 wrong PI
            rec("jump " + std::to_string(code) + " failed");
            restart_rds();
            raise(kFlagFailed);
            return;
        }
        regs_[0x90] = {0};
        cur_ = code;
        rec("jumped " + std::to_string(code));
        restart_rds();
        raise(kFlagTuned);
        return;
    }
    finish_search(lo, hi);
}

uint8_t FmRx::level_of(uint16_t code) {
    FmStation* s = station_at(code);
    return s ? s->level_at(now_ms()) : noise;
}

// 0x09 = 2 by the method of 0xFC: 1 and 3 collect a preset list, 2 samples the noise, any
// other seeks.
void FmRx::finish_search(uint16_t lo, uint16_t hi) {
    uint8_t method = reg8(0xFC);
    if (method == 1 || method == 3) return preset_scan(lo, hi, method == 3);
    if (method == 2) return noise_scan(lo, hi);
    // Seek: from 0x0A itself, by the step, in the direction of 0x07 bit 7, the first
    // station at least as strong as the threshold; the band limit when there is none.
    uint8_t ctl = reg8(0x07);
    bool up = ctl & 0x80;
    uint8_t thresh = ctl & 0x7F;
    uint16_t stepk = reg16(0xFD) == 50 ? 50 : 100;
    // Signed 32-bit, so that stepping down past 0 ends the loop instead of wrapping. A start
    // outside the band skips the loop and goes straight to the failure below.
    for (int32_t code = reg16(0x0A); code >= lo && code <= hi; code += up ? stepk : -int32_t(stepk)) {
        FmStation* s = station_at(uint16_t(code));
        // A smaller level is a stronger signal, hence <=; a threshold of 0 accepts every station.
        // The search includes its start, so repeating it without moving 0x0A finds the same
        // station again.
        if (s && (thresh == 0 || s->level_at(now_ms()) <= thresh)) {
            cur_ = uint16_t(code);
            regs_[0x0A] = {uint8_t(code), uint8_t(code >> 8)};
            rec("found " + std::to_string(code));
            restart_rds();
            raise(kFlagTuned);
            return;
        }
    }
    cur_ = up ? hi : lo;
    regs_[0x0A] = {uint8_t(cur_), uint8_t(cur_ >> 8)};
    rec("search failed at " + std::to_string(cur_));
    raise(kFlagFailed);
}

// A preset scan walks like a seek and keeps every station it passes, up to 0xFE of them
// (0: as many as one read of 0xFF holds), as records {code u16, RSSI byte, carrier offset
// (0: the stations sit on their frequency), SNR when with_snr}. It stops on the last
// station when the list is full (flag 0x0001), else at the band limit (flag 0x0002).
void FmRx::preset_scan(uint16_t lo, uint16_t hi, bool with_snr) {
    uint8_t ctl = reg8(0x07);
    bool up = ctl & 0x80;
    uint8_t thresh = ctl & 0x7F;
    uint16_t stepk = reg16(0xFD) == 50 ? 50 : 100;
    size_t rec_len = with_snr ? 5 : 4;
    size_t room = 252 / rec_len;
    // 252 bytes hold 63 records of four bytes or 50 of five; larger wishes are cut to that. want
    // is at least 1, so the comparison with ++found below can be met.
    size_t want = reg8(0xFE) == 0 ? room : std::min<size_t>(reg8(0xFE), room);
    size_t found = 0;
    for (int32_t code = reg16(0x0A); code >= lo && code <= hi; code += up ? stepk : -int32_t(stepk)) {
        FmStation* s = station_at(uint16_t(code));
        if (!s) continue;
        uint8_t level = s->level_at(now_ms());
        if (thresh != 0 && level > thresh) continue;
        list_.insert(list_.end(),
                     {uint8_t(code), uint8_t(code >> 8), uint8_t(128 - std::min<int>(level, 127)), 0});
        if (with_snr) list_.push_back(s->snr_at(now_ms()));
        if (++found == want) {
            cur_ = uint16_t(code);
            regs_[0x0A] = {uint8_t(code), uint8_t(code >> 8)};
            rec("preset " + std::to_string(found) + " full at " + std::to_string(code));
            restart_rds();
            raise(kFlagTuned);
            return;
        }
    }
    cur_ = up ? hi : lo;
    regs_[0x0A] = {uint8_t(cur_), uint8_t(cur_ >> 8)};
    rec("preset " + std::to_string(found) + " at " + std::to_string(cur_));
    restart_rds();
    raise(kFlagFailed);
}

// The noise-floor scan: 200 RSSI bytes (128 - level, never 0) from 0x0A by the step in the
// direction of 0x07 bit 7, wrapping at the band's limits; the core ends back on 0x0A.
void FmRx::noise_scan(uint16_t lo, uint16_t hi) {
    bool up = reg8(0x07) & 0x80;
    int32_t stepk = reg16(0xFD) == 50 ? 50 : 100;
    int32_t code = std::clamp<int32_t>(reg16(0x0A), lo, hi);
    for (int i = 0; i < 200; i++) {
        // Codes without a station give the noise level, so every position adds a byte.
        list_.push_back(uint8_t(128 - std::min<int>(level_of(uint16_t(code)), 127)));
        code += up ? stepk : -stepk;
        // Past a limit the scan jumps to the opposite limit itself: upwards at 100 kHz, 44000 is
        // followed by 23500. In that band 200 samples cover 20 of the 20.5 MHz.
        if (code > hi) code = lo;
        if (code < lo) code = hi;
    }
    cur_ = std::clamp<uint16_t>(reg16(0x0A), lo, hi);
    regs_[0x0A] = {uint8_t(cur_), uint8_t(cur_ >> 8)};
    rec("noise 200 from " + std::to_string(cur_));
    restart_rds();
    raise(kFlagTuned);
}

// Ends the running chain of groups and, if RDS is on and the tuned station has any, starts again
// at its first group. The counter moves before the checks, so the old chain stops even when no new
// one starts.
void FmRx::restart_rds() {
    uint32_t g = ++rds_gen_;
    group_idx_ = 0;
    FmStation* s = station_at(cur_);
    if ((reg8(0x00) & 2) == 0 || !s || s->groups.empty() || cur_ == 0) return;
    uint64_t due = now_ms() + group_ms;
    c_->emu->at(due, [this, g, due] { group_tick(g, due); });
}

// One group every group_ms from the tune on: the next is due a period after this one was,
// so that the rate holds however late the loop ran it.
void FmRx::group_tick(uint32_t gen, uint64_t due) {
    if (gen != rds_gen_) return;
    FmStation* s = station_at(cur_);
    if (!s || s->groups.empty()) return;
    const RdsGroup& grp = s->groups[group_idx_ % s->groups.size()];
    group_idx_++;
    // rds_ holds triples, four to a group. Dropping four before adding four keeps it within
    // buffer_groups, and rds_lost_ counts whole groups.
    if (rds_.size() + 4 > buffer_groups * 4) {
        // The buffer is full: the oldest group goes.
        for (int i = 0; i < 4; i++) rds_.pop_front();
        rds_lost_++;
    }
    uint8_t t[4][3];
    // The second block is decoded first because bit 11 of its data, 0x08 in the high byte, tells
    // whether the third should be C or C'. If it cannot be corrected, C is assumed.
    rds_triple(grp[1], 1, false, t[1]);
    bool version_b = (t[1][0] >> 2 & 3) != 3 && (t[1][1] & 0x08);
    for (int i = 0; i < 4; i++) {
        if (i != 1) rds_triple(grp[i], i, version_b, t[i]);
        rds_.push_back({t[i][0], t[i][1], t[i][2]});
    }
    uint16_t bits = 0;
    uint8_t wl = reg8(0x14);
    // The threshold in 0x14 counts groups, with 0 turning it off. The test is on the fill level,
    // so the flag is set again with each group while the buffer stays that full.
    if (wl != 0 && rds_.size() >= size_t(wl) * 4) bits |= kFlagWline;
    uint16_t bmask = reg16(0x18);
    uint16_t bval = uint16_t(t[1][1] << 8 | t[1][2]);
    // A match needs a second block received without any correction. A mask of 0 turns matching off
    // instead of matching everything.
    if (bmask != 0 && (t[1][0] >> 2 & 3) == 0 && (bval & bmask) == (reg16(0x16) & bmask)) bits |= kFlagBMatch;
    if (bits) raise(bits);
    uint64_t next = due + group_ms;
    c_->emu->at(next, [this, gen, next] { group_tick(gen, next); });
}

// ---- control ---------------------------------------------------------------------------------

std::string FmRx::add_station(const std::string& desc) {
    FmStation s;
    std::string fade_text;
    bool have_freq = false;
    std::string rest = desc;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string kv = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        size_t eq = kv.find('=');
        if (eq == std::string::npos) return "err station: " + kv + " is not key=value";
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        uint64_t x = 0;
        bool num = parse_num(v, &x);
        if (k == "freq" && num && x >= 6400 && x <= 12000) {
            s.freq = uint16_t(x), have_freq = true;
        } else if (k == "level" && num && x >= 1 && x <= 127) {
            s.level = uint8_t(x);
        } else if (k == "snr" && num && x <= 127) {
            s.snr = uint8_t(x);
        } else if (k == "stereo" && num && x <= 1) {
            s.stereo = x == 1;
        } else if (k == "pi" && num && x <= 0xFFFF) {
            s.pi = uint16_t(x);
        } else if (k == "fade") {
            fade_text = v;
        } else if (k == "rds") {
            std::string err;
            if (!rds_load(v, &s.groups, &err)) return "err station: " + err;
            s.rds_path = v;
        } else {
            return "err station: bad " + kv;
        }
    }
    if (!have_freq) return "err station: freq=F (10 kHz units, 6400 to 12000) is needed";
    // Parsed after the loop because points without an SNR take the station's, which may come later
    // in the text than the fade.
    if (!fade_text.empty() && !fade_parse(fade_text, s.snr, &s.fade))
        return "err station: fade=MS:LEVEL[:SNR]/... with rising times, level 1 to 127, SNR up to 127";
    s.fade_start = now_ms();
    add_station(s);
    return "ok";
}

// Adds a station or replaces the one on the same frequency. If the receiver is tuned there, RDS
// restarts so that the new groups play from the first.
void FmRx::add_station(const FmStation& s) {
    bool tuned_here = cur_ != 0 && (uint32_t(cur_) + 64000) == uint32_t(s.freq) * 10;
    stations_[s.freq] = s;
    if (tuned_here) restart_rds();
}

// Runs one "fm" control command and returns its reply line; a[1] selects the action.
std::string FmRx::control(const std::vector<std::string>& a) {
    if (a.size() < 2) return "err usage: fm station|fade|remove|irq|fault|set|status ...";
    const std::string& c = a[1];
    uint64_t v = 0;
    if (c == "status") return "ok " + status_line();
    if (c == "station") {
        if (a.size() != 3) return "err usage: fm station freq=F,level=L,snr=S,stereo=0|1,pi=P,rds=FILE";
        return add_station(a[2]);
    }
    if (c == "fade") {
        // A new schedule for a station, from now on ("off": its own level again).
        auto it = a.size() == 4 && parse_num(a[2], &v) ? stations_.find(uint16_t(v)) : stations_.end();
        if (it == stations_.end()) return "err usage: fm fade FREQ (a station) MS:LEVEL[:SNR]/...|off";
        std::vector<FadePoint> f;
        if (a[3] != "off" && !fade_parse(a[3], it->second.snr, &f))
            return "err fm fade: MS:LEVEL[:SNR]/... with rising times, level 1 to 127, SNR up to 127";
        // An empty schedule, as "off" gives, makes fade_value() return the station's own level and
        // SNR.
        it->second.fade = f;
        it->second.fade_start = now_ms();
        return "ok";
    }
    if (c == "remove") {
        if (a.size() != 3 || !parse_num(a[2], &v) || stations_.erase(uint16_t(v)) == 0)
            return "err usage: fm remove FREQ (a station)";
        // Stops the groups if the removed station was the tuned one. Otherwise the tuned station's
        // groups begin again from the first.
        restart_rds();
        return "ok";
    }
    if (c == "irq") {
        // A spurious interrupt: the event without any flag set.
        irq_.sent++;
        rec("irq spurious");
        c_->send_event(0xFF, {0x08});
        return "ok";
    }
    if (c == "set") {
        // New timings apply to what is scheduled from now on; callbacks already queued keep their
        // time.
        if (a.size() != 4 || !parse_num(a[3], &v) || v > 600000) return "err usage: fm set KEY VALUE";
        const std::string& k = a[2];
        if (k == "tune-ms") {
            tune_ms = uint32_t(v);
        } else if (k == "search-ms") {
            search_ms = uint32_t(v);
        } else if (k == "group-ms" && v > 0) {
            group_ms = uint32_t(v);
        } else if (k == "answer-ms") {
            answer_ms = uint32_t(v);
        } else if (k == "noise" && v >= 1 && v <= 127) {
            noise = uint8_t(v);
        } else {
            return "err fm set: tune-ms, search-ms, group-ms (above 0), answer-ms or noise (1 to 127)";
        }
        return "ok";
    }
    if (c == "fault") return fm_fault_control(a, true, &faults_, &irq_);
    return "err unknown fm command " + c;
}

// One line of state and counters. The frequency is in units of 10 kHz, as in the station command,
// or 0 when nothing is tuned; the four block counts go by descriptor from 0 to 3.
std::string FmRx::status_line() const {
    char b[512];
    snprintf(b, sizeof b,
             "power %u freq %u rds_buffer %zu rds_lost %" PRIu64 " blocks %" PRIu64 " %" PRIu64 " %" PRIu64
             " %" PRIu64 " irqs %" PRIu64 " irqs_lost %" PRIu64 " overlap %" PRIu64 " tunes %" PRIu64
             " stations %zu",
             reg8(0x00), cur_ ? (uint32_t(cur_) + 64000) / 10 : 0, rds_.size(), rds_lost_, blocks_[0],
             blocks_[1], blocks_[2], blocks_[3], irq_.sent, irq_.lost, overlap_, tunes_, stations_.size());
    return b;
}

}  // namespace btemu
