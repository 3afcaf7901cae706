// The printing core's servers as a peer's requests reach them: which answers go back on the
// air for targets, foreign devices, parameters read by their own lengths, and files that fail.
// OBEX's answers are caught here; the file call-outs answer as each test says.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bpp_int.h"
#include "bpp_test_stubs.h"
#include "btu.h"
#include "gki_test_env.h"

// BTU's message ranges (the fuzz targets take this from OBEX's stand-ins)
void btu_register_event_range(UINT16, tBTU_EVENT_CALLBACK*) {}

namespace {

// The vector owns pkt: keep() allocates it and TearDown frees it. code is stored without the final
// bit, and kind tells a connect answer from a disconnect or a Get answer.
struct Sent {
    UINT8 code;
    BT_HDR* pkt; /* the answer as its peer receives it: headers read as OBEX reads them */
    UINT16 kind;
};
std::vector<Sent> sent;  // the answers the core gave OBEX, in order

// What the file call-outs report and what they were asked for. SetUp restores the defaults, with
// which an open succeeds and reports 250 bytes.
struct Files {
    UINT16 open_status = 0;
    UINT32 size = 250;
    UINT16 read_status = 0;
    UINT16 write_status = 0;
    std::vector<std::string> opened;
    int reads = 0;
} files;

// Queues the file answer as a message, so the core's call into open, read or write returns before
// the answer is handled; drain() delivers it afterwards.
void answer(UINT16 evt, const tBPP_CI& ci) {
    tBPP_MSG* p = (tBPP_MSG*)GKI_getbuf(sizeof(tBPP_MSG));
    memset((void*)p, 0, sizeof(*p));
    p->hdr.event = evt;
    p->ci = ci;
    bpp_test_q.push_back(&p->hdr);
}
void co_open(const char* name, UINT16, UINT32, UINT16 evt, UINT8) {
    files.opened.push_back(name);
    tBPP_CI ci{};
    ci.fd = files.open_status ? -1 : 5;
    ci.status = files.open_status;
    ci.size = files.size;
    answer(evt, ci);
}
void co_close(INT32, UINT8) {}
void co_write(INT32 fd, const UINT8*, UINT16, UINT16 evt, UINT8) {
    tBPP_CI ci{};
    ci.fd = fd;
    ci.status = files.write_status;
    answer(evt, ci);
}
// Fills the core's buffer even when the read is to fail, but then reports zero bytes. The reads
// counter lets a test prove that a refused request caused no file access.
void co_read(INT32 fd, UINT8* p, UINT16 n, UINT16 evt, UINT8) {
    files.reads++;
    tBPP_CI ci{};
    ci.fd = fd;
    ci.status = files.read_status;
    ci.num_read = files.read_status ? 0 : n;
    memset(p, 'r', n);
    answer(evt, ci);
}
void co_seek(INT32, UINT32, UINT8, UINT8) {}

std::vector<std::pair<int, std::string>> events;  // event, name when it carries one
// Plays the application: it logs the event, then answers name questions at once with obj.bin or
// doc.bin. These differ from the names in the requests, so an opened doc.bin shows that the
// application's answer was used. p is read as text for the referenced-object event alone, since
// other events carry other data.
void cback(UINT8, UINT8 chnl, UINT8 event, void* p) {
    std::string name;
    if (chnl == BPP_OBJ_CHNL && event == BPP_SND_GET_REF_OBJ_EVT) name = (const char*)p;
    events.push_back({event, name});
    if (chnl == BPP_OBJ_CHNL && event == BPP_SND_GET_REF_OBJ_EVT) BPP_GetRefObjRsp("obj.bin");
    if (chnl == BPP_JOB_CHNL && (event == BPP_PR_DOC_EVT || event == BPP_PR_DOC_JOB_EVT))
        BPP_NameRsp(1, "doc.bin", OBX_RSP_OK);
}
const tBPP_FS_CO co = {co_open, co_close, co_write, co_read, co_seek, cback};

void drain() {
    bpp_test_drain(1 << 20);
}

// The two addresses differ in the last byte alone, so a comparison that stopped short of the full
// length would take one for the other.
const BD_ADDR printer_addr = {0, 0x11, 0x22, 0, 0, 0x0a};
const BD_ADDR other_addr = {0, 0x11, 0x22, 0, 0, 0x0c};

struct Hdrs {
    std::vector<UINT8> b;
    // The two length bytes are big-endian and count the identifier and themselves, so a value of
    // four bytes is sent with a length of 7.
    Hdrs& raw(UINT8 id, const std::vector<UINT8>& v) {
        b.push_back(id);
        b.push_back((UINT8)((v.size() + 3) >> 8));
        b.push_back((UINT8)(v.size() + 3));
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Hdrs& text(UINT8 id, const char* s) { return raw(id, std::vector<UINT8>(s, s + strlen(s) + 1)); }
    // Names travel as big-endian two-byte characters closed by a zero pair. pic.bin makes 14 bytes
    // plus 2, so its header length is 19. Putting a zero before each byte works for ASCII names
    // alone.
    Hdrs& name(const char* s) {
        std::vector<UINT8> u;
        for (const char* c = s; *c; c++) u.insert(u.end(), {0, (UINT8)*c});
        u.insert(u.end(), {0, 0});
        return raw(OBX_HI_NAME, u);
    }
};

// The packet starts 8 bytes into the buffer's data, as offset says, and its length counts the
// three leading bytes as well as the headers.
BT_HDR* packet(UINT8 kind, UINT8 opcode, const Hdrs& h) {
    UINT16 n = (UINT16)(3 + h.b.size());
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + n));
    p->event = kind;
    p->offset = 8;
    p->len = n;
    p->layer_specific = 0;
    UINT8* d = (UINT8*)(p + 1) + 8;
    d[0] = opcode;
    d[1] = (UINT8)(n >> 8);
    d[2] = (UINT8)n;
    if (!h.b.empty()) memcpy(d + 3, h.b.data(), h.b.size());
    return p;
}

