// The HID host module's state machine over stand-ins of the HID host core, the frame and
// the call-outs: requests go through the public functions, the core's answers through its
// callback, and every report the adaptation would see is recorded.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bta_hh_co.h"
#include "bta_hh_int.h"
#include "bta_sys_edge.h"
#include "gki.h"
#include "gki_test_env.h"

namespace {

struct Write {
    UINT8 handle, type, param;
    UINT16 data;
    UINT8 rpt_id;
    std::vector<UINT8> bytes;
};
// A flat copy of one callback report. Which fields are filled depends on the event, as hh_cback
// decides; the rest stay zero or empty, except bda, which carries an address only for open, add
// and remove.
struct Ev {
    UINT8 event, status, handle;
    BD_ADDR bda;
    UINT8 mode;  // proto_mode or idle_rate of a GET answer
    std::vector<UINT8> dscp;
};

struct Fake {
    tHID_HOST_DEV_CBACK* core_cb = nullptr;
    tHID_HOST_SDP_CALLBACK* sdp_cb = nullptr;
    UINT8 next_handle = 0;
    UINT8 add_result = HID_SUCCESS, open_result = HID_SUCCESS, remove_result = HID_SUCCESS;
    UINT8 sdp_start = HID_SUCCESS, write_result = HID_SUCCESS;
    std::vector<UINT8> opened, closed, removed, sec_levels;
    std::vector<Write> writes;
    std::vector<UINT8> co_open, co_close;
    std::vector<std::vector<UINT8>> co_data;
    std::vector<Ev> evs;
} f;

// The event picks the union member to read, so a new event whose data is not shaped like hs_data
// needs its own case here; the default branch would misread it.
void hh_cback(tBTA_HH_EVT event, tBTA_HH* p) {
    Ev e{event, 0, 0, {}, 0, {}};
    switch (event) {
        case BTA_HH_OPEN_EVT:
        case BTA_HH_ADD_DEV_EVT:
        case BTA_HH_RMV_DEV_EVT:
            e.status = p->conn.status;
            e.handle = p->conn.handle;
            memcpy(e.bda, p->conn.bda, BD_ADDR_LEN);
            break;
        case BTA_HH_ENABLE_EVT:
        case BTA_HH_DISABLE_EVT:
            e.status = p->status;
            break;
        case BTA_HH_GET_DSCP_EVT:
            // The descriptor is reached through a pointer, so its bytes are copied rather than the
            // pointer kept.
            e.dscp.assign(p->dscp_info.descriptor, p->dscp_info.descriptor + p->dscp_info.descriptor_len);
            break;
        default:
            e.status = p->hs_data.status;
            e.handle = p->hs_data.handle;
            // Idle rates are read through proto_mode too: the GET_IDLE row that answers 42 expects
            // 42 here, which relies on both union members starting at the same byte.
            e.mode = p->hs_data.rsp_data.proto_mode;
            break;
    }
    f.evs.push_back(e);
}

}  // namespace

