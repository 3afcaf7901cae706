// The FM transmitter core of the combined controller, reached through vendor command 0xFC82
// (one register read or write per command) and interrupting the host with the FM core's
// vendor event {0x08}. It keeps its registers, sets channels, measures the band's RSSI
// channel by channel, detects audio and takes RDS data, each with its interrupt flag.
//
// Ground rules: runs on the emulator's loop thread; its delays are emulator timers on the
// scaled clock; HCI Reset, a power cycle and a hardware error lose its state and cancel them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fm.h"

namespace btemu {

// What the transmitter's receiver hears on each channel, in |dBm| (1 to 127): a noise floor,
// optionally spread per channel (a fixed pseudo-random offset of at most `spread` either way,
// chosen by `seed`), and peaks at given frequencies. Stations of the FM receiver are heard too.
struct TxBand {
    uint8_t noise = 100;
    uint8_t spread = 0;
    uint32_t seed = 1;
    std::map<uint16_t, uint8_t> peaks;  // 10 kHz units -> |dBm|
    // "noise=N,spread=D,seed=S,F=L,...": any of them, in any order; false with *err set.
    bool parse(const std::string& desc, std::string* err);
    std::string describe() const;  // the same form, every field, peaks by frequency
    uint8_t level(uint16_t freq) const;
};

class FmTx {
  public:
    explicit FmTx(Controller* c) : c_(c) {}
    void command(const uint8_t* p, size_t n);  // 0xFC82
    void reset();                              // the core loses power (counted in `resets`)
    // "fmtx ..." control commands; a[0] is "fmtx".
    std::string control(const std::vector<std::string>& a);
    std::string status_line() const;
    // |dBm| heard on a channel: the strongest of a receiver station there and the band.
    uint8_t level_at(uint16_t freq) const;

    // Settings (scaled ms) and the audio-detection result.
    uint32_t chan_ms = 20, scan_ms = 50, rds_ms = 10, audio_ms = 20;
    uint8_t audio = 0;
    TxBand band;

  private:
    void rec(const std::string& what);
    void answer(const Bytes& ret);
    void write_reg(uint8_t reg, const uint8_t* v, size_t n);
    Bytes read_reg(uint8_t reg, uint8_t count);
    void later(uint32_t ms, uint16_t bits);
    void raise(uint16_t bits);
    void update_irq();
    void start_scan();
    void commit(uint8_t value);
    uint16_t reg16(uint8_t reg) const { return fm_reg16(regs_, reg); }
    uint8_t reg8(uint8_t reg) const { return fm_reg8(regs_, reg); }
    uint16_t spacing() const;

    Controller* c_;
    FmRegs regs_;
    std::vector<FmFault> faults_;
    uint16_t flags_ = 0;
    FmIrqLine irq_;
    uint32_t gen_ = 0;
    Bytes scan_;  // RSSI bytes of the last scan, one per channel
    bool scanned_ = false;
    Bytes rds_pending_;  // 0x80 pieces since the last commit, in the order written
    // What the last commits carried: raw data (RDS mode 2), PS and radio text (mode 1).
    Bytes rds_raw_, rds_ps_, rds_rt_;
    uint8_t rds_kind_ = 0;                           // 0xA6 at the last 0x80 write
    std::vector<std::pair<uint8_t, Bytes>> writes_;  // every register write, in order, kept over resets
    uint64_t scans_ = 0, commits_ = 0, resets_ = 0, chans_ = 0;
};

}  // namespace btemu
