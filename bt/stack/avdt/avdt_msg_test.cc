/*
 * Checks the AVDTP message layer by comparing exact bytes and error codes. Configuration records
 * are built into a local buffer and compared with the expected elements, and several are parsed
 * back to show that both directions agree. Command, answer and reject bodies go through the same
 * message record, whose fields serve as input when building and as output when parsing. Reassembly
 * is driven packet by packet through one rx pointer that holds the partial message between calls.
 * The fixture resets the control block before each test, because which SEIDs are accepted depends
 * on it.
 */
#include <algorithm>
// Signalling bodies built and parsed, the errors of hostile commands, rejects and the
// reassembly of fragments.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "avdt_int.h"
#include "gki_test_env.h"

namespace {

typedef std::vector<UINT8> Bytes;

// An SBC codec element (LOSC 6) as the records hold it.
const UINT8 kSbc[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0xFF, 0xFF, 2, 53, 0, 0, 0};

// Gives each test a zeroed control block in which only SEIDs 1 and 2 are allocated. The tables
// rely on that: a command naming SEID 3, 4, 5, 6 or 9 is expected to fail with 0x12.
class AvdtMsg : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        memset(&avdt_cb, 0, sizeof(avdt_cb));
        avdt_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
        avdt_cb.scb[0].allocated = TRUE;  // SEID 1
        avdt_cb.scb[1].allocated = TRUE;  // SEID 2
    }
    void TearDown() override { avdt_cb.trace_level = BT_TRACE_LEVEL_WARNING; }

    // The builder advances p past what it wrote, so the range from buf to p is exactly the element
    // list.
    static Bytes bld_cfg(const tAVDT_CFG& c) {
        UINT8 buf[256];
        UINT8* p = buf;
        avdt_msg_bld_cfg(&p, &c);
        return Bytes(buf, p);
    }
    // Zeroing the message first means an err_param of 0 shows that nothing was reported. The
    // configuration record is left as the caller prepared it, so tests clear it themselves.
    UINT8 prs_cmd(UINT8 sig, const Bytes& b, tAVDT_MSG* m, tAVDT_CFG* cfg) {
        memset(m, 0, sizeof(*m));
        m->p_cfg = cfg;
        return avdt_msg_prs_cmd(m, b.data(), (UINT16)b.size(), sig);
    }
    // Puts the bytes 8 past the buffer header, with offset and len describing them. The buffer is
    // given up to avdt_msg_asmbl; a test frees only what that call hands back.
    BT_HDR* pkt(const Bytes& b) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        p->offset = 8;
        p->len = (UINT16)b.size();
        p->event = 0;
        p->layer_specific = 0;
        memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
        return p;
    }
    static Bytes body(BT_HDR* p) {
        UINT8* d = (UINT8*)(p + 1) + p->offset;
        return Bytes(d, d + p->len);
    }
};

// The baseline record: one SBC codec element and media transport. Tests overwrite psc_mask or add
// fields to it for the services they need.
tAVDT_CFG sbc_cfg() {
    tAVDT_CFG c;
    memset(&c, 0, sizeof(c));
    memcpy(c.codec_info, kSbc, sizeof(kSbc));
    c.num_codec = 1;
    c.psc_mask = AVDT_PSC_TRANS;
    return c;
}