// ---- the HID host core ----
void HID_HostInit(void) {}
UINT8 HID_HostRegister(tHID_HOST_DEV_CBACK* cb) {
    f.core_cb = cb;
    return HID_SUCCESS;
}
UINT8 HID_HostDeregister(void) {
    return HID_SUCCESS;
}
UINT8 HID_HostAddDev(BD_ADDR, UINT16, UINT8* handle) {
    // A handle is handed out only on success and is not reused after a removal. A device added
    // again therefore gets a different number, which the last test relies on.
    if (f.add_result == HID_SUCCESS) *handle = f.next_handle++;
    return f.add_result;
}
UINT8 HID_HostRemoveDev(UINT8 h) {
    // Recorded even when remove_result is an error, so the vector shows requests, not successful
    // removals.
    f.removed.push_back(h);
    return f.remove_result;
}
UINT8 HID_HostOpenDev(UINT8 h) {
    f.opened.push_back(h);
    return f.open_result;
}
UINT8 HID_HostCloseDev(UINT8 h) {
    f.closed.push_back(h);
    return HID_SUCCESS;
}
// Takes over the buffer: it is copied and freed whatever write_result says, so a caller must not
// touch or free it after a refused write.
UINT8 HID_HostWriteDev(UINT8 h, UINT8 t, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR* p) {
    Write w{h, t, param, data, rpt_id, {}};
    if (p != nullptr) {
        // The payload begins offset bytes after the header. For packet({0x0A, 0x0B}) with offset 8
        // and len 2, bytes 8 and 9 behind the header are taken.
        w.bytes.assign((UINT8*)(p + 1) + p->offset, (UINT8*)(p + 1) + p->offset + p->len);
        GKI_freebuf(p);
    }
    f.writes.push_back(w);
    return f.write_result;
}
// No search runs. The callback is parked until a test answers through sdp(), and a pointer that is
// still null proves that no search was asked for.
UINT8 HID_HostGetSDPRecord(BD_ADDR, tSDP_DISCOVERY_DB*, UINT32, tHID_HOST_SDP_CALLBACK* cb) {
    f.sdp_cb = cb;
    return f.sdp_start;
}
UINT8 HID_HostSetSecurityLevel(const char*, UINT8 lvl) {
    f.sec_levels.push_back(lvl);
    return HID_SUCCESS;
}
// ---- the call-outs ----
void bta_hh_co_open(UINT8 h, UINT8, UINT16, UINT8) {
    f.co_open.push_back(h);
}
void bta_hh_co_data(UINT8, UINT8* p, UINT16 len, UINT8, UINT8, UINT8, UINT8) {
    f.co_data.emplace_back(p, p + len);
}
void bta_hh_co_close(UINT8 h, UINT8) {
    f.co_close.push_back(h);
}

namespace {

// Builds a buffer as the stack passes them around, with 8 bytes of headroom. Because the offset is
// not zero, code that ignored it would read other bytes than b. Whoever receives the packet owns
// it.
BT_HDR* packet(std::vector<UINT8> b) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + b.size()));
    p->offset = 8;
    p->len = (UINT16)b.size();
    memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
    return p;
}

class Hh : public ::testing::Test {
  protected:
    BD_ADDR kb_ = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    UINT8 kDscp_[4] = {0x05, 0x01, 0x09, 0x06};

    // The order matters: GKI must be up before buffers are taken, and f must be fresh before
    // BTA_HhEnable, because the registration stores the core callback in it. The enable report is
    // checked and then cleared, so tests start with an empty list.
    void SetUp() override {
        GKI_init();
        f = Fake();
        // With kHold, messages wait until pump() delivers them, so each test decides when the
        // module runs.
        bta_sys_edge::reset(bta_sys_edge::Delivery::kHold);
        BTA_HhEnable(0x37, hh_cback);
        pump();
        ASSERT_EQ(f.evs.size(), 1u);
        EXPECT_EQ(f.evs[0].event, BTA_HH_ENABLE_EVT);
        EXPECT_EQ(f.evs[0].status, BTA_HH_OK);
        f.evs.clear();
    }
    void TearDown() override {
        bta_sys_edge::reset();
        // The descriptors and the search database are GKI buffers reachable only through the
        // control block here, so they are freed before the memset wipes the pointers.
        for (auto& d : bta_hh_cb.kdev)
            if (d.dscp_info.descriptor != nullptr) GKI_freebuf(d.dscp_info.descriptor);
        if (bta_hh_cb.p_disc_db != nullptr) GKI_freebuf(bta_hh_cb.p_disc_db);
        memset(&bta_hh_cb, 0, sizeof bta_hh_cb);
    }
    // Delivers held messages, including those posted while handling earlier ones. The limit of 100
    // turns endless posting into a failed assertion instead of a hang. A failing ASSERT leaves
    // only this helper, not the calling test.
    void pump() {
        for (int i = 0; i < 100 && bta_sys_edge::deliver_one(); i++) {
        }
        ASSERT_TRUE(bta_sys_edge::frame.held.empty());
    }
    // Plays the core: the registered callback is called directly, then whatever it posted is run.
    // A packet passed as p is given away.
    void core(UINT8 h, UINT8 evt, UINT32 data, BT_HDR* p = nullptr) {
        f.core_cb(h, evt, data, p);
        pump();
    }
    // Answers the parked search. It needs an earlier BTA_HhOpen of a device the module holds no
    // record of; the callback is not cleared afterwards, so a second call would reach the old one.
    void sdp(UINT16 result, UINT8 sub_class) {
        ASSERT_NE(f.sdp_cb, nullptr);
        tHID_DEV_SDP_INFO rec;
        memset(&rec, 0, sizeof rec);
        rec.sub_class = sub_class;
        rec.ctry_code = 0x21;
        // Points at the fixture's own array. TearDown passes the table's descriptors to
        // GKI_freebuf, so the module has to hold a copy in a GKI buffer.
        rec.dscp_info = {sizeof kDscp_, kDscp_};
        f.sdp_cb(result, HID_VIRTUAL_CABLE, &rec);
        pump();
    }
    // opens an unknown device of this subclass up to its open report; its core handle
    UINT8 open_new(BD_ADDR a, UINT8 sub_class = 0x40, UINT8 mode = BTA_HH_PROTO_RPT_MODE) {
        // The address must be new to the module, since a known device is opened without the search
        // that sdp() answers.
        BTA_HhOpen(a, mode, 0x37);
        pump();
        sdp(SDP_SUCCESS, sub_class);
        EXPECT_FALSE(f.opened.empty());
        // EXPECT_FALSE above does not stop the function, so the empty case is handled here instead
        // of calling back() on an empty vector.
        UINT8 h = f.opened.empty() ? 0xFF : f.opened.back();
        // In report mode this yields the open report. In boot mode it yields only a SET_PROTOCOL
        // write, and the caller still has to supply the handshake.
        core(h, HID_HDEV_EVT_OPEN, 0);
        return h;
    }
    // With nothing recorded, a record filled with 0xEE stands in, so a missing report shows up as
    // a failed comparison rather than undefined behaviour.
    Ev last() { return f.evs.empty() ? Ev{0xEE, 0xEE, 0xEE, {}, 0, {}} : f.evs.back(); }
};

