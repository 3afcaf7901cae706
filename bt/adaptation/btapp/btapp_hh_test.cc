// The HID host adaptation between framework frames and the module, over the real call-outs
// and the platform's emulated HID bridge node; the module's requests are recorded and its
// events played by the test.
#include "btapp_hh.h"

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "bta_hh_co.h"
#include "gki.h"
#include "gki_test_env.h"
#include "platform/devices.h"
#include "vmk_if_server.h"

namespace {
typedef std::vector<UINT8> Bytes;

struct Call {
    std::string name;
    UINT8 handle;
    UINT8 a, b;  // mode/sec, type or attr bytes as each call has
    Bytes bytes;
    BD_ADDR bda;
};
std::vector<Call> g_calls;
struct Frame {
    UINT16 id;
    Bytes payload;
};
std::vector<Frame> g_frames;

void call(const char* n, UINT8 h = 0xFF, UINT8 a = 0, UINT8 b = 0, Bytes bytes = {},
          const UINT8* bda = nullptr) {
    Call c{n, h, a, b, std::move(bytes), {}};
    if (bda) memcpy(c.bda, bda, BD_ADDR_LEN);
    g_calls.push_back(c);
}
Bytes take(BT_HDR* p) {
    Bytes b((UINT8*)(p + 1) + p->offset, (UINT8*)(p + 1) + p->offset + p->len);
    GKI_freebuf(p);
    return b;
}
}  // namespace

// ---- the module's requests ----
void BTA_HhEnable(UINT8 sec, tBTA_HH_CBACK*) {
    call("enable", 0xFF, sec);
}
void BTA_HhDisable(void) {
    call("disable");
}
void BTA_HhOpen(BD_ADDR bda, UINT8 mode, UINT8 sec) {
    call("open", 0xFF, mode, sec, {}, bda);
}
void BTA_HhClose(UINT8 h) {
    call("close", h);
}
void BTA_HhSetReport(UINT8 h, UINT8 t, BT_HDR* p) {
    call("set_report", h, t, 0, take(p));
}
void BTA_HhGetReport(UINT8 h, UINT8 t, UINT8 id, UINT16) {
    call("get_report", h, t, id);
}
void BTA_HhSetIdle(UINT8 h, UINT16 r) {
    call("set_idle", h, (UINT8)r);
}
void BTA_HhGetIdle(UINT8 h) {
    call("get_idle", h);
}
void BTA_HhSetProtoMode(UINT8 h, UINT8 m) {
    call("set_proto", h, m);
}
void BTA_HhGetProtoMode(UINT8 h) {
    call("get_proto", h);
}
void BTA_HhSendCtrl(UINT8 h, UINT8 c) {
    call("ctrl", h, c);
}
void BTA_HhSendData(UINT8 h, BT_HDR* p) {
    call("send_data", h, 0, 0, take(p));
}
void BTA_HhGetDscpInfo(UINT8 h) {
    call("get_dscp", h);
}
void BTA_HhAddDev(BD_ADDR bda, UINT16 attr, UINT8 sub, UINT8 app, UINT16 len, const UINT8* p) {
    call("add", 0xFF, sub, app, Bytes(p, p + len), bda);
    (void)attr;
}
void BTA_HhRemoveDev(UINT8 h) {
    call("remove", h);
}
// ---- the framework socket ----
int VMK_IF_ServerInit(void) {
    return 0;
}
int VMK_IF_RegisterSubSystem(int* h, UINT8, tVMKIF_DATA_CBACK, tVMKIF_CTRL_CBACK) {
    *h = 5;
    return 0;
}
int VMK_IF_CtrlSend(int, UINT8 sub, UINT16 id, const UINT8* p, UINT16 len) {
    EXPECT_EQ(sub, SUB_HH);
    g_frames.push_back({id, Bytes(p, p + len)});
    return 0;
}

namespace {

const Bytes kBootKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
                             0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01,
                             0x75, 0x08, 0x81, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,
                             0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
const Bytes kBootMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
                          0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0xC0, 0xC0};

std::string node() {
    return gki_test::root() + "/dev/bthid";
}
std::vector<std::string> record() {
    std::ifstream in(node() + ".rec");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}
int count(const std::string& kind) {
    int n = 0;
    for (auto& l : record())
        if (l.find(" " + kind + " ") != std::string::npos || l.find(" " + kind) == l.size() - kind.size() - 1)
            n++;
    return n;
}

