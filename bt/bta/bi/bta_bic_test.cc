// The imaging client in one stack task without a responder: its registration, its requests
// against its state, the initiator's events as the client's own, the capabilities copy, the
// image-format check and the file call-outs' answers routed back by role.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bip_int.h"
#include "bta_bi_img.h"
#include "bta_bic_int.h"
#include "bta_sys_int.h"
#include "btm_int.h"
#include "gap_api.h"
#include "stack_test.h"

namespace {

// One recorded event. The data is copied by value, since the pointer handed to a callback is not
// kept. Pointers inside the data are copied as they are, so caps.p_caps still names the client's
// own block.
struct Ev {
    UINT8 evt;
    tBTA_BIC data;
};
std::vector<Ev> g_ev;
void cback(UINT8 evt, tBTA_BIC* p) {
    Ev e{evt, {}};
    // An event without data leaves the value-initialized record in place, so a test never reads
    // leftovers of an earlier event.
    if (p) e.data = *p;
    g_ev.push_back(e);
}
std::vector<Ev> g_ev2;
// A separate recorder for a second user lets a test tell which of two registrations an event was
// sent to.
void cback2(UINT8 evt, tBTA_BIC* p) {
    Ev e{evt, {}};
    if (p) e.data = *p;
    g_ev2.push_back(e);
}

const BD_ADDR kPeer = {0x00, 0x1b, 0xdc, 0x0f, 0x33, 0x55};

class Bic : public BtmStack {
  protected:
    // bta_sys messages are directed to BTU_TASK, the task whose mailboxes pump and drain_btu read.
    // Both event lists are globals that outlive a test, so they are emptied here.
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_init();
        bta_sys_cb.task_id = BTU_TASK;
        BTA_BicInit();
        g_ev.clear();
        g_ev2.clear();
    }
    // Both mailboxes are emptied and their buffers freed before the base fixture is taken down.
    // The initiator's role block is zeroed because connected writes into it directly, and the next
    // test would otherwise begin with a push service set.
    void TearDown() override {
        drain_btu();
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox)) != nullptr) GKI_freebuf(p);
        BTA_BicInit();
        memset(&bip_cb.role[BIP_IND_INITIATOR], 0, sizeof bip_cb.role[BIP_IND_INITIATOR]);
        BtmStack::TearDown();
    }
    // Plays the task's loop for the bta_sys mailbox, handling also the messages that earlier ones
    // post to it. The bound of 100 turns a message that keeps posting another into a test failure
    // instead of a hang.
    int pump() {
        int n = 0;
        for (; n < 100; n++) {
            BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox);
            if (p == nullptr) return n;
            bta_sys_event(p);
        }
        ADD_FAILURE() << "the mailbox never drained";
        return n;
    }
    // the imaging core's messages and GOEP answers posted so far (events only)
    std::vector<UINT16> drain_btu() {
        // The messages are taken and freed without being dispatched, so the imaging core never
        // acts on them. The tests play its part by calling its callbacks themselves.
        std::vector<UINT16> out;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != nullptr) {
            out.push_back(p->event);
            GKI_freebuf(p);
        }
        return out;
    }
    // g_ev must be empty on entry, since exactly one event is expected. A fatal assertion leaves
    // only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test
    // too.
    void reg() {
        BTA_BicRegister(cback, 5);
        pump();
        ASSERT_EQ(1u, g_ev.size());
        ASSERT_EQ(BTA_BIC_REG_EVT, g_ev[0].evt);
        ASSERT_EQ(BTA_BIC_HANDLE, g_ev[0].data.handle);
        g_ev.clear();
    }
    void connected() {
        ASSERT_NO_FATAL_FAILURE(reg());
        // The push only brings the client to its connecting state. What it posted to the core is
        // thrown away by the drain below, so a later drain counts only what the test itself
        // caused.
        BTA_BicImagePush(BTA_BIC_HANDLE, kPeer, BIP_SVC_PUSH);
        pump();
        ASSERT_EQ(BTA_BIC_ST_CONNECTING, bta_bic_cb.state);
        drain_btu();
        // the initiator as a connection to a push responder leaves it
        bip_cb.role[BIP_IND_INITIATOR].service = BIP_SVC_PUSH;
        // Services count from 1 and the table from 0, hence the index one lower.
        bip_cb.role[BIP_IND_INITIATOR].fns = bip_ir_max_funcs[BIP_SVC_PUSH - 1];
        // The callback runs the client's handling directly, so the open event is in g_ev on return
        // without another pump.
        bta_bic_ip_cback(BIP_CONNECT_EVT, (void*)kPeer, 0);
        ASSERT_EQ(1u, g_ev.size());
        ASSERT_EQ(BTA_BIC_OPEN_EVT, g_ev[0].evt);
        g_ev.clear();
    }
};

