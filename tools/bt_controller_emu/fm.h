// The FM receiver core of the combined controller, reached through vendor command 0xFC15
// (one register read or write per command) and interrupting the host with vendor event
// {0x08}. Its transmitter, behind 0xFC82, is in fmtx.h.
//
// Ground rules: runs on the emulator's loop thread like the rest of the controller; its
// delays (tune, group rate, answer delay) are emulator timers on the scaled clock; a
// power-off, HCI Reset or power cycle of the controller turns it off and cancels them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace btemu {

class Controller;
using Bytes = std::vector<uint8_t>;

// ---- RDS blocks --------------------------------------------------------------------------------
// A block on the air is 26 bits: 16 data bits (most significant first) then a 10-bit
// checkword, the remainder of data x^10 by g(x) = x^10+x^8+x^7+x^5+x^4+x^3+1 plus an
// offset word that names the block.
enum RdsOffset : uint16_t { kOffA = 0x0FC, kOffB = 0x198, kOffC = 0x168, kOffCp = 0x350, kOffD = 0x1B4 };
using RdsGroup = std::array<uint32_t, 4>;  // blocks A, B, C or C', D as received
// The received block's remainder by g(x): the offset word for a block without error.
uint16_t rds_syndrome(uint32_t block);
uint32_t rds_block(uint16_t data, uint16_t offset);
// One received block into the controller's triple {identity << 4 | correction << 2, data
// high, data low}. pos is where the block stands in its group (0 to 3); version_b tells
// whether C' is expected in place of C. Identity comes from the syndrome when it is an
// offset word, else from the position; correction 0 none, 1 one or two bits, 2 a burst of
// up to five bits, 3 uncorrectable (data as received).
void rds_triple(uint32_t block, int pos, bool version_b, uint8_t out[3]);
// Groups of a blocks file: one group a line, four hexadecimal 26-bit blocks.
bool rds_load(const std::string& path, std::vector<RdsGroup>* groups, std::string* err);

// A point of a station's fade: at ms after the schedule started, level and SNR.
struct FadePoint {
    uint32_t ms = 0;
    uint8_t level = 0;  // |dBm|
    uint8_t snr = 0;
};

struct FmStation {
    uint16_t freq = 0;   // 10 kHz units
    uint8_t level = 40;  // |dBm|
    uint8_t snr = 30;
    bool stereo = true;
    uint16_t pi = 0;
    std::string rds_path;
    std::vector<RdsGroup> groups;
    // Level and SNR move in straight lines from point to point of the schedule (from the
    // station's own values at its start) and keep the last point's after it.
    std::vector<FadePoint> fade;
    uint64_t fade_start = 0;  // ms of now_ms()
    uint8_t level_at(uint64_t now) const;
    uint8_t snr_at(uint64_t now) const;
};
// "MS:LEVEL[:SNR]/MS:LEVEL[:SNR]..." with rising times; SNR defaults to the station's.
bool fade_parse(const std::string& text, uint8_t snr, std::vector<FadePoint>* out);

// Helpers shared by the receiver and the transmitter of the FM core.
std::string fm_hex2(unsigned v);  // "0A"
std::string fm_hex4(unsigned v);  // "0008"
using FmRegs = std::map<uint8_t, Bytes>;
uint8_t fm_reg8(const FmRegs& regs, uint8_t reg);    // 0 when never written
uint16_t fm_reg16(const FmRegs& regs, uint8_t reg);  // first byte low
// One line of the FM record (--fm-record): "<ms> <controller> <what>".
void fm_rec(Controller* c, const std::string& what);
// The core's interrupt line to the host: the event {0x08} goes out when the line rises,
// unless a lose-irq fault takes it.
struct FmIrqLine {
    bool up = false;
    int lose = 0;  // interrupts still to lose; -1 always
    uint64_t sent = 0, lost = 0;
    // The line's new level; true when the event is to be sent now. prefix: of the record
    // lines, flags: shown in them.
    bool set(bool level, uint16_t flags, Controller* c, const char* prefix);
};

// A fault switch of the FM core ("fm fault ...", "fmtx fault ..."): commands to a register
// (or any) fail with a status, get no answer, or are answered naming another register.
struct FmFault {
    enum Kind { kError, kMute, kEcho } kind = kError;
    int reg = -1;       // -1 any register
    uint8_t value = 0;  // the status, or the register echoed
    int remaining = -1;
};
// The "WORD fault error|mute|echo|lose-irq|off ..." command (a[0] WORD, a[1] "fault");
// echo is offered where with_echo is set.
std::string fm_fault_control(const std::vector<std::string>& a, bool with_echo, std::vector<FmFault>* faults,
                             FmIrqLine* irq);
// The fault that takes a command to reg, counted down (and dropped when spent); false: none.
bool fm_fault_take(std::vector<FmFault>* faults, uint8_t reg, FmFault* out);

class FmRx {
  public:
    explicit FmRx(Controller* c) : c_(c) {}
    void command(const uint8_t* p, size_t n);  // 0xFC15
    void reset();                              // the core loses power
    // "fm ..." control commands; a[0] is "fm".
    std::string control(const std::vector<std::string>& a);
    void add_station(const FmStation& s);  // adds or replaces the station at s.freq
    std::string status_line() const;
    const FmStation* station(uint16_t freq) const {  // 10 kHz units
        auto it = stations_.find(freq);
        return it == stations_.end() ? nullptr : &it->second;
    }

    // Settings (scaled ms).
    uint32_t tune_ms = 60, search_ms = 200, group_ms = 88, answer_ms = 0;
    uint8_t noise = 110;  // |dBm| where no station is
    size_t buffer_groups = 64;

  private:
    void answer(const Bytes& ret);
    void rec(const std::string& what);
    bool write_reg(uint8_t reg, const uint8_t* v, size_t n, uint8_t* status);
    Bytes read_reg(uint8_t reg, uint8_t count, uint8_t* status);
    void raise(uint16_t bits);
    void update_irq();
    void start_tune(uint8_t how);
    void finish(uint8_t how, uint32_t gen);
    void restart_rds();
    void group_tick(uint32_t gen, uint64_t due);
    void band(uint16_t* lo, uint16_t* hi) const;
    void finish_search(uint16_t lo, uint16_t hi);
    void preset_scan(uint16_t lo, uint16_t hi, bool with_snr);
    void noise_scan(uint16_t lo, uint16_t hi);
    uint8_t level_of(uint16_t code);
    bool old_band_chip() const;
    FmStation* station_at(uint16_t code);
    uint16_t reg16(uint8_t reg) const { return fm_reg16(regs_, reg); }
    uint8_t reg8(uint8_t reg) const { return fm_reg8(regs_, reg); }
    std::string add_station(const std::string& desc);

    Controller* c_;
    FmRegs regs_;
    std::map<uint16_t, FmStation> stations_;  // by frequency
    std::vector<FmFault> faults_;
    uint16_t flags_ = 0;  // latched interrupt flags, cleared by a read of 0x12
    FmIrqLine irq_;
    uint16_t cur_ = 0;  // tuned chip code (0: never tuned)
    uint32_t gen_ = 0, rds_gen_ = 0;
    size_t group_idx_ = 0;
    std::deque<std::array<uint8_t, 3>> rds_;
    Bytes list_;  // what 0xFF reads: the last preset list or noise samples
    uint64_t blocks_[4] = {}, rds_lost_ = 0, overlap_ = 0, tunes_ = 0;
    int inflight_ = 0;
    uint64_t answered_feed_ = 0;  // the host bytes during which the last answer was queued
};

}  // namespace btemu