TEST_F(AvdtMsg, ConfigurationElementsInOrder) {
    tAVDT_CFG c = sbc_cfg();
    c.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;
    c.protect_info[0] = 2;
    c.protect_info[1] = 0x02;
    c.protect_info[2] = 0x00;
    c.num_protect = 1;
    c.mux_mask = 0x80;
    c.mux_tsid_media = 1;
    c.mux_tcid_media = 2;
    c.mux_tsid_report = 3;
    c.mux_tcid_report = 4;
    // The elements don't go out in numeric order: the codec (7) comes right after transport and
    // reporting, ahead of protection (4) and multiplexing (6). The multiplexing ids sit in the
    // upper five bits of their bytes, so TSID 1 is sent as 8 and TCID 4 as 32.
    Bytes want = {1, 0,    2,    0, 7, 6,    0x00,   0x00,   0xFF,   0xFF,   2, 53, 4,
                  2, 0x02, 0x00, 6, 5, 0x80, 1 << 3, 2 << 3, 3 << 3, 4 << 3, 8, 0};
    EXPECT_EQ(bld_cfg(c), want);

    // and read back as it was written
    tAVDT_CFG r;
    // Filling the record with 0xEE shows that the parser resets it by itself: num_codec and
    // num_protect must come out as 1, not as 0xEE plus one.
    memset(&r, 0xEE, sizeof(r));
    UINT8 elem;
    ASSERT_EQ(avdt_msg_prs_cfg(&r, want.data(), (UINT16)want.size(), &elem, AVDT_SIG_GETCONFIG), 0);
    EXPECT_EQ(r.psc_mask, c.psc_mask);
    EXPECT_EQ(r.num_codec, 1);
    // Seven bytes are the LOSC byte and the six it counts; the record's tail beyond them isn't
    // compared.
    EXPECT_EQ(0, memcmp(r.codec_info, kSbc, 7));
    EXPECT_EQ(r.num_protect, 1);
    EXPECT_EQ(0, memcmp(r.protect_info, c.protect_info, 3));
    EXPECT_EQ(r.mux_mask, 0x80);
    EXPECT_EQ(r.mux_tsid_report, 3);
    EXPECT_EQ(r.mux_tcid_report, 4);
    // After a successful parse elem holds the category read last, here the delay reporting element
    // that ends the list.
    EXPECT_EQ(elem, AVDT_CAT_DELAY_RPT);
}

TEST_F(AvdtMsg, MuxWithRecoveryHasSevenBytes) {
    tAVDT_CFG c = sbc_cfg();
    c.psc_mask = AVDT_PSC_MUX | AVDT_PSC_RECOV | AVDT_PSC_REPORT;
    c.recov_type = 1;
    c.recov_mrws = 2;
    c.recov_mnmp = 3;
    c.mux_tsid_recov = 5;
    c.mux_tcid_recov = 6;
    Bytes b = bld_cfg(c);
    // Length 7 is the mask byte plus three TSID/TCID pairs: media, reporting and recovery. Without
    // recovery there are two pairs and the length is 5. The media and reporting ids were left at
    // 0, so only the last pair shows, as 40 and 48.
    Bytes want_tail = {6, 7, 0, 0, 0, 0, 0, 5 << 3, 6 << 3};
    ASSERT_GE(b.size(), want_tail.size());
    EXPECT_EQ(Bytes(b.end() - (long)want_tail.size(), b.end()), want_tail);
    // psc_mask was replaced without the transport bit, so no transport element precedes reporting.
    EXPECT_EQ(b[0], 2);  // reporting first
    // the recovery element goes out ahead of the multiplexing one that counts it
    Bytes recov = {3, 3, 1, 2, 3};
    EXPECT_NE(std::search(b.begin(), b.end(), recov.begin(), recov.end()), b.end());
    // and what is built is read back as it was
    tAVDT_CFG r;
    memset(&r, 0, sizeof(r));
    UINT8 elem;
    ASSERT_EQ(avdt_msg_prs_cfg(&r, b.data(), (UINT16)b.size(), &elem, AVDT_SIG_GETCAP), 0) << (int)elem;
    // The codec may set bits of its own in the mask, so only the three services under test are
    // compared.
    EXPECT_EQ(r.psc_mask & (AVDT_PSC_MUX | AVDT_PSC_RECOV | AVDT_PSC_REPORT),
              AVDT_PSC_MUX | AVDT_PSC_RECOV | AVDT_PSC_REPORT);
    EXPECT_EQ(r.mux_tsid_recov, 5);
    EXPECT_EQ(r.mux_tcid_recov, 6);
}

