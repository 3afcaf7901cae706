// Virtual BR/EDR controllers on one virtual air, for tests and the demo.
//
// Ground rules
// - Everything runs on one thread: the event loop of main.cc owns every descriptor and
//   calls into Emulator/Controller; nothing here blocks except short file writes.
// - Host bytes reach a controller through Controller::feed(); what the controller says
//   back is queued in Controller::out (H4 bytes) and written by the loop, so faults such
//   as split writes and junk bytes are applied in one place.
// - Times are the platform layer's scaled milliseconds (PLATFORM_TIME_SCALE).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fm.h"
#include "fmtx.h"
#include "tool_util.h"

namespace btemu {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { H4_CMD = 1, H4_ACL = 2, H4_SCO = 3, H4_EVT = 4 };

// Byte-driven H4 receiver for host-to-controller traffic (command, ACL, SCO). Bytes that
// cannot start a packet are counted and dropped one at a time.
class H4Reader {
  public:
    // pkt holds the packet as on the wire without the type byte.
    using Sink = std::function<void(uint8_t type, const uint8_t* pkt, size_t len)>;
    void feed(const uint8_t* p, size_t n, const Sink& sink);
    void reset();
    uint64_t dropped_bytes() const { return dropped_; }

  private:
    int state_ = 0;  // 0 type byte, 1 header, 2 payload
    uint8_t type_ = 0;
    size_t need_ = 0;
    Bytes buf_;
    uint64_t dropped_ = 0;
};

// What the controller says about itself.
struct Personality {
    std::string chip_name = "QTX7304B1";                       // local name straight after power-on
    std::string patched_name = "QTX7304B1 emu";                // local name once a patch was launched
    uint8_t bdaddr[6] = {0x02, 0xEE, 0x00, 0x00, 0x00, 0x00};  // most significant first
    uint8_t hci_version = 4;
    uint16_t hci_revision = 0x0100;
    uint8_t lmp_version = 4;
    uint16_t manufacturer = 0xFFFF;
    uint16_t lmp_subversion = 0x4203;
    uint8_t features[8] = {0xFF, 0xFE, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};
    uint16_t acl_len = 1021;
    uint8_t sco_len = 64;
    uint16_t acl_num = 8;
    uint16_t sco_num = 1;
    uint8_t num_cmd = 1;     // Num_HCI_Command_Packets of every answer
    uint32_t baud = 115200;  // UART speed after power-on and after a patch launch
    bool baud_check = true;  // pty: drop bytes while host and controller speeds differ
    uint16_t max_keys = 20;  // stored link key capacity
    uint8_t vendor_features[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint8_t pcm_params[5] = {0x00, 0x04, 0x00, 0x00, 0x00};
    Bytes cfg_ver_info = {'Q', 'T', 'X', '7', '3', '0', '4', 'B', '1'};
    bool gps_echo = false;            // GPS tunnel bytes come straight back as vendor events 0x10
    int8_t rssi = -40;                // what other controllers see in inquiry results
    uint32_t lmp_timeout_ms = 30000;  // a pairing waits this long for a host's answer
};

// A host-less remote device on the air: a controller whose host always says yes.
struct Peer {
    int index = 0;
    bool alive = true;
    uint8_t bdaddr[6] = {};  // most significant first
    uint8_t cod[3] = {0x5A, 0x02, 0x0C};
    std::string name;
    int8_t rssi = -60;
    uint8_t scan = 3;
    uint8_t eir[240] = {};
    uint8_t features[8] = {0xFF, 0xFE, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};
    // What its host answers in pairings.
    bool ssp = true;
    bool has_pin = true;
    std::string pin = "0000";
    uint8_t io = 3, auth = 0;
    int answer = 0;                     // 0 yes, 1 no, 2 silent
    int64_t passkey = -1;               // -1: the value shown (or typed) by the other side
    std::map<std::string, Bytes> keys;  // link keys it got, by the other end's address (wire order)
};

class Controller;

// What a pairing waits for from one side's host.
enum class Ask : uint8_t { None, LinkKey, Pin, IoCap, Confirm, Passkey, Oob };

// One authentication (with pairing when the key is refused) between an initiating
// controller (side 0) and the other end (side 1: a controller or a host-less peer).
struct Pairing {
    uint64_t id = 0;
    Controller* ctrl[2] = {};
    int peer = -1;                // side 1 is that peer
    uint8_t addr[2][6] = {};      // each side's own address
    uint16_t handle[2] = {};      // the link at each side (0 at connection)
    uint64_t conn_id = 0;         // side 0's link end
    bool at_connect = false;      // run by Authentication Enable before Connection Complete
    Controller* paged = nullptr;  // at connection: the paged controller (or null for a peer)
    Controller* pager = nullptr;
    uint8_t accept_role = 1;
    uint64_t page_id = 0;
    Ask ask[2] = {Ask::None, Ask::None};
    bool ssp = false, ssp_started = false;
    Bytes key0;  // side 0's link key reply
    Bytes pin[2];
    uint8_t io[2] = {}, oob[2] = {}, auth[2] = {};
    int model = -1;      // 0 numeric, 1 just works, 2 passkey, 3 oob
    int shows = -1;      // passkey: the side that shows it (-1 both type)
    uint32_t value = 0;  // numeric value or shown passkey
    int64_t typed[2] = {-1, -1};
    bool done[2] = {};  // confirmed / typed / OOB given
    uint32_t timer_gen = 0;
};

// One end of a link as one controller sees it.
struct Conn {
    uint64_t id = 0;  // unique per link end: stale timers compare it
    uint16_t handle = 0;
    uint8_t type = 1;  // HCI link type: 0 SCO, 1 ACL, 2 eSCO
    uint8_t peer_addr[6] = {};
    Controller* peer = nullptr;  // the other end when it is a controller
    int peer_index = -1;         // the other end when it is a host-less peer
    uint16_t peer_handle = 0;
    uint16_t acl = 0;  // SCO/eSCO: the ACL handle it rides on
    uint8_t role = 0;  // 0 master, 1 slave
    uint8_t mode = 0;  // 0 active, 1 hold, 2 sniff, 3 park
    uint16_t interval = 0;
    uint8_t encrypt = 0;
    uint16_t policy = 0;
    uint16_t lsto = 0x7D00;
    uint16_t pkt = 0xCC18;
    uint64_t tx_packets = 0, tx_bytes = 0, rx_packets = 0, rx_bytes = 0;
    int outstanding = 0;  // ACL packets sent by the host and not completed yet
    bool lost = false;
    bool auth = false;  // authenticated with the current link key
};

// A connection request waiting for this controller's host to answer.
struct Incoming {
    uint64_t id = 0;
    Controller* from = nullptr;
    uint16_t from_acl = 0;  // SCO: the initiator's ACL handle
    uint8_t addr[6] = {};   // the initiator's address
    uint8_t type = 1;
    bool sync_cmd = false;  // initiated by Setup Synchronous Connection (else Add SCO)
    uint16_t pkt = 0;
    uint16_t voice = 0x0060;
};

// A page (or SCO set-up towards a peer) this controller has started.
struct Page {
    uint64_t id = 0;
    uint8_t addr[6] = {};
};

// An air fault with a count: -1 always, 0 off, else how many more times.
struct AirFault {
    int left = 0;
    uint32_t arg = 0;
    bool take() {
        if (left == 0) return false;
        if (left > 0) left--;
        return true;
    }
};

enum class RuleKind { Mute, Error, Mismatch };
struct Rule {
    RuleKind kind = RuleKind::Mute;
    uint8_t status = 0;  // Error
    uint16_t other = 0;  // Mismatch: opcode written into the Command Status
    int remaining = -1;  // -1 always, else how many more commands it applies to
};

enum class LinkKind { Pty, TcpListen, TcpConnect, None };
struct LinkConfig {
    LinkKind kind = LinkKind::None;
    std::string path;  // pty symlink
    std::string host = "127.0.0.1";
    int port = 0;
};

class Emulator;

class Controller {
  public:
    Controller(Emulator* emu, int index, const Personality& p, const LinkConfig& link);

