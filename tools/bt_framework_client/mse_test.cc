// The message store: its requests against layouts written out by hand, the daemon's messages
// decoded from hand-made payloads, the SQLite store's filters against the full listing, the
// answers to each call-out at the offsets the daemon reads, and the program against a small
// stand-in of the daemon's side that starts an instance, opens a session and asks the store.
#include "mse.h"

#include <gtest/gtest.h>
#include <platform/platform.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "client_test_util.h"
#include "e2e.h"
#include "fwc.h"

using namespace std::chrono_literals;
using fwc::Bytes;
namespace mse = fwc::mse;
namespace dm = fwc::dm;
using fwc_test::chars;
using fwc_test::chars_hex;
using fwc_test::client;
using fwc_test::g16;
using fwc_test::g32;
using fwc_test::has;

namespace {

Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes be64(uint64_t v) {
    Bytes b;
    for (int i = 7; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
std::string text_at(const Bytes& b, size_t off, size_t n) {
    std::string s;
    for (size_t i = off; i < off + n && i < b.size() && b[i]; i++) s += char(b[i]);
    return s;
}
uint64_t handle_at(const Bytes& b, size_t off) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; i++) v = v << 8 | b[off + i];
    return v;
}

// The daemon's requests, laid out as the message layouts give them.
Bytes folder_entry_req(uint32_t session, const std::string& path, uint32_t first, uint32_t ref) {
    return cat({le32(session), chars(path, 512), le32(first), le32(ref)});
}
struct ListReq {
    std::string folder;
    uint32_t mask = 0;
    uint16_t max = 0xFFFF, offset = 0;
    uint8_t subject = 0, types = 0, read = 0, priority = 0;
    std::string begin, end, recipient, originator;
};
Bytes list_req(uint32_t session, const ListReq& r) {
    Bytes b = cat({le32(session), chars(r.folder, 512), le32(r.mask)});
    b.push_back(uint8_t(r.max)), b.push_back(uint8_t(r.max >> 8));
    b.push_back(uint8_t(r.offset)), b.push_back(uint8_t(r.offset >> 8));
    b.push_back(r.subject), b.push_back(r.types);
    b = cat({b,
             chars(r.begin, 18),
             chars(r.end, 18),
             {r.read, 0},
             chars(r.recipient, 256),
             {0},
             chars(r.originator, 256),
             {r.priority}});
    return b;
}
Bytes entry_req(uint32_t session, const std::string& folder, uint8_t first, uint32_t ref) {
    return cat({le32(session), chars(folder, 512), {first}, le32(ref)});
}
Bytes get_req(uint32_t session, uint64_t handle, uint8_t charset) {
    return cat({le32(session), {0}, be64(handle), {charset}});
}
Bytes push_req(uint32_t session, const std::string& file, const std::string& folder) {
    return cat({le32(session), chars(file, 512), chars(folder, 512), {0, 0, 1}});
}
Bytes status_req(uint32_t session, uint64_t handle, uint8_t indicator, uint8_t value) {
    return cat({le32(session), be64(handle), {indicator, value}});
}

std::string rooted(const std::string& dev) {
    char out[4096];
    EXPECT_TRUE(platform_path(dev.c_str(), out, sizeof out));
    return out;
}
void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(MseCommands, PayloadLayouts) {
    fwc_test::expect_encodes(
        mse::encode, mse::command_of_step,
        {
            // name char[50], root char[512], types u8
            {"mse-start",
             {"SMS", "/data/msg", "SMS_GSM,SMS_CDMA"},
             0x1193,
             chars_hex("SMS", 50) + chars_hex("/data/msg", 512) + "06"},
            {"mse-start",
             {"EMAIL", "/data/mail", "1"},
             0x1193,
             chars_hex("EMAIL", 50) + chars_hex("/data/mail", 512) + "01"},
            {"mse-stop", {"3"}, 0x1194, "03000000"},
            {"mse-notif-reg-rsp", {"0x102", "0"}, 0x119B, "0201000000"},
            // instance u32, event u8, handle 8 bytes most significant first, folder and old folder
            // char[512] each, message type u8
            {"mse-notify",
             {"1", "2", "20000100003", "telecom/msg/inbox"},
             0x119C,
             "0100000002"
             "0000020000100003" +
                 chars_hex("telecom/msg/inbox", 512) + chars_hex("", 512) + "00"},
            {"mse-notify",
             {"0", "7", "A", "telecom/msg/sent", "telecom/msg/outbox", "SMS_GSM"},
             0x119C,
             "0000000007"
             "000000000000000a" +
                 chars_hex("telecom/msg/sent", 512) + chars_hex("telecom/msg/outbox", 512) + "02"},
        });
    fwc_test::expect_refused(mse::encode, {{"mse-start", {"SMS", "/r"}},
                                           {"mse-start", {"SMS", "/r", "FAX"}},
                                           {"mse-stop", {"0x100000000"}},
                                           {"mse-notif-reg-rsp", {"1", "256"}},
                                           {"mse-notify", {"1", "2", "12345678901234567", "inbox"}},
                                           {"mse-notify", {"1", "2", "xyz", "inbox"}},
                                           {"mse-notify", {"1", "256", "1", "inbox"}}});
}

TEST(MseMessages, DecodedFromHandMadePayloads) {
    dm::Signal s;
    Bytes started = cat({chars("SMS", 50), {6, 0, 0}, le32(2)});
    ASSERT_TRUE(mse::decode(0x11FF, started, &s));
    EXPECT_EQ(mse::format(s), "STARTED_EVT(0x11FF) name=\"SMS\" types=6 status=0 instance=2");
    ASSERT_EQ(started.size(), 57u);
    Bytes open = cat({le32(1), le32(0x21), chars("0x00:0x11:0x22:0x33:0x44:0x55", 248)});
    ASSERT_TRUE(mse::decode(0x1201, open, &s));
    EXPECT_EQ(mse::format(s),
              "OPEN_EVT(0x1201) instance=1 session=33 addr=\"0x00:0x11:0x22:0x33:0x44:0x55\"");
    ASSERT_TRUE(mse::decode(0x120B, get_req(5, 0x20000100003ull, 1), &s));
    EXPECT_EQ(mse::format(s), "GET_MSG_EVT(0x120B) session=5 attachment=0 handle=20000100003 charset=1");
    ListReq r;
    r.folder = "inbox", r.mask = 3, r.max = 10, r.offset = 2, r.originator = "Eve";
    Bytes lr = list_req(7, r);
    ASSERT_EQ(lr.size(), 1078u);
    ASSERT_TRUE(mse::decode(0x1209, lr, &s));
    EXPECT_EQ(s.get("originator")->raw, "Eve");
    EXPECT_EQ(s.get("max")->num, 10);
    EXPECT_EQ(s.get("priority")->num, 0);
    EXPECT_EQ(push_req(1, "/data/a", "outbox").size(), 1031u);
    ASSERT_TRUE(mse::decode(0x120A, entry_req(1, "x", 1, 9), &s));
    EXPECT_EQ(s.get("refdata")->num, 9);
    // Short and long payloads say so.
    ASSERT_TRUE(mse::decode(0x120D, Bytes{1, 0, 0, 0, 0, 0}, &s));
    EXPECT_TRUE(s.get("short"));
    ASSERT_TRUE(mse::decode(0x1203, Bytes{1, 0, 0, 0, 9}, &s));
    EXPECT_EQ(s.get("extra")->num, 1);
    EXPECT_FALSE(mse::decode(0x1100, Bytes{}, &s));
    EXPECT_EQ(mse::message_by_name("VMKIF_MSE_PUSH_MSG_EVT"), 0x120C);
    EXPECT_EQ(mse::message_by_name("SEND_NOTIF_REQ"), 0x119C);
    EXPECT_EQ(mse::message_by_name("NOPE"), -1);
}

// The notification server's record as the README adds it, through method 38.
TEST(MseCommands, NotificationServerRecordThroughMethod38) {
    uint16_t id = 0;
    Bytes p;
    std::string err;
    ASSERT_TRUE(dm::encode("dm-sdp-add",
                           {"0x0001=seq:191133", "0x0004=seq:3503190100350519000308053503190008",
                            "0x0005=seq:191002", "0x0009=seq:3506191134090100", "0x0100=text:MAP", "MNS"},
                           &id, &p, &err))
        << err;
    EXPECT_EQ(id, 38);
    // Each entry: {length u16, 09 ID u16 big-endian, the value's data element}.
    std::string hex = fwc::to_hex(p);
    EXPECT_EQ(hex.substr(0, 20), "08000900013503191133") << hex;
    EXPECT_TRUE(has(hex,
                    "0900043511350319010035051900030805350319000"
                    "8"))
        << hex;
    EXPECT_TRUE(has(hex, "09000935083506191134090100")) << hex;
    EXPECT_TRUE(has(hex, "09010025074d4150204d4e53")) << hex;
}

TEST(MseBmsg, ReadsWhatItWritesAndRefusesTheRest) {
    mse::Message m;
    m.folder = "telecom/msg/inbox", m.sender_name = "Bo & Co", m.sender_addressing = "+491";
    m.recipient_name = "Me", m.recipient_addressing = "+492", m.subject = "Grüße <x> & y",
    m.type = mse::kEmail;
    std::string text = mse::write_bmsg(m);
    mse::Message back;
    std::string err;
    ASSERT_TRUE(mse::read_bmsg(text, &back, &err)) << err;
    EXPECT_EQ(back.sender_name, "Bo & Co");
    EXPECT_EQ(back.recipient_addressing, "+492");
    EXPECT_EQ(back.subject, "Grüße <x> & y");
    EXPECT_EQ(back.type, mse::kEmail);
    std::string deep = "BEGIN:BMSG\r\nVERSION:1.0\r\nTYPE:SMS_GSM\r\n";
    for (int i = 0; i < 4; i++) deep += "BEGIN:BENV\r\n";
    struct {
        std::string text, why;
    } bad[] = {{text.substr(12), "BEGIN:BMSG"},
               {deep, "deeper"},
               {text.substr(0, text.find("END:BMSG")), "END:BMSG"},
               {text.substr(0, text.find("END:MSG")), "END:MSG"},
               {std::string(text).replace(text.find("EMAIL"), 5, "FAX"), "TYPE"}};
    for (auto& b : bad) {
        err.clear();
        EXPECT_FALSE(mse::read_bmsg(b.text, &back, &err)) << b.why;
        EXPECT_TRUE(has(err, b.why)) << err;
    }
}

class MseStore : public ::testing::Test {
  protected:
    void SetUp() override {
        fwc_test::proc_root();
        std::string err;
        db_ = ::testing::TempDir() + "mse_store_" + std::to_string(getpid()) + ".db";
        unlink(db_.c_str());
        ASSERT_TRUE(store_.open(db_, &err)) << err;
        ASSERT_TRUE(store_.seed(40, 3, &err)) << err;
        ASSERT_TRUE(store_.list("telecom/msg/inbox", mse::Filter(), 0, 1000, &all_));
    }
    void TearDown() override { unlink(db_.c_str()); }
    std::vector<uint64_t> handles(const mse::Filter& f) {
        std::vector<mse::Message> got;
        EXPECT_TRUE(store_.list("telecom/msg/inbox", f, 0, 1000, &got)) << store_.error();
        std::vector<uint64_t> h;
        for (auto& m : got) h.push_back(m.handle);
        return h;
    }
    template <typename P>
    std::vector<uint64_t> expected(P pred) {
        std::vector<uint64_t> h;
        for (auto& m : all_)
            if (pred(m)) h.push_back(m.handle);
        return h;
    }
    std::string db_;
    mse::Store store_;
    std::vector<mse::Message> all_;
};

TEST_F(MseStore, FiltersSelectWhatTheFullListingHolds) {
    ASSERT_EQ(all_.size(), 35u);  // every eighth message is in sent
    bool amp = false, lt = false, utf8 = false;
    for (auto& m : all_) {
        amp |= has(m.subject, "&"), lt |= has(m.subject, "<"), utf8 |= has(m.subject, "ü");
    }
    EXPECT_TRUE(amp && lt && utf8);
    mse::Filter f;
    f.originator = "Eve";
    EXPECT_EQ(handles(f), expected([](auto& m) { return has(m.sender_name, "Eve"); }));
    EXPECT_FALSE(handles(f).empty());
    f = mse::Filter();
    f.read_status = 1;
    EXPECT_EQ(handles(f), expected([](auto& m) { return !m.read; }));
    f.read_status = 2;
    EXPECT_EQ(handles(f), expected([](auto& m) { return m.read; }));
    f = mse::Filter();
    f.types_out = 0x0E;  // SMS_GSM only
    EXPECT_EQ(handles(f), expected([](auto& m) { return m.type == mse::kSmsGsm; }));
    f.types_out = 0x04;  // no e-mail
    EXPECT_EQ(handles(f), expected([](auto& m) { return m.type != mse::kEmail; }));
    f = mse::Filter();
    f.priority = 1;
    EXPECT_EQ(handles(f), expected([](auto& m) { return m.high_priority; }));
    f = mse::Filter();
    f.period_begin = "20261201T120000", f.period_end = "20261202T000000";
    EXPECT_EQ(handles(f),
              expected([&](auto& m) { return m.datetime >= f.period_begin && m.datetime < f.period_end; }));
    EXPECT_FALSE(handles(f).empty());
    f = mse::Filter();
    f.recipient = "+49151";
    EXPECT_EQ(handles(f).size(), all_.size());
    unsigned n = 0;
    bool unread = false;
    ASSERT_TRUE(store_.count("telecom/msg/inbox", mse::Filter(), &n, &unread));
    EXPECT_EQ(n, 35u);
    EXPECT_TRUE(unread);
}

TEST_F(MseStore, FilterTextsAreValuesNotSql) {
    for (std::string hostile : {"' OR 1=1 --", "%", "_", "\" OR \"\"=\"", "x'); DROP TABLE messages; --"}) {
        mse::Filter f;
        f.originator = hostile;
        EXPECT_TRUE(handles(f).empty()) << hostile;
        f = mse::Filter();
        f.period_begin = hostile;  // a text compared as a text: everything sorts after it or not at all
        handles(f);
    }
    unsigned n = 0;
    bool unread;
    ASSERT_TRUE(store_.count("telecom/msg/inbox", mse::Filter(), &n, &unread));
    EXPECT_EQ(n, 35u);  // nothing was dropped
    std::vector<std::string> kids;
    ASSERT_TRUE(store_.children("telecom/msg", &kids));
    EXPECT_EQ(kids, (std::vector<std::string>{"inbox", "outbox", "sent", "deleted", "draft"}));
    ASSERT_TRUE(store_.children("telecom/%", &kids));
    EXPECT_TRUE(kids.empty());
}

TEST_F(MseStore, AnswersAtTheOffsetsTheDaemonReads) {
    mse::Responder rsp(store_, "/data/fwc_mse_test");
    mse::Responder::Out o;
    // Folder entries: one per request, the reference data naming the next, then status 2.
    std::vector<std::string> names;
    uint32_t ref = 0;
    for (int i = 0; i < 7; i++) {
        o = {};
        ASSERT_TRUE(rsp.handle(0x1208, folder_entry_req(9, "/data/root/telecom/msg", i == 0, ref), &o));
        ASSERT_EQ(o.frames.size(), 1u);
        auto& [id, a] = o.frames[0];
        EXPECT_EQ(id, 0x1195);
        ASSERT_EQ(a.size(), 544u);
        EXPECT_EQ(g32(a, 0), 9u);
        if (a[4] == 2) break;
        EXPECT_EQ(a[4], 0);
        ref = g32(a, 5);
        names.push_back(text_at(a, 13, 512));
        EXPECT_EQ(text_at(a, 525, 17), "20261201T000000");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"inbox", "outbox", "sent", "deleted", "draft"}));

    // The listing: set the folder, ask with a window and a mask, then the entries.
    o = {};
    ASSERT_TRUE(rsp.handle(0x1206, cat({le32(9), chars("telecom/msg/inbox", 512)}), &o));
    EXPECT_TRUE(o.frames.empty());
    ListReq lr;
    lr.mask = 0x5, lr.max = 3, lr.offset = 10, lr.subject = 8;
    o = {};
    ASSERT_TRUE(rsp.handle(0x1209, list_req(9, lr), &o));
    ASSERT_EQ(o.frames.size(), 1u);
    Bytes info = o.frames[0].second;
    ASSERT_EQ(info.size(), 27u);
    EXPECT_EQ(info[4], 0);
    EXPECT_EQ(text_at(info, 5, 17).size(), 15u);
    EXPECT_EQ(info[22], 1);
    EXPECT_EQ(g32(info, 23), 35u);
    std::vector<uint64_t> got;
    ref = 0;
    for (int i = 0; i < 6; i++) {
        o = {};
        ASSERT_TRUE(rsp.handle(0x120A, entry_req(9, "", i == 0, ref), &o));
        Bytes e = o.frames.at(0).second;
        ASSERT_EQ(e.size(), 1589u);
        if (e[4] == 2) break;
        ref = g32(e, 5);
        EXPECT_EQ(g32(e, 9), 5u);  // the request's mask
        got.push_back(handle_at(e, 26));
        const mse::Message& m = all_[10 + size_t(i)];
        EXPECT_EQ(handle_at(e, 26), m.handle);
        EXPECT_EQ(e[34], m.type);
        // Cut to SubjectLength bytes, never inside a UTF-8 sequence.
        std::string want = m.subject.substr(0, 8);
        while (!want.empty() && (uint8_t(m.subject[want.size()]) & 0xC0) == 0x80) want.pop_back();
        EXPECT_EQ(text_at(e, 36, 256), want);
        EXPECT_EQ(text_at(e, 292, 17), m.datetime);
        EXPECT_EQ(text_at(e, 309, 256), m.sender_name);
        EXPECT_EQ(text_at(e, 565, 256), m.sender_addressing);
        EXPECT_EQ(text_at(e, 1077, 256), "+4915100000");
        EXPECT_EQ(e[23], m.read ? 1 : 0);
    }
    EXPECT_EQ(got.size(), 3u);

    // A message asked for is written as a file the daemon reads by its device name.
    o = {};
    ASSERT_TRUE(rsp.handle(0x120B, get_req(9, all_[4].handle, 1), &o));
    Bytes g = o.frames.at(0).second;
    EXPECT_EQ(o.frames[0].first, 0x1198);
    EXPECT_EQ(g[4], 0);
    std::string dev = text_at(g, 13, 4096);
    ASSERT_EQ(dev.rfind("/data/fwc_mse_test/", 0), 0u) << dev;
    EXPECT_EQ(read_file(rooted(dev)), all_[4].bmsg);
    EXPECT_TRUE(has(o.lines.at(0), "rooted=\"" + rooted(dev) + "\"")) << o.lines[0];
    EXPECT_NE(access((rooted(dev) + ".copy").c_str(), F_OK), 0);  // copies only when asked for
    rsp.set_copies(true);
    o = {};
    ASSERT_TRUE(rsp.handle(0x120B, get_req(9, all_[5].handle, 0), &o));
    std::string dev2 = text_at(o.frames.at(0).second, 13, 4096);
    EXPECT_EQ(read_file(rooted(dev2) + ".copy"), all_[5].bmsg);
    o = {};
    ASSERT_TRUE(rsp.handle(0x120B, get_req(9, 0x77, 1), &o));
    EXPECT_EQ(o.frames.at(0).second[4], 2);  // not found

    // A push: the daemon's file becomes a message with a new handle.
    mse::Message pm;
    pm.folder = "telecom/msg/outbox", pm.sender_name = "Me", pm.sender_addressing = "+4915100000";
    pm.recipient_name = "Bo", pm.recipient_addressing = "+4917012345", pm.subject = "Pushed & sent";
    platform_mkdirs("/data", 0700);
    write_file(rooted("/data/bmsg_1.txt"), mse::write_bmsg(pm));
    o = {};
    ASSERT_TRUE(rsp.handle(0x120C, push_req(9, "/data/bmsg_1.txt", "telecom/msg/outbox"), &o));
    Bytes p = o.frames.at(0).second;
    ASSERT_EQ(p.size(), 13u);
    EXPECT_EQ(p[12], 0);
    uint64_t h = handle_at(p, 4);
    mse::Message stored;
    ASSERT_TRUE(store_.get(h, &stored));
    EXPECT_EQ(stored.folder, "telecom/msg/outbox");
    EXPECT_EQ(stored.recipient_addressing, "+4917012345");
    EXPECT_EQ(stored.subject, "Pushed & sent");
    write_file(rooted("/data/bmsg_2.txt"), "hello\r\n");
    o = {};
    ASSERT_TRUE(rsp.handle(0x120C, push_req(9, "/data/bmsg_2.txt", "outbox"), &o));
    EXPECT_EQ(o.frames.at(0).second[12], 1);
    EXPECT_EQ(handle_at(o.frames[0].second, 4), 0u);
    EXPECT_TRUE(has(o.lines.at(0), "why=\"does not start with BEGIN:BMSG\"")) << o.lines[0];

    // Status: delete moves the message, read marks it, an unknown handle is status 2.
    o = {};
    ASSERT_TRUE(rsp.handle(0x120D, status_req(9, h, 2, 1), &o));
    EXPECT_EQ(fwc::to_hex(o.frames.at(0).second), "090000000200");
    ASSERT_TRUE(store_.get(h, &stored));
    EXPECT_EQ(stored.folder, "telecom/msg/deleted");
    o = {};
    ASSERT_TRUE(rsp.handle(0x120D, status_req(9, h, 1, 1), &o));
    ASSERT_TRUE(store_.get(h, &stored));
    EXPECT_TRUE(stored.read);
    o = {};
    ASSERT_TRUE(rsp.handle(0x120D, status_req(9, 0x99, 2, 1), &o));
    EXPECT_EQ(fwc::to_hex(o.frames.at(0).second), "090000000202");

    // Rules: a chosen status, or no answer at all.
    rsp.set_rule("status", {mse::Rule::Kind::kStatus, 1});
    o = {};
    ASSERT_TRUE(rsp.handle(0x120D, status_req(9, h, 2, 0), &o));
    EXPECT_EQ(fwc::to_hex(o.frames.at(0).second), "090000000201");
    rsp.set_rule("get", {mse::Rule::Kind::kNever, 0});
    o = {};
    ASSERT_TRUE(rsp.handle(0x120B, get_req(9, all_[0].handle, 1), &o));
    EXPECT_TRUE(o.frames.empty());
    o = {};
    EXPECT_TRUE(rsp.handle(0x1203, le32(9), &o));
    EXPECT_EQ(o.lines.at(0), "update-inbox session=9");
}