// The handle in the registration event tells the outcome. A refused user learns it through its own
// callback, and the user already registered hears nothing.
TEST_F(Bic, OneUserAtATime) {
    ASSERT_NO_FATAL_FAILURE(reg());
    BTA_BicRegister(cback2, 6);
    pump();
    ASSERT_EQ(1u, g_ev2.size());
    EXPECT_EQ(BTA_BIC_REG_EVT, g_ev2[0].evt);
    EXPECT_EQ(BTA_BIC_NO_HANDLE, g_ev2[0].data.handle);
    EXPECT_TRUE(g_ev.empty());
    // a deregistration of another handle changes nothing; of its own frees the client
    BTA_BicDeRegister(BTA_BIC_NO_HANDLE);
    pump();
    BTA_BicRegister(cback2, 6);
    pump();
    // The second recorder is not cleared between attempts, so the newest event is the one to look
    // at.
    EXPECT_EQ(BTA_BIC_NO_HANDLE, g_ev2.back().data.handle);
    BTA_BicDeRegister(BTA_BIC_HANDLE);
    pump();
    BTA_BicRegister(cback2, 6);
    pump();
    EXPECT_EQ(BTA_BIC_HANDLE, g_ev2.back().data.handle);
    EXPECT_TRUE(bta_sys_is_register(BTA_ID_BIC));
}

TEST_F(Bic, RequestsOutsideAConnectionAreAnsweredAsFailed) {
    ASSERT_NO_FATAL_FAILURE(reg());
    tBIP_IMAGE_DESC d = {};
    snprintf(d.encoding, sizeof d.encoding, "JPEG");
    // All three requests are queued before the pump, so the answers must come in the order of the
    // calls. Each is answered with the event type its success would use, which lets a user wait
    // for one event whatever the outcome.
    BTA_BicPutImage(BTA_BIC_HANDLE, "/sdcard/a.jpg", &d);
    BTA_BicImagingCapabilities(BTA_BIC_HANDLE);
    BTA_BicAbort(BTA_BIC_HANDLE);
    pump();
    ASSERT_EQ(3u, g_ev.size());
    EXPECT_EQ(BTA_BIC_PUT_CMPL_EVT, g_ev[0].evt);
    EXPECT_EQ(BTA_BIC_FAIL, g_ev[0].data.put.status);
    EXPECT_EQ(BTA_BIC_CAPS_EVT, g_ev[1].evt);
    EXPECT_EQ(BTA_BIC_FAIL, g_ev[1].data.caps.status);
    EXPECT_EQ(nullptr, g_ev[1].data.caps.p_caps);
    EXPECT_EQ(BTA_BIC_ABORT_EVT, g_ev[2].evt);
    EXPECT_EQ(BTA_BIC_ABORT_NONE, g_ev[2].data.abort.result);
    // nothing reached the imaging core
    EXPECT_TRUE(drain_btu().empty());
    // an unregistered handle gets nothing at all
    g_ev.clear();
    BTA_BicImagingCapabilities(2);
    pump();
    EXPECT_TRUE(g_ev.empty());
}

TEST_F(Bic, APushStartsTheInitiatorAndAPutGoesToIt) {
    ASSERT_NO_FATAL_FAILURE(connected());
    tBIP_IMAGE_DESC d = {};
    snprintf(d.encoding, sizeof d.encoding, "JPEG");
    d.size = 1234;
    BTA_BicPutImage(BTA_BIC_HANDLE, "/sdcard/DCIM/photo.jpg", &d);
    pump();
    EXPECT_TRUE(g_ev.empty());
    // The put stays recorded in op until the core reports its end, and that record is what makes
    // an overlapping put fail.
    EXPECT_EQ(BTA_BIC_OP_PUT_IMAGE, bta_bic_cb.op);
    std::vector<UINT16> m = drain_btu();
    ASSERT_EQ(1u, m.size());
    // The high byte 0x63 marks an event of the imaging core. The low byte holds the role and the
    // message and is not checked here.
    EXPECT_EQ(0x6300, m[0] & 0xFF00);
    // a second put while one runs is refused without reaching the core
    BTA_BicPutImage(BTA_BIC_HANDLE, "/sdcard/DCIM/other.jpg", &d);
    pump();
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(BTA_BIC_FAIL, g_ev[0].data.put.status);
    EXPECT_TRUE(drain_btu().empty());
    // a path without a file name, or longer than the core takes, never goes out
    bta_bic_cb.op = 0;
    g_ev.clear();
    BTA_BicPutImage(BTA_BIC_HANDLE, "/sdcard/DCIM/", &d);
    // The second path has 8 + 300 + 4 = 312 characters.
    BTA_BicPutImage(BTA_BIC_HANDLE, ("/sdcard/" + std::string(300, 'x') + ".jpg").c_str(), &d);
    pump();
    ASSERT_EQ(2u, g_ev.size());
    EXPECT_EQ(BTA_BIC_FAIL, g_ev[0].data.put.status);
    EXPECT_EQ(BTA_BIC_FAIL, g_ev[1].data.put.status);
    EXPECT_TRUE(drain_btu().empty());
}