// Runs each search result through a whole open. Rows that are turned down must report the error
// without asking the core for channels and must give their table entry back.
TEST_F(Hh, OpenByDeviceTypeOfTheRecord) {
    struct Case {
        UINT16 sdp_result;
        UINT8 sub_class;
        bool channels;  // the core was asked to open the channels
        UINT8 status;
        bool entry_kept;
    } cases[] = {
        {SDP_SUCCESS, 0x40, true, BTA_HH_OK, true},                     // keyboard
        {SDP_SUCCESS, 0x80, true, BTA_HH_OK, true},                     // pointing device
        {SDP_SUCCESS, 0xC0, true, BTA_HH_OK, true},                     // combo
        {SDP_SUCCESS, 0x00, false, BTA_HH_ERR_TOD_UNSUPPORTED, false},  // no device type
        {SDP_SUCCESS, 0x0C, true, BTA_HH_OK, true},                     // gamepad
        {0x0004, 0x40, false, BTA_HH_ERR_SDP, false},                   // search failed
    };
    UINT8 n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "subclass " << (int)c.sub_class << " result " << c.sdp_result);
        f.evs.clear();
        f.opened.clear();
        // A new address per row keeps an entry left by an earlier row from skipping the search.
        BD_ADDR a = {0x00, 0x11, 0x22, 0x33, 0x44, n++};
        BTA_HhOpen(a, BTA_HH_PROTO_RPT_MODE, 0x37);
        pump();
        sdp(c.sdp_result, c.sub_class);
        EXPECT_EQ(!f.opened.empty(), c.channels);
        if (c.channels) {
            EXPECT_EQ(f.sec_levels.back(), 0x37);
            core(f.opened.back(), HID_HDEV_EVT_OPEN, 0);
            EXPECT_EQ(f.co_open.back(), f.opened.back());
        }
        ASSERT_EQ(f.evs.size(), 1u);
        EXPECT_EQ(f.evs[0].event, BTA_HH_OPEN_EVT);
        EXPECT_EQ(f.evs[0].status, c.status);
        EXPECT_EQ(memcmp(f.evs[0].bda, a, BD_ADDR_LEN), 0);
        // A dropped device must still give an index in range, one whose entry is idle and not in
        // use; the in_use check below tells the two outcomes apart.
        UINT8 idx = bta_hh_find_cb(a);
        ASSERT_LT(idx, BTA_HH_MAX_KNOWN);
        EXPECT_EQ((bool)bta_hh_cb.kdev[idx].in_use, c.entry_kept);
        EXPECT_EQ(bta_hh_cb.kdev[idx].state, c.channels ? BTA_HH_CONN_ST : BTA_HH_IDLE_ST);
    }
    // Six rows less the two that were turned down.
    EXPECT_EQ(bta_hh_cb.cnt_num, 4);
}