// The daemon's side, standing in: it answers the registration, answers a start request with
// the started event and an open session, then runs its call-outs in order, each once the
// answer to the one before has come, and notes every frame.
class FakeMse {
  public:
    explicit FakeMse(std::vector<std::pair<uint16_t, Bytes>> script) : script_(std::move(script)) {
        listen_ = socket_local_server("qntr.bt.vmkif.9000", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        th_ = std::thread([this] { loop(); });
    }
    ~FakeMse() {
        stop_ = true;
        th_.join();
        if (listen_ >= 0) close(listen_);
    }
    std::vector<std::pair<uint16_t, Bytes>> seen() {
        std::lock_guard<std::mutex> l(mu_);
        return seen_;
    }
    size_t count(uint16_t id) {
        size_t n = 0;
        for (auto& [i, p] : seen()) n += i == id;
        return n;
    }

  private:
    void send(int fd, uint16_t id, const Bytes& p) {
        Bytes b = fwc::frame_bytes(id, id == 0x1002 ? 1 : mse::kSubMse, p);
        (void)!::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    }
    // The next call-out; those that get no answer are followed by the next at once.
    void next(int fd) {
        while (step_ < script_.size()) {
            uint16_t id = script_[step_].first;
            send(fd, id, script_[step_].second);
            step_++;
            if (id != mse::kSetFolder && id != mse::kUpdateInbox) return;
        }
    }
    void handle(int fd, const fwc::Frame& f) {
        {
            std::lock_guard<std::mutex> l(mu_);
            seen_.push_back({f.id, f.payload});
        }
        if (f.id == 0x1001) {
            send(fd, 0x1002, {0, 0});
        } else if (f.id == mse::kStartReq) {
            send(fd, mse::kStartedEvt,
                 cat({Bytes(f.payload.begin(), f.payload.begin() + 50), {f.payload[562], 0, 0}, le32(0)}));
            send(fd, mse::kOpenEvt, cat({le32(0), le32(1), chars("0x00:0x11:0x22:0x33:0x44:0x55", 248)}));
            next(fd);
        } else if (f.id >= mse::kFolderEntryRsp && f.id <= mse::kSetStatusRsp) {
            next(fd);
        }
    }
    void loop() {
        int fd = -1;
        fwc::FrameReader reader;
        while (!stop_ && listen_ >= 0) {
            pollfd pf[2] = {{fd < 0 ? listen_ : -1, POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(pf, 2, 50) <= 0) continue;
            if (pf[0].revents) fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && pf[1].revents) {
                uint8_t buf[4096];
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(fd);
                    fd = -1;
                    continue;
                }
                reader.feed(buf, size_t(n));
                fwc::Frame f;
                while (reader.next(&f)) handle(fd, f);
            }
        }
        if (fd >= 0) close(fd);
    }
    std::vector<std::pair<uint16_t, Bytes>> script_;
    size_t step_ = 0;
    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread th_;
    std::mutex mu_;
    std::vector<std::pair<uint16_t, Bytes>> seen_;
};