TEST_F(Bic, InitiatorEventsBecomeTheClientsOwn) {
    ASSERT_NO_FATAL_FAILURE(connected());
    char handle[8] = "1000001";
    // One row gives the running operation and the core's event, response code and status, then the
    // client event expected from them. For example, a put answered with OBX_RSP_PARTIAL_CONTENT
    // becomes a thumbnail request, and an abort with status 5 is reported as refused. want_handle
    // also steers the input: a non-empty one makes the core supply an image handle, an empty one
    // expects an empty string, and null means the event carries no handle.
    struct Case {
        UINT8 op;
        UINT8 bip_evt;
        UINT8 rsp;
        UINT8 status;
        UINT8 want_evt;
        UINT8 want_status;
        const char* want_handle;
    } cases[] = {
        {BTA_BIC_OP_PUT_IMAGE, BIP_PUT_CMPL_EVT, OBX_RSP_OK, 0, BTA_BIC_PUT_CMPL_EVT, BTA_BIC_OK, "1000001"},
        {BTA_BIC_OP_PUT_IMAGE, BIP_PUT_CMPL_EVT, OBX_RSP_PARTIAL_CONTENT, 0, BTA_BIC_THUMB_REQ_EVT, 0,
         "1000001"},
        {BTA_BIC_OP_PUT_THM, BIP_PUT_CMPL_EVT, OBX_RSP_OK, 0, BTA_BIC_PUT_CMPL_EVT, BTA_BIC_OK, ""},
        {BTA_BIC_OP_PUT_IMAGE, BIP_PUT_CMPL_EVT, OBX_RSP_FORBIDDEN, 5, BTA_BIC_PUT_CMPL_EVT, BTA_BIC_FAIL,
         ""},
        {BTA_BIC_OP_PUT_IMAGE, BIP_ERROR_EVT, 0, 1, BTA_BIC_PUT_CMPL_EVT, BTA_BIC_FAIL, ""},
        {BTA_BIC_OP_PUT_IMAGE, BIP_CL_ABORT_EVT, 0, 0, BTA_BIC_ABORT_EVT, BTA_BIC_ABORT_DONE, nullptr},
        {BTA_BIC_OP_PUT_IMAGE, BIP_CL_ABORT_EVT, 0, 5, BTA_BIC_ABORT_EVT, BTA_BIC_ABORT_REFUSED, nullptr},
        {BTA_BIC_OP_CAPS, BIP_GET_CMPL_EVT, 0, 0, BTA_BIC_CAPS_EVT, BTA_BIC_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "op " << (int)c.op << " event " << (int)c.bip_evt << " rsp " << (int)c.rsp);
        g_ev.clear();
        // The state is set by hand for each row, because the row before has ended its operation
        // while the connection stays open.
        bta_bic_cb.op = c.op;
        // Cleared for the capabilities row: a get that completes with no capabilities delivered
        // before it must be reported as a failure, even though its own status is 0.
        bta_bic_cb.caps_sent = FALSE;
        tBIP_PUT_RESULT r = {c.want_handle && *c.want_handle ? handle : nullptr, c.rsp};
        // Only the put completion carries a result record. The error row passes null, and its
        // expected response code is therefore 0.
        bta_bic_ip_cback(c.bip_evt, c.bip_evt == BIP_PUT_CMPL_EVT ? (void*)&r : nullptr, c.status);
        ASSERT_EQ(1u, g_ev.size());
        EXPECT_EQ(c.want_evt, g_ev[0].evt);
        // This holds for the thumbnail request too: the image put is over by then, and the
        // thumbnail goes out as an operation of its own, BTA_BIC_OP_PUT_THM.
        EXPECT_EQ(0, bta_bic_cb.op) << "the operation ended";
        const tBTA_BIC& d = g_ev[0].data;
        if (c.want_evt == BTA_BIC_PUT_CMPL_EVT) {
            EXPECT_EQ(c.want_status, d.put.status);
            EXPECT_EQ(c.rsp, d.put.rsp_code);
            EXPECT_STREQ(c.want_handle, d.put.img_handle);
        } else if (c.want_evt == BTA_BIC_THUMB_REQ_EVT) {
            EXPECT_STREQ(c.want_handle, d.thumb.img_handle);
        } else if (c.want_evt == BTA_BIC_ABORT_EVT) {
            EXPECT_EQ(c.want_status, d.abort.result);
        } else {
            EXPECT_EQ(c.want_status, d.caps.status);
        }
    }
    // the connection's end: a close with the connection's status
    g_ev.clear();
    // The same event with the same status 0 gives BTA_BIC_FAIL after a refused connect, so the
    // status reported here comes from how the connection went, not from this call alone.
    bta_bic_ip_cback(BIP_CLOSE_EVT, nullptr, 0);
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(BTA_BIC_CLOSE_EVT, g_ev[0].evt);
    EXPECT_EQ(BTA_BIC_OK, g_ev[0].data.status);
    EXPECT_EQ(BTA_BIC_ST_IDLE, bta_bic_cb.state);
}

TEST_F(Bic, AFailedSearchOrConnectCloses) {
    ASSERT_NO_FATAL_FAILURE(reg());
    BTA_BicImagePush(BTA_BIC_HANDLE, kPeer, BIP_SVC_PUSH);
    pump();
    // A failed search ends the attempt at once: the client goes to idle and reports the close
    // itself, without waiting for a close event from the core.
    bta_bic_ip_cback(BIP_SDP_EVT, (void*)"Service not found", 1);
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(BTA_BIC_CLOSE_EVT, g_ev[0].evt);
    EXPECT_EQ(BTA_BIC_NO_SERVICE, g_ev[0].data.status);
    EXPECT_EQ(BTA_BIC_ST_IDLE, bta_bic_cb.state);
    // a refused connect: the initiator's close carries the failure
    g_ev.clear();
    // A new push is possible without registering again, since a failed attempt leaves the
    // registration in place.
    BTA_BicImagePush(BTA_BIC_HANDLE, kPeer, BIP_SVC_PUSH);
    pump();
    bta_bic_ip_cback(BIP_CONNECT_EVT, nullptr, 5);
    // The refusal is only remembered at this point. Reporting it now as well as at the close would
    // give the user two ends for one attempt.
    EXPECT_TRUE(g_ev.empty());
    bta_bic_ip_cback(BIP_CLOSE_EVT, nullptr, 0);
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(BTA_BIC_FAIL, g_ev[0].data.status);
}