TEST_F(Hh, EighthDeviceFindsNoEntry) {
    for (UINT8 i = 0; i < 7; i++) {
        BD_ADDR a = {1, 2, 3, 4, 5, i};
        BTA_HhAddDev(a, 0, 0x40, 1, sizeof kDscp_, kDscp_);
        pump();
        ASSERT_EQ(last().event, BTA_HH_ADD_DEV_EVT);
        ASSERT_EQ(last().status, BTA_HH_OK);
        // The core numbers handles from 0 and nothing else was added, so handle and loop index
        // agree.
        EXPECT_EQ(last().handle, i);
    }
    BD_ADDR eighth = {9, 9, 9, 9, 9, 9};
    BTA_HhOpen(eighth, BTA_HH_PROTO_RPT_MODE, 0);
    pump();
    EXPECT_EQ(last().event, BTA_HH_OPEN_EVT);
    EXPECT_EQ(last().status, BTA_HH_ERR_DB_FULL);
    // No entry means the core was never asked for a handle, yet the caller still gets an open
    // report, marked with the invalid handle.
    EXPECT_EQ(last().handle, BTA_HH_INVALID_HANDLE);
    BTA_HhAddDev(eighth, 0, 0x40, 1, 0, nullptr);
    pump();
    EXPECT_EQ(last().event, BTA_HH_ADD_DEV_EVT);
    EXPECT_EQ(last().status, BTA_HH_ERR_DB_FULL);
}

TEST_F(Hh, AnAddedDeviceOpensWithoutASearchAndKeepsItsDescriptor) {
    BTA_HhAddDev(kb_, HID_VIRTUAL_CABLE, 0x40, 1, sizeof kDscp_, kDscp_);
    pump();
    UINT8 h = last().handle;
    BTA_HhAddDev(kb_, HID_VIRTUAL_CABLE, 0x40, 1, sizeof kDscp_, kDscp_);  // again: the same entry
    pump();
    EXPECT_EQ(last().handle, h);
    BTA_HhOpen(kb_, BTA_HH_PROTO_RPT_MODE, 0x37);
    pump();
    EXPECT_EQ(f.sdp_cb, nullptr);
    ASSERT_EQ(f.opened, std::vector<UINT8>{h});
    core(h, HID_HDEV_EVT_OPEN, 0);
    EXPECT_EQ(last().event, BTA_HH_OPEN_EVT);
    BTA_HhGetDscpInfo(h);
    pump();
    EXPECT_EQ(last().event, BTA_HH_GET_DSCP_EVT);
    EXPECT_EQ(last().dscp, std::vector<UINT8>(kDscp_, kDscp_ + 4));
    // Index 3 below is 0x0B only when the leading byte 1 is passed on with the rest; without it
    // the key would sit at index 2.
    core(h, HID_HDEV_EVT_INTR_DATA, 0, packet({1, 0, 0, 0x0B, 0, 0, 0, 0, 0}));
    ASSERT_EQ(f.co_data.size(), 1u);
    EXPECT_EQ(f.co_data[0][3], 0x0B);
}