TEST(MseProgram, AnswersTheDaemonsCallOutsFromItsStore) {
    fwc_test::proc_root();
    std::string db = ::testing::TempDir() + "mse_prog_" + std::to_string(getpid()) + ".db";
    unlink(db.c_str());
    mse::Message pm;
    pm.sender_name = "Me", pm.sender_addressing = "+4915100000", pm.recipient_name = "Bo";
    pm.recipient_addressing = "+4917012345", pm.subject = "From the peer";
    platform_mkdirs("/data", 0700);
    write_file(rooted("/data/bmsg_77.txt"), mse::write_bmsg(pm));
    ListReq lr;
    lr.max = 2;
    FakeMse d({{mse::kSetFolder, cat({le32(1), chars("telecom/msg/inbox", 512)})},
               {mse::kGetFolderEntry, folder_entry_req(1, "telecom/msg", 1, 0)},
               {mse::kGetMsgList, list_req(1, lr)},
               {mse::kGetMsgListEntry, entry_req(1, "", 1, 0)},
               {mse::kGetMsg, get_req(1, 0x20000100001ull, 1)},
               {mse::kPushMsg, push_req(1, "/data/bmsg_77.txt", "telecom/msg/outbox")},
               {mse::kSetStatus, status_req(1, 0x20000100001ull, 2, 1)},
               {mse::kUpdateInbox, le32(1)}});
    auto r = client({"connect m", "register m MSE", "mse-store m " + db + " messages=12 seed=4",
                     "mse-start m SMS /data/msg SMS_GSM,SMS_CDMA", "mse-wait m STARTED_EVT status=0 types=6",
                     "mse-wait m OPEN_EVT session=1", "mse-wait m PUSH_MSG_EVT folder=telecom/msg/outbox",
                     "mse-wait m UPDATE_INBOX_EVT session=1",
                     "mse-notify m 0 1 20000100001 telecom/msg/inbox - SMS_GSM",
                     "mse-notify m 0 7 A telecom/msg/sent telecom/msg/outbox", "mse-no m CLOSE_EVT 100"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "m: mse store " + db + " seeded with 12 messages")) << r.out;
    EXPECT_TRUE(has(r.out, "m: mse folder-entry folder=\"telecom/msg\" index=0 status=0 name=\"inbox\""))
        << r.out;
    EXPECT_TRUE(has(r.out, "m: mse listing folder=\"telecom/msg/inbox\" size=11")) << r.out;
    EXPECT_TRUE(
        has(r.out, "m: mse listing-entry folder=\"telecom/msg/inbox\" index=0 status=0 handle=20000100000"))
        << r.out;
    EXPECT_TRUE(
        has(r.out, "m: mse get handle=20000100001 charset=1 status=0 file=\"/data/fwc_mse/get_20000100001_1"))
        << r.out;
    EXPECT_TRUE(has(r.out, "m: mse push file=\"/data/bmsg_77.txt\"")) << r.out;
    EXPECT_TRUE(has(r.out, "status=0 handle=2000010000C")) << r.out;
    EXPECT_TRUE(has(r.out, "m: mse status handle=20000100001 indicator=delete value=1 status=0")) << r.out;
    EXPECT_TRUE(has(r.out, "m: mse answer PUSH_MSG_RSP(0x1199) session=1 handle=2000010000C status=0"))
        << r.out;
    ASSERT_TRUE(e2e::wait_until([&] { return d.count(mse::kSendNotifReq) >= 2; }, 3s));
    std::vector<Bytes> notes;
    for (auto& [id, p] : d.seen())
        if (id == mse::kSendNotifReq) notes.push_back(p);
    ASSERT_EQ(notes.size(), 2u);
    ASSERT_EQ(notes[1].size(), 1038u);
    EXPECT_EQ(notes[1][4], 7);
    EXPECT_EQ(handle_at(notes[1], 5), 0xAu);
    EXPECT_EQ(text_at(notes[1], 525, 512), "telecom/msg/outbox");
    EXPECT_EQ(notes[0][1037], mse::kSmsGsm);
    // Each call-out was answered once, in order.
    for (uint16_t id : {0x1195, 0x1196, 0x1197, 0x1198, 0x1199, 0x119A}) EXPECT_EQ(d.count(id), 1u) << id;
    mse::Store check;
    std::string err;
    ASSERT_TRUE(check.open(db, &err)) << err;
    mse::Message m;
    ASSERT_TRUE(check.get(0x2000010000Cull, &m));
    EXPECT_EQ(m.subject, "From the peer");
    ASSERT_TRUE(check.get(0x20000100001ull, &m));
    EXPECT_EQ(m.folder, "telecom/msg/deleted");
    unlink(db.c_str());
}