// Queues the request for handle 1 and runs it, without going through bpp_obx_sr_cback. The peer
// copy which that callback makes on a connect must therefore be made here, or sa_connect would
// compare a stale address.
void post(UINT8 chnl, UINT16 code, UINT8 obx_evt, BT_HDR* pkt, const BD_ADDR from = printer_addr) {
    tBPP_MSG* p = bpp_msg_alloc(code, chnl, 1, 0);
    p->obx.obx_handle = 0x0101;
    p->obx.obx_event = obx_evt;
    p->obx.p_pkt = pkt;
    p->obx.data.req.final = 1;
    memcpy(p->obx.data.conn.peer_addr, from, BD_ADDR_LEN);
    /* the server callback keeps the peer of every connect */
    if (code == BPP_SR_OBX_CONN_EVT) {
        tBPP_SR_CB* cb = chnl == BPP_OBJ_CHNL ? &bpp_snd_cb.obj_srv : &bpp_cb.inst[0].job;
        memcpy(cb->peer, from, BD_ADDR_LEN);
    }
    bpp_test_q.push_back(&p->hdr);
    drain();
}

BT_HDR* connect_req(const std::vector<UINT8>& target) {
    Hdrs h;
    if (!target.empty()) h.raw(OBX_HI_TARGET, target);
    BT_HDR* p = packet(OBX_CONNECT_REQ_EVT, 0x80, Hdrs());
    /* a connect carries version, flags and its largest packet before the headers */
    UINT16 n = (UINT16)(7 + h.b.size());
    GKI_freebuf(p);
    p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + n));
    p->event = OBX_CONNECT_REQ_EVT;
    p->offset = 8;
    p->len = n;
    p->layer_specific = 0;
    UINT8* d = (UINT8*)(p + 1) + 8;
    // Version 0x10 is OBEX 1.0, the flags are zero, and 0xBFD7 offers packets of up to 49111
    // bytes.
    UINT8 front[7] = {0x80, (UINT8)(n >> 8), (UINT8)n, 0x10, 0, 0xBF, 0xD7};
    memcpy(d, front, 7);
    if (!h.b.empty()) memcpy(d + 7, h.b.data(), h.b.size());
    return p;
}