TEST_F(Hh, TransactionsAndTheirAnswers) {
    UINT8 h = open_new(kb_);
    // Protocol values are inverted between API and wire: answer 0 is reported as mode 1, and
    // setting mode 1 sends param 0. Handshake results 0 to 4 come back unchanged as status, while
    // 0x0E becomes 5. The GET_REPORT param 0x09 is report type 1 plus the 0x08 bit, which in HID
    // announces a buffer size.
    struct Case {
        // A plain function pointer, so the lambdas cannot capture and the handle is passed in.
        void (*request)(UINT8 h);
        UINT8 type, param;
        bool answered_by_data;  // else by a handshake
        UINT8 answer;           // the data byte or the handshake result
        UINT8 event, status, mode;
    } cases[] = {
        {[](UINT8 h) { BTA_HhGetProtoMode(h); }, HID_TRANS_GET_PROTOCOL, 0, true, 0, BTA_HH_GET_PROTO_EVT, 0,
         1},
        {[](UINT8 h) { BTA_HhGetProtoMode(h); }, HID_TRANS_GET_PROTOCOL, 0, true, 1, BTA_HH_GET_PROTO_EVT, 0,
         0},
        {[](UINT8 h) { BTA_HhGetProtoMode(h); }, HID_TRANS_GET_PROTOCOL, 0, false, 0, BTA_HH_GET_PROTO_EVT, 3,
         0},
        {[](UINT8 h) { BTA_HhGetIdle(h); }, HID_TRANS_GET_IDLE, 0, true, 42, BTA_HH_GET_IDLE_EVT, 0, 42},
        {[](UINT8 h) { BTA_HhGetIdle(h); }, HID_TRANS_GET_IDLE, 0, false, 2, BTA_HH_GET_IDLE_EVT, 2, 0},
        {[](UINT8 h) { BTA_HhSetIdle(h, 0); }, HID_TRANS_SET_IDLE, 0, false, 0, BTA_HH_SET_IDLE_EVT, 0, 0},
        {[](UINT8 h) { BTA_HhSetProtoMode(h, 1); }, HID_TRANS_SET_PROTOCOL, 0, false, 4, BTA_HH_SET_PROTO_EVT,
         4, 0},
        {[](UINT8 h) { BTA_HhSetProtoMode(h, 0); }, HID_TRANS_SET_PROTOCOL, 1, false, 0x0E,
         BTA_HH_SET_PROTO_EVT, 5, 0},
        {[](UINT8 h) { BTA_HhGetReport(h, 1, 2, 8); }, HID_TRANS_GET_REPORT, 0x09, false, 1,
         BTA_HH_GET_RPT_EVT, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << (int)c.type << " answer " << (int)c.answer);
        f.writes.clear();
        f.evs.clear();
        c.request(h);
        pump();
        ASSERT_EQ(f.writes.size(), 1u);
        EXPECT_EQ(f.writes[0].type, c.type);
        EXPECT_EQ(f.writes[0].param, c.param);
        if (c.answered_by_data)
            core(h, HID_HDEV_EVT_CTRL_DATA, 0, packet({c.answer}));
        else
            core(h, HID_HDEV_EVT_HANDSHAKE, c.answer);
        ASSERT_EQ(f.evs.size(), 1u);
        EXPECT_EQ(f.evs[0].event, c.event);
        EXPECT_EQ(f.evs[0].status, c.status);
        EXPECT_EQ(f.evs[0].handle, h);
        if (c.event != BTA_HH_SET_IDLE_EVT && c.answered_by_data) {
            EXPECT_EQ(f.evs[0].mode, c.mode);
        }
        // The pending event must be cleared by either kind of answer; the unsolicited data sent
        // after the loop counts on nothing being outstanding.
        EXPECT_EQ(bta_hh_cb.kdev[bta_hh_cb.cb_index[h]].w4_evt, 0);
    }
    // control data nobody waits for is dropped
    f.evs.clear();
    core(h, HID_HDEV_EVT_CTRL_DATA, 0, packet({1}));
    EXPECT_TRUE(f.evs.empty());
    // a report goes out with its bytes
    BTA_HhSetReport(h, BTA_HH_RPTT_OUTPUT, packet({0x0A, 0x0B}));
    pump();
    ASSERT_EQ(f.writes.back().type, HID_TRANS_SET_REPORT);
    EXPECT_EQ(f.writes.back().bytes, (std::vector<UINT8>{0x0A, 0x0B}));
    // a refused write reports its error
    f.write_result = HID_ERR_CONGESTED;
    // No handshake follows, so the error report has to come from the refused write itself.
    BTA_HhGetIdle(h);
    pump();
    EXPECT_EQ(last().event, BTA_HH_GET_IDLE_EVT);
    EXPECT_EQ(last().status, BTA_HH_ERR);
}

