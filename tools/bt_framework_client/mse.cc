#include "mse.h"

#include "xfer.h"

#include <fcntl.h>
#include <platform/platform.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fwc::mse {

namespace {

enum class K { kNum, kHandle, kText, kTextRest, kZero };
struct F {
    const char* key;
    K kind;
    size_t width;
};

constexpr F N1(const char* k) {
    return {k, K::kNum, 1};
}
constexpr F N2(const char* k) {
    return {k, K::kNum, 2};
}
constexpr F N4(const char* k) {
    return {k, K::kNum, 4};
}
constexpr F H8(const char* k) {
    return {k, K::kHandle, 8};
}
constexpr F T(const char* k, size_t n) {
    return {k, K::kText, n};
}
constexpr F TR(const char* k) {
    return {k, K::kTextRest, 0};
}
constexpr F Z(size_t n) {
    return {"", K::kZero, n};
}

struct Layout {
    uint16_t id;
    const char* name;
    std::vector<F> fields;
};

const Layout kLayouts[] = {
    {kStartedEvt, "STARTED_EVT", {T("name", 50), N1("types"), N1("status"), Z(1), N4("instance")}},
    {kStoppedEvt, "STOPPED_EVT", {N4("instance"), N2("status")}},
    {kOpenEvt, "OPEN_EVT", {N4("instance"), N4("session"), T("addr", 248)}},
    {kCloseEvt, "CLOSE_EVT", {N4("instance"), N4("session")}},
    {kUpdateInbox, "UPDATE_INBOX_EVT", {N4("session")}},
    {kSetFolder, "SET_FOLDER_EVT", {N4("session"), T("path", 512)}},
    {kGetFolderEntry, "GET_FOLDER_ENTRY_EVT", {N4("session"), T("path", 512), N4("first"), N4("refdata")}},
    {kGetMsgList,
     "GET_MSG_LIST_EVT",
     {N4("session"), T("folder", 512), N4("mask"), N2("max"), N2("offset"), N1("subject_length"), N1("types"),
      T("begin", 18), T("end", 18), N1("read"), Z(1), T("recipient", 256), Z(1), T("originator", 256),
      N1("priority")}},
    {kGetMsgListEntry,
     "GET_MSG_LIST_ENTRY_EVT",
     {N4("session"), T("folder", 512), N1("first"), N4("refdata")}},
    {kGetMsg, "GET_MSG_EVT", {N4("session"), N1("attachment"), H8("handle"), N1("charset")}},
    {kPushMsg,
     "PUSH_MSG_EVT",
     {N4("session"), T("file", 512), T("folder", 512), N1("transparent"), N1("retry"), N1("charset")}},
    {kSetStatus, "SET_STATUS_EVT", {N4("session"), H8("handle"), N1("indicator"), N1("value")}},
    {kNotifRegEvt, "NOTIF_REG_EVT", {N4("session"), N1("value")}},
    {kStartReq, "START_REQ", {T("name", 50), T("root", 512), N1("types")}},
    {kStopReq, "STOP_REQ", {N4("instance")}},
    {kFolderEntryRsp,
     "FOLDER_ENTRY_RSP",
     {N4("session"), N1("status"), N4("refdata"), N4("size"), T("name", 512), T("created", 17), Z(1),
      N1("read_only")}},
    {kMsgListInfoRsp,
     "MSG_LIST_INFO_RSP",
     {N4("session"), N1("status"), T("time", 17), N1("new"), N4("size")}},
    {kMsgListEntryRsp,
     "MSG_LIST_ENTRY_RSP",
     {N4("session"),
      N1("status"),
      N4("refdata"),
      N4("mask"),
      N4("size"),
      N4("attachment_size"),
      N1("text"),
      N1("high_priority"),
      N1("read"),
      N1("sent"),
      N1("protected"),
      H8("handle"),
      N1("type"),
      N1("reception_status"),
      T("subject", 256),
      T("datetime", 17),
      T("sender_name", 256),
      T("sender_addressing", 256),
      T("recipient_name", 256),
      T("recipient_addressing", 256),
      T("replyto_addressing", 256)}},
    {kGetMsgRsp, "GET_MSG_RSP", {N4("session"), N1("status"), Z(8), TR("file")}},
    {kPushMsgRsp, "PUSH_MSG_RSP", {N4("session"), H8("handle"), N1("status")}},
    {kSetStatusRsp, "SET_STATUS_RSP", {N4("session"), N1("indicator"), N1("status")}},
    {kNotifRegRsp, "NOTIF_REG_RSP", {N4("session"), N1("status")}},
    {kSendNotifReq,
     "SEND_NOTIF_REQ",
     {N4("instance"), N1("event"), H8("handle"), T("folder", 512), T("old_folder", 512), N1("msg_type")}},
};

const Layout* layout_of(uint16_t id) {
    for (auto& l : kLayouts)
        if (l.id == id) return &l;
    return nullptr;
}

dm::Field num_field(const std::string& key, uint64_t v) {
    dm::Field f;
    f.key = key;
    f.value = std::to_string(v);
    f.number = true;
    f.num = int64_t(v);
    return f;
}

void put_le(Bytes& b, uint64_t v, size_t w) {
    for (size_t i = 0; i < w; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void put_handle(Bytes& b, uint64_t h) {
    for (int i = 7; i >= 0; i--) b.push_back(uint8_t(h >> (8 * i)));
}
// A text into a zero-filled char[n], cut so that its NUL fits.
void put_text(Bytes& b, const std::string& t, size_t n) {
    size_t k = std::min(t.size(), n - 1);
    b.insert(b.end(), t.begin(), t.begin() + long(k));
    b.insert(b.end(), n - k, 0);
}
uint64_t get_le(const Bytes& p, size_t off, size_t w) {
    uint64_t v = 0;
    for (size_t i = 0; i < w && off + i < p.size(); i++) v |= uint64_t(p[off + i]) << (8 * i);
    return v;
}
uint64_t get_handle(const Bytes& p, size_t off) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && off + i < p.size(); i++) v = v << 8 | p[off + i];
    return v;
}
std::string get_text(const Bytes& p, size_t off, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && off + i < p.size() && p[off + i]; i++) s += char(p[off + i]);
    return s;
}