// The client cannot be freed at once, since the initiator still has a connection. It goes to
// closing, keeps the first user's callback for the close event, and gives up the registration when
// the initiator's close arrives.
TEST_F(Bic, ADeregistrationWhileConnectedEndsWithTheClose) {
    ASSERT_NO_FATAL_FAILURE(connected());
    BTA_BicDeRegister(BTA_BIC_HANDLE);
    pump();
    EXPECT_EQ(BTA_BIC_ST_CLOSING, bta_bic_cb.state);
    EXPECT_EQ(1u, drain_btu().size()) << "the initiator's stop";
    EXPECT_TRUE(g_ev.empty());
    bta_bic_ip_cback(BIP_CLOSE_EVT, nullptr, 0);
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(BTA_BIC_CLOSE_EVT, g_ev[0].evt);
    // and the client is free for the next user
    BTA_BicRegister(cback2, 1);
    // The new user gets the real handle, which shows that the close also ended the old
    // registration.
    pump();
    ASSERT_EQ(1u, g_ev2.size());
    EXPECT_EQ(BTA_BIC_HANDLE, g_ev2[0].data.handle);
    EXPECT_EQ(1u, g_ev.size()) << "nothing more for the first user";
}

TEST_F(Bic, TheCapabilitiesAreACopyUntilFreed) {
    ASSERT_NO_FATAL_FAILURE(connected());
    BTA_BicImagingCapabilities(BTA_BIC_HANDLE);
    pump();
    EXPECT_EQ(1u, drain_btu().size());
    tBIP_IMAGE_DESC fmts[2] = {};
    snprintf(fmts[0].encoding, sizeof fmts[0].encoding, "JPEG");
    fmts[0].size = 500000;
    snprintf(fmts[1].encoding, sizeof fmts[1].encoding, "PNG");
    tBIP_CAPABILITIES c = {};
    c.num_img_fmt = 2;
    c.p_img_fmt = fmts;
    // The capabilities come with event 10 and are reported then. The completion that follows must
    // not add a second answer.
    bta_bic_ip_cback(10, &c, 0);
    bta_bic_ip_cback(BIP_GET_CMPL_EVT, nullptr, 0);
    ASSERT_EQ(1u, g_ev.size()) << "one answer";
    ASSERT_EQ(BTA_BIC_CAPS_EVT, g_ev[0].evt);
    EXPECT_EQ(BTA_BIC_OK, g_ev[0].data.caps.status);
    tBTA_BIC_CAPS* k = g_ev[0].data.caps.p_caps;
    ASSERT_NE(nullptr, k);
    // The core's format array is wiped after the event. The checks below can then pass only if the
    // client copied the entries, not just the pointer to them.
    memset(fmts, 0, sizeof fmts);
    ASSERT_EQ(2, k->caps.num_img_fmt);
    // The list pointer must lead into the copy's own array. Kept as received, it would still point
    // at the core's memory, here the local fmts.
    EXPECT_EQ(k->img_fmt, k->caps.p_img_fmt);
    EXPECT_STREQ("PNG", k->caps.p_img_fmt[1].encoding);
    void* obj = k;
    // Freeing takes the address of the pointer and sets it to null, so the repeated call below has
    // nothing to free and must return quietly.
    BTA_BicFreeXmlData(BTA_BIC_XML_CAPS, &obj);
    EXPECT_EQ(nullptr, obj);
    BTA_BicFreeXmlData(BTA_BIC_XML_CAPS, &obj);
}