TEST_F(Hh, BootModeOpenIsReportedByTheProtocolHandshake) {
    struct Case {
        UINT8 result, status;
    } cases[] = {{0, BTA_HH_OK}, {3, BTA_HH_ERR_PROTO}};
    UINT8 n = 0;
    for (const auto& c : cases) {
        f.evs.clear();
        f.writes.clear();
        BD_ADDR a = {7, 7, 7, 7, 7, n++};
        // open_new returns after the channels are up but before the open is reported, because the
        // module first switches the protocol.
        UINT8 h = open_new(a, 0x40, BTA_HH_PROTO_BOOT_MODE);
        ASSERT_EQ(f.writes.size(), 1u);
        EXPECT_EQ(f.writes[0].type, HID_TRANS_SET_PROTOCOL);
        EXPECT_EQ(f.writes[0].param, 0);  // boot
        EXPECT_TRUE(f.evs.empty());
        // Only this answer settles the open: result 0 gives BTA_HH_OK, result 3 gives
        // BTA_HH_ERR_PROTO, both in an open event.
        core(h, HID_HDEV_EVT_HANDSHAKE, c.result);
        ASSERT_EQ(f.evs.size(), 1u);
        EXPECT_EQ(f.evs[0].event, BTA_HH_OPEN_EVT);
        EXPECT_EQ(f.evs[0].status, c.status);
    }
}

TEST_F(Hh, CloseReasons) {
    // Reasons 0x0013 and 0x0113 differ only in the high byte, yet the first is reported as a close
    // with an error and the second as a failed open. Six rows keep their entries in a table that
    // holds seven, so one more such row ahead of the unplug row would leave that row no entry.
    struct Case {
        UINT32 reason;
        bool unplug;
        UINT8 event, status;
        bool cleaned;
    } cases[] = {
        {0x0000, false, BTA_HH_CLOSE_EVT, BTA_HH_OK, false},
        {0x0013, false, BTA_HH_CLOSE_EVT, BTA_HH_ERR, false},
        {0x0113, false, BTA_HH_OPEN_EVT, BTA_HH_ERR, false},
        {0x0205, false, BTA_HH_OPEN_EVT, BTA_HH_ERR, false},
        {HID_ERR_AUTH_FAILED, false, BTA_HH_OPEN_EVT, BTA_HH_ERR_AUTH_FAILED, false},
        {HID_ERR_L2CAP_FAILED, false, BTA_HH_OPEN_EVT, BTA_HH_ERR, false},
        {0x0000, true, BTA_HH_VC_UNPLUG_EVT, BTA_HH_OK, true},
    };
    UINT8 n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "reason " << c.reason << " unplug " << c.unplug);
        BD_ADDR a = {5, 5, 5, 5, 5, n++};
        UINT8 h = open_new(a);
        // Read anew for each row, because the rows reported as failed opens do not lower the count
        // and it builds up over the loop.
        UINT8 cnt = bta_hh_cb.cnt_num;
        f.evs.clear();
        f.co_close.clear();
        if (c.unplug) {
            // The unplug request changes how the close that follows is read: reason 0 then gives
            // an unplug event instead of a close event, and the entry is cleaned.
            BTA_HhSendCtrl(h, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG);
            pump();
            EXPECT_EQ(f.writes.back().param, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG);
        }
        core(h, HID_HDEV_EVT_CLOSE, c.reason);
        ASSERT_EQ(f.evs.size(), 1u);
        EXPECT_EQ(f.evs[0].event, c.event);
        EXPECT_EQ(f.evs[0].status, c.status);
        // True for the close and the unplug event. Only these two call bta_hh_co_close and lower
        // the connection count.
        bool closed = c.event != BTA_HH_OPEN_EVT;
        EXPECT_EQ(f.co_close.size(), closed ? 1u : 0u);
        EXPECT_EQ(bta_hh_cb.cnt_num, closed ? cnt - 1 : cnt);
        UINT8 idx = bta_hh_find_cb(a);
        EXPECT_EQ((bool)bta_hh_cb.kdev[idx].in_use, !c.cleaned);
        if (c.cleaned) {
            EXPECT_EQ(f.removed.back(), h);
        }
    }
}