bool num_arg(const std::string& s, uint64_t max, uint64_t* v) {
    return parse_num(s, v) && *v <= max;
}

// A text cut to at most n bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

std::string now_text() {
    time_t t = time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    char b[32];
    strftime(b, sizeof b, "%Y%m%dT%H%M%S", &tm);
    return b;
}

// A text as the lines show it: quoted, escaped as the device manager's texts.
std::string q(const std::string& s) {
    return "\"" + dm::quote(s) + "\"";
}

}  // namespace

const char* type_name(uint64_t t) {
    switch (t) {
        case kEmail:
            return "EMAIL";
        case kSmsGsm:
            return "SMS_GSM";
        case kSmsCdma:
            return "SMS_CDMA";
        case kMms:
            return "MMS";
        default:
            return nullptr;
    }
}

int type_by_name(const std::string& s) {
    for (uint8_t t : {kEmail, kSmsGsm, kSmsCdma, kMms})
        if (s == type_name(t)) return t;
    uint64_t v;
    return num_arg(s, 255, &v) ? int(v) : -1;
}

const char* message_name(uint16_t id) {
    const Layout* l = layout_of(id);
    return l ? l->name : nullptr;
}

int message_by_name(const std::string& name) {
    std::string n = name.rfind("VMKIF_MSE_", 0) == 0 ? name.substr(10) : name;
    for (auto& l : kLayouts)
        if (n == l.name) return l.id;
    uint64_t v;
    if (parse_num(name, &v) && v <= 0xFFFF && layout_of(uint16_t(v))) return int(v);
    return -1;
}

std::string handle_hex(uint64_t h) {
    char b[24];
    snprintf(b, sizeof b, "%llX", (unsigned long long)h);
    return b;
}

bool parse_handle(const std::string& s, uint64_t* out) {
    if (s.empty() || s.size() > 16) return false;
    uint64_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        v = v << 4 | uint64_t(d);
    }
    *out = v;
    return true;
}

bool decode(uint16_t id, const Bytes& p, dm::Signal* out) {
    const Layout* l = layout_of(id);
    if (!l) return false;
    *out = dm::Signal();
    out->id = id;
    out->name = l->name;
    size_t off = 0;
    for (auto& f : l->fields) {
        if (f.kind == K::kTextRest) {
            dm::Field t;
            t.key = f.key;
            t.raw = get_text(p, off, p.size() - std::min(off, p.size()));
            t.value = dm::quote(t.raw);
            t.text = true;
            out->fields.push_back(t);
            off = p.size();
            break;
        }
        if (off + f.width > p.size()) {
            out->fields.push_back(num_field("short", p.size()));
            return true;
        }
        if (f.kind == K::kNum) {
            dm::Field x = num_field(f.key, get_le(p, off, f.width));
            if ((std::string(f.key) == "types" || std::string(f.key) == "type" ||
                 std::string(f.key) == "msg_type") &&
                type_name(uint64_t(x.num)))
                x.value = type_name(uint64_t(x.num));
            out->fields.push_back(x);
        } else if (f.kind == K::kHandle) {
            dm::Field x = num_field(f.key, 0);
            x.number = false;
            x.value = handle_hex(get_handle(p, off));
            out->fields.push_back(x);
        } else if (f.kind == K::kText) {
            dm::Field t;
            t.key = f.key;
            t.raw = get_text(p, off, f.width);
            t.value = dm::quote(t.raw);
            t.text = true;
            out->fields.push_back(t);
        }
        off += f.width;
    }
    if (off < p.size()) out->fields.push_back(num_field("extra", p.size() - off));
    return true;
}

std::string format(const dm::Signal& s) {
    return xfer::format(s, true);
}

uint16_t command_of_step(const std::string& step) {
    if (step == "mse-start") return kStartReq;
    if (step == "mse-stop") return kStopReq;
    if (step == "mse-notif-reg-rsp") return kNotifRegRsp;
    if (step == "mse-notify") return kSendNotifReq;
    return 0;
}

