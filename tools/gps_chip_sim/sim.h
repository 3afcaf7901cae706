// The GPS chip simulator's core: what the chip hears, records and answers, and the faults
// it puts on its own output. Transport-free: main.cc feeds it host bytes and writes out the
// pieces it queues.
//
// Ground rules
// - Single-threaded; every call takes the current time (scaled milliseconds) from the caller.
// - Output is a queue of byte pieces, each with the time before which it must not be written
//   (chunking with delays, delayed replies); pieces are written strictly in order.
// - Scenario lines, control commands and --fault arguments share one grammar (README.md).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gps_chip_frames.h"

namespace gpschip {

class SkyChip;
struct SkyPacket;

struct Piece {
    std::vector<uint8_t> bytes;
    uint64_t due_ms;
};

// Values a reply can refer to ($ch, $id, $w0 ...): taken from the frame that triggered it.
struct Ctx {
    std::map<std::string, int64_t> vars;
};

class Sim {
  public:
    // t0: the time that record lines count from.
    explicit Sim(uint64_t t0);
    Sim();
    ~Sim();

    // A scenario file (one line per rule); false with a message naming the line.
    bool load_file(const std::string& path, std::string* err);
    // One scenario line or control command. *reply gets the answer text after "ok"/"err".
    bool command(const std::string& line, uint64_t now, std::string* reply);

    void set_record(FILE* f) { record_ = f; }
    void set_alt(bool alt) { alt_ = alt; }
    // The simulated sky behind the channels (sky_chip.h, README.md): sky options and the
    // simulator's sky settings as "key=value" words. False with a message.
    bool set_sky(const std::vector<std::string>& words, std::string* err);
    SkyChip* sky() { return sky_.get(); }

    // The host (re)connected: sequence state, decoder and timers start afresh.
    void link_start(uint64_t now);
    bool link_started() const { return started_; }
    // Bytes from the host.
    void on_input(const uint8_t* p, size_t n, uint64_t now);
    // No input for a while: report what the decoder holds (zero runs, garbage).
    void on_idle(uint64_t now);
    // Runs due timers. A tick that comes late (a loaded host) runs what fell due since the
    // last one in the order it fell due, as the chip would have sent it.
    void tick(uint64_t now);
    // The earliest time something is due (timers or output), or UINT64_MAX.
    uint64_t next_due() const;

    std::deque<Piece>& output() { return out_; }
    bool quit_requested() const { return quit_; }

    // Counters (also shown by "status").
    struct Stats {
        uint64_t rx_bytes = 0, frames = 0, longs = 0, shorts = 0, syncs = 0, zero_runs = 0, garbage = 0,
                 bad_crc = 0, bad_frame = 0, seq_gaps = 0, meif = 0, bad_meif = 0, tx_frames = 0,
                 tx_bytes = 0;
    } stats;
    uint64_t count_name(const std::string& name) const;

  private:
    struct Rule {
        std::string kind;  // long short sync zeros garbage bad-crc bad-frame seq-gap any
        std::vector<std::pair<std::string, std::string>> match;
        std::vector<std::vector<std::string>> replies;
        long limit = 0;  // 0: no limit
        long fired = 0;
    };
    struct Timer {
        uint64_t due;
        uint64_t period;  // 0: once
        long left;        // repeats left (-1: forever)
        std::vector<std::string> desc;
        Ctx ctx;
    };
    struct Fault {
        long left = 0;  // frames still affected; -1 always
        int64_t arg = 0;
        std::vector<uint8_t> bytes;
        bool take() {
            if (left == 0) return false;
            if (left > 0) left--;
            return true;
        }
    };

    bool scenario_line(const std::vector<std::string>& t, uint64_t now, std::string* reply);
    bool control(const std::vector<std::string>& t, uint64_t now, std::string* reply);
    bool parse_count(const std::vector<std::string>& t, size_t i, long def, long* count, std::string* err);
    bool build(const std::vector<std::string>& desc, const Ctx& ctx, std::vector<uint8_t>* frame,
               uint64_t* delay, std::string* err);
    void send_desc(const std::vector<std::string>& desc, const Ctx& ctx, uint64_t now);
    void emit_frame(std::vector<uint8_t> frame, uint64_t now, bool is_frame);
    void queue_bytes(const std::vector<uint8_t>& b, uint64_t now);
    void handle_item(const Item& it, uint64_t now);
    bool rule_matches(const Rule& r, const std::string& event, const Ctx& ctx);
    bool fire(const std::string& event, const Ctx& ctx, uint64_t now);
    void record(uint64_t now, const std::string& line);
    std::string status() const;