// A short UUID occupies bytes 2 and 3 of the 16-byte form; the rest is taken from the job target.
// For 0x1120 those bytes become 0x11 and 0x20.
std::vector<UINT8> uuid16(UINT16 u) {
    std::vector<UINT8> v(bpp_job_target, bpp_job_target + 16);
    v[2] = (UINT8)(u >> 8);
    v[3] = (UINT8)u;
    return v;
}

// Gives each test a fresh core. Tests that loop over cases also call SetUp and TearDown by hand,
// so both must bear being repeated, including a TearDown on a core whose links are already closed.
class BppServers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The initialiser of a function-local static runs once per process, so GKI_init is not
        // repeated although SetUp is.
        static bool gki = [] {
            GKI_init();
            return true;
        }();
        (void)gki;
        BPP_Init();
        bpp_cb.trace_level = 0;
        files = Files();
        events.clear();
        sent.clear();
    }
    void TearDown() override {
        /* the link goes: every block lets go of what it held */
        if (bpp_snd_cb.obj_srv.state != BPP_ST_FREE)
            post(BPP_OBJ_CHNL, BPP_SR_OBX_CLOSE_EVT, OBX_CLOSE_IND_EVT, NULL);
        if (bpp_cb.inst[0].job.state != BPP_ST_FREE)
            post(BPP_JOB_CHNL, BPP_SR_OBX_CLOSE_EVT, OBX_CLOSE_IND_EVT, NULL);
        drain();
        // The close path sets freed names and packets to null, so a pointer still set here means a
        // block kept something after its link had gone.
        EXPECT_EQ(nullptr, bpp_snd_cb.obj_srv.p_name);
        EXPECT_EQ(nullptr, bpp_cb.inst[0].job.p_name);
        EXPECT_EQ(nullptr, bpp_cb.inst[0].job.p_pkt);
        for (Sent& s : sent)
            if (s.pkt) GKI_freebuf(s.pkt);
        sent.clear();
    }
    void start_printer() {
        tBPP_PRINTER_START ps;
        memset(&ps, 0, sizeof(ps));
        ps.co = co;
        ps.job_scn = 6;
        ps.sts_scn = 7;
        ps.num_inst = 5; /* clamped to three */
        BPP_StartPrinter(&ps);
        drain();
    }
    // the sender's referenced-object service, its job channel connected to the printer
    void start_obj_service() {
        bpp_test_start_obj_service(&co, printer_addr);
        drain();
    }
    UINT8 last_code() const { return sent.empty() ? 0 : sent.back().code; }
};

TEST_F(BppServers, PrinterStartsAtMostThreeInstances) {
    start_printer();
    EXPECT_EQ(3, bpp_cb.num_inst);
    for (int i = 0; i < 3; i++) EXPECT_EQ(BPP_ST_IDLE, bpp_cb.inst[i].job.state);
}