TEST_F(Hh, RemovingADevice) {
    UINT8 h = open_new(kb_);
    BTA_HhRemoveDev(h);  // connected: refused
    pump();
    EXPECT_EQ(last().event, BTA_HH_RMV_DEV_EVT);
    EXPECT_EQ(last().status, BTA_HH_ERR);
    EXPECT_TRUE(f.removed.empty());
    // The same request succeeds once the channels are down; the first refusal must have left the
    // entry and its handle intact.
    core(h, HID_HDEV_EVT_CLOSE, 0);
    BTA_HhRemoveDev(h);
    pump();
    EXPECT_EQ(last().event, BTA_HH_RMV_DEV_EVT);
    EXPECT_EQ(last().status, BTA_HH_OK);
    EXPECT_EQ(memcmp(last().bda, kb_, BD_ADDR_LEN), 0);
    EXPECT_EQ(f.removed, std::vector<UINT8>{h});
    // Clearing the handle's index is what makes the third request fail with BTA_HH_ERR_HANDLE.
    EXPECT_EQ(bta_hh_cb.cb_index[h], BTA_HH_IDX_INVALID);
    BTA_HhRemoveDev(h);  // gone now
    pump();
    EXPECT_EQ(last().status, BTA_HH_ERR_HANDLE);
}

TEST_F(Hh, RequestsForUnknownHandles) {
    // No device was added, so no handle is known. Each request must still be answered once, by its
    // own event, so the caller is not left waiting.
    struct Case {
        void (*request)();
        UINT8 event;
    } cases[] = {
        {[] { BTA_HhClose(3); }, BTA_HH_CLOSE_EVT},
        {[] { BTA_HhGetReport(9, 1, 0, 0); }, BTA_HH_GET_RPT_EVT},
        {[] { BTA_HhSetIdle(0xFF, 0); }, BTA_HH_SET_IDLE_EVT},
        {[] { BTA_HhRemoveDev(6); }, BTA_HH_RMV_DEV_EVT},
    };
    for (const auto& c : cases) {
        f.evs.clear();
        c.request();
        pump();
        ASSERT_EQ(f.evs.size(), 1u);
        EXPECT_EQ(f.evs[0].event, c.event);
        EXPECT_EQ(f.evs[0].status, BTA_HH_ERR_HANDLE);
    }
    f.evs.clear();
    BTA_HhSendData(9, packet({1, 2}));  // data and control report nothing
    pump();
    EXPECT_TRUE(f.evs.empty());
}

TEST_F(Hh, DisableWaitsForTheLastClose) {
    BD_ADDR b = {0x00, 0x1B, 0xDC, 0x09, 0x09, 0x09};
    UINT8 h1 = open_new(kb_), h2 = open_new(b);
    f.evs.clear();
    BTA_HhDisable();
    pump();
    EXPECT_EQ(f.closed, (std::vector<UINT8>{h1, h2}));
    // Disabling only asks for the closes. Nothing is reported until the core confirms them.
    EXPECT_TRUE(f.evs.empty());
    core(h1, HID_HDEV_EVT_CLOSE, 0);
    EXPECT_EQ(last().event, BTA_HH_CLOSE_EVT);
    core(h2, HID_HDEV_EVT_CLOSE, 0);
    // Two closes and then the disable event, which is sent after the last close and while the
    // callback is still registered.
    ASSERT_EQ(f.evs.size(), 3u);
    EXPECT_EQ(f.evs[2].event, BTA_HH_DISABLE_EVT);
    EXPECT_EQ(bta_hh_cb.p_cback, nullptr);
}

TEST_F(Hh, AFailedChannelOpenLetsTheNextOpenAddTheDeviceAgain) {
    f.open_result = HID_ERR_NO_RESOURCES;
    BTA_HhOpen(kb_, BTA_HH_PROTO_RPT_MODE, 0x37);
    pump();
    sdp(SDP_SUCCESS, 0x40);
    EXPECT_EQ(last().event, BTA_HH_OPEN_EVT);
    // When the core refuses to open, the module gives the handle back to it, here handle 0.
    ASSERT_EQ(f.removed.size(), 1u);
    f.open_result = HID_SUCCESS;
    f.opened.clear();
    BTA_HhOpen(kb_, BTA_HH_PROTO_RPT_MODE, 0x37);
    pump();
    // sdp() is not called a second time, so the record found in the first attempt must have been
    // kept; only the core's handle is renewed.
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_NE(f.opened[0], f.removed[0]);  // a new handle from the core
}

}  // namespace