    // The chip personality (persona.cc): a chip type's own behaviour from power-on.
    struct Chip {
        bool on = false;
        std::string name;
        int type = 0;
        uint32_t asic_id = 0, rom_cksum = 0, ecpu_version = 2, changelist = 0xFFFFFFFF;
        bool ecpu8051 = false, guard_stop = false, meif = false;
        std::string meif_start;  // revision A0 A1 A2 TA0
        bool patch_fault = false, cksum_short = false, rtc_off = false, syncin_fail = false;
        uint64_t start_delay = 20, hb_unit = 1000, clock_hz = 16368000, pps_period = 1000;
        int64_t cntin_offset = 0;
        std::vector<uint32_t> radio_rb{0x0C95, 0x0DFB};
        // run state (reset at link start)
        uint64_t t_link = 0;
        bool in_meif = false, meif_answered = false;
        size_t run80 = 0;
        int bursts = 0, records8100 = 0, resets = 0;
        size_t rb_next = 0;
        std::vector<uint8_t> patch;
        size_t patch_hi = 0;
        std::map<std::pair<int, int>, uint32_t> regs;  // (address bits 0-5, register) -> value
        std::map<int, bool> chan_init;
        uint64_t hb_interval = 0, hb_next = UINT64_MAX, hb_count = 0;
        long hb_left = -1;                 // heartbeats still allowed (-1: no limit)
        uint64_t hb_stop_at = UINT64_MAX;  // chip ms
        bool standby = false;
        bool moved_alt = false;  // the start frame moved the address base
        bool armed = false;
        uint64_t pulse_due = UINT64_MAX;
        uint64_t pps_next = UINT64_MAX;
        bool cntin_on = false;
        int64_t cntin_expect = -1;
        uint64_t cntin_due = UINT64_MAX;
    };
    bool chip_command(const std::vector<std::string>& t, uint64_t now, std::string* reply);
    bool set_personality(const std::string& name, uint64_t now, std::string* reply);
    void chip_link_start(uint64_t now);
    void chip_raw(const uint8_t* p, size_t n, uint64_t now);
    void chip_item(const Item& it, uint64_t now);
    void chip_meif(const Item& it, uint64_t now);
    void chip_long(const Item& it, uint64_t now);
    void chip_short(const Item& it, uint64_t now);
    void chip_tick(uint64_t now);
    uint64_t chip_next_due() const;
    void chip_send(const std::vector<std::string>& desc, uint64_t now, uint64_t delay = 0);
    void chip_rec(uint64_t now, const std::string& line);
    void chip_reset(uint64_t now);
    void chip_capture(bool syncin, uint64_t now);
    void meif_hello(uint64_t now, uint64_t delay);
    uint64_t chip_ms(uint64_t now) const { return now - chip_.t_link; }
    uint64_t chip_ticks(uint64_t now) const { return chip_ms(now) * chip_.clock_hz / 1000; }
    Chip chip_;

    // The sky (sim_sky.cc).
    void sky_item(const Item& it, uint64_t now);
    void sky_tick(uint64_t now);
    void sky_link_start(uint64_t now);
    uint64_t sky_next_due() const;
    void sky_heartbeat(uint64_t now, uint32_t w[7]) const;
    bool sky_control(const std::vector<std::string>& t, uint64_t now, std::string* reply);
    void sky_send(const std::vector<SkyPacket>& out, uint64_t now);
    std::unique_ptr<SkyChip> sky_;
    FILE* sky_truth_ = nullptr;

    FILE* record_ = nullptr;
    bool alt_ = false;
    bool started_ = false;
    bool quit_ = false;
    uint64_t t0_;
    void tick_at(uint64_t now);
    uint64_t due_before_output() const;
    Decoder dec_{Dir::ToChip};
    std::vector<Rule> rules_;
    std::vector<std::vector<std::string>> at_lines_;  // "at"/"every" lines, re-armed at each link start
    std::vector<Timer> timers_;
    std::deque<Piece> out_;
    uint64_t last_due_ = 0;
    uint8_t in_seq_[32];       // next sequence expected from the host, per host counter index
    uint8_t out_seq_[32];      // next sequence the chip sends, per host receive index
    bool restart_[32];         // the next frame on that index carries sequence 0
    uint8_t meif_serial_ = 0;  // serial of the last message-interface message sent
    uint8_t meif_in_ = 0;      // serial of the last one received
    std::map<std::string, uint64_t> names_;
    // faults
    Fault f_crc_, f_start_, f_mid_, f_end_, f_long_, f_garbage_, f_gap_, f_silence_;
    std::vector<size_t> chunks_;
    bool chunk_random_ = false;
    size_t chunk_max_ = 0;
    uint64_t chunk_delay_ = 0;
    size_t chunk_pos_ = 0;
    std::mt19937 rng_;
};

// A chip frame from its description (the words of a scenario reply, README.md); seq= defaults to 0.
bool encode_chip_frame(const std::vector<std::string>& desc, bool alt, std::vector<uint8_t>* out,
                       std::string* err);

// Splits a line into words; a word may be double-quoted. Comments start with '#'.
std::vector<std::string> split_words(const std::string& line);

}  // namespace gpschip