TEST(BicFormat, AnImageIsTakenWhenAFormatFitsIt) {
    tBTA_BIC_CAPS k = {};
    tBIP_IMAGE_DESC* f = k.img_fmt;
    snprintf(f[0].encoding, sizeof f[0].encoding, "JPEG");
    // An upper limit in bytes: 5000 passes and 200000 does not. The PNG entry leaves it 0, which
    // means no limit, so 900000 passes there.
    f[0].size = 100000;
    // With the last two numbers set, the four are a range from 160x120 to 1280x960. 640x480 lies
    // inside, and a width of 2000 lies outside although the height fits.
    f[0].pixel = {160, 120, 1280, 960};
    snprintf(f[1].encoding, sizeof f[1].encoding, "PNG");
    // With the last two numbers 0, the first two are a fixed size: 640x480 fits and 320x240 does
    // not.
    f[1].pixel = {640, 480, 0, 0};
    k.caps.num_img_fmt = 2;
    k.caps.p_img_fmt = f;
    struct {
        const char* enc;
        UINT16 w, h;
        UINT32 length;
        bool want;
    } cases[] = {
        {"JPEG", 640, 480, 5000, true},   {"jpeg", 0, 0, 5000, true},      {"JPEG", 640, 480, 200000, false},
        {"JPEG", 2000, 480, 5000, false}, {"PNG", 640, 480, 900000, true}, {"PNG", 320, 240, 10, false},
        {"GIF", 640, 480, 10, false},     {"", 640, 480, 10, false},       {"JPEG2000", 640, 480, 10, false},
    };
    // The encoding is compared without regard to case but as a whole, so "jpeg" fits and
    // "JPEG2000" does not. A descriptor of 0x0 states no size and passes the pixel check.
    for (const auto& c : cases) {
        tBIP_IMAGE_DESC d = {};
        snprintf(d.encoding, sizeof d.encoding, "%s", c.enc);
        d.pixel = {c.w, c.h, 0, 0};
        EXPECT_EQ(c.want, (bool)BTA_BicCheckImageFormat(&k, &d, c.length))
            << c.enc << " " << c.w << "x" << c.h;
    }
    EXPECT_FALSE(BTA_BicCheckImageFormat(nullptr, f, 1));
    // a preferred format counts even without a list
    tBTA_BIC_CAPS p = {};
    // The elems bit is what says that the preferred descriptor is present. num_img_fmt stays 0, so
    // the format list cannot be what gives the match.
    p.caps.elems = BIP_CAPS_PREFERRED;
    snprintf(p.caps.preferred.encoding, sizeof p.caps.preferred.encoding, "JPEG");
    tBIP_IMAGE_DESC d = {};
    snprintf(d.encoding, sizeof d.encoding, "JPEG");
    EXPECT_TRUE(BTA_BicCheckImageFormat(&p, &d, 1));
    // but only in the size it names
    p.caps.preferred.pixel = {1280, 960, 0, 0};
    d.pixel = {1600, 1200, 0, 0};
    EXPECT_FALSE(BTA_BicCheckImageFormat(&p, &d, 1));
    d.pixel = {1280, 960, 0, 0};
    EXPECT_TRUE(BTA_BicCheckImageFormat(&p, &d, 1));
}

// ---- the imaging server ----

struct SEv {
    UINT8 evt, role, status;
    // Read inside the callback, because the server passes the address of a local variable that is
    // gone once the callback returns.
    UINT8 byte; /* a channel or a service the event carried */
    UINT8 bip_evt;
    // Kept for comparing addresses only. What it points at may no longer exist when a test looks
    // at it.
    void* rec;
};
std::vector<SEv> g_sev;
void scback(UINT8 evt, UINT8 role, void* p, UINT8 status) {
    SEv e{evt, role, status, 0, 0, p};
    if (p && (evt == BTA_BIS_ENABLE_EVT || evt == BTA_BIS_REF_EVT || evt == BTA_BIS_OPEN_EVT))
        e.byte = *(UINT8*)p;
    // A request arrives in a wrapper on the server's stack, so the wrapper is opened here and rec
    // replaced by the core's record inside it.
    if (p && evt == BTA_BIS_REQ_EVT) {
        e.bip_evt = ((tBTA_BIS_REQ*)p)->bip_evt;
        e.rec = ((tBTA_BIS_REQ*)p)->p_rec;
    }
    g_sev.push_back(e);
}

// The server's tests use the client's fixture for its mailboxes and task setup, and add a cleared
// server control block.
class Bis : public Bic {
  protected:
    void SetUp() override {
        Bic::SetUp();
        memset(&bta_bis_cb, 0, sizeof bta_bis_cb);
        g_sev.clear();
    }
    void TearDown() override {
        // The responder's channel is given back only if the server allocated it, since a user may
        // also name one. The secondary server's channel comes from BTM_AllocateSCN in every case,
        // so a nonzero number is enough. Both must go back before the block is zeroed, which would
        // lose the numbers.
        if (bta_bis_cb.scn_alloc) BTM_FreeSCN(bta_bis_cb.scn);
        if (bta_bis_cb.is_scn) BTM_FreeSCN(bta_bis_cb.is_scn);
        memset(&bta_bis_cb, 0, sizeof bta_bis_cb);
        Bic::TearDown();
    }
    // the start record of the one imaging role start posted
    template <typename T>
    T posted_start(UINT8 ind) {
        // T must be the start record of the role asked for, because sizeof T bytes are copied from
        // the message's parameter. Bits 6 and 7 of the event hold the role: 0x63C5 gives 3 and
        // 0x6346 gives 1. The whole mailbox is emptied on the way, so other messages waiting there
        // are lost.
        T out;
        memset(&out, 0, sizeof out);
        BT_HDR* p;
        int n = 0;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != nullptr) {
            tBIP_MSG* m = (tBIP_MSG*)p;
            if ((p->event & 0xFF00) == 0x6300 && ((p->event >> 6) & 3) == ind && m->p_param) {
                memcpy(&out, m->p_param, sizeof out);
                n++;
            }
            GKI_freebuf(p);
        }
        // A non-fatal check, since gtest's fatal ones cannot be used in a function that returns a
        // value. On a mismatch the caller gets a zeroed or the last record.
        EXPECT_EQ(1, n) << "one start of role " << (int)ind;
        return out;
    }
    // The start record leaves scn at 0, so the server allocates a channel itself. No event may
    // come yet, because success is known only when the core answers with BIP_START_EVT, which the
    // tests send by hand.
    void enable() {
        tBTA_BIS_START s = {};
        s.functions = 0x1EB;
        s.capabilities = 0x01;
        s.features = 0x0011;
        snprintf(s.name, sizeof s.name, "Photos");
        s.major = 0x02;
        s.minor = 0x03;
        BTA_BisEnable(scback, &s);
        pump();
        EXPECT_TRUE(g_sev.empty()) << "the responder's start answers";
    }
};