// A codec element longer than the record is kept at the length stored and goes out again
// whole, never claiming bytes it does not carry.
TEST_F(AvdtMsg, LongCodecElementKeptAtStoredLength) {
    Bytes in = {7, 20};
    for (int i = 0; i < 20; i++) in.push_back((UINT8)(0x10 + i));
    tAVDT_CFG r;
    memset(&r, 0, sizeof(r));
    UINT8 elem;
    ASSERT_EQ(avdt_msg_prs_cfg(&r, in.data(), (UINT16)in.size(), &elem, AVDT_SIG_GETCAP), 0);
    // The record keeps its LOSC byte plus nine data bytes, so a 20-byte element is cut to 9 and
    // the stored LOSC is lowered to match. Leaving 20 there would make the builder announce bytes
    // that were dropped.
    EXPECT_EQ(r.codec_info[0], 9);
    Bytes out = bld_cfg(r);
    Bytes want = {7, 9, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    EXPECT_EQ(out, want);

    // a record whose LOSC byte says more than it holds builds no more than it holds
    r.codec_info[0] = 200;
    out = bld_cfg(r);
    // Eleven is the category byte, the LOSC byte and nine data bytes. The LOSC sent must be the
    // clamped 9 and not the 200 found in the record.
    EXPECT_EQ(out.size(), 11u);
    EXPECT_EQ(out[1], 9);
}

TEST_F(AvdtMsg, ElementClaimingMoreThanCarriedIsRefused) {
    Bytes in = {7, 6, 0x00, 0x00};  // says 6, carries 2
    tAVDT_CFG r;
    memset(&r, 0, sizeof(r));
    UINT8 elem;
    EXPECT_EQ(avdt_msg_prs_cfg(&r, in.data(), (UINT16)in.size(), &elem, AVDT_SIG_GETCAP), AVDT_ERR_LENGTH);
    // The length is checked before anything is stored, so a refused element doesn't count as a
    // codec.
    EXPECT_EQ(r.num_codec, 0);
}

TEST_F(AvdtMsg, NoConfigurationRecord) {
    gki_test::LogCapture log;
    UINT8 elem;
    Bytes in = {1, 0};
    // A null record is answered with an error before any element is stored, even though the
    // element itself, transport with length 0, is well formed.
    EXPECT_EQ(avdt_msg_prs_cfg(nullptr, in.data(), 2, &elem, AVDT_SIG_GETCAP), AVDT_ERR_BAD_STATE);
    EXPECT_TRUE(log.has("not expecting this cfg"));
}

// One command body with the result expected of it. err_param is compared for accepted commands
// too, because a configuration parse leaves the last category there: "setconfig ok" expects the
// codec category with error 0.
struct CmdCase {
    const char* name;
    UINT8 sig;
    Bytes body;
    UINT8 err;
    UINT8 err_param;
};

TEST_F(AvdtMsg, HostileCommandsTable) {
    const Bytes sbc = {7, 6, 0x00, 0x00, 0xFF, 0xFF, 2, 53};
    // The first list is taken by value, so appending to it leaves the caller's copy alone and
    // calls can be nested to join three parts.
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // SEIDs travel in the upper six bits, hence the shifts by 2. Whether a configuration is
    // acceptable is judged after its elements are read, so 0x1A comes with the last category:
    // "reconfig transport" reports 7, although element 1 is the unwanted one. For START the
    // parameter is the failing SEID instead, 9 in "start unknown". The five-byte multiplexing
    // element is refused when no reporting element came before it, so the order of elements
    // matters to the parser.
    const std::vector<CmdCase> cases = {
        {"setconfig ok", AVDT_SIG_SETCONFIG, cat({1 << 2, 5 << 2, 1, 0}, sbc), 0, AVDT_CAT_CODEC},
        {"setconfig recovery", AVDT_SIG_SETCONFIG, cat(cat({1 << 2, 5 << 2}, sbc), {3, 3, 1, 2, 2}), 0x1A, 3},
        {"setconfig header compression", AVDT_SIG_SETCONFIG, cat(cat({1 << 2, 5 << 2}, sbc), {5, 1, 0xE0}),
         0x1A, 5},
        {"setconfig no codec", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 1, 0}, 0x1A, 1},
        {"setconfig short", AVDT_SIG_SETCONFIG, {1 << 2}, 0x11, 0},
        {"setconfig bad int seid", AVDT_SIG_SETCONFIG, cat({1 << 2, 63 << 2}, sbc), 0x12, 0},
        {"setconfig unknown acp", AVDT_SIG_SETCONFIG, cat({4 << 2, 5 << 2}, sbc), 0x12, 0},
        {"setconfig unknown category", AVDT_SIG_SETCONFIG, cat({1 << 2, 5 << 2}, {9, 0}), 0x17, 9},
        {"setconfig odd byte", AVDT_SIG_SETCONFIG, cat(cat({1 << 2, 5 << 2}, sbc), {1}), 0x18, 7},
        {"setconfig bad transport losc", AVDT_SIG_SETCONFIG, cat({1 << 2, 5 << 2, 1, 1, 0}, sbc), 0x23, 1},
        {"setconfig bad reporting losc", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 2, 1, 0}, 0x11, 2},
        {"setconfig bad recovery losc", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 3, 2, 1, 1}, 0x25, 3},
        {"setconfig recovery type", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 3, 3, 2, 1, 1}, 0x22, 3},
        {"setconfig recovery mrws", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 3, 3, 1, 25, 1}, 0x25, 3},
        {"setconfig bad protection losc", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 4, 1, 0}, 0x27, 4},
        {"setconfig bad compression losc", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 5, 2, 0, 0}, 0x26, 5},
        {"setconfig bad mux losc", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 6, 2, 0, 0}, 0x28, 6},
        {"setconfig mux 5 without reporting",
         AVDT_SIG_SETCONFIG,
         {1 << 2, 5 << 2, 6, 5, 0, 8, 8, 8, 8},
         0x28,
         6},
        {"setconfig short codec", AVDT_SIG_SETCONFIG, {1 << 2, 5 << 2, 7, 1, 0}, 0x80, 7},
        {"setconfig bad delay losc", AVDT_SIG_SETCONFIG, cat({1 << 2, 5 << 2, 8, 1, 0}, sbc), 0x80, 8},
        {"reconfig ok", AVDT_SIG_RECONFIG, cat({2 << 2}, sbc), 0, 7},
        {"reconfig transport", AVDT_SIG_RECONFIG, cat({2 << 2, 1, 0}, sbc), 0x1A, 7},
        {"reconfig no codec", AVDT_SIG_RECONFIG, {2 << 2}, 0x1A, 0},
        {"reconfig empty", AVDT_SIG_RECONFIG, {}, 0x11, 0},
        {"reconfig unknown seid", AVDT_SIG_RECONFIG, cat({3 << 2}, sbc), 0x12, 0},
        {"start 4 seids", AVDT_SIG_START, {1 << 2, 2 << 2, 1 << 2, 2 << 2}, 0x11, 0},
        {"start none", AVDT_SIG_START, {}, 0x11, 0},
        {"start unknown", AVDT_SIG_START, {1 << 2, 9 << 2}, 0x12, 9},
        {"suspend ok", AVDT_SIG_SUSPEND, {1 << 2, 2 << 2}, 0, 0},
        {"open ok", AVDT_SIG_OPEN, {1 << 2}, 0, 0},
        {"open long", AVDT_SIG_OPEN, {1 << 2, 0}, 0x11, 0},
        {"close unknown", AVDT_SIG_CLOSE, {5 << 2}, 0x12, 0},
        {"getcap empty", AVDT_SIG_GETCAP, {}, 0x11, 0},
        {"abort ok", AVDT_SIG_ABORT, {2 << 2}, 0, 0},
        {"delay short", AVDT_SIG_DELAY_RPT, {1 << 2, 0}, 0x11, 0},
        {"delay unknown", AVDT_SIG_DELAY_RPT, {6 << 2, 0, 1}, 0x12, 0},
        {"security empty", AVDT_SIG_SECURITY, {}, 0x11, 0},
        {"security ok", AVDT_SIG_SECURITY, {1 << 2, 9, 8}, 0, 0},
    };
    for (const CmdCase& c : cases) {
        tAVDT_MSG m;
        tAVDT_CFG cfg;
        // prs_cmd doesn't clear the record, so it's done here to keep one row's configuration out
        // of the next.
        memset(&cfg, 0, sizeof(cfg));
        UINT8 err = prs_cmd(c.sig, c.body, &m, &cfg);
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(m.err_param, c.err_param) << c.name;
    }
}

