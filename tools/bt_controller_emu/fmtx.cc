#include "fmtx.h"

#include <platform/platform.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "emu.h"

namespace btemu {

// Registers with a behaviour of their own; every other one keeps what is written.
enum : uint8_t {
    kRegChannel = 0x6B,     // 2 bytes: a write sets the channel, flag 0x0008
    kRegBandwidth = 0x6D,   // spacing of a scan: 0 50 kHz, 1 100 kHz, 2 200 kHz
    kRegScanStart = 0x77,   // 2 bytes, 10 kHz; read: RSSI of the scanned channel
    kRegScanEnd = 0x79,     // 2 bytes, 10 kHz; a write starts the scan, flag 0x0020
    kRegRdsData = 0x80,     // RDS text or raw data, appended piece by piece
    kRegRdsType = 0xA6,     // bits 0-1: 0/1 PS, 2/3 radio text
    kRegRdsMode = 0xAA,     // bits 0-1: 0 off, 1 PS/RT, 2 raw
    kRegContext = 0xAB,     // 1 transmitter, 0 receiver (0xFF reads the scan)
    kRegCommit = 0xB1,      // takes the RDS data, flag 0x0100
    kRegIrqMask = 0xBB,     // 2 bytes
    kRegIrqFlag = 0xBF,     // read 2: the flags, cleared by the read
    kRegRssi = 0xD0,        // read: as 0x77
    kRegAudio = 0xD7,       // write 0x20 arms detection, flag 0x0010; read: bits 0-1 the result
    kRegScanResult = 0xFF,  // read in receiver context: one RSSI byte per channel of the scan
};
enum : uint16_t { kFlagChannel = 0x0008, kFlagAudio = 0x0010, kFlagScan = 0x0020, kFlagRds = 0x0100 };

static std::string hex_or_dash(const Bytes& b) {
    return b.empty() ? "-" : to_hex(b.data(), b.size());
}

// ---- the band ----------------------------------------------------------------------------------

bool TxBand::parse(const std::string& desc, std::string* err) {
    TxBand b;
    std::string rest = desc;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string kv = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        size_t eq = kv.find('=');
        uint64_t x = 0;
        if (eq == std::string::npos || !parse_num(kv.substr(eq + 1), &x)) {
            *err = "band: " + kv + " is not KEY=NUMBER";
            return false;
        }
        std::string k = kv.substr(0, eq);
        uint64_t f = 0;
        if (k == "noise" && x >= 1 && x <= 127) {
            b.noise = uint8_t(x);
        } else if (k == "spread" && x <= 60) {
            b.spread = uint8_t(x);
        } else if (k == "seed" && x <= 0xFFFFFFFF) {
            b.seed = uint32_t(x);
        } else if (parse_num(k, &f) && f >= 6400 && f <= 12000 && x >= 1 && x <= 127) {
            b.peaks[uint16_t(f)] = uint8_t(x);
        } else {
            *err = "band: bad " + kv +
                   " (noise=1..127, spread=0..60, seed=N, FREQ=LEVEL with FREQ 6400 to 12000)";
            return false;
        }
    }
    *this = b;
    return true;
}

std::string TxBand::describe() const {
    std::string s = "noise=" + std::to_string(noise) + ",spread=" + std::to_string(spread) +
                    ",seed=" + std::to_string(seed);
    for (auto& [f, l] : peaks) s += "," + std::to_string(f) + "=" + std::to_string(l);
    return s;
}

uint8_t TxBand::level(uint16_t freq) const {
    auto it = peaks.find(freq);
    if (it != peaks.end()) return it->second;
    if (spread == 0) return noise;
    // A fixed offset per channel, so that the quietest channels are well defined.
    uint32_t x = uint32_t(freq) * 0x9E3779B1u ^ seed * 0x85EBCA6Bu;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    int v = int(noise) + int(x % (2u * spread + 1)) - int(spread);
    return uint8_t(std::clamp(v, 1, 127));
}

// ---- the core ----------------------------------------------------------------------------------

uint8_t FmTx::level_at(uint16_t freq) const {
    uint8_t l = band.level(freq);
    const FmStation* s = c_->fm.station(freq);
    if (s) l = std::min(l, s->level_at(now_ms()));
    return l;
}

void FmTx::rec(const std::string& what) {
    fm_rec(c_, "tx " + what);
}

uint16_t FmTx::spacing() const {
    uint8_t bw = reg8(kRegBandwidth);
    return bw == 0 && regs_.count(kRegBandwidth) ? 5 : bw == 1 ? 10 : 20;
}

void FmTx::reset() {
    // Counted only when there was something to lose: power-on resets an unused core too.
    if (!regs_.empty() || flags_ != 0 || !scan_.empty() || !rds_pending_.empty()) {
        resets_++;
        rec("reset");
    }
    gen_++;
    regs_.clear();
    flags_ = 0;
    irq_.up = false;
    scan_.clear();
    scanned_ = false;
    rds_pending_.clear();
    rds_raw_.clear();
    rds_ps_.clear();
    rds_rt_.clear();
    rds_kind_ = 0;
}