TEST(MseProgram, AddedMessagesKeepTheirLongTexts) {
    fwc_test::proc_root();
    std::string db = ::testing::TempDir() + "mse_add_" + std::to_string(getpid()) + ".db";
    unlink(db.c_str());
    ListReq lr;
    FakeMse d({{mse::kGetMsgList, list_req(2, lr)},
               {mse::kGetMsgListEntry, entry_req(2, "telecom/msg/draft", 1, 0)}});
    auto r = client({"connect m", "register m MSE", "mse-store m " + db,
                     "mse-add m telecom/msg/draft subject=255*& sender_name=255*& sender_addressing=a%20b "
                     "type=EMAIL read=1",
                     "mse-start m E /data/mail EMAIL", "mse-wait m GET_MSG_LIST_ENTRY_EVT"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "m: mse added handle=20000100000 folder=telecom/msg/draft subject_bytes=255"))
        << r.out;
    ASSERT_TRUE(e2e::wait_until([&] { return d.count(mse::kMsgListEntryRsp) >= 1; }, 3s));
    Bytes e;
    for (auto& [id, p] : d.seen())
        if (id == mse::kMsgListEntryRsp) e = p;
    ASSERT_EQ(e.size(), 1589u);
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(text_at(e, 36, 256), std::string(255, '&'));
    EXPECT_EQ(text_at(e, 309, 256), std::string(255, '&'));
    EXPECT_EQ(text_at(e, 565, 256), "a b");
    EXPECT_EQ(e[34], mse::kEmail);
    EXPECT_EQ(e[23], 1);
    auto bad = client(
        {"connect m", "register m MSE", "mse-store m " + db, "mse-add m telecom/msg/draft colour=red"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(has(bad.out, "bad field colour=red")) << bad.out;
    bad = client({"connect m", "register m MSE", "mse-store m " + db, "mse-add m telecom/nowhere subject=x"});
    EXPECT_TRUE(has(bad.out, "no folder telecom/nowhere")) << bad.out;
    unlink(db.c_str());
}

TEST(MseProgram, StepsThatFail) {
    fwc_test::proc_root();
    FakeMse d({});
    struct Case {
        std::vector<std::string> steps;
        const char* why;
    } cases[] = {
        {{"connect m", "register m MSE", "mse-wait m NOPE"}, "unknown MSE message NOPE"},
        {{"connect m", "register m MSE", "mse-answer m get never"}, "no mse-store on m"},
        {{"connect m", "register m MSE", "mse-store m /nonexistent/dir/x.db"}, "cannot open the store"},
        {{"connect m", "register m MSE", "mse-store m " + ::testing::TempDir() + "x.db bogus=1"},
         "bad mse-store option"},
        {{"connect m", "register m MSE", "mse-wait m GET_MSG_EVT timeout=200"}, "no MSE message GET_MSG_EVT"},
        {{"connect m", "register m MSE", "mse-start m SMS /r 6", "mse-no m STARTED_EVT 2000"},
         "the message arrived"},
        {{"connect m", "register m MSE", "mse-notify m 0 1 12345678901234567 inbox"}, "usage: mse-notify"},
    };
    for (auto& c : cases) {
        auto r = client(c.steps);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.why)) << c.why << "\n" << r.out;
    }
}

}  // namespace