bool encode(const std::string& step, const std::vector<std::string>& a, uint16_t* id, Bytes* p,
            std::string* err) {
    *id = command_of_step(step);
    p->clear();
    uint64_t v = 0, w = 0;
    auto types = [&](const std::string& s, uint64_t* out) {
        // A number, or names joined by ',': "SMS_GSM,SMS_CDMA".
        if (parse_num(s, out)) return *out <= 255;
        *out = 0;
        std::stringstream ss(s);
        std::string part;
        while (std::getline(ss, part, ',')) {
            int t = type_by_name(part);
            if (t < 0) return false;
            *out |= uint64_t(t);
        }
        return *out <= 255;
    };
    switch (*id) {
        case kStartReq:
            if (a.size() != 3 || !types(a[2], &v)) {
                *err = "usage: mse-start NAME INSTANCE_NAME ROOT TYPES";
                return false;
            }
            put_text(*p, a[0], 50);
            put_text(*p, a[1], 512);
            p->push_back(uint8_t(v));
            return true;
        case kStopReq:
            if (a.size() != 1 || !num_arg(a[0], 0xFFFFFFFF, &v)) {
                *err = "usage: mse-stop NAME INSTANCE_ID";
                return false;
            }
            put_le(*p, v, 4);
            return true;
        case kNotifRegRsp:
            if (a.size() != 2 || !num_arg(a[0], 0xFFFFFFFF, &v) || !num_arg(a[1], 255, &w)) {
                *err = "usage: mse-notif-reg-rsp NAME SESSION STATUS";
                return false;
            }
            put_le(*p, v, 4);
            p->push_back(uint8_t(w));
            return true;
        case kSendNotifReq: {
            uint64_t handle = 0;
            int mt = a.size() > 5 ? type_by_name(a[5]) : 0;
            if (a.size() < 4 || a.size() > 6 || !num_arg(a[0], 0xFFFFFFFF, &v) || !num_arg(a[1], 255, &w) ||
                !parse_handle(a[2], &handle) || mt < 0) {
                *err = "usage: mse-notify NAME INSTANCE EVENT HANDLE FOLDER [OLD_FOLDER|-] [MSG_TYPE]";
                return false;
            }
            put_le(*p, v, 4);
            p->push_back(uint8_t(w));
            put_handle(*p, handle);
            put_text(*p, a[3], 512);
            put_text(*p, a.size() > 4 && a[4] != "-" ? a[4] : "", 512);
            p->push_back(uint8_t(mt));
            return true;
        }
        default:
            *err = "unknown step " + step;
            return false;
    }
}

// ---- bMessage ---------------------------------------------------------------------------------

std::string write_bmsg(const Message& m) {
    const char* t = type_name(m.type);
    std::string content = "BEGIN:MSG\r\n" + m.subject + "\r\nEND:MSG\r\n";
    std::string o = "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:" + std::string(m.read ? "READ" : "UNREAD") +
                    "\r\nTYPE:" + (t ? t : "SMS_GSM") + "\r\nFOLDER:" + m.folder + "\r\n";
    o += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + m.sender_name + "\r\nTEL:" + m.sender_addressing +
         "\r\nEND:VCARD\r\n";
    o += "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:" + m.recipient_name +
         "\r\nTEL:" + m.recipient_addressing + "\r\nEND:VCARD\r\n";
    o += "BEGIN:BBODY\r\nENCODING:8BIT\r\nCHARSET:UTF-8\r\nLENGTH:" + std::to_string(content.size()) + "\r\n";
    o += content + "END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
    return o;
}

bool read_bmsg(const std::string& text, Message* m, std::string* err) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string ln;
    while (std::getline(ss, ln)) {
        if (!ln.empty() && ln.back() == '\r') ln.pop_back();
        lines.push_back(ln);
    }
    if (lines.empty() || lines[0] != "BEGIN:BMSG") {
        *err = "does not start with BEGIN:BMSG";
        return false;
    }
    int depth = 0;
    bool in_card = false, have_orig = false, have_rcpt = false, ended = false, have_text = false;
    std::string card_name, card_tel, body;
    for (size_t i = 1; i < lines.size() && !ended; i++) {
        const std::string& l = lines[i];
        if (l == "BEGIN:VCARD") {
            in_card = true;
            card_name.clear();
            card_tel.clear();
        } else if (l == "END:VCARD" && in_card) {
            in_card = false;
            if (depth == 0 && !have_orig) {
                m->sender_name = card_name, m->sender_addressing = card_tel, have_orig = true;
            } else if (depth > 0 && !have_rcpt) {
                m->recipient_name = card_name, m->recipient_addressing = card_tel, have_rcpt = true;
            }
        } else if (in_card) {
            if (l.rfind("N:", 0) == 0 || (l.rfind("FN:", 0) == 0 && card_name.empty()))
                card_name = l.substr(l.find(':') + 1);
            else if (l.rfind("TEL", 0) == 0 && l.find(':') != std::string::npos && card_tel.empty())
                card_tel = l.substr(l.find(':') + 1);
            else if (l.rfind("EMAIL", 0) == 0 && l.find(':') != std::string::npos && card_tel.empty())
                card_tel = l.substr(l.find(':') + 1);
        } else if (l == "BEGIN:BENV") {
            if (++depth > 3) {
                *err = "envelopes nested deeper than 3";
                return false;
            }
        } else if (l == "END:BENV") {
            if (--depth < 0) {
                *err = "END:BENV without BEGIN:BENV";
                return false;
            }
        } else if (l == "BEGIN:MSG") {
            size_t j = i + 1;
            std::string part;
            for (; j < lines.size() && lines[j] != "END:MSG"; j++)
                part += (j > i + 1 ? "\r\n" : "") + lines[j];
            if (j >= lines.size()) {
                *err = "BEGIN:MSG without END:MSG";
                return false;
            }
            body += (have_text ? "\r\n" : "") + part;
            have_text = true;
            i = j;
        } else if (l == "END:BMSG") {
            ended = depth == 0;
            if (!ended) {
                *err = "END:BMSG inside an envelope";
                return false;
            }
        } else if (l.rfind("TYPE:", 0) == 0 && depth == 0) {
            int t = type_by_name(l.substr(5));
            if (t < 0 || !type_name(uint64_t(t))) {
                *err = "unknown TYPE " + l.substr(5, 20);
                return false;
            }
            m->type = uint8_t(t);
        } else if (l.rfind("STATUS:", 0) == 0 && depth == 0) {
            m->read = l.substr(7) == "READ";
        }
    }
    if (!ended || !have_text) {
        *err = !ended ? "no END:BMSG" : "no message body";
        return false;
    }
    m->subject = cut_utf8(body.substr(0, body.find('\r')), 255);
    m->size = uint32_t(body.size());
    m->bmsg = text;
    return true;
}