// Each case gets its own core, so a connection left by one cannot decide the next. A refused case
// must leave the server listening again, which the state check confirms.
TEST_F(BppServers, TargetsOfTheJobChannel) {
    const struct {
        std::vector<UINT8> target;
        UINT8 code;
    } cases[] = {
        {uuid16(0x1118), OBX_RSP_OK},
        {{0x11, 0x18}, OBX_RSP_OK},                    /* the two bytes of the short form */
        {{0x00, 0x00, 0x11, 0x18}, OBX_RSP_OK},        /* the four bytes of the UUID's start */
        {{}, OBX_RSP_OK},                              /* no target: the job channel only */
        {uuid16(0x1123), OBX_RSP_SERVICE_UNAVAILABLE}, /* the status channel's */
        {{0x11, 0x23}, OBX_RSP_SERVICE_UNAVAILABLE},
        {{0x11, 0x18, 0x00}, OBX_RSP_SERVICE_UNAVAILABLE}, /* no length the profile knows */
    };
    for (const auto& c : cases) {
        SetUp();
        start_printer();
        post(BPP_JOB_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(c.target));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(c.code, last_code()) << "target of " << c.target.size() << " bytes";
        if (c.code == OBX_RSP_OK) {
            EXPECT_EQ(BPP_ST_CONN, bpp_cb.inst[0].job.state);
            // the status server of the instance starts with the first connection
            EXPECT_EQ(BPP_ST_IDLE, bpp_cb.sts[0].state);
            // The answer to a targeted connect repeats the target in a Who header, at the length
            // the peer used: 16, 2 or 4 bytes here.
            if (!c.target.empty()) {
                UINT8* who = NULL;
                UINT16 wl = 0;
                EXPECT_TRUE(sent.back().pkt && OBX_ReadWhoHdr(sent.back().pkt, &who, &wl));
                EXPECT_EQ(c.target.size(), wl);
            }
        } else {
            EXPECT_EQ(BPP_ST_IDLE, bpp_cb.inst[0].job.state);
        }
        TearDown();
    }
}

// The same server first refuses the other device and then accepts the printer, which also shows
// that a refusal returns it to listening.
TEST_F(BppServers, ReferencedObjectsOnlyForThePrinterOfTheJob) {
    start_obj_service();
    ASSERT_EQ(1, bpp_snd_cb.obj_running);
    post(BPP_OBJ_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1120)), other_addr);
    EXPECT_EQ(OBX_RSP_SERVICE_UNAVAILABLE, last_code());
    post(BPP_OBJ_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1120)), printer_addr);
    EXPECT_EQ(OBX_RSP_OK, last_code());
    EXPECT_EQ(BPP_ST_CONN, bpp_snd_cb.obj_srv.state);
}

// parameters are taken by tag, each item by its own length; any of them asks for the size
TEST_F(BppServers, ReferencedObjectParametersByLengthAndTag) {
    start_obj_service();
    post(BPP_OBJ_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1120)));
    Hdrs h;
    h.text(OBX_HI_TYPE, BPP_REF_OBJ_TYPE).name("pic.bin");
    /* an unknown two-byte item first, then count before offset */
    h.raw(OBX_HI_APP_PARMS, {9, 2, 0xAA, 0xBB, 2, 4, 0, 0, 0, 60, 1, 4, 0, 0, 0, 100});
    post(BPP_OBJ_CHNL, BPP_SR_OBX_EVT, OBX_GET_REQ_EVT, packet(OBX_GET_REQ_EVT, 0x83, h));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(BPP_SND_GET_REF_OBJ_EVT, events.back().first);
    EXPECT_EQ("pic.bin", events.back().second);
    ASSERT_EQ(OBX_RSP_CONTINUE, last_code());
    BT_HDR* r = sent.back().pkt;
    ASSERT_NE(nullptr, r);
    UINT32 len = 0;
    EXPECT_TRUE(OBX_ReadLengthHdr(r, &len));
    // Size 250 less offset 100 leaves 150, more than the 60 asked for, so the Length header holds
    // 60. The size parameter still holds the full 250.
    EXPECT_EQ(60u, len);
    UINT8 tag = 0, l = 0;
    UINT8* v = NULL;
    ASSERT_TRUE(OBX_ReadAppParamHdr(r, &tag, &v, &l, 0));
    EXPECT_EQ(BPP_AP_FILE_SIZE, tag);
    EXPECT_EQ(250u, bpp_get_u32(v));
    EXPECT_EQ(100u, bpp_snd_cb.obj_srv.offset);
}

