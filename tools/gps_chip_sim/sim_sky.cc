// The simulator's hook to the simulated sky: channel frames go to the sky's channels, and
// the packets they produce go out as chip frames.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rinex.h"
#include "sim.h"
#include "sky_chip.h"
#include "sky_opts.h"

namespace gpschip {

namespace {

// Ten characters plus the terminator, so the 16-byte buffer holds any value: 26 becomes
// 0x0000001a.
std::string hexw(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

}  // namespace

// Prepares the new sky in full before it replaces the old one: each refusal returns above the swap
// near the end, so an earlier sky and its truth log stay in use. RINEX files written before a
// later refusal remain.
bool Sim::set_sky(const std::vector<std::string>& words, std::string* err) {
    gpssky::Options o;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string truth, rnx_nav, rnx_obs, sens_sock;
    long rnx_seconds = 0;
    for (const std::string& w : words) {
        size_t eq = w.find('=');
        std::string k = eq == std::string::npos ? w : w.substr(0, eq);
        std::string v = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (k == "truth") {
            truth = v;
        } else if (k == "sensors_socket") {
            sens_sock = v;
        } else if (k == "rinex_nav") {
            rnx_nav = v;
        } else if (k == "rinex_obs") {
            // FILE,SECONDS: the observations of the run's first SECONDS of receiver time.
            size_t comma = v.rfind(',');
            char* end = nullptr;
            std::string n = comma == std::string::npos ? "" : v.substr(comma + 1);
            rnx_seconds = std::strtol(n.c_str(), &end, 10);
            // The split is at the last comma, so the name may hold commas itself. "a.obs,30" gives
            // a.obs and 30; "a.obs" leaves n empty, ",30" has its comma at 0 and "a.obs,30s" stops
            // strtol at the s, so these three are refused.
            if (comma == 0 || n.empty() || *end || rnx_seconds < 1 || rnx_seconds > 86400) {
                *err = "bad rinex_obs (FILE,SECONDS): " + v;
                return false;
            }
            rnx_obs = v.substr(0, comma);
        } else if (k == "idp" || k == "cw" || k == "bits" || k == "fault" || k == "xcorr" ||
                   k == "sensor_fault") {
            // These need the SkyChip, which is built from the complete options after the loop, so
            // they wait here and are applied in the order given.
            settings.push_back({k, v});
        } else if (!gpssky::apply_option(w, &o, err)) {
            return false;
        }
    }
    std::unique_ptr<SkyChip> s(new SkyChip(o));
    if (!sens_sock.empty() && !s->set_sensor_socket(sens_sock, err)) return false;
    for (const auto& kv : settings)
        if (!s->set(kv.first, kv.second, err)) return false;
    for (int obs = 0; obs < 2; obs++) {
        const std::string& path = obs ? rnx_obs : rnx_nav;
        if (path.empty()) continue;
        FILE* rf = fopen(path.c_str(), "w");
        if (!rf) {
            *err = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        bool ok =
            obs ? gpssky::write_rinex_obs(rf, s->sky(), rnx_seconds) : gpssky::write_rinex_nav(rf, s->sky());
        // fclose comes first in the condition so that the file is closed even when the writer
        // failed; its result also shows a write error that buffering had held back.
        if (fclose(rf) != 0 || !ok) {
            *err = "cannot write " + path;
            return false;
        }
    }
    FILE* f = nullptr;
    if (!truth.empty()) {
        f = fopen(truth.c_str(), "w");
        if (!f) {
            *err = "cannot write " + truth + ": " + strerror(errno);
            return false;
        }
    }
    if (f) {
        // The sensor part goes ahead of the head: the sensor test reads imu as the first word of
        // the log.
        gpssky::write_sensor_truth(f, s->sky());
        s->sky().write_truth_head(f);
    }
    // Without truth= f is null here, so the earlier log ends and the new sky gets no file.
    if (sky_truth_) fclose(sky_truth_);
    sky_truth_ = f;
    s->set_truth(f);
    sky_ = std::move(s);
    // A sky set while the host is connected has missed the link start, so it gets one now; set_sky
    // receives no time, hence last_due_.
    if (started_) sky_->link_start(last_due_);
    return true;
}

// "sky KEY=VALUE ...": the simulator's sky settings at run time; "sky" alone: its counters.
bool Sim::sky_control(const std::vector<std::string>& t, uint64_t now, std::string* reply) {
    if (!sky_) {
        *reply = "no sky (--sky)";
        return false;
    }
    // Words take effect one by one: if the second is refused, the first stays in force.
    for (size_t i = 1; i < t.size(); i++) {
        size_t eq = t[i].find('=');
        if (eq == std::string::npos) {
            *reply = "usage: sky [KEY=VALUE ...]";
            return false;
        }
        std::string k = t[i].substr(0, eq), v = t[i].substr(eq + 1);
        if (k == "mount" ? !sky_->turn_mount(now, v, reply) : !sky_->set(k, v, reply)) return false;
    }
    const SkyChip::Stats& s = sky_->stats;
    *reply = "programs=" + std::to_string(s.programs) + " packets=" + std::to_string(s.packets) +
             " kills=" + std::to_string(s.kills) + " late_starts=" + std::to_string(s.late_starts);
    return true;
}

// Writes each packet as the words of a scenario reply, so it is sent the same way: key 0x2106 on
// channel 2 with words 1 and 2 becomes key=0x2106, ch=2, w=0x00000001,0x00000002. No $ names
// appear, so the context is empty.
void Sim::sky_send(const std::vector<SkyPacket>& out, uint64_t now) {
    for (const SkyPacket& p : out) {
        char k[16];
        snprintf(k, sizeof k, "key=0x%04X", p.key);
        std::string w = "w=";
        for (size_t i = 0; i < p.w.size(); i++) w += (i ? "," : "") + hexw(p.w[i]);
        send_desc({k, "ch=" + std::to_string(p.ch), w}, Ctx{}, now);
    }
}

void Sim::sky_link_start(uint64_t now) {
    sky_->link_start(now);
}

void Sim::sky_item(const Item& it, uint64_t now) {
    int ch = -1;
    Space sp = cmd_space(it.addr, alt_, &ch);
    if (sp == Space::Ecpu && it.id == 4) {
        std::string note;
        sky_->bin_slot(it.words, &note);
        if (!note.empty()) record(now, note);
        return;
    }
    // Frames outside the channels' register and command spaces end here, without a note or
    // packets.
    if (sp != Space::ChanReg && sp != Space::ChanCmd) return;
    std::vector<SkyPacket> out;
    std::string note;
    sky_->frame(sp == Space::ChanReg, ch, it.id, it.words, now, &out, &note);
    if (!note.empty()) record(now, note);
    sky_send(out, now);
}

void Sim::sky_tick(uint64_t now) {
    std::vector<SkyPacket> out;
    sky_->tick(now, &out);
    sky_send(out, now);
}

void Sim::sky_heartbeat(uint64_t now, uint32_t w[7]) const {
    sky_->heartbeat(now, w);
}

uint64_t Sim::sky_next_due() const {
    return sky_->next_due();
}

}  // namespace gpschip