UINT16 status_of(const Frame& f) {
    return f.payload.size() >= 12 ? (UINT16)(f.payload[10] | f.payload[11] << 8) : 0xFFFF;
}

class HhApp : public ::testing::Test {
  protected:
    BD_ADDR kb_ = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0B};
    void SetUp() override {
        GKI_init();
        ASSERT_EQ(0, platform_dev_make_bthid(node().c_str()));
        btapp_hh_init();
        g_calls.clear();
        g_frames.clear();
    }
    void TearDown() override { bta_hh_co_reset(); }
    // a frame as the framework sends it: header {id, len, sub} before the payload
    void rx(UINT16 id, Bytes payload) {
        Bytes f = {(UINT8)id,
                   (UINT8)(id >> 8),
                   (UINT8)(payload.size() + 2),
                   (UINT8)((payload.size() + 2) >> 8),
                   SUB_HH,
                   0};
        f.insert(f.end(), payload.begin(), payload.end());
        btapp_hh_on_rx_ctrl(5, id, f.data() + 6);
    }
    Bytes addr(const UINT8* a, Bytes rest = {}) {
        Bytes b(a, a + 6);
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    }
    // the module's side of a connection up to the descriptor event
    void connect(UINT8 h, const UINT8* a, const Bytes& dscp) {
        bta_hh_co_open(h, 0x40, 0x8001, 1);
        tBTA_HH e;
        memset(&e, 0, sizeof e);
        memcpy(e.conn.bda, a, 6);
        e.conn.handle = h;
        btapp_hh_cback(BTA_HH_OPEN_EVT, &e);
        memset(&e, 0, sizeof e);
        e.dev_status.handle = h;
        btapp_hh_cback(BTA_HH_SET_IDLE_EVT, &e);
        memset(&e, 0, sizeof e);
        Bytes copy = dscp;
        e.dscp_info.descriptor_len = (UINT16)copy.size();
        e.dscp_info.descriptor = copy.data();
        btapp_hh_cback(BTA_HH_GET_DSCP_EVT, &e);
    }
    const Call* find(const std::string& n) {
        for (auto& c : g_calls)
            if (c.name == n) return &c;
        return nullptr;
    }
};

TEST_F(HhApp, SecurityOfAnOpen) {
    struct Case {
        UINT32 cod;
        const Bytes* known;  // a descriptor the framework gave before, or none
        UINT8 sec;
    } cases[] = {
        {0x2540, nullptr, 0x37},        {0x2580, nullptr, 0x00},     {0x0580, nullptr, 0x00},
        {0x2580, &kBootKeyboard, 0x37}, {0x2580, &kBootMouse, 0x00}, {0x25C0, nullptr, 0x37},
    };
    UINT8 n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cod " << std::hex << c.cod);
        BD_ADDR a = {1, 2, 3, 4, 5, n++};
        if (c.known) {
            Bytes info = addr(a, {0x01, 0x80, 0x80, 2, (UINT8)c.known->size(), 0});
            info.insert(info.end(), c.known->begin(), c.known->end());
            rx(VMKIF_HH_HID_INFO, info);
        }
        g_calls.clear();
        rx(VMKIF_HH_OPEN, addr(a, {(UINT8)c.cod, (UINT8)(c.cod >> 8), (UINT8)(c.cod >> 16), 0}));
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].name, "open");
        EXPECT_EQ(g_calls[0].b, c.sec);
        EXPECT_EQ(memcmp(g_calls[0].bda, a, 6), 0);
    }
}

TEST_F(HhApp, KeyboardCollections) {
    Bytes kbd_long_usage = {0x05, 0x0C, 0x0B, 0x06, 0x00,
                            0x01, 0x00, 0xA1, 0x01, 0xC0};        // usage with its page
    Bytes physical = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x00, 0xC0};  // not an application
    Bytes cut = {0x05, 0x01, 0x09, 0x06, 0xA1};                   // ends in an item
    Bytes long_item = {0xFE, 0x02, 0x10, 0xA1, 0x01, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01};  // its data skipped
    struct Case {
        const Bytes* d;
        bool kbd;
    } cases[] = {{&kBootKeyboard, true}, {&kBootMouse, false}, {&kbd_long_usage, true},
                 {&physical, false},     {&cut, false},        {&long_item, true}};
    for (const auto& c : cases)
        EXPECT_EQ((bool)btapp_hh_dscp_has_keyboard(c.d->data(), (UINT16)c.d->size()), c.kbd) << c.d->size();
}