bool message_of_words(const std::string& folder, const std::vector<std::string>& words, Message* m,
                      std::string* err) {
    *m = Message();
    m->folder = normal_folder(folder);
    m->recipient_name = "Me";
    m->recipient_addressing = "+4915100000";
    for (auto& w : words) {
        size_t eq = w.find('=');
        if (eq == std::string::npos) {
            *err = "bad field " + w;
            return false;
        }
        std::string k = w.substr(0, eq), raw = w.substr(eq + 1), v;
        size_t star = raw.find('*');
        uint64_t times = 1;
        if (star != std::string::npos && star > 0 && parse_num(raw.substr(0, star), &times) && times <= 4096)
            raw = raw.substr(star + 1);
        else
            times = 1;
        std::string once;
        for (size_t i = 0; i < raw.size(); i++) {
            if (raw[i] == '%' && i + 2 < raw.size() && isxdigit(uint8_t(raw[i + 1])) &&
                isxdigit(uint8_t(raw[i + 2]))) {
                once += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                once += raw[i];
            }
        }
        for (uint64_t i = 0; i < times; i++) v += once;
        if (k == "subject") {
            m->subject = v;
        } else if (k == "datetime") {
            m->datetime = v;
        } else if (k == "sender_name") {
            m->sender_name = v;
        } else if (k == "sender_addressing") {
            m->sender_addressing = v;
        } else if (k == "recipient_name") {
            m->recipient_name = v;
        } else if (k == "recipient_addressing") {
            m->recipient_addressing = v;
        } else if (k == "type" && type_by_name(v) > 0 && type_name(uint64_t(type_by_name(v)))) {
            m->type = uint8_t(type_by_name(v));
        } else if ((k == "read" || k == "priority" || k == "sent") && (v == "0" || v == "1")) {
            (k == "read" ? m->read : k == "priority" ? m->high_priority : m->sent) = v == "1";
        } else {
            *err = "bad field " + w;
            return false;
        }
    }
    m->replyto_addressing = m->sender_addressing;
    m->size = uint32_t(m->subject.size());
    m->bmsg = write_bmsg(*m);
    return true;
}

// ---- store ------------------------------------------------------------------------------------

namespace {

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS folders(path TEXT PRIMARY KEY, created TEXT NOT NULL, read_only INTEGER NOT "
    "NULL);"
    "CREATE TABLE IF NOT EXISTS messages(handle INTEGER PRIMARY KEY, folder TEXT NOT NULL, type INTEGER NOT "
    "NULL,"
    " subject TEXT NOT NULL, datetime TEXT NOT NULL, sender_name TEXT NOT NULL, sender_addressing TEXT NOT "
    "NULL,"
    " recipient_name TEXT NOT NULL, recipient_addressing TEXT NOT NULL, replyto_addressing TEXT NOT NULL,"
    " size INTEGER NOT NULL, attachment_size INTEGER NOT NULL, text INTEGER NOT NULL, high_priority INTEGER "
    "NOT "
    "NULL,"
    " read INTEGER NOT NULL, sent INTEGER NOT NULL, protected INTEGER NOT NULL, reception_status INTEGER NOT "
    "NULL,"
    " bmsg TEXT NOT NULL);"
    "INSERT OR IGNORE INTO folders VALUES('telecom','20261201T000000',1),('telecom/msg','20261201T000000',1),"
    "('telecom/msg/inbox','20261201T000000',0),('telecom/msg/outbox','20261201T000000',0),"
    "('telecom/msg/sent','20261201T000000',0),('telecom/msg/deleted','20261201T000000',0),"
    "('telecom/msg/draft','20261201T000000',0);";

const char* kColumns =
    "handle, folder, type, subject, datetime, sender_name, sender_addressing, recipient_name,"
    " recipient_addressing, replyto_addressing, size, attachment_size, text, high_priority, read, sent, "
    "protected,"
    " reception_status, bmsg";

class Stmt {
  public:
    Stmt(sqlite3* db, const std::string& sql) {
        ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) == SQLITE_OK;
    }
    ~Stmt() { sqlite3_finalize(s_); }
    bool ok() const { return ok_; }
    sqlite3_stmt* get() { return s_; }
    void text(int i, const std::string& t) {
        sqlite3_bind_text(s_, i, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
    }
    void num(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
    int step() { return sqlite3_step(s_); }
    std::string col_text(int i) {
        const unsigned char* t = sqlite3_column_text(s_, i);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s_, i))) : "";
    }
    int64_t col_num(int i) { return sqlite3_column_int64(s_, i); }

  private:
    sqlite3_stmt* s_ = nullptr;
    bool ok_ = false;
};

