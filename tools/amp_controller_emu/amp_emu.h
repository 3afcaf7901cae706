// Emulated 802.11 AMP controllers behind an emulated WLAN driver. The core knows nothing of
// sockets: requests of the platform's WLAN seam go in, answers come back, and what the
// driver would send on its packet sockets goes out through the Sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ampemu {

constexpr size_t kMaxDriverBuf = 2096;  // the driver's private-request buffer
constexpr size_t kEventHeader = 72;     // bytes before the HCI event in an event frame
constexpr uint32_t kEventTypeHci = 0x35;
constexpr uint32_t kDriverMagic = 0x00444944;
constexpr int kMaxPhys = 4;
constexpr int kMaxLogical = 10;
constexpr size_t kAssocFrag = 248;

struct Config {
    std::string socket;  // the seam's socket path
    std::string ifname = "eth0";
    std::string driver = "ampwl";
    uint16_t event_proto = 0x88B5;
    uint8_t mac[6] = {0x02, 0xA0, 0, 0, 0, 0};
    bool up = false;  // interface up at start
    // Read Local AMP Info
    uint8_t amp_status = 1;
    uint32_t total_bw = 30000, max_guar_bw = 20000, min_latency = 1000, max_pdu = 1492;
    uint16_t pal_caps = 0, max_assoc_len = 600;
    uint32_t max_flush_to = 0xFFFFFFFF, be_flush_to = 0xFFFFFFFF;
    // Read Data Block Size
    uint16_t max_acl_len = 1492, block_len = 1492, blocks = 8;
    // Read Local Version Information
    uint8_t hci_version = 5, pal_version = 1;
    uint16_t hci_revision = 0x0001, manufacturer = 0xFFFF, pal_subversion = 0x0001;
    // Channel report vendor event
    uint8_t oui[3] = {0x00, 0x1A, 0x11};
    uint16_t chanspec = 0x2006;
    size_t assoc_pad = 0;     // filler bytes added to the local AMP assoc
    size_t assoc_frag = 248;  // largest fragment Read Local AMP Assoc returns
};

// Fault switches of one controller.
struct Faults {
    uint8_t plink_fail = 0;  // Physical Link Complete status instead of a link; 0 off
    bool plink_fail_once = false;
    bool plink_cancel = false;  // creation dropped with Disconnection Physical Link Complete
    bool plink_cancel_once = false;
    bool oversize_assoc = false;  // local assoc longer than the declared maximum
    bool hold_credits = false;    // Number Of Completed Data Blocks held back
    // Links whose assoc completes wait (no Channel Selected, no pairing, no time-out) until
    // released, or for hold_ms when it is not 0.
    bool plink_hold = false;
    bool plink_hold_once = false;
    uint64_t plink_hold_ms = 0;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // A frame for the controller's event sockets (whole frame, 72-byte header first).
    virtual void event_frame(int ctl, const std::vector<uint8_t>& frame) = 0;
    // A frame for the controller's 802.2 data sockets (LLC/SNAP header first).
    virtual void data_frame(int ctl, const std::vector<uint8_t>& frame) = 0;
    // A receive error for every socket of the controller.
    virtual void socket_error(int ctl, int err) = 0;
    virtual void record(const std::string& line) = 0;
};

// The answer to one seam request: {result, errno, data}.
struct Reply {
    int32_t result = 0;
    uint32_t err = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> bytes() const;
};

class Emu {
  public:
    explicit Emu(Sink* sink) : sink_(sink) {}
    // Adds a controller; its number.
    int add(const Config& cfg);
    int count() const { return (int)ctls_.size(); }
    const Config& config(int ctl) const { return ctls_[ctl].cfg; }
    bool is_up(int ctl) const { return ctls_[ctl].up; }

    // One request message of the seam (op byte first) that arrived on ctl's socket.
    // Socket-opening requests (ops 5 and 6) are checked here; the caller keeps the socket
    // when the result is 0.
    Reply request(int ctl, const uint8_t* msg, size_t len, uint64_t now_ms);
    // A control line (from op 7 or the command line); the answer text.
    std::string control(int ctl, const std::string& line, uint64_t now_ms);
    // Runs what is due; the next deadline (0 when none).
    uint64_t tick(uint64_t now_ms);

