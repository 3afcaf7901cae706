// Framework client: the message store on SUB_MSE (18). The daemon's message access server
// asks the framework for folder entries, message listings, messages and status changes and
// hands it pushed messages; this side answers from an SQLite store of its own, with the
// listing filters applied in SQL. The framework's own requests (start, stop, notification)
// are built from step words. All payloads are little-endian; message handles are 8 bytes,
// most significant first; every message but start, stop, started and stopped begins with the
// session handle (u32) or the instance id (u32).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::mse {

constexpr uint16_t kSubMse = 18;

// Daemon to framework.
constexpr uint16_t kStartedEvt = 0x11FF, kStoppedEvt = 0x1200, kOpenEvt = 0x1201, kCloseEvt = 0x1202,
                   kUpdateInbox = 0x1203, kSetFolder = 0x1206, kGetFolderEntry = 0x1208, kGetMsgList = 0x1209,
                   kGetMsgListEntry = 0x120A, kGetMsg = 0x120B, kPushMsg = 0x120C, kSetStatus = 0x120D,
                   kNotifRegEvt = 0x120E;
// Framework to daemon.
constexpr uint16_t kStartReq = 0x1193, kStopReq = 0x1194, kFolderEntryRsp = 0x1195, kMsgListInfoRsp = 0x1196,
                   kMsgListEntryRsp = 0x1197, kGetMsgRsp = 0x1198, kPushMsgRsp = 0x1199,
                   kSetStatusRsp = 0x119A, kNotifRegRsp = 0x119B, kSendNotifReq = 0x119C;

// Message types of the store (the daemon's mask values).
constexpr uint8_t kEmail = 1, kSmsGsm = 2, kSmsCdma = 4, kMms = 8;
const char* type_name(uint64_t t);       // "EMAIL", ... or nullptr
int type_by_name(const std::string& s);  // a name or a number up to 255; -1

const char* message_name(uint16_t id);         // "GET_MSG_EVT", ... or nullptr when no MSE message
int message_by_name(const std::string& name);  // with or without "VMKIF_MSE_", or the id; -1
// Any MSE message, either direction, as fields; false when id is none. A handle shows as hex
// without leading zeros; texts as the device manager's; "short=N" / "extra=N" as elsewhere.
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out);
std::string format(const dm::Signal& s);  // "NAME(0xID) key=value ..."

// The framework's requests: "mse-start", "mse-stop", "mse-notif-reg-rsp", "mse-notify".
uint16_t command_of_step(const std::string& step);
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

std::string handle_hex(uint64_t h);                      // upper-case hex without leading zeros ("0" for 0)
bool parse_handle(const std::string& s, uint64_t* out);  // 1 to 16 hex digits

struct Message {
    uint64_t handle = 0;
    std::string folder;  // "telecom/msg/inbox"
    uint8_t type = kSmsGsm;
    std::string subject, datetime, sender_name, sender_addressing, recipient_name, recipient_addressing,
        replyto_addressing;
    uint32_t size = 0, attachment_size = 0;
    bool text = true, high_priority = false, read = false, sent = false, is_protected = false;
    uint8_t reception_status = 0;
    std::string bmsg;  // the whole bMessage
};

// What a listing request selects; empty texts and zero values filter nothing.
struct Filter {
    uint8_t types_out = 0;  // MAP FilterMessageType bits: 1 SMS_GSM, 2 SMS_CDMA, 4 EMAIL, 8 MMS
    std::string period_begin, period_end, recipient, originator;
    uint8_t read_status = 0;  // 1 unread only, 2 read only
    uint8_t priority = 0;     // 1 high only, 2 not high only
};

// A bMessage of the message's fields (CRLF lines), and the fields read back from one: the
// first originator and recipient, the type, the text. False with err for an object that is
// no bMessage (the envelope depth is bounded by three).
std::string write_bmsg(const Message& m);
bool read_bmsg(const std::string& text, Message* m, std::string* err);

// A message from step words: FIELD=VALUE with the fields subject, datetime, sender_name,
// sender_addressing, recipient_name, recipient_addressing, type, read, priority, sent;
// %XX in a value is that byte, and a value N*TEXT is TEXT N times ("255*&"). Its bMessage is
// written from the fields.
bool message_of_words(const std::string& folder, const std::vector<std::string>& words, Message* m,
                      std::string* err);

class Store {
  public:
    ~Store();
    bool open(const std::string& path, std::string* err);
    // Replaces every message by count generated ones (seeded): most in the inbox, some sent;
    // subjects hold '&', '<' and UTF-8.
    bool seed(unsigned count, unsigned seed, std::string* err);
    bool children(const std::string& folder, std::vector<std::string>* names);
    bool folder_exists(const std::string& folder);
    // The messages of folder the filter selects, by handle, from offset, at most limit.
    bool list(const std::string& folder, const Filter& f, unsigned offset, unsigned limit,
              std::vector<Message>* out);
    bool count(const std::string& folder, const Filter& f, unsigned* n, bool* unread);
    bool get(uint64_t handle, Message* m);
    bool add(Message* m);  // gives it the next handle
    bool set_read(uint64_t handle, bool read, bool* found);
    // Delete moves a message to telecom/msg/deleted, undelete back to the inbox.
    bool set_deleted(uint64_t handle, bool deleted, bool* found);
    const std::string& error() const { return err_; }

  private:
    bool exec(const char* sql);
    sqlite3* db_ = nullptr;
    std::string err_;
};

// How one kind of request is answered: automatically from the store, with a given status,
// or not at all.
struct Rule {
    enum class Kind { kAuto, kStatus, kNever } kind = Kind::kAuto;
    uint8_t status = 0;
};

// The framework's answers: one call per request frame of the daemon gives the frames to send
// back and the lines to print.
class Responder {
  public:
    // files: the device folder ("/data/fwc_mse") where messages asked for are written.
    Responder(Store& store, std::string files) : store_(store), files_(std::move(files)) {}
    void set_rule(const std::string& kind, const Rule& r) { rules_[kind] = r; }
    // Whether the store applies MaxListCount and ListStartOffset to the entries it gives.
    void set_window(bool on) { window_ = on; }
    // Whether a message asked for is also written to "<file>.copy", which the daemon does not
    // know of (it deletes the file it was given once read).
    void set_copies(bool on) { copies_ = on; }
    struct Out {
        std::vector<std::pair<uint16_t, Bytes>> frames;
        std::vector<std::string> lines;
    };
    // False when id is no request this side answers or reports.
    bool handle(uint16_t id, const Bytes& payload, Out* out);
    // Kinds: "folder", "list", "entry", "get", "push", "status".
    static bool known_kind(const std::string& kind);

  private:
    struct Session {
        std::string folder;  // from the last set-folder
        Filter filter;
        uint32_t mask = 0;
        unsigned max = 0xFFFF, offset = 0, subject_len = 0;
        unsigned gets = 0;
    };
    const Rule& rule(const std::string& kind) const;
    std::string folder_of(const Session& s, const std::string& name) const;
    Store& store_;
    std::string files_;
    std::map<std::string, Rule> rules_;
    std::map<uint32_t, Session> sessions_;
    bool window_ = true;
    bool copies_ = false;
};

// A folder path as the store keys it: separators '/', no leading or trailing one, from
// "telecom" on when the path holds it (an instance's root before it is dropped), lower case.
std::string normal_folder(const std::string& path);

}  // namespace fwc::mse