TEST_F(Bis, TheResponderStartsOnAChannelOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(enable());
    tBIP_RESPONDER_START r = posted_start<tBIP_RESPONDER_START>(BIP_IND_RESPONDER);
    EXPECT_NE(0, r.scn);
    EXPECT_EQ(r.scn, bta_bis_cb.scn);
    EXPECT_TRUE(bta_bis_cb.scn_alloc);
    EXPECT_EQ(bta_bi_rp_cback, r.p_cback);
    EXPECT_EQ(0x1EBu, r.functions);
    EXPECT_EQ(0x0011, r.features);
    EXPECT_STREQ("Photos", r.name);
    EXPECT_EQ(GAP_SET_SERVICE_CLASS, r.cod_cmd);
    EXPECT_EQ(0x1800, r.cod.service);
    EXPECT_EQ(0x02, r.cod.major);
    // started: its channel given
    UINT8 h = BIP_RESPONDER_HANDLE;
    // The server ignores the data of this event and hands its user the channel from its own
    // control block, which is why the handle passed here does not show up in the result.
    bta_bi_rp_cback(BIP_START_EVT, &h, 0);
    ASSERT_EQ(1u, g_sev.size());
    EXPECT_EQ(BTA_BIS_ENABLE_EVT, g_sev[0].evt);
    EXPECT_EQ(0, g_sev[0].status);
    EXPECT_EQ(r.scn, g_sev[0].byte);
    // a second enable is refused, the first one kept
    g_sev.clear();
    tBTA_BIS_START s = {};
    // The refusal goes to the callback named in the second request. Here both requests name
    // scback, so it lands in the same list.
    BTA_BisEnable(scback, &s);
    pump();
    ASSERT_EQ(1u, g_sev.size());
    EXPECT_EQ(2, g_sev[0].status);
    EXPECT_TRUE(bta_bis_cb.enabled);
    // disabled: the channel goes back, and a new enable starts again
    g_sev.clear();
    // The disable event comes from the server's own action during the pump, without waiting for
    // the core to confirm the stop.
    BTA_BisDisable();
    pump();
    ASSERT_EQ(1u, g_sev.size());
    EXPECT_EQ(BTA_BIS_DISABLE_EVT, g_sev[0].evt);
    EXPECT_FALSE(bta_bis_cb.enabled);
    EXPECT_FALSE(bta_bis_cb.scn_alloc);
    drain_btu();
    g_sev.clear();
    ASSERT_NO_FATAL_FAILURE(enable());
    EXPECT_TRUE(bta_bis_cb.enabled);
}

TEST_F(Bis, AResponderThatCannotStartFreesItsChannel) {
    ASSERT_NO_FATAL_FAILURE(enable());
    drain_btu();
    // Saved first, because the failed start below sets the control block's channel to 0.
    UINT8 scn = bta_bis_cb.scn;
    bta_bi_rp_cback(BIP_START_EVT, nullptr, 1);
    ASSERT_EQ(1u, g_sev.size());
    EXPECT_EQ(1, g_sev[0].status);
    EXPECT_FALSE(bta_bis_cb.enabled);
    EXPECT_EQ(nullptr, bta_bis_cb.p_cback);
    // the channel is free again
    EXPECT_EQ(scn, BTM_AllocateSCN());
    // This channel was taken by the test and is not in the control block, so the fixture's
    // teardown would not return it.
    BTM_FreeSCN(scn);
}

TEST_F(Bis, TheSecondaryServerByItsKind) {
    ASSERT_NO_FATAL_FAILURE(enable());
    drain_btu();
    // not before the responder is enabled: refused
    struct {
        BOOLEAN archive;
        UINT32 fns;
        UINT8 service;
        UINT16 uuid;
    } cases[] = {{FALSE, 0x1000, BIP_SVC_REF_OBJ, 0x111D}, {TRUE, 0x7E1, BIP_SVC_ARCH_OBJ, 0x111C}};
    // Each pass ends by disabling and enabling the server again, because a second reference
    // service is refused while one runs.
    for (const auto& c : cases) {
        g_sev.clear();
        BTA_BisStartRefService(c.archive);
        pump();
        tBIP_SECONDARY_START s = posted_start<tBIP_SECONDARY_START>(BIP_IND_SEC_SERVER);
        EXPECT_EQ(c.fns, s.functions);
        EXPECT_EQ(c.service, s.service);
        EXPECT_NE(0, s.scn);
        EXPECT_NE(bta_bis_cb.scn, s.scn);
        EXPECT_EQ(0, memcmp(s.service_id, p_bta_bi_cfg->service_id, 16));
        EXPECT_EQ(bta_bi_is_cback, s.p_cback);
        EXPECT_EQ(c.uuid, bta_bis_cb.is_uuid);
        // a second one while it runs is refused
        BTA_BisStartRefService(c.archive);
        pump();
        ASSERT_EQ(1u, g_sev.size());
        EXPECT_EQ(BTA_BIS_REF_EVT, g_sev[0].evt);
        EXPECT_EQ(2, g_sev[0].status);
        UINT8 h = BIP_SEC_SERVER_HANDLE;
        bta_bi_is_cback(BIP_START_EVT, &h, 0);
        ASSERT_EQ(2u, g_sev.size());
        EXPECT_EQ(s.scn, g_sev[1].byte);
        EXPECT_EQ(BIP_SEC_SERVER_HANDLE, g_sev[1].role);
        // it ends with the server
        bta_bis_cb.is_on = TRUE;
        BTA_BisDisable();
        pump();
        EXPECT_FALSE(bta_bis_cb.is_on);
        EXPECT_EQ(0, bta_bis_cb.is_scn);
        drain_btu();
        g_sev.clear();
        ASSERT_NO_FATAL_FAILURE(enable());
        drain_btu();
    }
}