TEST_F(HhApp, OpenRegistersTheDescriptorAndReportsIt) {
    connect(2, kb_, kBootKeyboard);
    ASSERT_GE(g_frames.size(), 2u);
    EXPECT_EQ(g_frames[0].id, VMKIF_HH_OPEN_EVT);
    EXPECT_EQ(status_of(g_frames[0]), 0);
    EXPECT_EQ(Bytes(g_frames[0].payload.begin(), g_frames[0].payload.begin() + 6), addr(kb_));
    EXPECT_EQ(g_frames.back().id, VMKIF_HH_HID_INFO_EVT);
    Bytes info = g_frames.back().payload;
    ASSERT_EQ(info.size(), 12 + kBootKeyboard.size());
    EXPECT_EQ(Bytes(info.begin() + 12, info.end()), kBootKeyboard);
    EXPECT_EQ(info[10], kBootKeyboard.size());
    EXPECT_EQ(count("descriptor"), 1);
    const Call* add = find("add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->bytes, kBootKeyboard);
    ASSERT_NE(find("set_idle"), nullptr);
}

TEST_F(HhApp, ATooLongDescriptorIsReportedButNotRegistered) {
    Bytes big(1021, 0x00);
    connect(1, kb_, big);
    EXPECT_EQ(count("descriptor"), 0);
    ASSERT_EQ(g_frames.back().id, VMKIF_HH_HID_INFO_EVT);
    EXPECT_EQ(g_frames.back().payload.size(), 12u + 1021);
    EXPECT_EQ(g_frames.back().payload[10] | g_frames.back().payload[11] << 8, 1021);
}

TEST_F(HhApp, AFifthOpenIsRefused) {
    for (UINT8 h = 0; h < 4; h++) {
        BD_ADDR a = {9, 9, 9, 9, 9, h};
        connect(h, a, kBootMouse);
    }
    g_calls.clear();
    g_frames.clear();
    rx(VMKIF_HH_OPEN, addr(kb_, {0x40, 0x25, 0, 0}));
    EXPECT_TRUE(g_calls.empty());
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0].id, VMKIF_HH_OPEN_EVT);
    EXPECT_EQ(status_of(g_frames[0]), BTAPP_HH_ST_NO_ROOM);
    // one closes: the next is let through
    bta_hh_co_close(3, 1);
    tBTA_HH e;
    memset(&e, 0, sizeof e);
    e.dev_status.handle = 3;
    btapp_hh_cback(BTA_HH_CLOSE_EVT, &e);
    EXPECT_EQ(g_frames.back().id, VMKIF_HH_CLOSE_EVT);
    EXPECT_EQ(g_frames.back().payload[5], 3);
    rx(VMKIF_HH_OPEN, addr(kb_, {0x40, 0x25, 0, 0}));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, "open");
}