void row_to(Stmt& st, Message* m) {
    m->handle = uint64_t(st.col_num(0));
    m->folder = st.col_text(1);
    m->type = uint8_t(st.col_num(2));
    m->subject = st.col_text(3);
    m->datetime = st.col_text(4);
    m->sender_name = st.col_text(5);
    m->sender_addressing = st.col_text(6);
    m->recipient_name = st.col_text(7);
    m->recipient_addressing = st.col_text(8);
    m->replyto_addressing = st.col_text(9);
    m->size = uint32_t(st.col_num(10));
    m->attachment_size = uint32_t(st.col_num(11));
    m->text = st.col_num(12) != 0;
    m->high_priority = st.col_num(13) != 0;
    m->read = st.col_num(14) != 0;
    m->sent = st.col_num(15) != 0;
    m->is_protected = st.col_num(16) != 0;
    m->reception_status = uint8_t(st.col_num(17));
    m->bmsg = st.col_text(18);
}

// The WHERE clause of a filter; its values are bound in order by bind_filter, never written
// into the text.
std::string where(const Filter& f) {
    std::string w = " WHERE folder = ?";
    if (f.types_out)
        w += " AND ((type = 2 AND (?2 & 1) = 0) OR (type = 4 AND (?2 & 2) = 0) OR"
             " (type = 1 AND (?2 & 4) = 0) OR (type = 8 AND (?2 & 8) = 0))";
    if (!f.period_begin.empty()) w += " AND datetime >= ?3";
    if (!f.period_end.empty()) w += " AND datetime < ?4";
    if (f.read_status == 1) w += " AND read = 0";
    if (f.read_status == 2) w += " AND read = 1";
    if (f.priority == 1) w += " AND high_priority = 1";
    if (f.priority == 2) w += " AND high_priority = 0";
    if (!f.recipient.empty())
        w += " AND (instr(recipient_name, ?5) > 0 OR instr(recipient_addressing, ?5) > 0)";
    if (!f.originator.empty()) w += " AND (instr(sender_name, ?6) > 0 OR instr(sender_addressing, ?6) > 0)";
    return w;
}

void bind_filter(Stmt& st, const std::string& folder, const Filter& f) {
    st.text(1, folder);
    if (f.types_out) st.num(2, f.types_out);
    if (!f.period_begin.empty()) st.text(3, f.period_begin);
    if (!f.period_end.empty()) st.text(4, f.period_end);
    if (!f.recipient.empty()) st.text(5, f.recipient);
    if (!f.originator.empty()) st.text(6, f.originator);
}

}  // namespace

Store::~Store() {
    if (db_) sqlite3_close(db_);
}

bool Store::exec(const char* sql) {
    char* e = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &e) == SQLITE_OK) return true;
    err_ = e ? e : "sqlite error";
    sqlite3_free(e);
    return false;
}

bool Store::open(const std::string& path, std::string* err) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK || !exec(kSchema)) {
        *err = "cannot open the store " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
        return false;
    }
    return true;
}