TEST_F(Bis, TheRolesEventsBecomeTheServersOwn) {
    ASSERT_NO_FATAL_FAILURE(enable());
    drain_btu();
    tBIP_PUT_IMAGE_REC put = {};
    tBIP_PARTIAL_REQ_REC partial = {};
    // BIP_PUT_STORED_EVT appears twice: without data it says that an image was stored, with data
    // it is a request. want_bip matters only in the request rows, where the core's event number is
    // passed on.
    struct {
        bool responder;
        UINT8 bip_evt;
        void* data;
        UINT8 want;
        UINT8 want_bip;
    } cases[] = {
        {true, BIP_CONNECT_EVT, nullptr, BTA_BIS_OPEN_EVT, 0},
        {true, 18, &put, BTA_BIS_REQ_EVT, 18},
        {true, BIP_PUT_STORED_EVT, nullptr, BTA_BIS_STORED_EVT, 0},
        {false, BIP_PUT_STORED_EVT, &partial, BTA_BIS_REQ_EVT, BIP_PUT_STORED_EVT},
        {true, BIP_GET_CMPL_SR, nullptr, BTA_BIS_GET_DONE_EVT, 0},
        {true, BIP_ABORT_EVT, (void*)"x.jpg", BTA_BIS_ABORT_EVT, 0},
        {true, BIP_ERROR_EVT, (void*)"Can not write the file", BTA_BIS_ERROR_EVT, 0},
        {true, BIP_CLOSE_EVT, nullptr, BTA_BIS_CLOSE_EVT, 0},
    };
    for (const auto& c : cases) {
        g_sev.clear();
        if (c.responder)
            bta_bi_rp_cback(c.bip_evt, c.data, 0);
        else
            bta_bi_is_cback(c.bip_evt, c.data, 0);
        ASSERT_EQ(1u, g_sev.size()) << (int)c.bip_evt;
        EXPECT_EQ(c.want, g_sev[0].evt) << (int)c.bip_evt;
        // The core's callbacks name no role, so the value checked here comes from which of the two
        // callback functions was entered.
        EXPECT_EQ(c.responder ? BIP_RESPONDER_HANDLE : BIP_SEC_SERVER_HANDLE, g_sev[0].role);
        if (c.want == BTA_BIS_REQ_EVT) {
            EXPECT_EQ(c.want_bip, g_sev[0].bip_evt);
            EXPECT_EQ(c.data, g_sev[0].rec) << "the core's own record";
        }
    }
}

// The answer takes two hops: bta_bi_open posts to the bta_sys mailbox, and handling that message
// posts the core's event to the first mailbox. The three opens differ only in the event they pass,
// so the role has to be found from it.
TEST_F(Bic, FileAnswersGoBackToTheRoleThatAsked) {
    ASSERT_NO_FATAL_FAILURE(reg());
    drain_btu();
    struct {
        UINT8 ind;
        UINT16 evt;
    } cases[] = {{BIP_IND_INITIATOR, 0x6300 | 0x05},
                 {BIP_IND_RESPONDER, 0x6300 | 0xC0 | 0x05},
                 {BIP_IND_SEC_SERVER, 0x6300 | 0x40 | 0x06}};
    for (const auto& c : cases) {
        // The file does not exist, so no descriptor is left open, and the test also shows that a
        // failed open is answered.
        bta_bi_open("/no/such/dir/file.jpg", BIP_OPEN_READ, 0, c.evt, 5);
        BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(BTA_BI_CI_OPEN_EVT(c.ind), p->event);
        bta_sys_event(p);
        std::vector<UINT16> m = drain_btu();
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(c.evt, m[0]) << "the imaging core's own answer event";
    }
}

