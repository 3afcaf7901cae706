// The chip personalities: what a chip of each type does from power-on without a scenario,
// soft reset and start frame, patch loading and checksums, the heartbeat, register reads,
// captures, standby and the message interface some chips speak first (README.md).
#include <platform/platform.h>

#include <cstring>

#include "sim.h"

namespace gpschip {

static const char* TAG = "GPSCHIP";

namespace {

struct PersonaDef {
    const char* name;
    int type;
    uint32_t asic_id;
    uint32_t rom;       // 0: no ECPU ROM checksum (not an 8051 ECPU)
    const char* start;  // "patch", "ecpu" or "meif"
    const char* meif_start;
};

const PersonaDef kPersonas[] = {
    {"qovs7", 1, 0x200C87F1, 0x4240C4C1, "patch", ""},
    {"qovs7-r9k2", 2, 0x2013B1F1, 0x8B434CE8, "patch", ""},
    {"marlinfin", 3, 0x200D87F1, 0xD041CC64, "patch", ""},
    {"t3va-tq48", 4, 0x200E87F1, 0, "ecpu", ""},
    {"t3va", 5, 0x200E87F2, 0, "ecpu", ""},
    {"r9k2", 6, 0x2012B1F1, 0, "meif", "A1"},
    {"t3vb", 7, 0x2014B1F1, 0, "ecpu", ""},
    {"qovs7-maker", 8, 0x200C87F1, 0x4240C4C1, "patch", ""},
    {"r7m0", 9, 0x201087F1, 0x4E42BAE3, "patch", ""},
    {"r9k2t", 10, 0x2016F1F1, 0, "meif", "TA0"},
};

// The channel masks an ASIC id stands for (GPS A/B, SBAS A/B, QZSS A/B, GLONASS A/B).
bool id_masks(uint32_t id, uint32_t m[8]) {
    memset(m, 0, 8 * sizeof m[0]);
    switch (id) {
        case 0x200C87F1:
        case 0x200D87F1:
        case 0x200E87F1:
        case 0x200E87F2:
        case 0x200F87F1:
        case 0x200F87F2:
        case 0x201087F1:
        case 0x201187F1:
            m[0] = 0x1FF, m[1] = 0xFFF, m[2] = 0x100, m[3] = 0xFFF;
            return true;
        case 0x2012B1F1:
        case 0x2013B1F1:
        case 0x2013B1F2:
            m[0] = 0xFFF, m[1] = 0xFFF, m[2] = 0x100, m[3] = 0xFFF, m[4] = 0x100, m[5] = 0xFFF;
            return true;
        case 0x2014B1F1:
        case 0x2015B1F1:
            for (int i = 0; i < 8; i++) m[i] = 0xFFF;
            return true;
        case 0x2016F1F1:
        case 0x2017F1F1:
            for (int i = 0; i < 8; i++) m[i] = 0x3FFFF;
            return true;
    }
    return false;
}

std::string hex32(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

std::string words_text(const std::vector<uint32_t>& w) {
    std::string s;
    char b[12];
    for (size_t i = 0; i < w.size(); i++) {
        snprintf(b, sizeof b, "%s%08x", i ? "," : "", w[i]);
        s += b;
    }
    return s;
}

// The same as a reply's w= list.
std::string words_desc(const std::vector<uint32_t>& w) {
    std::string s;
    for (uint32_t x : w) s += (s.empty() ? "" : ",") + hex32(x);
    return "w=" + s;
}

std::string num(uint64_t v) {
    return std::to_string(v);
}

bool kv(const std::string& t, std::string* k, std::string* v) {
    size_t e = t.find('=');
    if (e == std::string::npos || e == 0) return false;
    *k = t.substr(0, e);
    *v = t.substr(e + 1);
    return true;
}

}  // namespace

void Sim::chip_rec(uint64_t now, const std::string& line) {
    record(now, "chip " + line);
}

void Sim::chip_send(const std::vector<std::string>& desc, uint64_t now, uint64_t delay) {
    std::vector<std::string> d = desc;
    if (delay) d.push_back("delay=" + num(delay));
    send_desc(d, Ctx{}, now);
}

bool Sim::set_personality(const std::string& name, uint64_t now, std::string* reply) {
    for (const PersonaDef& p : kPersonas) {
        if (name != p.name) continue;
        Chip c;
        c.on = true;
        c.name = p.name;
        c.type = p.type;
        c.asic_id = p.asic_id;
        c.rom_cksum = p.rom;
        c.ecpu8051 = std::string(p.start) == "patch";
        c.meif = std::string(p.start) == "meif";
        c.meif_start = p.meif_start;
        c.guard_stop = p.type == 4 || p.type == 5 || p.type == 6 || p.type == 7 || p.type == 10;
        c.cksum_short = p.type == 3;  // its ROM reports R8J0A1, whose checksum stops one byte short
        if (p.type == 4) c.hb_unit = 250;
        chip_ = c;
        chip_link_start(now);
        __android_log_print(ANDROID_LOG_INFO, TAG, "personality %s (chip type %d)", p.name, p.type);
        return true;
    }
    std::string all;
    for (const PersonaDef& p : kPersonas) all += std::string(all.empty() ? "" : " ") + p.name;
    *reply = "unknown personality '" + name + "' (" + all + ")";
    return false;
}

void Sim::chip_link_start(uint64_t now) {
    Chip& c = chip_;
    if (c.moved_alt) alt_ = c.moved_alt = false;  // a restarted chip is back at its first addresses
    c.t_link = now;
    c.in_meif = c.meif;
    c.meif_answered = false;
    c.run80 = 0;
    c.bursts = c.records8100 = c.resets = 0;
    c.rb_next = 0;
    c.patch.assign(65536, 0);
    c.patch_hi = 0;
    c.regs.clear();
    c.regs[{0x38, 15}] = 0x0000001B;
    c.regs[{0x30, 10}] = 0x4C000000;
    c.regs[{0x00, 6}] = 0x0000001B;
    c.chan_init.clear();
    c.hb_interval = 0;
    c.hb_next = c.pulse_due = c.pps_next = c.cntin_due = UINT64_MAX;
    c.hb_count = 0;
    c.standby = c.armed = c.cntin_on = false;
    c.cntin_expect = -1;
    if (c.on)
        chip_rec(now, "personality name=" + c.name + " type=" + num(uint64_t(c.type)) +
                          " asic_id=" + hex32(c.asic_id) + " ecpu=" +
                          (c.ecpu8051 ? "patch"
                           : c.meif   ? "meif"
                                      : "ecpu"));
}

bool Sim::chip_command(const std::vector<std::string>& t, uint64_t now, std::string* reply) {
    const std::string& c = t[0];
    if (c == "personality") {
        if (t.size() != 2) {
            *reply = "usage: personality NAME";
            return false;
        }
        return set_personality(t[1], now, reply);
    }
    if (!chip_.on) {
        *reply = "no personality set";
        return false;
    }
    std::string k, v;
    int64_t n = 0;
    if (c == "hb-stop") {
        if (t.size() != 2) {
            *reply = "usage: hb-stop after=N|at=MS|now|off";
            return false;
        }
        if (t[1] == "now") {
            chip_.hb_left = 0;
        } else if (t[1] == "off") {
            chip_.hb_left = -1;
            chip_.hb_stop_at = UINT64_MAX;
        } else if (kv(t[1], &k, &v) && (k == "after" || k == "at") && parse_num(v, &n) && n >= 0) {
            if (k == "after")
                chip_.hb_left = long(n);
            else
                chip_.hb_stop_at = uint64_t(n);
        } else {
            *reply = "usage: hb-stop after=N|at=MS|now|off";
            return false;
        }
        return true;
    }
    if (c == "pulse") {
        uint64_t delay = 0;
        if (t.size() == 2 && kv(t[1], &k, &v) && k == "delay" && parse_num(v, &n) && n >= 0) {
            delay = uint64_t(n);
        } else if (t.size() != 1) {
            *reply = "usage: pulse [delay=MS]";
            return false;
        }
        chip_.pulse_due = now + delay;
        return true;
    }
    // chip KEY=VALUE ...
    if (t.size() < 2) {
        *reply = "usage: chip KEY=VALUE ...";
        return false;
    }
    Chip nc = chip_;  // all or nothing
    for (size_t i = 1; i < t.size(); i++) {
        if (!kv(t[i], &k, &v)) {
            *reply = "bad setting '" + t[i] + "'";
            return false;
        }
        bool isnum = parse_num(v, &n);
        auto need = [&](int64_t lo, int64_t hi) {
            if (isnum && n >= lo && n <= hi) return true;
            *reply = k + "= wants a number " + std::to_string(lo) + ".." + std::to_string(hi);
            return false;
        };
        if (k == "asic-id" || k == "rom-cksum" || k == "ecpu-version" || k == "changelist") {
            if (!need(0, 0xFFFFFFFFll)) return false;
            if (k == "rom-cksum") nc.cksum_short = n == 0xD041CC64;  // R8J0A1's ROM
            if (k == "asic-id") nc.hb_unit = (n == 0x200E87F1 || n == 0x200F87F1) ? 250 : 1000;  // T3VA A0
            (k == "asic-id"        ? nc.asic_id
             : k == "rom-cksum"    ? nc.rom_cksum
             : k == "ecpu-version" ? nc.ecpu_version
                                   : nc.changelist) = uint32_t(n);
        } else if (k == "cksum-fault") {
            if (v != "patch" && v != "off") {
                *reply = "cksum-fault=patch|off";
                return false;
            }
            nc.patch_fault = v == "patch";
        } else if (k == "cksum-short") {
            if (!need(0, 1)) return false;
            nc.cksum_short = n == 1;
        } else if (k == "start-delay" || k == "hb-unit" || k == "pps-period") {
            if (!need(k == "start-delay" ? 0 : 1, 3600000)) return false;
            (k == "start-delay" ? nc.start_delay : k == "hb-unit" ? nc.hb_unit : nc.pps_period) = uint64_t(n);
        } else if (k == "clock-hz") {
            if (!need(1000, 1000000000)) return false;
            nc.clock_hz = uint64_t(n);
        } else if (k == "meif-start") {
            if (v != "revision" && v != "A0" && v != "A1" && v != "A2" && v != "TA0") {
                *reply = "meif-start=revision|A0|A1|A2|TA0";
                return false;
            }
            nc.meif_start = v;
        } else if (k == "rtc") {
            if (v != "on" && v != "off") {
                *reply = "rtc=on|off";
                return false;
            }
            nc.rtc_off = v == "off";
        } else if (k == "syncin-arm") {
            if (v != "ok" && v != "fail") {
                *reply = "syncin-arm=ok|fail";
                return false;
            }
            nc.syncin_fail = v == "fail";
        } else if (k == "cntin-offset") {
            if (!need(-0x7FFFFFFFll, 0x7FFFFFFFll)) return false;
            nc.cntin_offset = n;
        } else if (k == "radio-rb") {
            std::vector<uint32_t> rb;
            for (const std::string& x : split_list(v)) {
                if (!parse_num(x, &n) || n < 0 || n > 0xFFFF) {
                    *reply = "radio-rb values are 0..0xFFFF";
                    return false;
                }
                rb.push_back(uint32_t(n));
            }
            if (rb.empty()) {
                *reply = "radio-rb wants values";
                return false;
            }
            nc.radio_rb = rb;
        } else {
            *reply = "unknown setting '" + k + "'";
            return false;
        }
    }
    chip_ = nc;
    return true;
}

// ---- input ---------------------------------------------------------------------------------------

void Sim::chip_raw(const uint8_t* p, size_t n, uint64_t now) {
    Chip& c = chip_;
    if (!c.in_meif) return;
    for (size_t i = 0; i < n; i++) {
        if (p[i] != 0x80) {
            c.run80 = 0;
            continue;
        }
        if (++c.run80 < 20) continue;
        c.run80 = 0;
        c.bursts++;
        chip_rec(now, "autobaud bursts=" + num(uint64_t(c.bursts)));
        if (c.meif_answered) continue;
        c.meif_answered = true;
        if (c.meif_start == "revision") {
            c.in_meif = false;
            chip_rec(now, "mode packet");
            chip_send({"key=0x4100", "w=" + hex32(c.asic_id)}, now, 0);
            chip_rec(now, "start-frame asic_id=" + hex32(c.asic_id) + " revision=1");
        } else {
            chip_send({"meif=1", "payload=0300"}, now);
            chip_rec(now, "meif sent=NACK reason=3");
            meif_hello(now, 250);
        }
    }
}

void Sim::meif_hello(uint64_t now, uint64_t delay) {
    const std::string& v = chip_.meif_start;
    uint16_t a = 0;
    uint32_t b = 0;
    if (v == "A0") a = 10, b = 0x210F000D;
    if (v == "A1") a = 6, b = 0x09001181;
    if (v == "A2") a = 6, b = 0x0D0025FF;
    std::vector<uint8_t> pl(32, 0);
    pl[0] = 1, pl[2] = 1, pl[4] = 0x40;
    pl[24] = uint8_t(a), pl[25] = uint8_t(a >> 8);
    for (int k = 0; k < 4; k++) pl[26 + k] = uint8_t(b >> (8 * k));
    chip_send({"meif=4", "payload=00000100"}, now, delay);
    chip_send({"meif=8", "payload=" + to_hex(pl)}, now, delay + 50);
    chip_rec(now, "meif sent=STATE,VERSION version=" + v + " in=" + num(delay));
}

void Sim::chip_meif(const Item& it, uint64_t now) {
    Chip& c = chip_;
    if (!c.in_meif) return;
    if (it.mtype == 3) {
        chip_send({"meif=4", "payload=00000100"}, now);
        chip_rec(now, "meif sent=STATE");
    } else if (it.mtype == 16) {
        char b[128];
        uint32_t tag = 0, value = 0;
        if (it.payload.size() >= 6) {
            tag = uint32_t(it.payload[0] | it.payload[1] << 8);
            for (int k = 0; k < 4; k++) value |= uint32_t(it.payload[2 + k]) << (8 * k);
        }
        snprintf(b, sizeof b, "meif-piece serial=%u tag=0x%04x value=0x%08x bytes=%zu", it.mserial, tag,
                 value, it.payload.size());
        chip_rec(now, b);
        chip_send({"meif=0", "ack=" + num(it.mserial)}, now);
        chip_rec(now, "meif sent=ACK ack=" + num(it.mserial));
    } else if (it.mtype == 0x8100) {
        c.records8100++;
        if (c.records8100 % 4 == 0 && c.meif_start == "A0") {
            chip_rec(now, "meif restart records=" + num(uint64_t(c.records8100)));
            meif_serial_ = 0;
            meif_hello(now, 50);
        }
    }
}

void Sim::chip_item(const Item& it, uint64_t now) {
    Chip& c = chip_;
    switch (it.kind) {
        case Item::Meif:
            chip_meif(it, now);
            return;
        case Item::Sync:
        case Item::Long:
        case Item::Short:
            if (c.in_meif) {
                c.in_meif = false;
                chip_rec(now, "mode packet");
            }
            if (it.kind == Item::Long) chip_long(it, now);
            if (it.kind == Item::Short) chip_short(it, now);
            return;
        default:
            return;
    }
}

void Sim::chip_reset(uint64_t now) {
    Chip& c = chip_;
    c.resets++;
    chip_rec(now, "reset n=" + num(uint64_t(c.resets)));
    if (c.standby) {
        chip_rec(now, "wake");
    } else if (c.hb_interval && !c.guard_stop) {
        chip_rec(now, "standby kind=reset");
    }
    c.standby = false;
    c.hb_interval = 0;
    c.hb_next = c.pps_next = UINT64_MAX;
    c.armed = false;
    // The chip restarts: its sequence counters start again at 0.
    memset(out_seq_, 0, sizeof out_seq_);
    memset(restart_, 0, sizeof restart_);
    chip_send({"key=0x4100", "w=" + hex32(c.asic_id)}, now, c.start_delay);
    // These chips move their ECPU and chip-control units once the host knows the id.
    if ((c.asic_id == 0x2016F1F1 || c.asic_id == 0x2017F1F1) && !alt_) alt_ = c.moved_alt = true;
    uint32_t m[8];
    std::string ranges = "none";
    std::string counts = "0/0";
    if (id_masks(c.asic_id, m)) {
        static const char* kRange[4] = {"1-32", "33-51", "66-70", "52-65"};
        ranges.clear();
        uint32_t a = 0, b = 0;
        for (int k = 0; k < 4; k++) {
            if (m[2 * k] || m[2 * k + 1]) ranges += std::string(ranges.empty() ? "" : ",") + kRange[k];
            a |= m[2 * k];
            b |= m[2 * k + 1];
        }
        int na = __builtin_popcount(a), nb = __builtin_popcount(b);
        counts = num(uint64_t(std::max(na, nb))) + "/" + num(uint64_t(nb));
    }
    chip_rec(now, "start-frame asic_id=" + hex32(c.asic_id) + " delay=" + num(c.start_delay) +
                      " ranges=" + ranges + " channels=" + counts);
}

void Sim::chip_capture(bool syncin, uint64_t now) {
    uint64_t ms = chip_ms(now);
    uint64_t rtc = syncin ? 0 : ms * 32768 / 1000;
    std::vector<uint32_t> w = {uint32_t(ms), 0, uint32_t(chip_ticks(now)), uint32_t(rtc), syncin ? 0u : 1u};
    chip_send({"key=0x450C", words_desc(w)}, now);
    chip_rec(now, std::string("capture kind=") + (syncin ? "syncin" : "reftime") + " ms=" + num(ms));
}

void Sim::chip_short(const Item& it, uint64_t now) {
    Chip& c = chip_;
    int ch = -1;
    Space sp = cmd_space(it.addr, alt_, &ch);
    const int a = it.addr & 0x3F;
    const int n = it.len_byte + 1;
    if (sp == Space::Global && it.id == 0 && n == 1) {
        chip_reset(now);
        return;
    }
    if (sp == Space::Global && it.id == 254) {
        chip_send({"key=0x2FFE", "w=" + hex32(c.ecpu_version)}, now);
        chip_rec(now, "ecpu-version value=" + hex32(c.ecpu_version));
        return;
    }
    std::vector<uint32_t> w;
    if (sp == Space::Unit38 && it.id == 46 && n == 2) {
        uint32_t v = c.radio_rb[c.rb_next++ % c.radio_rb.size()];
        w = {v & 0xFF, v >> 8};
        chip_rec(now, "radio-rb value=" + hex32(v));
    } else {
        for (int k = 0; k < n; k++) {
            auto f = c.regs.find({a, it.id + k});
            w.push_back(f == c.regs.end() ? 0 : f->second);
        }
        if (sp == Space::Global && it.id == 12) {
            w[0] &= ~(1u << 24 | 1u);
            if (c.rtc_off) w[0] |= 1u << 24;
            if (c.armed) w[0] |= 1u;
        }
        chip_rec(now, std::string("read space=") + space_name(sp) + " reg=" + num(it.id) +
                          " n=" + num(uint64_t(n)));
    }
    chip_send({"addr=" + num(uint64_t(a)), "id=" + num(it.id), words_desc(w)}, now);
}

void Sim::chip_long(const Item& it, uint64_t now) {
    Chip& c = chip_;
    int ch = -1;
    Space sp = cmd_space(it.addr, alt_, &ch);
    const int a = it.addr & 0x3F;
    // Frames the host sent before it learnt of the moved ECPU still reach it.
    if (alt_ && a == 0x2F) sp = Space::Ecpu;
    const std::vector<uint32_t>& w = it.words;
    const uint32_t w0 = w.empty() ? 0 : w[0];
    if (sp == Space::Global || sp == Space::ChanReg || sp == Space::Unit30 || sp == Space::Unit38) {
        for (size_t k = 0; k < w.size(); k++) c.regs[{a, int(it.id + k)}] = w[k];
        chip_rec(now, std::string("reg space=") + space_name(sp) + " ch=" + std::to_string(ch) +
                          " reg=" + num(it.id) + " words=" + words_text(w));
        if (sp == Space::ChanReg && it.id == 1 && w0 == 12 && !c.chan_init[ch]) {
            c.chan_init[ch] = true;
            chip_rec(now, "channel ch=" + std::to_string(ch) + " count=" + num(c.chan_init.size()));
        }
        if (sp == Space::Global && it.id == 0x1C && w.size() >= 2) {
            if (w[1] & 1) {
                uint64_t per = c.pps_period, ms = chip_ms(now);
                uint64_t start_ms = uint64_t(w0) * 1000 / c.clock_hz;
                uint64_t t = start_ms > ms ? start_ms : start_ms + ((ms - start_ms) / per + 1) * per;
                c.pps_next = c.t_link + t;
            } else {
                c.pps_next = UINT64_MAX;
            }
        }
        return;
    }
    const LayoutDef* l = cmd_layout(sp, it.id);
    const std::string name = l ? l->name : "unknown";
    if (sp == Space::Ecpu && it.id == 254) {
        chip_send({"key=0x2FFE", "w=" + hex32(c.ecpu_version)}, now);
        chip_rec(now, "ecpu-version value=" + hex32(c.ecpu_version));
        return;
    }
    if (!l) return;
    if (name == "ZrMeCmdMsg58") {
        chip_send({"key=0x2F1F", "w=" + hex32(c.changelist)}, now);
        chip_rec(now, "changelist value=" + hex32(c.changelist));
    } else if (name == "ZrMeCmdMsg22") {
        if (w0 == 0) {
            std::fill(c.patch.begin(), c.patch.end(), 0);
            c.patch_hi = 0;
            chip_rec(now, "patch-clear");
        } else {
            chip_rec(now, "patch-apply guard=" + hex32(w0) + " bytes=" + num(c.patch_hi));
        }
    } else if (name == "ZrMeCmdMsg23") {
        size_t off = w0 & 0xFFFF, nb = (w.size() - 1) * 4;
        for (size_t k = 0; k < nb && off + k < c.patch.size(); k++)
            c.patch[off + k] = uint8_t(w[1 + k / 4] >> (8 * (k % 4)));
        c.patch_hi = std::max(c.patch_hi, std::min(off + nb, c.patch.size()));
        char b[96];
        snprintf(b, sizeof b, "patch-chunk offset=%zu n=%zu guard=0x%04x", off, nb, w0 >> 16);
        chip_rec(now, b);
    } else if (name == "ZrMeCmdMsg24") {
        uint32_t start = w0 & 0xFFFF, len = w0 >> 16;
        if (len == 0) {
            chip_send({"key=0x2F15", "w=" + hex32(c.rom_cksum)}, now);
            chip_rec(now, "cksum kind=rom value=" + hex32(c.rom_cksum));
        } else {
            uint32_t cover = c.cksum_short ? len - 1 : len;
            uint32_t sum = 0;
            std::vector<uint8_t> bytes;
            for (uint32_t k = 0; k < cover && start + k < c.patch.size(); k++)
                bytes.push_back(c.patch[start + k]);
            for (uint8_t b : bytes) sum += b;
            uint32_t v = (sum & 0xFFFFFF) | uint32_t(crc8(bytes.data(), bytes.size())) << 24;
            if (c.patch_fault) v = ~v;
            chip_send({"key=0x2F15", "w=" + hex32(v)}, now);
            chip_rec(now, "cksum kind=patch start=" + num(start) + " len=" + num(len) +
                              " covered=" + num(bytes.size()) + " value=" + hex32(v));
        }
    } else if (name == "ZrMeCmdMsg2") {
        uint64_t units = w0 & 0x1F, phase = (w0 >> 8) & 0xFFFF;
        c.hb_interval = units * c.hb_unit;
        c.hb_count = 0;
        uint64_t ms = chip_ms(now);
        if (!c.hb_interval) {
            c.hb_next = UINT64_MAX;
        } else if (phase == 0xFFFF) {
            c.hb_next = now + c.hb_interval;
        } else {
            uint64_t p = phase % c.hb_interval;
            uint64_t t = ms - ms % c.hb_interval + p;
            if (t <= ms) t += c.hb_interval;
            c.hb_next = c.t_link + t;
        }
        chip_rec(now, "heartbeat-cmd interval=" + num(c.hb_interval) +
                          " phase=" + (phase == 0xFFFF ? std::string("none") : num(phase)));
    } else if (name == "ZrMeCmdMsg43") {
        if (w0 == 16) {
            chip_capture(false, now);
        } else if (w0 == 1 || w0 == 4) {
            c.armed = w0 == 1 && !c.syncin_fail;
            chip_rec(now, "syncin armed=" + num(c.armed ? 1 : 0));
        }
    } else if (name == "ZrMeCmdMsg27") {
        c.standby = true;
        c.hb_next = c.pps_next = UINT64_MAX;
        c.hb_interval = 0;
        chip_send({"key=0x2F1D", "w=" + hex32(w0)}, now, 5);
        chip_rec(now, "standby guard=" + hex32(w0));
    } else if (name == "ZrMeCmdMsg45") {
        c.cntin_expect = w0;
        if (c.cntin_on) c.cntin_due = now + 100;
        chip_rec(now, "config name=" + name + " words=" + words_text(w));
    } else if (name == "ZrMeEcpuFeaturesCtrl") {
        chip_send({"key=0x2F1C", "w=" + hex32(w0)}, now);
        c.cntin_on = (w0 >> 14) & 1;
        if (c.cntin_on && c.cntin_expect >= 0) c.cntin_due = now + 100;
        if (!c.cntin_on) c.cntin_due = UINT64_MAX;
        chip_rec(now, "config name=" + name + " words=" + words_text(w));
    } else if (name == "ZrMeCmdMsg25" || name == "ZrMeCmdMsg29") {
        chip_rec(now, "time name=" + name + " ms=" + num(w0) + " frac=" + hex32(w.size() > 1 ? w[1] : 0));
    } else if (name == "ZrMeCmdMsg8" || name == "ZrMeCmdMsg14" || name == "ZrMeCmdMsg26" ||
               name == "ZrMeCmdMsg28" || name == "ZrMeCmdMsg42" || name == "ZrMeCmdMsg49" ||
               name == "ZrMeCmdMsg54" || name == "ZrMeCmdMsg56" || name == "ZrMeCmdSetGroups" ||
               name == "ZrMeCmdMsg1") {
        chip_rec(now, "config name=" + name + " words=" + words_text(w));
    }
}

// ---- time ----------------------------------------------------------------------------------------

uint64_t Sim::chip_next_due() const {
    const Chip& c = chip_;
    return std::min(std::min(c.hb_next, c.pulse_due), std::min(c.pps_next, c.cntin_due));
}

void Sim::chip_tick(uint64_t now) {
    Chip& c = chip_;
    while (c.hb_next <= now) {
        uint64_t t = c.hb_next;
        c.hb_next += c.hb_interval;
        uint64_t ms = t - c.t_link;
        if (c.hb_left == 0 || ms >= c.hb_stop_at) {
            chip_rec(now, "hb-stopped ms=" + num(ms));
            c.hb_next = UINT64_MAX;
            break;
        }
        if (c.hb_left > 0) c.hb_left--;
        c.hb_count++;
        if (sky_) {  // the sky's oscillator drives the chip's counters
            uint32_t hw[7];
            sky_heartbeat(t, hw);  // the counters as latched at the heartbeat's own instant
            std::string d = "w=";
            for (int k = 0; k < 7; k++) d += (k ? "," : "") + hex32(hw[k]);
            chip_send({"key=0x2F0B", d}, now);
        } else {
            chip_send({"key=0x2F0B", "w=0,0," + hex32(uint32_t(ms)) + ",0,0xffffffff,0"}, now);
        }
        chip_rec(now, "hb ms=" + num(ms) + " n=" + num(c.hb_count));
    }
    if (c.pulse_due <= now) {
        c.pulse_due = UINT64_MAX;
        chip_rec(now, "pulse armed=" + num(c.armed ? 1 : 0) + " ms=" + num(chip_ms(now)));
        if (c.armed) {
            c.armed = false;
            chip_capture(true, now);
        }
    }
    while (c.pps_next <= now) {
        uint64_t t = c.pps_next;
        c.pps_next += c.pps_period;
        uint64_t ticks = (t - c.t_link) * c.clock_hz / 1000;
        chip_send({"key=0x421C", "w=" + hex32(uint32_t(ticks - 1)) + ",0"}, now);
        chip_rec(now, "capture kind=pps ms=" + num(t - c.t_link));
    }
    if (c.cntin_due <= now) {
        c.cntin_due = UINT64_MAX;
        int64_t v = c.cntin_expect + c.cntin_offset;
        chip_send({"key=0x4309", "w=" + hex32(uint32_t(v)) + ",0,0"}, now);
        chip_rec(now, "capture kind=cntin count=" + std::to_string(v) + " ms=" + num(chip_ms(now)));
    }
}

}  // namespace gpschip