    // Host-to-controller bytes (after any tunnel baud word).
    void feed(const uint8_t* p, size_t n);
    // Power-on state (done at start; a new TCP connection does it again).
    void power_on();
    // Power switched off (rfkill): silent, deaf, until power_on().
    void power_off();
    bool powered = true;
    uint64_t unpowered_bytes = 0;
    uint64_t feeds = 0;    // calls of feed(): what came in one piece from the host
    char wake_line = '-';  // BT_WAKE as the rfkill tree shows it ('-' when not known)

    // Queues an event / raw bytes for the host; junk faults apply before packets.
    void send_event(uint8_t code, const Bytes& params);
    void send_packet(uint8_t type, const Bytes& body);
    void send_raw(const Bytes& bytes);

    // Runs one control command for this controller; returns the reply ("ok ..." or "err ...").
    std::string control(const std::vector<std::string>& args);

    // Host line speed as the pty shows it (0 when not known); set by the loop.
    uint32_t host_baud = 0;
    bool host_baud_known = false;

    int index;
    Personality pers;
    LinkConfig link;
    Emulator* emu;

    // Output towards the host.
    std::deque<uint8_t> out;
    int split_n = 0;  // 0: write whatever is queued
    uint32_t split_delay_ms = 2;
    uint64_t next_write_ms = 0;
    Bytes junk;
    bool junk_always = false;