// a read that fails ends the transfer with 0x50 at once: asking again would not mend it
TEST_F(BppServers, ReferencedObjectReadFailureEndsTheTransfer) {
    start_obj_service();
    post(BPP_OBJ_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1120)));
    Hdrs h;
    h.text(OBX_HI_TYPE, BPP_REF_OBJ_TYPE).name("pic.bin");
    post(BPP_OBJ_CHNL, BPP_SR_OBX_EVT, OBX_GET_REQ_EVT, packet(OBX_GET_REQ_EVT, 0x83, h));
    ASSERT_EQ(OBX_RSP_CONTINUE, last_code());
    // The status changes after the open has succeeded, so the next Get, which has no Type,
    // continues the transfer and meets the failing read.
    files.read_status = 1;
    post(BPP_OBJ_CHNL, BPP_SR_OBX_EVT, OBX_GET_REQ_EVT, packet(OBX_GET_REQ_EVT, 0x83, Hdrs()));
    EXPECT_EQ(OBX_RSP_INTERNAL_SERVER_ERROR, last_code());
    EXPECT_EQ(0, bpp_snd_cb.obj_srv.flags & BPP_SF_MORE_RSP);
    EXPECT_EQ(-1, bpp_snd_cb.obj_srv.fd);
    // the next Get is a new request, and without a Type it is refused
    int reads = files.reads;
    // With BPP_SF_MORE_RSP cleared this Get reaches init_get_obj instead of obj_read_next, and the
    // unchanged read counter proves the file was left alone.
    post(BPP_OBJ_CHNL, BPP_SR_OBX_EVT, OBX_GET_REQ_EVT, packet(OBX_GET_REQ_EVT, 0x83, Hdrs()));
    EXPECT_EQ(OBX_RSP_BAD_REQUEST, last_code());
    EXPECT_EQ(reads, files.reads);
}

// The rows fail in the order the server checks: the Type, the Name, then the open. An open status
// of 2 is answered as unauthorized, and the other failure as not found.
TEST_F(BppServers, ReferencedObjectRequestsThatAreRefused) {
    const struct {
        const char* type;
        const char* name;
        UINT16 open_status;
        UINT8 code;
    } cases[] = {
        {"text/plain", "pic.bin", 0, OBX_RSP_BAD_REQUEST},
        {BPP_REF_OBJ_TYPE, NULL, 0, OBX_RSP_FORBIDDEN},
        {BPP_REF_OBJ_TYPE, "pic.bin", 2, OBX_RSP_UNAUTHORIZED},
        {BPP_REF_OBJ_TYPE, "pic.bin", 1, OBX_RSP_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetUp();
        // Set after SetUp, because SetUp replaces files with the defaults.
        files.open_status = c.open_status;
        start_obj_service();
        post(BPP_OBJ_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1120)));
        Hdrs h;
        h.text(OBX_HI_TYPE, c.type);
        if (c.name) h.name(c.name);
        post(BPP_OBJ_CHNL, BPP_SR_OBX_EVT, OBX_GET_REQ_EVT, packet(OBX_GET_REQ_EVT, 0x83, h));
        EXPECT_EQ(c.code, last_code()) << c.type << " " << (c.name ? c.name : "(no name)");
        TearDown();
    }
}