bool Store::seed(unsigned count, unsigned seed, std::string* err) {
    static const char* subjects[] = {"Lunch & coffee",     "a < b",      "Grüße aus Köln",
                                     "Re: \"quoted\" <x>", "Plain note", "日本語の件名"};
    static const char* names[] = {"Anna Berg", "Bo & Co", "Çelik Müller", "Dana <Ops>", "Eve"};
    static const uint8_t types[] = {kSmsGsm, kEmail, kSmsGsm, kMms, kSmsCdma};
    if (!exec("BEGIN; DELETE FROM messages;")) {
        *err = err_;
        return false;
    }
    uint32_t r = seed * 2654435761u + 1;
    auto rnd = [&] {
        r = r * 1103515245u + 12345u;
        return r >> 8;
    };
    for (unsigned i = 0; i < count; i++) {
        Message m;
        m.handle = 0x20000100000ull + i;
        m.folder = i % 8 == 7 ? "telecom/msg/sent" : "telecom/msg/inbox";
        m.type = types[i % 5];
        m.sender_name = names[rnd() % 5];
        char tel[24];
        snprintf(tel, sizeof tel, "+4917%07u", rnd() % 10000000u);
        m.sender_addressing = m.type == kEmail ? "anna@example.org" : tel;
        m.recipient_name = "Me";
        m.recipient_addressing = "+4915100000";
        m.replyto_addressing = m.sender_addressing;
        m.subject =
            std::string(subjects[i % 6]) + " " + std::to_string(i) + ": " + std::string(rnd() % 40 + 5, 'x');
        time_t t = time_t(1796112000) + time_t(i) * 3600;  // 2026-12-01 08:00 UTC on
        struct tm tm;
        gmtime_r(&t, &tm);
        char dt[20];
        strftime(dt, sizeof dt, "%Y%m%dT%H%M%S", &tm);
        m.datetime = dt;
        m.read = rnd() % 2;
        m.high_priority = i % 7 == 0;
        m.sent = m.folder == "telecom/msg/sent";
        m.bmsg = write_bmsg(m);
        m.size = uint32_t(m.subject.size());
        Stmt st(db_, std::string("INSERT INTO messages(") + kColumns +
                         ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        if (!st.ok()) break;
        st.num(1, int64_t(m.handle));
        st.text(2, m.folder);
        st.num(3, m.type);
        st.text(4, m.subject);
        st.text(5, m.datetime);
        st.text(6, m.sender_name);
        st.text(7, m.sender_addressing);
        st.text(8, m.recipient_name);
        st.text(9, m.recipient_addressing);
        st.text(10, m.replyto_addressing);
        st.num(11, m.size);
        st.num(12, 0);
        st.num(13, 1);
        st.num(14, m.high_priority);
        st.num(15, m.read);
        st.num(16, m.sent);
        st.num(17, 0);
        st.num(18, 0);
        st.text(19, m.bmsg);
        if (st.step() != SQLITE_DONE) {
            *err = sqlite3_errmsg(db_);
            exec("ROLLBACK;");
            return false;
        }
    }
    if (!exec("COMMIT;")) {
        *err = err_;
        return false;
    }
    return true;
}

bool Store::children(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    Stmt st(db_, "SELECT path FROM folders WHERE path LIKE ?1 || '%' ESCAPE '\\' ORDER BY rowid");
    if (!st.ok()) return false;
    std::string prefix;
    for (char c : folder.empty() ? std::string() : folder + "/") {
        if (c == '%' || c == '_' || c == '\\') prefix += '\\';
        prefix += c;
    }
    st.text(1, prefix);
    size_t n = folder.empty() ? 0 : folder.size() + 1;
    while (st.step() == SQLITE_ROW) {
        std::string p = st.col_text(0);
        if (p.size() > n && p.find('/', n) == std::string::npos) names->push_back(p.substr(n));
    }
    return true;
}

bool Store::folder_exists(const std::string& folder) {
    Stmt st(db_, "SELECT 1 FROM folders WHERE path = ?");
    st.text(1, folder);
    return st.ok() && st.step() == SQLITE_ROW;
}

bool Store::list(const std::string& folder, const Filter& f, unsigned offset, unsigned limit,
                 std::vector<Message>* out) {
    out->clear();
    Stmt st(db_, std::string("SELECT ") + kColumns + " FROM messages" + where(f) +
                     " ORDER BY handle LIMIT ?7 OFFSET ?8");
    if (!st.ok()) {
        err_ = sqlite3_errmsg(db_);
        return false;
    }
    bind_filter(st, folder, f);
    st.num(7, limit);
    st.num(8, offset);
    while (st.step() == SQLITE_ROW) {
        out->emplace_back();
        row_to(st, &out->back());
    }
    return true;
}

bool Store::count(const std::string& folder, const Filter& f, unsigned* n, bool* unread) {
    Stmt st(db_, "SELECT count(*), coalesce(sum(read = 0), 0) FROM messages" + where(f));
    if (!st.ok()) {
        err_ = sqlite3_errmsg(db_);
        return false;
    }
    bind_filter(st, folder, f);
    if (st.step() != SQLITE_ROW) return false;
    *n = unsigned(st.col_num(0));
    *unread = st.col_num(1) > 0;
    return true;
}

bool Store::get(uint64_t handle, Message* m) {
    Stmt st(db_, std::string("SELECT ") + kColumns + " FROM messages WHERE handle = ?");
    st.num(1, int64_t(handle));
    if (!st.ok() || st.step() != SQLITE_ROW) return false;
    row_to(st, m);
    return true;
}

bool Store::add(Message* m) {
    Stmt h(db_, "SELECT coalesce(max(handle), 2199024304127) + 1 FROM messages");
    if (!h.ok() || h.step() != SQLITE_ROW) return false;
    m->handle = uint64_t(h.col_num(0));
    Stmt st(db_, std::string("INSERT INTO messages(") + kColumns +
                     ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!st.ok()) return false;
    if (m->datetime.empty()) m->datetime = now_text();
    st.num(1, int64_t(m->handle));
    st.text(2, m->folder);
    st.num(3, m->type);
    st.text(4, m->subject);
    st.text(5, m->datetime);
    st.text(6, m->sender_name);
    st.text(7, m->sender_addressing);
    st.text(8, m->recipient_name);
    st.text(9, m->recipient_addressing);
    st.text(10, m->replyto_addressing);
    st.num(11, m->size);
    st.num(12, m->attachment_size);
    st.num(13, m->text);
    st.num(14, m->high_priority);
    st.num(15, m->read);
    st.num(16, m->sent);
    st.num(17, m->is_protected);
    st.num(18, m->reception_status);
    st.text(19, m->bmsg);
    return st.step() == SQLITE_DONE;
}

bool Store::set_read(uint64_t handle, bool read, bool* found) {
    Stmt st(db_, "UPDATE messages SET read = ?1 WHERE handle = ?2");
    if (!st.ok()) return false;
    st.num(1, read);
    st.num(2, int64_t(handle));
    if (st.step() != SQLITE_DONE) return false;
    *found = sqlite3_changes(db_) > 0;
    return true;
}

bool Store::set_deleted(uint64_t handle, bool deleted, bool* found) {
    Stmt st(db_, "UPDATE messages SET folder = ?1 WHERE handle = ?2");
    if (!st.ok()) return false;
    st.text(1, deleted ? "telecom/msg/deleted" : "telecom/msg/inbox");
    st.num(2, int64_t(handle));
    if (st.step() != SQLITE_DONE) return false;
    *found = sqlite3_changes(db_) > 0;
    return true;
}

// ---- answers ----------------------------------------------------------------------------------

std::string normal_folder(const std::string& path) {
    std::string p;
    for (char c : path) p += c == '\\' ? '/' : char(tolower(static_cast<unsigned char>(c)));
    size_t t = p.find("telecom");
    if (t != std::string::npos && (t == 0 || p[t - 1] == '/')) p = p.substr(t);
    std::string out, part;
    std::stringstream ss(p);
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") continue;
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

bool Responder::known_kind(const std::string& k) {
    return k == "folder" || k == "list" || k == "entry" || k == "get" || k == "push" || k == "status";
}

const Rule& Responder::rule(const std::string& kind) const {
    static const Rule automatic;
    auto it = rules_.find(kind);
    return it == rules_.end() ? automatic : it->second;
}

std::string Responder::folder_of(const Session& s, const std::string& name) const {
    std::string n = normal_folder(name);
    if (n.rfind("telecom", 0) == 0 || s.folder.empty()) return n;
    return n.empty() ? s.folder : s.folder + "/" + n;
}

bool Responder::handle(uint16_t id, const Bytes& p, Out* out) {
    dm::Signal sig;
    if (!decode(id, p, &sig) || sig.get("short")) return false;
    auto num = [&](const char* k) { return uint64_t(sig.get(k)->num); };
    auto txt = [&](const char* k) { return sig.get(k)->raw; };
    auto handle_of = [&] {
        uint64_t h = 0;
        parse_handle(sig.get("handle")->value, &h);
        return h;
    };
    uint32_t session = sig.get("session") ? uint32_t(num("session")) : 0;
    Session& s = sessions_[session];
    Bytes a;
    put_le(a, session, 4);
    char line[700];
    auto say = [&](const std::string& l) { out->lines.push_back(l); };
    auto send = [&](uint16_t rid) { out->frames.push_back({rid, a}); };
    switch (id) {
        case kSetFolder:
            s.folder = normal_folder(txt("path"));
            say("set-folder session=" + std::to_string(session) + " folder=" + q(s.folder));
            return true;
        case kUpdateInbox:
            say("update-inbox session=" + std::to_string(session));
            return true;
        case kGetFolderEntry: {
            const Rule& r = rule("folder");
            if (r.kind == Rule::Kind::kNever) return true;
            std::string folder = normal_folder(txt("path"));
            std::vector<std::string> kids;
            store_.children(folder, &kids);
            uint32_t index = num("first") ? 0 : uint32_t(num("refdata"));
            uint8_t status = r.kind == Rule::Kind::kStatus ? r.status : index < kids.size() ? 0 : 2;
            a.push_back(status);
            put_le(a, index + 1, 4);
            put_le(a, 0, 4);
            put_text(a, status == 0 ? kids[index] : "", 512);
            put_text(a, "20261201T000000", 17);
            a.push_back(0);
            // telecom and telecom/msg are fixed; the message folders below them are not.
            std::string child = status == 0 ? (folder.empty() ? "" : folder + "/") + kids[index] : "";
            a.push_back(!child.empty() && child.size() <= 11 ? 1 : 0);
            snprintf(line, sizeof line, "folder-entry folder=%s index=%u status=%u name=%s",
                     q(folder).c_str(), index, status, q(status == 0 ? kids[index] : "").c_str());
            say(line);
            send(kFolderEntryRsp);
            return true;
        }
        case kGetMsgList: {
            const Rule& r = rule("list");
            s.filter = Filter();
            s.filter.types_out = uint8_t(num("types"));
            s.filter.period_begin = txt("begin");
            s.filter.period_end = txt("end");
            s.filter.read_status = uint8_t(num("read"));
            s.filter.recipient = txt("recipient");
            s.filter.originator = txt("originator");
            s.filter.priority = uint8_t(num("priority"));
            s.mask = uint32_t(num("mask"));
            s.max = unsigned(num("max"));
            s.offset = unsigned(num("offset"));
            s.subject_len = unsigned(num("subject_length"));
            if (r.kind == Rule::Kind::kNever) return true;
            std::string folder = folder_of(s, txt("folder"));
            unsigned n = 0;
            bool unread = false;
            bool ok = store_.folder_exists(folder) && store_.count(folder, s.filter, &n, &unread);
            uint8_t status = r.kind == Rule::Kind::kStatus ? r.status : ok ? 0 : 2;
            a.push_back(status);
            put_text(a, now_text(), 17);
            a.push_back(unread ? 1 : 0);
            put_le(a, n, 4);
            snprintf(line, sizeof line, "listing folder=%s size=%u new=%d status=%u", q(folder).c_str(), n,
                     unread ? 1 : 0, status);
            say(line);
            send(kMsgListInfoRsp);
            return true;
        }
        case kGetMsgListEntry: {
            const Rule& r = rule("entry");
            if (r.kind == Rule::Kind::kNever) return true;
            std::string folder = folder_of(s, txt("folder"));
            uint32_t index = num("first") ? 0 : uint32_t(num("refdata"));
            std::vector<Message> got;
            bool in_window = !window_ || index < s.max;
            if (in_window) store_.list(folder, s.filter, (window_ ? s.offset : 0) + index, 1, &got);
            uint8_t status = r.kind == Rule::Kind::kStatus ? r.status : got.empty() ? 2 : 0;
            Message m = got.empty() ? Message() : got[0];
            a.push_back(status);
            put_le(a, index + 1, 4);
            put_le(a, s.mask, 4);
            put_le(a, m.size, 4);
            put_le(a, m.attachment_size, 4);
            for (bool b : {m.text, m.high_priority, m.read, m.sent, m.is_protected}) a.push_back(b ? 1 : 0);
            put_handle(a, m.handle);
            a.push_back(got.empty() ? 0 : m.type);
            a.push_back(m.reception_status);
            put_text(a, s.subject_len ? cut_utf8(m.subject, s.subject_len) : m.subject, 256);
            put_text(a, m.datetime, 17);
            put_text(a, m.sender_name, 256);
            put_text(a, m.sender_addressing, 256);
            put_text(a, m.recipient_name, 256);
            put_text(a, m.recipient_addressing, 256);
            put_text(a, m.replyto_addressing, 256);
            snprintf(line, sizeof line, "listing-entry folder=%s index=%u status=%u handle=%s",
                     q(folder).c_str(), index, status, got.empty() ? "-" : handle_hex(m.handle).c_str());
            say(line);
            send(kMsgListEntryRsp);
            return true;
        }
        case kGetMsg: {
            const Rule& r = rule("get");
            if (r.kind == Rule::Kind::kNever) return true;
            uint64_t h = handle_of();
            Message m;
            bool found = store_.get(h, &m);
            uint8_t status = r.kind == Rule::Kind::kStatus ? r.status : found ? 0 : 2;
            std::string dev;
            char rooted[4096];
            if (status == 0) {
                platform_mkdirs(files_.c_str(), 0700);
                // The file is ours alone: created anew (the next free number when a name is
                // taken), never through a link left in its place.
                int fd = -1;
                for (int tries = 0; fd < 0 && tries < 1000; tries++) {
                    dev = files_ + "/get_" + handle_hex(h) + "_" + std::to_string(++s.gets) + ".bmsg";
                    if (!platform_path(dev.c_str(), rooted, sizeof rooted)) break;
                    fd = open(rooted, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                    if (fd < 0 && errno != EEXIST) break;
                }
                bool ok = fd >= 0 && write(fd, m.bmsg.data(), m.bmsg.size()) == ssize_t(m.bmsg.size());
                if (fd >= 0) close(fd);
                if (!ok) status = 1;
                if (ok && copies_) {
                    // The daemon deletes the file once read: a copy beside it lets a test compare.
                    std::string copy = std::string(rooted) + ".copy";
                    int cfd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                    if (cfd >= 0) {
                        (void)!write(cfd, m.bmsg.data(), m.bmsg.size());
                        close(cfd);
                    }
                }
            }
            a.push_back(status);
            a.insert(a.end(), 8, 0);
            std::string name = status == 0 ? dev : "";
            a.insert(a.end(), name.begin(), name.end());
            a.push_back(0);
            snprintf(line, sizeof line, "get handle=%s charset=%u status=%u file=%s rooted=%s size=%zu",
                     handle_hex(h).c_str(), unsigned(num("charset")), status, q(name).c_str(),
                     q(status == 0 ? rooted : "").c_str(), status == 0 ? m.bmsg.size() : 0);
            say(line);
            send(kGetMsgRsp);
            return true;
        }
        case kPushMsg: {
            const Rule& r = rule("push");
            std::string dev = txt("file");
            char rooted[4096];
            std::string content;
            bool readable = false;
            if (platform_path(dev.c_str(), rooted, sizeof rooted)) {
                std::ifstream f(rooted, std::ios::binary);
                if (f) {
                    content.assign(std::istreambuf_iterator<char>(f), {});
                    readable = true;
                }
            }
            if (r.kind == Rule::Kind::kNever) {
                say("push file=" + q(dev) + " unanswered");
                return true;
            }
            Message m;
            std::string why;
            std::string folder = folder_of(s, txt("folder"));
            m.folder = folder;
            uint8_t status = 0;
            if (r.kind == Rule::Kind::kStatus) {
                status = r.status;
            } else if (!readable) {
                status = 1, why = "unreadable";
            } else if (!read_bmsg(content, &m, &why)) {
                status = 1;
            } else if (!store_.folder_exists(folder)) {
                status = 1, why = "no folder " + folder;
            } else {
                m.folder = folder;
                m.sent = folder == "telecom/msg/sent";
                if (!store_.add(&m)) status = 1, why = "store: " + std::string(store_.error());
            }
            if (status != 0) m.handle = 0;
            put_handle(a, m.handle);
            a.push_back(status);
            std::string l = "push file=" + q(dev) + " rooted=" + q(readable ? rooted : "") +
                            " folder=" + q(folder) + " status=" + std::to_string(status) +
                            " handle=" + handle_hex(m.handle);
            if (!why.empty()) l += " why=" + q(why);
            say(l);
            send(kPushMsgRsp);
            return true;
        }
        case kSetStatus: {
            const Rule& r = rule("status");
            uint8_t ind = uint8_t(num("indicator")), value = uint8_t(num("value"));
            uint64_t h = handle_of();
            bool found = false, ok = false;
            if (r.kind != Rule::Kind::kStatus) {
                if (ind == 1) ok = store_.set_read(h, value != 0, &found);
                if (ind == 2) ok = store_.set_deleted(h, value != 0, &found);
            }
            uint8_t status = r.kind == Rule::Kind::kStatus ? r.status : !ok ? 1 : found ? 0 : 2;
            snprintf(line, sizeof line, "status handle=%s indicator=%s value=%u status=%u%s",
                     handle_hex(h).c_str(),
                     ind == 1   ? "read"
                     : ind == 2 ? "delete"
                                : "other",
                     value, status, r.kind == Rule::Kind::kNever ? " unanswered" : "");
            say(line);
            if (r.kind == Rule::Kind::kNever) return true;
            a.push_back(ind);
            a.push_back(status);
            send(kSetStatusRsp);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace fwc::mse