    // The controller's own AMP assoc as Read Local AMP Assoc returns it.
    std::vector<uint8_t> local_assoc(int ctl) const;

    // Building blocks, public for tests and fuzzing.
    static std::vector<uint8_t> event_frame(const Config& cfg, const std::vector<uint8_t>& hci_event);
    static std::vector<uint8_t> data_frame(const std::vector<uint8_t>& acl);
    // Finds the MAC address in an AMP assoc (type-length-value list); false when absent or
    // the list is malformed.
    static bool assoc_mac(const uint8_t* p, size_t n, uint8_t mac[6]);

  private:
    enum PhysState { kFree, kCreating, kAccepting, kConnected };
    struct Phys {
        PhysState st = kFree;
        uint8_t handle = 0;
        bool initiator = false;
        std::vector<uint8_t> key;
        uint8_t key_type = 0;
        std::vector<uint8_t> rassoc;
        bool assoc_done = false;
        uint8_t rmac[6] = {0};
        uint64_t deadline = 0;
        int peer_ctl = -1;
        uint8_t peer_handle = 0;
        bool held = false;        // assoc complete, but held by the plink-hold switch
        uint64_t release_at = 0;  // when the hold ends by itself (0: on command only)
    };
    struct Logical {
        bool used = false;
        uint16_t handle = 0;
        uint8_t phys = 0;
        uint8_t tx[16] = {0}, rx[16] = {0};
    };
    struct Ctl {
        Config cfg;
        Faults faults;
        bool up = false;
        uint8_t mask2[8] = {0};
        uint8_t flow_mode = 0;
        uint16_t ll_accept_to = 0x1FA0, conn_accept_to = 0x1F40;
        Phys phys[kMaxPhys];
        Logical logical[kMaxLogical];
        uint16_t next_ll = 0x0010;
        uint32_t free_blocks = 0;
        std::vector<std::pair<uint16_t, uint16_t>> held;  // {handle, blocks} not yet credited
        uint64_t cmds = 0, acl_in = 0, acl_out = 0;
    };

    void rec(int ctl, uint64_t now, const std::string& what);
    void send_event(int ctl, uint64_t now, uint8_t code, const std::vector<uint8_t>& params);
    void cmd_complete(int ctl, uint64_t now, uint16_t op, const std::vector<uint8_t>& ret);
    void cmd_status(int ctl, uint64_t now, uint16_t op, uint8_t status);
    void hci_command(int ctl, uint64_t now, const uint8_t* p, size_t n);
    void hci_acl(int ctl, uint64_t now, const uint8_t* p, size_t n);
    void reset(int ctl, uint64_t now);
    Phys* phys_by_handle(int ctl, uint8_t h);
    Logical* logical_by_handle(int ctl, uint16_t h);
    void phys_start(int ctl, uint64_t now, uint16_t op, const uint8_t* p, size_t n, bool initiator);
    void phys_assoc_done(int ctl, uint64_t now, Phys* pl);
    void phys_proceed(int ctl, uint64_t now, Phys* pl);
    int phys_release(int ctl, uint64_t now, int handle);
    void phys_try_pair(int ctl, uint64_t now, Phys* pl);
    void phys_complete(int ctl, uint64_t now, Phys* pl, uint8_t status);
    void phys_drop(int ctl, uint64_t now, Phys* pl, uint8_t reason, bool tell_peer);
    void logical_start(int ctl, uint64_t now, uint16_t op, const uint8_t* p);
    void credit(int ctl, uint64_t now, uint16_t handle, uint16_t blocks);
    void release_held(int ctl, uint64_t now);
    void chan_report(int ctl, uint64_t now, uint16_t chanspec);

    Sink* sink_;
    std::vector<Ctl> ctls_;
};

}  // namespace ampemu