// Builds a small JPEG: start marker, the caller's segments, a frame header with the given marker,
// a scan and the end marker. The frame's length 0x11 is 17: 2 for itself, 1 for precision, 4 for
// the size, 1 for the count and 3 x 3 for the components. Height comes before width.
std::vector<UINT8> jpeg(std::vector<UINT8> segs, UINT8 sof, UINT16 w, UINT16 h) {
    std::vector<UINT8> v = {0xFF, 0xD8};
    v.insert(v.end(), segs.begin(), segs.end());
    std::vector<UINT8> f = {
        0xFF, sof, 0x00, 0x11, 0x08, (UINT8)(h >> 8), (UINT8)h, (UINT8)(w >> 8), (UINT8)w, 3, 1, 0x22, 0, 2,
        0x11, 1,   3,    0x11, 1};
    v.insert(v.end(), f.begin(), f.end());
    std::vector<UINT8> sos = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0, 0x12, 0xFF, 0xD9};
    v.insert(v.end(), sos.begin(), sos.end());
    return v;
}

// Builds the PNG signature and an IHDR chunk, whose numbers are big-endian: a width of 800 is
// written 00 00 03 20.
std::vector<UINT8> png(UINT32 w, UINT32 h) {
    std::vector<UINT8> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (UINT32 x : {w, h})
        for (int i = 3; i >= 0; i--) v.push_back((UINT8)(x >> (8 * i)));
    // The 9 zeros are the last 5 of the chunk's 13 data bytes and a 4-byte CRC. The CRC is not a
    // true one, so the reader is expected not to verify it.
    for (int i = 0; i < 9; i++) v.push_back(0);
    return v;
}

TEST(BiImage, TheEncodingAndSizeComeFromTheFilesHeader) {
    std::vector<UINT8> app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // 0xC4 lies among the frame markers 0xC0 to 0xCF but starts a Huffman table, so a plain range
    // test would read a size from the wrong segment.
    std::vector<UINT8> dht = {0xFF, 0xC4, 0x00, 0x05, 0x00, 0x01, 0x02};
    // The length field counts itself but not the marker: 3000 bytes of content give 3002, stored
    // as 0x0B 0xBA.
    std::vector<UINT8> exif(4 + 3000, 0xAB);
    exif[0] = 0xFF, exif[1] = 0xE1, exif[2] = (UINT8)((3002) >> 8), exif[3] = (UINT8)3002;
    std::vector<UINT8> fill_app0 = {0xFF};
    fill_app0.insert(fill_app0.end(), app0.begin(), app0.end());
    std::vector<UINT8> sos_first = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0};
    // A length must cover at least its own 2 bytes. Stepping ahead by less would leave the reader
    // inside the length field.
    std::vector<UINT8> zero_len = {0xFF, 0xE0, 0x00, 0x00};
    std::vector<UINT8> long_seg = {0xFF, 0xE1, 0xFF, 0xFF, 0x00};
    // A null enc marks input that must be refused; w and h are then not compared.
    struct Case {
        const char* what;
        std::vector<UINT8> bytes;
        const char* enc;
        UINT16 w, h;
    } cases[] = {
        {"baseline after APP0", jpeg(app0, 0xC0, 640, 480), "JPEG", 640, 480},
        {"progressive", jpeg(app0, 0xC2, 1024, 768), "JPEG", 1024, 768},
        {"a Huffman table is no frame", jpeg(dht, 0xC1, 32, 16), "JPEG", 32, 16},
        {"after a long EXIF block", jpeg(exif, 0xC0, 4000, 3000), "JPEG", 4000, 3000},
        {"fill bytes before a marker", jpeg(fill_app0, 0xC0, 8, 8), "JPEG", 8, 8},
        {"no frame before the scan", jpeg(sos_first, 0xC0, 8, 8), nullptr, 0, 0},
        {"a segment length below 2", jpeg(zero_len, 0xC0, 8, 8), nullptr, 0, 0},
        {"a segment past the bytes", jpeg(long_seg, 0xC0, 8, 8), nullptr, 0, 0},
        {"a frame of width 0", jpeg(app0, 0xC0, 0, 480), nullptr, 0, 0},
        {"PNG", png(800, 600), "PNG", 800, 600},
        {"PNG wider than a descriptor holds", png(70000, 600), nullptr, 0, 0},
        {"PNG of height 0", png(10, 0), nullptr, 0, 0},
        {"text", std::vector<UINT8>{'h', 'e', 'l', 'l', 'o'}, nullptr, 0, 0},
        {"empty", std::vector<UINT8>{}, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        char enc[10] = "x";
        UINT16 w = 0, h = 0;
        BOOLEAN ok = bta_bi_image_info(c.bytes.data(), (UINT32)c.bytes.size(), enc, sizeof enc, &w, &h);
        EXPECT_EQ(c.enc != nullptr, (bool)ok) << c.what;
        if (c.enc == nullptr || !ok) continue;
        EXPECT_STREQ(c.enc, enc) << c.what;
        EXPECT_EQ(c.w, w) << c.what;
        EXPECT_EQ(c.h, h) << c.what;
    }
    // a frame header cut short by the bytes read is no size
    std::vector<UINT8> j = jpeg(app0, 0xC0, 640, 480);
    char enc[10];
    UINT16 w, h;
    // The length given covers 2 + 18 + 6 = 26 bytes, which ends after the first byte of the
    // frame's height. The buffer goes on beyond that, so only the length argument can stop the
    // reader.
    EXPECT_FALSE(bta_bi_image_info(j.data(), 2 + (UINT32)app0.size() + 6, enc, sizeof enc, &w, &h));
}

}  // namespace