TEST_F(AvdtMsg, ParsedCommandBodies) {
    tAVDT_MSG m;
    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    ASSERT_EQ(prs_cmd(AVDT_SIG_DELAY_RPT, {1 << 2, 0x12, 0x34}, &m, &cfg), 0);
    EXPECT_EQ(m.seid, 1);
    // The delay is sent high byte first: 0x12, 0x34 reads as 0x1234.
    EXPECT_EQ(m.delay, 0x1234);
    ASSERT_EQ(prs_cmd(AVDT_SIG_START, {2 << 2, 1 << 2}, &m, &cfg), 0);
    EXPECT_EQ(m.num_seps, 2);
    // The list keeps the order of the packet, not numeric order.
    EXPECT_EQ(m.seid_list[0], 2);
    EXPECT_EQ(m.seid_list[1], 1);
    // The first SEID must name an allocated block, but the second belongs to the peer: 7 is
    // accepted with no such block here, while the table above has 63 refused as out of range.
    ASSERT_EQ(prs_cmd(AVDT_SIG_SETCONFIG, {2 << 2, 7 << 2, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53}, &m, &cfg), 0);
    EXPECT_EQ(m.seid, 2);
    EXPECT_EQ(m.int_seid, 7);
    EXPECT_EQ(0, memcmp(cfg.codec_info, kSbc, 7));
}

