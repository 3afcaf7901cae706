// The simulated chip's channels under the simulated sky: what the host programs into a
// channel (channel register writes, start, steering, kill) and the packets the channel
// sends back at the chip's rates, computed from the sky's truth and the replica the host
// programmed. Constants and report layouts: sky/CONSTANTS.md.
//
// Time: the caller passes the platform's (scaled) milliseconds; true time runs from the link
// start, and the chip's counters run on the sky's receiver oscillator.
#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corr.h"
#include "sky.h"

namespace gpschip {

// One packet for the host: routing key, channel (0-based; the key's channel part) and words.
struct SkyPacket {
    int ch;
    uint16_t key;
    std::vector<uint32_t> w;
};

class SkyChip {
  public:
    explicit SkyChip(const gpssky::Options& o);
    ~SkyChip();

    // Simulator-side settings (not sky options): false with a message for a bad value.
    bool set(const std::string& key, const std::string& value, std::string* err);
    // "ROLL,PITCH,YAW" (deg): the phone turned in its mount now (sky time since the link
    // start), for the sensor records still to come; a "mount" line goes to the truth log.
    // Needs the sensor stream (sensors_socket=) and a started link.
    bool turn_mount(uint64_t now, const std::string& value, std::string* err);
    // A spoilt sensor record, for the reader's checks: the next record sent carries it
    // (queued, one record each). false with err for a bad value or without the socket.
    bool sensor_fault(const std::string& value, std::string* err);
    // The truth log: the sky's records once a second and a line per report sent.
    void set_truth(FILE* f) { truth_ = f; }
    // Listens on a Unix stream socket at `path` for the phone's sensor records (one client
    // at a time), sent as the sky's time passes them from each link start on.
    bool set_sensor_socket(const std::string& path, std::string* err);
    const gpssky::Sky& sky() const { return *sky_; }

    void link_start(uint64_t now);
    // A long frame from the host to channel `ch`: a register write (`reg_space`) starting at
    // register `id`, or the channel command `id`. Replies go to *out.
    void frame(bool reg_space, int ch, int id, const std::vector<uint32_t>& w, uint64_t now,
               std::vector<SkyPacket>* out, std::string* note);
    // A binning slot's configuration (the chip command processor's command 4).
    void bin_slot(const std::vector<uint32_t>& w, std::string* note);
    // Packets due by `now`.
    void tick(uint64_t now, std::vector<SkyPacket>* out);
    uint64_t next_due() const;

    // Oscillator time (s since the link start, as the chip's counters see it) at `now`.
    double osc_at_ms(uint64_t now) const;
    // The heartbeat words at `now` (CONSTANTS.md).
    void heartbeat(uint64_t now, uint32_t w[7]) const;

    struct Stats {
        uint64_t late_starts = 0, kills = 0, programs = 0, packets = 0;
        uint64_t sensor_records = 0, sensor_dropped = 0;
    } stats;

    struct Chan;

  private:
    double true_of_osc(double osc) const;
    double osc_of_true(double t) const;
    uint64_t ms_of_true(double t) const;
    int bit_at(int sv, double code_s) const;
    void start(Chan& c, double org, double eff, std::vector<SkyPacket>* out);
    void step(Chan& c, std::vector<SkyPacket>* out);
    void acq_block(Chan& c, std::vector<SkyPacket>* out);
    void m3_block(Chan& c, std::vector<SkyPacket>* out);
    void track_interval(Chan& c);
    void track_report(Chan& c, std::vector<SkyPacket>* out);
    void end_report(Chan& c, double snr_engine, double osc);
    void bat_report(Chan& c, const uint32_t ct[2], uint32_t w4, uint32_t w5, double level, double osc,
                    std::vector<SkyPacket>* out);
    void cw_block(Chan& c, std::vector<SkyPacket>* out);
    void bit2d_block(Chan& c, std::vector<SkyPacket>* out);
    void bin_program(Chan& c, const std::vector<uint32_t>& w, uint64_t now, std::string* note);
    void bin_block(Chan& c, std::vector<SkyPacket>* out);
    void bin_mode3(Chan& c, std::vector<SkyPacket>* out);
    std::vector<uint32_t> search_values(Chan& c, double mid, bool zoom, int sums, double* cn0, double* f_err,
                                        int exact_sums = -1, std::vector<double>* raw = nullptr);
    void trigger(Chan& c, double osc, int delays, bool fine, std::vector<SkyPacket>* out);
    void truth_line(const Chan& c, const char* what, double osc, const std::string& extra);
    gpssky::Obs obs(int sv, double osc) const;
    // The sky's second ray of `sv` at `osc` into a correlator input (nothing when none).
    void add_multipath(gpssky::CorrIn* in, int sv, double osc) const;
    double code_offset_chips(const Chan& c, double osc) const;
    void signal_at(Chan& c, double osc, double* carr, double* code, double* code_ms, double* cn0);
    double signal_hz(const Chan& c, double osc) const;

    std::unique_ptr<gpssky::Sky> sky_;
    gpssky::Correlator corr_;
    FILE* truth_ = nullptr;
    void sensors_tick(double t_now);
    std::string sens_path_;
    int sens_listen_ = -1, sens_client_ = -1;
    std::string sens_buf_;
    std::unique_ptr<gpssky::SensorStream> sens_;
    std::vector<std::string> sens_faults_;  // sensor_fault= values still to apply, oldest first
    bool sens_close_ = false;               // a cut record went out: close once it is sent
    void spoil_record(const std::string& fault, int type, std::string* b);
    uint64_t t_link_ = 0;
    bool linked_ = false;
    double last_truth_s_ = -1;
    int idp_ = 1;             // the configuration's sign word the words are sent with
    int glo_fcn_[18];         // per channel: the GLONASS frequency channel of command 55 (-8 none)
    double cw_dbm_ = -999;    // the factory test tone (off)
    double cw_hz_ = 0;        // its offset from L1 in the chip's Hz
    double noise_tab_[8][2];  // mode-3 noise power per coherent-time row and column
    bool f_flat_ = false;     // fault: search results without spread
    bool xcorr_ = false;      // xcorr=1: searches see the other satellites' cross-correlation
    int f_delays_ = -1;       // fault: the delay field of tracking reports (-1: the real one)
    struct BinSlot {
        bool set = false;
        int bins = 0, coh = 1, nc = 1, thr = 7;
        int32_t step = 0;  // carrier increment per bin x 256
    } slots_[8];
    std::map<int, std::vector<uint8_t>> bits_;  // navigation bits per SV, from tow0
    bool rand_bits_ = false;                    // bits=random: seeded random data bits
    std::mt19937_64 slip_rng_;                  // carrier cycle slips of weak signals
    std::vector<std::unique_ptr<Chan>> ch_;
};

}  // namespace gpschip