// a document that cannot be written is refused at once, not asked to continue
TEST_F(BppServers, DocumentWriteFailureAnswers0x50) {
    // The parameter is tag 3 with value 9, a nonzero job id, so the document is reported through
    // BPP_PR_DOC_JOB_EVT. The application names doc.bin, the open succeeds, and writing the three
    // body bytes fails.
    start_printer();
    post(BPP_JOB_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1118)));
    files.write_status = 1;
    Hdrs h;
    h.text(OBX_HI_TYPE, "text/plain").name("d.txt").raw(OBX_HI_APP_PARMS, {3, 4, 0, 0, 0, 9});
    h.raw(OBX_HI_BODY, {'a', 'b', 'c'});
    post(BPP_JOB_CHNL, BPP_SR_OBX_EVT, OBX_PUT_REQ_EVT, packet(OBX_PUT_REQ_EVT, 0x02, h));
    ASSERT_FALSE(files.opened.empty());
    EXPECT_EQ("doc.bin", files.opened.back());
    bool with_job = false;
    for (auto& e : events) with_job |= e.first == BPP_PR_DOC_JOB_EVT;
    EXPECT_TRUE(with_job) << "the job id parameter was not read";
    EXPECT_EQ(OBX_RSP_INTERNAL_SERVER_ERROR, last_code());
    EXPECT_EQ(-1, bpp_cb.inst[0].job.fd);
}

// Calls bpp_obx_sr_cback itself, since that is where a SetPath request is turned into a
// disconnect; post() would skip that step.
TEST_F(BppServers, SetPathIsAnsweredAsADisconnect) {
    start_printer();
    post(BPP_JOB_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1118)));
    size_t n = sent.size();
    bpp_obx_sr_cback(bpp_cb.inst[0].job.obx_handle, OBX_SETPATH_REQ_EVT, tOBX_EVENT_DATA{}, NULL);
    drain();
    ASSERT_EQ(n + 1, sent.size());
    EXPECT_EQ(OBX_RSP_OK, last_code());
    EXPECT_EQ(OBX_DISCONNECT_RSP_EVT, sent.back().kind);
}

// the printer stops with a sender connected: its servers go once the link has closed
TEST_F(BppServers, StoppingThePrinterReleasesEveryServer) {
    // The job servers take bits 0 to 2 of stop_mask. The idle ones clear theirs at once, while the
    // connected one waits in closing and holds bit 0, so num_inst stays at 3 until the close event
    // clears the last bit.
    start_printer();
    post(BPP_JOB_CHNL, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, connect_req(uuid16(0x1118)));
    ASSERT_EQ(BPP_ST_IDLE, bpp_cb.sts[0].state);
    BPP_StopPrinter();
    drain();
    EXPECT_EQ(OBX_DISCONNECT_RSP_EVT, sent.back().kind);
    EXPECT_EQ(BPP_ST_FREE, bpp_cb.inst[1].job.state);
    EXPECT_EQ(BPP_ST_FREE, bpp_cb.sts[0].state);
    EXPECT_EQ(BPP_ST_CLOSING, bpp_cb.inst[0].job.state);
    EXPECT_EQ(3, bpp_cb.num_inst);
    post(BPP_JOB_CHNL, BPP_SR_OBX_CLOSE_EVT, OBX_CLOSE_IND_EVT, NULL);
    EXPECT_EQ(BPP_ST_FREE, bpp_cb.inst[0].job.state);
    EXPECT_EQ(0, bpp_cb.num_inst);
    EXPECT_EQ(0, bpp_cb.stop_mask);
    // and it can start again
    start_printer();
    EXPECT_EQ(3, bpp_cb.num_inst);
}

// The handle is shifted up by three and the channel by six: handle 4 and channel 1 give 0x20 and
// 0x40. The low three bits stay free for the event, so 0x6100 with handle 1, channel 1 and event 3
// makes 0x614B, beyond 0x610E.
TEST(BppCore, CallInAnswersCarryTheirBlock) {
    EXPECT_EQ(0x20 | 0x40, bpp_ci_event_id(4, 1));
    EXPECT_EQ(0x08 | 0xC0, bpp_ci_event_id(1, 3));
    // a job-channel answer lands above the machine's own events, where the handler looks
    EXPECT_GT(0x6200 | bpp_ci_event_id(2, 1) | 1, 0x6212);
    EXPECT_GT(0x6100 | bpp_ci_event_id(1, 1) | 3, 0x610E);
}

}  // namespace