TEST_F(HhApp, RequestsForAConnectedDevice) {
    connect(4, kb_, kBootKeyboard);
    struct Case {
        UINT16 id;
        Bytes rest;
        const char* call;  // nullptr: nothing reaches the module
        Bytes bytes;
    } cases[] = {
        {VMKIF_HH_SET_RPT, {2, 0, 0, 0, '0', 'a', '0', 'b', 0}, "set_report", {0x0A, 0x0B}},
        {VMKIF_HH_SET_RPT,
         {2, 0, 0, 0, '0', 'a', '0', 'b'},
         "set_report",
         {0x0A, 0x0B}},                                              // no NUL: the payload ends it
        {VMKIF_HH_SET_RPT, {0, 0, 0, 0, '0', 'a', 0}, nullptr, {}},  // report type 0
        {VMKIF_HH_SET_RPT, {2, 0, 0, 0, 0}, nullptr, {}},            // no text
        {VMKIF_HH_SEND_DATA, {2, 0, 0, 0, '0', '1', 'f', 'f', 0}, "send_data", {0x01, 0xFF}},
        {VMKIF_HH_GET_PROTO, {}, "get_proto", {}},
        {VMKIF_HH_SET_PROTO, {1}, "set_proto", {}},
        {VMKIF_HH_SET_PROTO, {2}, nullptr, {}},
        {VMKIF_HH_GET_RPT, {1, 3, 8, 0}, "get_report", {}},
        {VMKIF_HH_GET_RPT, {4, 3, 8, 0}, nullptr, {}},
        {VMKIF_HH_GET_RPT, {1, 3}, nullptr, {}},  // short
        {VMKIF_HH_CLOSE, {}, "close", {}},
        {VMKIF_HH_VUP, {}, "ctrl", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << std::hex << c.id << " len " << std::dec << c.rest.size());
        g_calls.clear();
        rx(c.id, addr(kb_, c.rest));
        if (c.call == nullptr) {
            EXPECT_TRUE(g_calls.empty());
            continue;
        }
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].name, c.call);
        EXPECT_EQ(g_calls[0].handle, 4);
        EXPECT_EQ(g_calls[0].bytes, c.bytes);
    }
    // a long text gives at most 200 bytes
    Bytes rest = {2, 0, 0, 0};
    for (int i = 0; i < 500; i++) rest.push_back('7');
    g_calls.clear();
    rx(VMKIF_HH_SEND_DATA, addr(kb_, rest));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].bytes, Bytes(200, 0x77));
}

TEST_F(HhApp, NotConnected) {
    struct Case {
        UINT16 id;
        Bytes rest;
        bool answered;
    } cases[] = {{VMKIF_HH_CLOSE, {}, true},
                 {VMKIF_HH_VUP, {}, true},
                 {VMKIF_HH_GET_PROTO, {}, false},
                 {VMKIF_HH_SET_RPT, {2, 0, 0, 0, '0', 'a', 0}, false}};
    for (const auto& c : cases) {
        g_calls.clear();
        g_frames.clear();
        rx(c.id, addr(kb_, c.rest));
        EXPECT_TRUE(g_calls.empty());
        ASSERT_EQ(g_frames.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(g_frames[0].id, VMKIF_HH_CLOSE_EVT);
            EXPECT_EQ(status_of(g_frames[0]), BTAPP_HH_ST_NOT_OPENED);
        }
    }
}

TEST_F(HhApp, HidInfoLengthIsBoundedByThePayload) {
    Bytes info = addr(kb_, {0x01, 0x00, 0x40, 1, 10, 0, 1, 2, 3});  // says 10, carries 3
    rx(VMKIF_HH_HID_INFO, info);
    EXPECT_TRUE(g_calls.empty());
    info[10] = 3;
    rx(VMKIF_HH_HID_INFO, info);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, "add");
    EXPECT_EQ(g_calls[0].bytes, (Bytes{1, 2, 3}));
}

TEST_F(HhApp, RemovingTheBondRemovesTheAddedDevice) {
    connect(5, kb_, kBootKeyboard);
    tBTA_HH e;
    memset(&e, 0, sizeof e);
    memcpy(e.dev_info.bda, kb_, 6);
    e.dev_info.handle = 5;
    btapp_hh_cback(BTA_HH_ADD_DEV_EVT, &e);
    btapp_hh_cback(BTA_HH_ADD_DEV_EVT, &e);  // every connection adds it again: one entry
    g_calls.clear();
    btapp_hh_remove_device(kb_);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, "remove");
    EXPECT_EQ(g_calls[0].handle, 5);
    g_calls.clear();
    btapp_hh_remove_device(kb_);  // gone
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(HhApp, UnknownCommandsAndEvents) {
    rx(0x1161, addr(kb_));
    rx(0x1155, {});
    // the server's local events carry no frame header
    tVMKIF_DATA_CHAN_IND ind = {9001, 7};
    btapp_hh_on_rx_ctrl(5, VMKIF_DATA_CHAN_IND, (UINT8*)&ind);
    btapp_hh_on_rx_ctrl(5, VMKIF_SUBSYSTEM_ATTACHED, nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(g_frames.empty());
    tBTA_HH e;
    memset(&e, 0, sizeof e);
    e.dev_status.handle = 6;
    btapp_hh_cback(BTA_HH_CLOSE_EVT, &e);  // never opened: nothing sent
    btapp_hh_cback(99, &e);
    EXPECT_TRUE(g_frames.empty());
}

}  // namespace