    // State visible to tests.
    uint32_t ctrl_baud = 115200;
    uint32_t pending_baud = 0;  // takes effect once the answer that announced it is out
    uint32_t tunnel_baud = 0;
    uint8_t uart_clock = 0;
    bool minidriver = false;
    bool patched = false;
    uint64_t launches = 0;
    std::map<uint32_t, uint8_t> ram;
    uint64_t ram_writes = 0;
    uint8_t sleep_mode[10] = {};
    uint8_t sco_pcm[5] = {};     // last 0xFC1C
    uint8_t pcm_config[5] = {};  // last 0xFC1E
    uint64_t garbled_bytes = 0;
    uint64_t gps_bytes = 0;
    uint64_t gps_commands = 0;
    uint64_t gps_bad = 0;
    uint64_t gps_dropped = 0;  // tunnel bytes for a chip link that is not open
    bool gps_linked = false;
    uint64_t hw_errors = 0;
    std::map<uint16_t, uint64_t> counts;
    std::map<uint16_t, Rule> rules;
    int credits_override = -1;  // -1: personality's num_cmd

    // HCI state.
    uint8_t bdaddr[6] = {};  // most significant first
    Bytes local_name;        // 248 bytes
    bool name_written = false;
    uint8_t scan_enable = 0;
    uint8_t cod[3] = {};  // most significant first
    uint8_t inquiry_mode = 0;
    uint8_t inq_scan_type = 0, page_scan_type = 0;
    uint16_t page_timeout = 0x2000;
    uint16_t conn_accept_timeout = 0x1F40;
    uint16_t page_scan_interval = 0x0800, page_scan_window = 0x0012;
    uint16_t inq_scan_interval = 0x1000, inq_scan_window = 0x0012;
    uint8_t auth_enable = 0, encr_mode = 0, pin_type = 0, ssp_mode = 0;
    uint16_t voice = 0x0060;
    uint16_t def_policy = 0;
    uint8_t event_mask[8] = {};
    uint8_t afh_map[10] = {};
    uint8_t afh_assess = 1;
    uint8_t eir[241] = {};
    uint8_t dut = 0;
    uint8_t ssp_debug = 0;
    bool oob_valid = false;
    uint8_t oob_c[16] = {}, oob_r[16] = {};  // last Read Local OOB Data, as on the wire
    std::map<std::string, Bytes> keys;       // bdaddr (6 wire bytes) -> 16 key bytes
    uint32_t generation = 0;                 // bumped by Reset: stale timers do nothing
    uint32_t inq_generation = 0;             // bumped by each inquiry and its cancel
    bool inquiring = false;