/* OBEX as the servers see it: every answer is kept for the test to read */
tOBX_CB obx_cb;
UINT16 OBX_HandleToMtu(tOBX_HANDLE) {
    return OBX_MAX_MTU;
}
// Hands out 1 to 8 in turn, so a handle is never zero and fits the low byte that bpp_obx_sr_cback
// compares. The count runs on across tests.
tOBX_STATUS OBX_StartServer(tOBX_StartParams*, tOBX_HANDLE* p_handle) {
    static tOBX_HANDLE next;
    *p_handle = (tOBX_HANDLE)(1 + (next++ % 8));
    return OBX_SUCCESS;
}
tOBX_STATUS OBX_StopServer(tOBX_HANDLE) {
    return OBX_SUCCESS;
}
// Rebuilds the answer as the peer gets it: a connect answer has seven bytes before its headers,
// the others three. The core hands its packet over with the answer, so it is freed here and the
// copy goes into sent. The final bit is set in the packet's first byte but not in the stored code.
static tOBX_STATUS keep(UINT8 code, BT_HDR* p, UINT16 kind) {
    UINT16 front = kind == OBX_CONNECT_RSP_EVT ? 7 : 3;
    UINT16 hl = p ? p->len : 0;
    UINT16 n = (UINT16)(front + hl);
    BT_HDR* r = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 8));
    r->event = kind;
    r->offset = 0;
    r->len = n;
    r->layer_specific = 0;
    UINT8* d = (UINT8*)(r + 1);
    UINT8 f[7] = {(UINT8)(code | OBX_FINAL), (UINT8)(n >> 8), (UINT8)n, 0x10, 0, 0xBF, 0xD7};
    memcpy(d, f, front);
    if (hl) memcpy(d + front, (UINT8*)(p + 1) + p->offset, hl);
    if (p) GKI_freebuf(p);
    sent.push_back({code, r, kind});
    return OBX_SUCCESS;
}
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE, UINT8 c, BT_HDR* p) {
    return keep(c, p, OBX_CONNECT_RSP_EVT);
}
tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE, UINT8 c, BT_HDR* p) {
    return keep(c, p, OBX_DISCONNECT_RSP_EVT);
}
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE, UINT8 c, BT_HDR* p) {
    return keep(c, p, OBX_PUT_RSP_EVT);
}
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE, UINT8 c, BT_HDR* p) {
    return keep(c, p, OBX_GET_RSP_EVT);
}
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE, UINT8 c, BT_HDR* p) {
    return keep(c, p, OBX_ABORT_RSP_EVT);
}
tOBX_STATUS OBX_Password(tOBX_HANDLE, const UINT8*, UINT8, const UINT8*, UINT8) {
    return OBX_SUCCESS;
}
static tOBX_STATUS drop(BT_HDR* p) {
    if (p) GKI_freebuf(p);
    return OBX_SUCCESS;
}
// Fails every attempt, so no client link of the core comes up in these tests; the packet is still
// taken over and freed.
tOBX_STATUS OBX_ConnectReq(const BD_ADDR, UINT8, UINT16, tOBX_CLIENT_CBACK*, tOBX_HANDLE*, BT_HDR* p) {
    drop(p);
    return OBX_ERROR;
}
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE, BT_HDR* p) {
    return drop(p);
}
tOBX_STATUS OBX_PutReq(tOBX_HANDLE, BOOLEAN, BT_HDR* p) {
    return drop(p);
}
tOBX_STATUS OBX_GetReq(tOBX_HANDLE, BOOLEAN, BT_HDR* p) {
    return drop(p);
}
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE, BT_HDR* p) {
    return drop(p);
}
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE, const UINT8*, UINT8, const UINT8*, UINT8, BOOLEAN) {
    return OBX_SUCCESS;
}