void FmTx::answer(const Bytes& ret) {
    c_->cc(0xFC82, ret);
}

void FmTx::command(const uint8_t* p, size_t n) {
    if (n < 3) {
        answer({0x12});
        return;
    }
    uint8_t reg = p[0], rd = p[1];
    FmFault f;
    if (fm_fault_take(&faults_, reg, &f)) {
        if (f.kind == FmFault::kMute) {
            rec("fault mute " + fm_hex2(reg));
            return;
        }
        rec("fault error " + fm_hex2(reg) + " " + fm_hex2(f.value));
        answer({f.value, reg, rd});
        return;
    }
    if (rd == 1) {
        if (n != 3 || p[2] == 0 || p[2] > 252) {
            answer({0x12, reg, rd});
            return;
        }
        rec("r " + fm_hex2(reg) + " " + std::to_string(p[2]));
        Bytes r = {0, reg, rd};
        Bytes d = read_reg(reg, p[2]);
        r.insert(r.end(), d.begin(), d.end());
        answer(r);
        return;
    }
    if (rd != 0 || reg == kRegIrqFlag || reg == kRegScanResult || reg == kRegRssi) {
        // Read-only registers, or a flag that is neither read nor write.
        if (rd == 0) rec("w " + fm_hex2(reg) + " " + to_hex(p + 2, n - 2) + " refused");
        answer({0x12, reg, rd});
        return;
    }
    write_reg(reg, p + 2, n - 2);
    answer({0, reg, rd});
}

void FmTx::write_reg(uint8_t reg, const uint8_t* v, size_t n) {
    rec("w " + fm_hex2(reg) + " " + to_hex(v, n));
    writes_.emplace_back(reg, Bytes(v, v + n));
    regs_[reg].assign(v, v + n);
    switch (reg) {
        case kRegChannel:
            chans_++;
            later(chan_ms, kFlagChannel);
            break;
        case kRegScanEnd:
            start_scan();
            break;
        case kRegAudio:
            if (v[0] == 0x20) later(audio_ms, kFlagAudio);
            break;
        case kRegRdsData:
            // Pieces are taken in the order they come: a long text or raw stream is written
            // from its start, piece after piece.
            rds_pending_.insert(rds_pending_.end(), v, v + n);
            rds_kind_ = reg8(kRegRdsType);  // the kind the data was written as
            break;
        case kRegCommit:
            commit(v[0]);
            break;
        case kRegIrqMask:
            update_irq();
            break;
        default:
            break;
    }
}

Bytes FmTx::read_reg(uint8_t reg, uint8_t count) {
    Bytes d;
    switch (reg) {
        case kRegIrqFlag:
            d = {uint8_t(flags_), uint8_t(flags_ >> 8)};
            rec("flags " + fm_hex4(flags_));
            flags_ = 0;
            update_irq();
            break;
        case kRegScanResult:
            // The scan's RSSI bytes are read from the receiver's side of the core.
            if (reg8(kRegContext) == 0) d = scan_;
            break;
        case kRegScanStart:
        case kRegRssi:
            if (scanned_) {
                d = scan_;
            } else if (regs_.count(reg)) {
                d = regs_[reg];
            }
            break;
        case kRegAudio:
            d = {uint8_t(audio & 3), 0};
            break;
        default: {
            auto it = regs_.find(reg);
            if (it != regs_.end()) d = it->second;
            break;
        }
    }
    d.resize(count, 0);
    return d;
}

void FmTx::later(uint32_t ms, uint16_t bits) {
    uint32_t g = gen_;
    c_->emu->at(now_ms() + ms, [this, g, bits] {
        if (g == gen_) raise(bits);
    });
}

void FmTx::raise(uint16_t bits) {
    flags_ |= bits;
    update_irq();
}

void FmTx::update_irq() {
    if (irq_.set((flags_ & reg16(kRegIrqMask)) != 0, flags_, c_, "tx ")) c_->send_event(0xFF, {0x08});
}

// A scan measures every channel from 0x77 to 0x79 (both included) at the spacing of 0x6D,
// with the levels of the moment it ends.
void FmTx::start_scan() {
    uint16_t lo = reg16(kRegScanStart), hi = reg16(kRegScanEnd), sp = spacing();
    uint32_t g = gen_;
    c_->emu->at(now_ms() + scan_ms, [this, g, lo, hi, sp] {
        if (g != gen_) return;
        scan_.clear();
        for (uint32_t f = lo; f <= hi; f += sp) scan_.push_back(uint8_t(256 - level_at(uint16_t(f))));
        scanned_ = true;
        scans_++;
        rec("scan " + std::to_string(lo) + "-" + std::to_string(hi) + " " + std::to_string(scan_.size()));
        raise(kFlagScan);
    });
}