    // Host link (fault "hangup"): down while the transport is closed.
    bool link_up = true;
    uint64_t hangups = 0;
    uint32_t hangup_generation = 0;  // bumped by each hangup and restore: stale timers do nothing

    std::FILE* snoop = nullptr;
    std::string ram_dump_path;

    // The air: links, pending pages and requests, air faults.
    std::map<uint16_t, Conn> conns;
    std::vector<Incoming> incoming;
    Page page;                              // id 0: none outstanding
    std::map<std::string, uint64_t> names;  // address (6 wire bytes) -> pending name request id
    bool periodic = false;
    uint8_t inq_lap_len[5] = {};  // periodic inquiry: LAP, length, num responses
    uint16_t periodic_min = 0;
    AirFault f_page_timeout, f_page_reject, f_name_silent, f_slow;
    uint64_t acl_overrun = 0;
    // ACL loss switch on what this controller's host sends.
    struct AclLoss {
        bool on = false;
        uint32_t drop_pct = 0, corrupt_pct = 0;
        uint64_t seed = 1, state = 1;
        std::vector<uint64_t> nth;
        uint64_t sent = 0, dropped = 0, corrupted = 0;
    } loss;
    std::map<uint8_t, uint64_t> event_counts;

    // Air entry points, also called from the other end's controller.
    bool air_command(uint16_t op, const uint8_t* p, size_t n);
    void air_acl(const uint8_t* pkt, size_t len);
    void air_gone();                  // reset, power off, hang-up: links drop, the far ends lose them
    void lose_link(uint16_t handle);  // supervision timer of this end starts
    void drop(uint16_t handle, uint8_t reason, bool tell);
    uint16_t new_handle() const;
    Conn* conn(uint16_t h, int type = -1);  // type 1: ACL only, 0: SCO/eSCO only
    Conn* conn_to(const uint8_t addr[6]);
    void connect_ok(Controller* to, int peer_index, uint8_t accept_role, uint64_t page_id,
                    bool authed = false);
    void connect_fail(uint8_t status, const uint8_t addr[6]);
    void sync_ok(uint16_t acl_h, Controller* to, int peer_index, uint16_t to_acl, bool sync_cmd, uint16_t pkt,
                 uint16_t voice);
    void sync_fail(bool sync_cmd, uint8_t status, const uint8_t addr[6], uint8_t type);
    void mode_both(Conn* c, uint8_t mode, uint16_t interval);
    std::string air_control(const std::vector<std::string>& a, bool* handled);
    // Security commands (security.cc); false when op is not one of them.
    bool sec_command(uint16_t op, const uint8_t* p, size_t n);
    std::string loss_control(const std::vector<std::string>& a);
    int loss_decide(uint16_t handle, size_t len);
    bool host_ssp() const;  // controller feature and host mode both on
    bool can_pause() const { return pers.features[5] & 0x04; }
    std::string end_name() const { return "c" + std::to_string(index); }

    void snoop_write(uint8_t type, const uint8_t* body, size_t len, bool to_host);
    // Puts the records written so far into the file (snoop_write only buffers them).
    void snoop_flush();
    std::string ram_info() const;
    bool dump_ram(const std::string& path, std::string* err) const;
    std::string status_line() const;

    FmRx fm{this};    // the FM core (fm.cc)
    FmTx fmtx{this};  // its transmitter (fmtx.cc)