// Running out of room for protection elements isn't an error: the parse still returns 0 and the
// elements that don't fit are left out.
TEST_F(AvdtMsg, FullProtectionStoreSkipsSilently) {
    Bytes in;
    for (int i = 0; i < 4; i++) {
        in.push_back(4);
        in.push_back(40);
        for (int j = 0; j < 40; j++) in.push_back((UINT8)i);
    }
    tAVDT_CFG r;
    memset(&r, 0, sizeof(r));
    UINT8 elem;
    ASSERT_EQ(avdt_msg_prs_cfg(&r, in.data(), (UINT16)in.size(), &elem, AVDT_SIG_GETCAP), 0);
    EXPECT_EQ(r.num_protect, 2);  // 41 + 41 stored; a third 41 would pass 90
    // Records are packed back to back, each a length byte and its data. The first fills indexes 0
    // to 40, so index 41 holds the second one's length and index 42 its first data byte, which is
    // the loop value 1.
    EXPECT_EQ(r.protect_info[41], 40);
    EXPECT_EQ(r.protect_info[42], 1);
}

TEST_F(AvdtMsg, UnknownCategorySkippedOutsideConfiguration) {
    gki_test::LogCapture log;
    // The unknown element is stepped over by its own length: 2 header bytes and 2 data bytes put
    // the codec element at index 4. The same category in a SETCONFIG command is refused with 0x17
    // in the table above.
    Bytes in = {9, 2, 0xAA, 0xBB, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53};
    tAVDT_CFG r;
    memset(&r, 0, sizeof(r));
    UINT8 elem;
    ASSERT_EQ(avdt_msg_prs_cfg(&r, in.data(), (UINT16)in.size(), &elem, AVDT_SIG_GETCAP), 0);
    EXPECT_EQ(r.num_codec, 1);
    EXPECT_TRUE(log.has("skipping unknown service category=9 len: 2"));
}