void FmTx::commit(uint8_t value) {
    commits_++;
    uint8_t mode = reg8(kRegRdsMode) & 3;
    std::string what = "rds commit " + std::to_string(value) + " mode " + std::to_string(mode);
    if (mode == 2) {
        rds_raw_ = rds_pending_;
        what += " raw " + std::to_string(rds_raw_.size());
    } else if (!rds_pending_.empty()) {
        bool rt = (rds_kind_ & 2) != 0;
        (rt ? rds_rt_ : rds_ps_) = rds_pending_;
        what += std::string(rt ? " rt " : " ps ") + to_hex(rds_pending_.data(), rds_pending_.size());
    }
    rds_pending_.clear();
    rec(what);
    later(rds_ms, kFlagRds);
}

// ---- control -----------------------------------------------------------------------------------

std::string FmTx::control(const std::vector<std::string>& a) {
    if (a.size() < 2) return "err usage: fmtx status|band|level|levels|writes|rds|set|fault ...";
    const std::string& c = a[1];
    uint64_t v = 0, v2 = 0, v3 = 0;
    if (c == "status") return "ok " + status_line();
    if (c == "band") {
        if (a.size() == 2) return "ok " + band.describe();
        if (a.size() != 3) return "err usage: fmtx band [noise=N,spread=D,seed=S,FREQ=LEVEL,...]";
        std::string err;
        if (!band.parse(a[2], &err)) return "err " + err;
        return "ok";
    }
    if (c == "level") {
        if (a.size() != 3 || !parse_num(a[2], &v) || v > 0xFFFF) return "err usage: fmtx level FREQ";
        return "ok " + std::to_string(level_at(uint16_t(v)));
    }
    if (c == "levels") {
        // Every channel from LO to HI by STEP: what a scan would measure now.
        if (a.size() != 5 || !parse_num(a[2], &v) || !parse_num(a[3], &v2) || !parse_num(a[4], &v3) ||
            v > 0xFFFF || v2 > 0xFFFF || v2 < v || v3 == 0 || (v2 - v) / v3 >= 4096)
            return "err usage: fmtx levels LO HI STEP (at most 4096 channels)";
        std::string s = "ok";
        for (uint64_t f = v; f <= v2; f += v3) s += " " + std::to_string(level_at(uint16_t(f)));
        return s;
    }
    if (c == "writes") {
        // Every register write since the emulator started (over resets too), from index FROM.
        if (a.size() > 3 || (a.size() == 3 && !parse_num(a[2], &v))) return "err usage: fmtx writes [FROM]";
        std::string s = "ok " + std::to_string(writes_.size());
        for (size_t i = size_t(std::min<uint64_t>(v, writes_.size())); i < writes_.size(); i++)
            s += " " + fm_hex2(writes_[i].first) + "=" +
                 to_hex(writes_[i].second.data(), writes_[i].second.size());
        return s;
    }
    if (c == "rds") {
        if (a.size() != 2) return "err usage: fmtx rds";
        return "ok mode " + std::to_string(reg8(kRegRdsMode) & 3) + " commits " + std::to_string(commits_) +
               " pending " + std::to_string(rds_pending_.size()) + " pi " + std::to_string(reg16(0xA4)) +
               " pty " + std::to_string((reg8(kRegRdsType) >> 2) & 0x1F) + " ps " + hex_or_dash(rds_ps_) +
               " rt " + hex_or_dash(rds_rt_) + " raw " + hex_or_dash(rds_raw_);
    }
    if (c == "set") {
        if (a.size() != 4 || !parse_num(a[3], &v) || v > 600000) return "err usage: fmtx set KEY VALUE";
        const std::string& k = a[2];
        if (k == "chan-ms") {
            chan_ms = uint32_t(v);
        } else if (k == "scan-ms") {
            scan_ms = uint32_t(v);
        } else if (k == "rds-ms") {
            rds_ms = uint32_t(v);
        } else if (k == "audio-ms") {
            audio_ms = uint32_t(v);
        } else if (k == "audio" && v <= 3) {
            // A new result while detection is armed interrupts again.
            bool changed = audio != v;
            audio = uint8_t(v);
            if (changed && reg8(kRegAudio) == 0x20) later(audio_ms, kFlagAudio);
        } else {
            return "err fmtx set: chan-ms, scan-ms, rds-ms, audio-ms or audio (0 to 3)";
        }
        return "ok";
    }
    if (c == "fault") return fm_fault_control(a, false, &faults_, &irq_);
    return "err unknown fmtx command " + c;
}

std::string FmTx::status_line() const {
    char b[512];
    snprintf(b, sizeof b,
             "ctx %u power %u chan %u bw %u mask %s flags %s rds_mode %u irqs %" PRIu64 " irqs_lost %" PRIu64
             " chans %" PRIu64 " scans %" PRIu64 " commits %" PRIu64 " writes %zu resets %" PRIu64,
             reg8(kRegContext), reg8(0x72), reg16(kRegChannel), reg8(kRegBandwidth),
             fm_hex4(reg16(kRegIrqMask)).c_str(), fm_hex4(flags_).c_str(), reg8(kRegRdsMode) & 3, irq_.sent,
             irq_.lost, chans_, scans_, commits_, writes_.size(), resets_);
    return b;
}

}  // namespace btemu