  private:
    friend class FmRx;
    friend class FmTx;
    void on_packet(uint8_t type, const uint8_t* pkt, size_t len);
    void on_command(uint16_t op, const uint8_t* p, size_t n);
    void answer(uint16_t op, const uint8_t* p, size_t n);
    void vendor(uint16_t op, const uint8_t* p, size_t n);
    void cc(uint16_t op, const Bytes& ret);
    void cs(uint8_t status, uint16_t op);
    uint8_t credits() const;
    void hci_reset();
    void start_inquiry(const uint8_t* p, size_t n, uint64_t start_ms);
    void inquiry_cycle(uint32_t pgen, uint64_t start_ms);
    void gps_check(const uint8_t* data, size_t n);
    std::string hang_up(const std::vector<std::string>& a);
    bool bring_up(std::string* err);
    void restore_later(uint32_t gen);
    Bytes name_bytes() const;
    H4Reader reader_;
};

class Emulator {
  public:
    ~Emulator();
    std::vector<std::unique_ptr<Controller>> ctrls;

    // Record of every command received: see README.md for the line format.
    std::FILE* record = nullptr;
    std::FILE* fm_record = nullptr;  // the FM core's register record (README: "FM receiver")
    uint64_t start_ms = 0;
    void record_command(int ctrl, uint16_t op, const uint8_t* p, size_t n);

    // Scaled-time timers. fn runs on the loop thread.
    void at(uint64_t due_ms, std::function<void()> fn);
    uint64_t next_timer() const;  // UINT64_MAX when none
    void run_timers(uint64_t now_ms);

    // A control line: "[N:|all:]command args...". Returns the reply line (no newline).
    std::string control_line(const std::string& line);

    bool quit = false;
    std::function<void(Controller*, const Bytes&)> gps_out;  // bridge to a chip simulator
    // Closes (up = false) or reopens (up = true) a controller's host transport; set by the
    // event loop that owns the descriptors. Without it the link state is only bookkept.
    std::function<bool(Controller*, bool up, std::string* err)> link_ctl;

    // The air shared by the controllers: host-less peers and the record of what crossed it.
    std::vector<Peer> peers;
    std::FILE* air_record = nullptr;
    uint64_t next_id = 1;
    void air(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // "key=value,..." of --peer and the "peer" command; returns "" or the error.
    std::string add_peers(const std::string& desc, int* first, int* last);
    std::string set_peer(Peer* p, const std::string& desc, int* count, int* step);
    std::string peer_control(const std::vector<std::string>& a, bool* handled);
    Controller* find_ctrl(const uint8_t addr[6], const Controller* except) const;
    Peer* find_peer(const uint8_t addr[6]);

    // Pairings in progress (security.cc).
    std::map<uint64_t, Pairing> pairings;
    uint64_t rand64();
    void start_pairing(Pairing p);
    Pairing* pairing_of(const Controller* c, const uint8_t other[6], int* side);
    bool pairing_on(const Controller* c, uint16_t handle) const;
    void end_pairings(const Controller* c, int handle);  // handle -1: every one of c
    void pair_step(uint64_t id, int side, Ask what, const uint8_t* data, size_t n, bool yes);
    void finish_pairing(uint64_t id, uint8_t status, int key_type);
    void new_link_key(const uint8_t a[6], const uint8_t b[6], uint64_t salt, const Bytes& pin,
                      uint8_t key[16]);
    void side_event(Pairing& p, int side, uint8_t code, const Bytes& params);

  private:
    std::multimap<uint64_t, std::function<void()>> timers_;
    uint64_t rng_ = 0;
    void ask(Pairing& p, int side, Ask what);
    void peer_answers(uint64_t id);
    void choose_model(Pairing& p);
    uint8_t ssp_key_type(const Pairing& p) const;
};

// Helpers shared by the parts of the emulator.
using toolutil::parse_hex;
using toolutil::parse_num;
using toolutil::split_words;
using toolutil::to_hex;
bool parse_bdaddr(const std::string& s, uint8_t out[6]);
// COUNT word a[i] (once, always, N; absent: always) as remaining -1 or N; false when bad or
// followed by more words.
bool air_count(const std::vector<std::string>& a, size_t i, int* left);
uint64_t now_ms();

}  // namespace btemu