TEST_F(AvdtMsg, CapabilityAnswersAndDelayReporting) {
    tAVDT_CFG c = sbc_cfg();
    c.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.p_cfg = &c;
    UINT8 buf[64];
    UINT8* p = buf;
    ASSERT_TRUE(avdt_msg_bld_rsp(AVDT_SIG_GETCAP, &p, &m));
    Bytes getcap(buf, p);
    // The builder has moved p, so it must be set back before the next answer is built.
    p = buf;
    ASSERT_TRUE(avdt_msg_bld_rsp(AVDT_SIG_GET_ALLCAP, &p, &m));
    Bytes allcap(buf, p);
    // The two extra bytes are the delay reporting element, category 8 with length 0. It comes
    // last, so its category is the last byte but one.
    EXPECT_EQ(getcap.size() + 2, allcap.size());
    EXPECT_EQ(allcap[allcap.size() - 2], 8);

    // the receiving side keeps only what the answer may carry
    tAVDT_CFG r;
    tAVDT_MSG rm;
    memset(&rm, 0, sizeof(rm));
    rm.p_cfg = &r;
    ASSERT_EQ(avdt_msg_prs_rsp(&rm, allcap.data(), (UINT16)allcap.size(), AVDT_SIG_GETCAP), 0);
    EXPECT_EQ(r.psc_mask, AVDT_PSC_TRANS);
    ASSERT_EQ(avdt_msg_prs_rsp(&rm, allcap.data(), (UINT16)allcap.size(), AVDT_SIG_GET_ALLCAP), 0);
    EXPECT_EQ(r.psc_mask, AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
}

// One message record holds the fields for the whole table, and each signal must pick out only its
// own: DISCOVER writes nothing, SETCONFIG takes both SEIDs and the configuration, RECONFIG leaves
// out int_seid and the transport element.
TEST_F(AvdtMsg, CommandBodies) {
    tAVDT_CFG c = sbc_cfg();
    c.psc_mask = AVDT_PSC_TRANS;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.seid = 3;
    m.int_seid = 1;
    m.p_cfg = &c;
    m.seid_list[0] = 3;
    m.seid_list[1] = 4;
    m.num_seps = 2;
    m.delay = 0x0102;
    struct {
        UINT8 sig;
        Bytes want;
    } rows[] = {
        {AVDT_SIG_DISCOVER, {}},
        {AVDT_SIG_GETCAP, {3 << 2}},
        {AVDT_SIG_SETCONFIG, {3 << 2, 1 << 2, 1, 0, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53}},
        {AVDT_SIG_RECONFIG, {3 << 2, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53}},
        {AVDT_SIG_START, {3 << 2, 4 << 2}},
        {AVDT_SIG_DELAY_RPT, {3 << 2, 1, 2}},
        {AVDT_SIG_GET_ALLCAP, {3 << 2}},
    };
    for (auto& r : rows) {
        UINT8 buf[64];
        UINT8* p = buf;
        ASSERT_TRUE(avdt_msg_bld_cmd(r.sig, &p, &m));
        EXPECT_EQ(Bytes(buf, p), r.want) << (int)r.sig;
    }
    UINT8 buf[4];
    UINT8* p = buf;
    // An unknown signal number must fail without moving p, so the caller has no partial body to
    // undo.
    EXPECT_FALSE(avdt_msg_bld_cmd(14, &p, &m));
    EXPECT_EQ(p, buf);
}

TEST_F(AvdtMsg, DiscoverAnswer) {
    tAVDT_SEP_INFO out[2] = {{FALSE, 1, 0, AVDT_TSEP_SRC}, {TRUE, 2, 0, AVDT_TSEP_SNK}};
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.p_sep_info = out;
    m.num_sep_info = 2;
    UINT8 buf[16];
    UINT8* p = buf;
    ASSERT_TRUE(avdt_msg_bld_rsp(AVDT_SIG_DISCOVER, &p, &m));
    // Each endpoint takes two bytes. The first holds the SEID above bit 2 and the in-use flag in
    // bit 1, so SEID 2 in use is 0x0A; in the second, bit 3 marks a sink, giving 0x08.
    EXPECT_EQ(Bytes(buf, p), (Bytes{1 << 2, 0x00, (2 << 2) | 2, 0x08}));

    tAVDT_SEP_INFO in[1];
    tAVDT_MSG r;
    memset(&r, 0, sizeof(r));
    r.p_sep_info = in;
    r.num_sep_info = 1;  // the caller's array is the smaller
    ASSERT_EQ(avdt_msg_prs_rsp(&r, buf, 4, AVDT_SIG_DISCOVER), 0);
    // num_sep_info goes in as the capacity of the array and comes back as the number stored. The
    // body describes two endpoints, but only the first is kept and the parse still succeeds.
    EXPECT_EQ(r.num_sep_info, 1);
    EXPECT_EQ(in[0].seid, 1);
    Bytes bad = {0, 0};
    // The count is set again because the earlier parse wrote to it. SEID 0 isn't a valid endpoint,
    // so the body is refused.
    r.num_sep_info = 1;
    EXPECT_EQ(avdt_msg_prs_rsp(&r, bad.data(), 2, AVDT_SIG_DISCOVER), AVDT_ERR_SEID);
}

// The parameter's form depends on the signal: configuration rejects carry the category 3 as it is,
// START and SUSPEND carry a SEID shifted to 12, and OPEN has only the error code.
TEST_F(AvdtMsg, RejectBodies) {
    struct {
        UINT8 sig;
        Bytes want;
    } rows[] = {
        {AVDT_SIG_SETCONFIG, {3, 0x1A}},    {AVDT_SIG_RECONFIG, {3, 0x1A}}, {AVDT_SIG_START, {3 << 2, 0x1A}},
        {AVDT_SIG_SUSPEND, {3 << 2, 0x1A}}, {AVDT_SIG_OPEN, {0x1A}},
    };
    for (auto& r : rows) {
        UINT8 buf[4];
        UINT8* p = buf;
        avdt_msg_bld_rej(r.sig, &p, 0x1A, 3);
        EXPECT_EQ(Bytes(buf, p), r.want);
        tAVDT_MSG m;
        memset(&m, 0, sizeof(m));
        ASSERT_TRUE(avdt_msg_prs_rej(&m, buf, (UINT16)(p - buf), r.sig));
        EXPECT_EQ(m.err_code, 0x1A);
        // OPEN has no parameter byte to read, so err_param stays 0.
        EXPECT_EQ(m.err_param, r.sig == AVDT_SIG_OPEN ? 0 : 3);
    }
    tAVDT_MSG m;
    // A reject needs at least its error code; an empty body is refused even with a null pointer.
    EXPECT_FALSE(avdt_msg_prs_rej(&m, nullptr, 0, AVDT_SIG_OPEN));
}

// Bits 2 and 3 of a packet's first byte give its type: 0 single, 1 start, 2 continue, 3 end. The
// upper four bits are the transaction label, so 0x24, 0x28 and 0x2C are the start, continue and
// end of label 2. A changed label marks each new message below.
TEST_F(AvdtMsg, ReassemblyOfFragments) {
    gki_test::LogCapture log;
    BT_HDR* rx = nullptr;
    // single passes through
    BT_HDR* s = pkt({0x10, AVDT_SIG_OPEN, 1 << 2});
    EXPECT_EQ(avdt_msg_asmbl(&rx, s), s);
    GKI_freebuf(s);

    // start (whatever its count says), continue, end
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x24, 9, AVDT_SIG_GETCAP, 'a', 'b'})), nullptr);
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x28, 'c', 'd'})), nullptr);
    BT_HDR* whole = avdt_msg_asmbl(&rx, pkt({0x2C, 'e'}));
    ASSERT_NE(whole, nullptr);
    // The whole message has the layout of a single packet: the start's header byte and signal
    // stay, while its count byte 9 and the header bytes of the later packets are taken out.
    EXPECT_EQ(body(whole), (Bytes{0x24, AVDT_SIG_GETCAP, 'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(rx, nullptr);
    GKI_freebuf(whole);

    // a stray continue is dropped
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x28, 'x'})), nullptr);
    EXPECT_TRUE(log.has("Pkt type=2 out of order"));

    // a new start restarts
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x34, 3, 1, 'o', 'l', 'd'})), nullptr);
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x44, 2, 2, 'n'})), nullptr);
    EXPECT_TRUE(log.has("Got start during reassembly"));
    whole = avdt_msg_asmbl(&rx, pkt({0x4C, 'w'}));
    ASSERT_NE(whole, nullptr);
    // Nothing of "old" may remain: the second start replaces the partial message rather than
    // adding to it.
    EXPECT_EQ(body(whole), (Bytes{0x44, 2, 'n', 'w'}));
    GKI_freebuf(whole);

    // a single during a reassembly drops it
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x54, 3, 1, 'a'})), nullptr);
    s = pkt({0x60, 1});
    EXPECT_EQ(avdt_msg_asmbl(&rx, s), s);
    // The single is returned at once and the partial message is gone, so a late end packet can't
    // complete it.
    EXPECT_EQ(rx, nullptr);
    EXPECT_TRUE(log.has("Got single during reassembly"));
    GKI_freebuf(s);

    // too short for its kind
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x04, 3})), nullptr);
    EXPECT_TRUE(log.has("Bad length during reassembly"));

    // growing past the buffer abandons the whole message
    EXPECT_EQ(avdt_msg_asmbl(&rx, pkt({0x74, 30, 1, 'a'})), nullptr);
    Bytes big(600, 'z');
    big[0] = 0x78;
    // Each packet adds 599 bytes after its header byte. The loop stops once rx becomes null, since
    // a further continue would only be a stray one.
    for (int i = 0; i < 3 && rx != nullptr; i++) EXPECT_EQ(avdt_msg_asmbl(&rx, pkt(big)), nullptr);
    EXPECT_EQ(rx, nullptr);
}

}  // namespace
