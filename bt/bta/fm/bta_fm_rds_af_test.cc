// The RDS decoder's alternative-frequency lists, other networks and open data, against
// groups built here from their block values.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bta_rds_api.h"

namespace {

// Feeds hand-made RDS groups into BTA_FmRDSDecode() and compares what the decoder hands to its
// callback. blk() and group() lay out the bytes, feed() passes them in as one chunk, and cback()
// copies the events of interest into g_rec, from which of() picks one kind. The decoder's state
// and g_rec both live on between the feeds of a test, so their order matters: what an earlier feed
// settled decides how a later one is read. SetUp() starts both afresh.
struct Rec {
    UINT8 evt;
    tBTA_RDS_AF_LIST af;
    tBTA_RDS_EON eon;
    std::string text;
    tBTA_RDS_ODA oda;
    tBTA_RDS_RTP rtp;
    tBTA_RDS_TDC tdc;
    tBTA_RDS_SEG seg;
};
std::vector<Rec> g_rec;

void cback(UINT8 evt, void* p, UINT8) {
    Rec r;
    // Zeroing stops short of text, because overwriting the bytes of a live std::string would break
    // it. The members behind text are filled only by their own event, so read just the one that
    // fits evt.
    memset((void*)&r, 0, offsetof(Rec, text));
    r.evt = evt;
    switch (evt) {
        case BTA_RDS_AF_EVT:
            r.af = *(tBTA_RDS_AF_LIST*)p;
            break;
        case BTA_RDS_EON_EVT:
            r.eon = *(tBTA_RDS_EON*)p;
            if (r.eon.type == BTA_RDS_EON_PS) r.text.assign(r.eon.u.p_ps, 8);
            if (r.eon.type == BTA_RDS_EON_PTY) r.text.assign(r.eon.u.p_pty, 8);
            break;
        case BTA_RDS_ODA_EVT:
        case BTA_RDS_TMC_EVT:
            r.oda = *(tBTA_RDS_ODA*)p;
            break;
        case BTA_RDS_RTP_EVT:
            r.rtp = *(tBTA_RDS_RTP*)p;
            break;
        case BTA_RDS_TDC_EVT:
            r.tdc = *(tBTA_RDS_TDC*)p;
            break;
        case BTA_RDS_EWS_EVT:
            r.seg = *(tBTA_RDS_SEG*)p;
            break;
        default:
            return;
    }
    g_rec.push_back(r);
}

// Appends three bytes: identity in the high nibble and correction descriptor in bits 2 and 3, then
// the value, high byte first. Block B with value 0x0141 becomes 0x10 0x01 0x41.
void blk(std::vector<UINT8>& out, UINT8 id, UINT16 v, UINT8 desc = 0) {
    out.push_back((UINT8)(id << 4 | desc << 2));
    out.push_back((UINT8)(v >> 8));
    out.push_back((UINT8)v);
}
// Block B packs the type in bits 12 to 15, version B as 0x800, a fixed programme type 10 in bits 5
// to 9 and five bits of b_low. Type 0, version A, b_low 1 gives 10 << 5 | 1 = 0x0141. Version B
// groups send their third block with identity 4.
void group(std::vector<UINT8>& out, UINT16 pi, UINT8 type, bool ver_b, UINT16 b_low, UINT16 c, UINT16 d,
           UINT8 desc_c = 0) {
    blk(out, 0, pi);
    blk(out, 1, (UINT16)(type << 12 | (ver_b ? 0x800 : 0) | 10 << 5 | (b_low & 0x1F)));
    blk(out, ver_b ? 4 : 2, c, desc_c);
    blk(out, 3, d);
}
// 0A groups carrying the AF pairs
std::vector<UINT8> af_groups(const std::vector<std::pair<UINT8, UINT8>>& pairs, UINT8 desc_c = 0) {
    // The first code of a pair goes to the high byte of block C, so {0xE5, 0x20} is sent as
    // 0xE520. Codes 0xE1 to 0xF9 carry a count, here 0xE5 - 0xE0 = 5, and a frequency code n
    // stands for 8750 + 10 * n, so 0x20 is 9070.
    std::vector<UINT8> g;
    int seg = 0;
    for (auto& p : pairs)
        group(g, 0x1234, 0, false, (UINT16)(seg++ & 3), (UINT16)(p.first << 8 | p.second), 0x2020, desc_c);
    return g;
}
std::vector<Rec> of(UINT8 evt) {
    std::vector<Rec> r;
    for (auto& e : g_rec)
        if (e.evt == evt) r.push_back(e);
    return r;
}
std::vector<UINT16> freqs(const tBTA_RDS_AF_LIST& l) {
    return std::vector<UINT16>(l.freq, l.freq + l.num_af);
}

class RdsAf : public ::testing::Test {
  protected:
    void SetUp() override {
        g_rec.clear();
        BTA_FmRDSInitDecoder();
        ASSERT_EQ(BTA_FmRDSRegister(0, 0xFFFFFFFF, cback, 1), 0);
        g_rec.clear();
    }
    void feed(const std::vector<UINT8>& d) {
        std::vector<UINT8> c = d;
        ASSERT_EQ(BTA_FmRDSDecode(1, c.data(), (UINT16)c.size()), 0);
    }
    // a method-B list the deduction settles on: tuned 0x20 repeated in every pair
    void establish_b() {
        // A count of 5 covers the tuned frequency and two pairs of two codes, so the list is full
        // after the third group; the pairs then come round once more. Clearing g_rec drops the
        // reports made on the way and leaves the decoder's choice of method in place.
        feed(af_groups({{0xE5, 0x20}, {0x20, 0x30}, {0x20, 0x40}, {0x20, 0x30}, {0x20, 0x40}}));
        g_rec.clear();
    }
};

TEST_F(RdsAf, MethodBHeaderAndTwoPairsGiveTheTunedFirstAndReportAtTheThird) {
    establish_b();
    // a new list: a different tuned frequency restarts it
    feed(af_groups({{0xE5, 0x21}, {0x21, 0x31}}));
    EXPECT_TRUE(of(BTA_RDS_AF_EVT).empty());
    feed(af_groups({{0x21, 0x41}}));
    auto af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{9080, 9240, 9400}));
    EXPECT_EQ(af[0].af.type[0], 1);
    // the same list again is not reported twice
    feed(af_groups({{0xE5, 0x21}, {0x21, 0x31}, {0x21, 0x41}}));
    EXPECT_EQ(of(BTA_RDS_AF_EVT).size(), 1u);
}

TEST_F(RdsAf, TheIssueCaseHeaderE5On20Gives907092309390) {
    establish_b();
    // the list with tuned 0x20 was already reported while establishing: another count first
    feed(af_groups({{0xE7, 0x20}}));
    // The count 7 sent before makes this header differ from the last one seen, so the list starts
    // anew and is reported again.
    feed(af_groups({{0xE5, 0x20}, {0x20, 0x30}, {0x20, 0x40}}));
    auto af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{9070, 9230, 9390}));
}

TEST_F(RdsAf, MethodBDescendingPairLowersTheCountWithoutAddingAnything) {
    establish_b();
    feed(af_groups({{0xE7, 0x20}}));
    // {0x40, 0x20} puts the larger code first and the tuned one behind it. It uses up two of the
    // five places, which completes the list, while 0x40 (9390) stays out of it.
    feed(af_groups({{0xE5, 0x20}, {0x20, 0x30}, {0x40, 0x20}}));
    auto af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(af[0].af.num_af, 2);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{9070, 9230}));
}

TEST_F(RdsAf, WhileTheMethodIsUnknownNothingIsDecoded) {
    feed(af_groups({{0xE5, 0x20}, {0x20, 0x30}}));
    EXPECT_TRUE(of(BTA_RDS_AF_EVT).empty());
    BTA_FmRDSResetDecoder(1);
    // one method-A pair list: count 4 then frequencies in pairs
    feed(af_groups({{0xE4, 0x10}, {0x20, 0x30}}));
    EXPECT_TRUE(of(BTA_RDS_AF_EVT).empty());
}

TEST_F(RdsAf, MethodAListCountRestartAndTwentyFiveAtMost) {
    // a single AF selects method A at once
    feed(af_groups({{0xE1, 0x10}}));
    auto af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{8910}));
    g_rec.clear();
    // count 3: 3 frequencies, the count repeated
    feed(af_groups({{0xE3, 0x10}, {0x20, 0x30}}));
    af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{8910, 9070, 9230}));
    g_rec.clear();
    // a new count code restarts with it
    feed(af_groups({{0xE2, 0x50}, {0x60, 0xCD}}));
    af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{9550, 9710}));
    g_rec.clear();
    // 25 entries at most: count 25 with 30 frequencies offered
    std::vector<std::pair<UINT8, UINT8>> p = {{0xF9, 1}};
    // The loop adds codes 2 to 31 to the first code 1. The header holds one frequency and twelve
    // pairs hold 24, so the list is full at the pair (24, 25) and its last entry is code 25, which
    // is 9000.
    for (UINT8 c = 2; c < 31; c += 2) p.push_back({c, (UINT8)(c + 1)});
    feed(af_groups(p));
    af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(af[0].af.num_af, 25);
    EXPECT_EQ(af[0].af.freq[24], 8750 + 250);
}

TEST_F(RdsAf, AListOfTwoPairsSettlesTheMethodWhenItComesRound) {
    // method A, two alternatives: (count, f1) (f2, filler), again and again
    feed(af_groups({{0xE2, 0x8A}, {0x20, 0xCD}, {0xE2, 0x8A}, {0x20, 0xCD}, {0xE2, 0x8A}, {0x20, 0xCD}}));
    auto af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(af[0].af.method, 1);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{10130, 9070}));
    // method B with one alternative: (count, tuned) (tuned, alternative)
    BTA_FmRDSResetDecoder(1);
    g_rec.clear();
    // 0x20 stands next to the count and again in the following pair, which marks it as the tuned
    // frequency of method B. It leads the list, before 0x8A (138, so 10130).
    feed(af_groups({{0xE2, 0x20}, {0x20, 0x8A}, {0xE2, 0x20}, {0x20, 0x8A}, {0xE2, 0x20}, {0x20, 0x8A}}));
    af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    EXPECT_EQ(af[0].af.method, 2);
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{9070, 10130}));
}

TEST_F(RdsAf, LfMfFlagConvertsTheNextFrequency) {
    feed(af_groups({{0xE1, 0x10}}));
    g_rec.clear();
    feed(af_groups({{0xE3, 0x10}, {0xFA, 0x05}, {0xFA, 0x20}}));
    auto af = of(BTA_RDS_AF_EVT);
    ASSERT_EQ(af.size(), 1u);
    // 0xFA takes no place in the count of 3; it makes the code after it an LF or MF channel. Code
    // 5 gives 45 + 144 = 189 with type 2, code 32 gives 288 + 387 = 675 with type 3.
    EXPECT_EQ(freqs(af[0].af), (std::vector<UINT16>{8910, 5 * 9 + 144, 0x20 * 9 + 387}));
    EXPECT_EQ(af[0].af.type[1], 2);
    EXPECT_EQ(af[0].af.type[2], 3);
}

TEST_F(RdsAf, AnUnreliableBlockCIsIgnored) {
    feed(af_groups({{0xE1, 0x10}}, 1));
    EXPECT_TRUE(of(BTA_RDS_AF_EVT).empty());
}

TEST_F(RdsAf, EonPsOfANewNetworkStartsBlank) {
    std::vector<UINT8> g;
    // The variant in the low bits of block B places the two characters of block C, so variant 1
    // fills positions 2 and 3. Block D names the other network.
    group(g, 0x1234, 14, false, 0, 'A' << 8 | 'B', 0x5678);
    group(g, 0x1234, 14, false, 1, 'C' << 8 | 'D', 0x9ABC);
    feed(g);
    auto e = of(BTA_RDS_EON_EVT);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].eon.pi, 0x5678);
    EXPECT_EQ(e[0].text, "AB      ");
    EXPECT_EQ(e[1].eon.pi, 0x9ABC);
    EXPECT_EQ(e[1].text, "  CD    ");
}

TEST_F(RdsAf, EonVariantsMappedLinkagePtyTaPin) {
    std::vector<UINT8> g;
    group(g, 0x1234, 14, false, 5, 0x1020, 0x5678);
    group(g, 0x1234, 14, false, 12, 0xA123, 0x5678);
    // Bit 0 of this value is the TA flag and the upper five bits are the programme type, so this
    // one group gives two events.
    group(g, 0x1234, 14, false, 13, (UINT16)(1 << 11 | 1), 0x5678);
    group(g, 0x1234, 14, false, 14, (UINT16)(3 << 11 | 12 << 6 | 30), 0x5678);
    group(g, 0x1234, 14, false, 9, 0xFFFF, 0x5678);
    feed(g);
    auto e = of(BTA_RDS_EON_EVT);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].eon.type, BTA_RDS_EON_MAPPED);
    // Mapped frequencies count in steps ten times coarser than the AF list: code 0x10 is 875 + 16
    // = 891 here and 8910 there.
    EXPECT_EQ(e[0].eon.u.mapped.tuned, 875 + 0x10);
    EXPECT_EQ(e[0].eon.u.mapped.mapped, 875 + 0x20);
    EXPECT_EQ(e[1].eon.type, BTA_RDS_EON_LINKAGE);
    EXPECT_EQ(e[1].eon.u.linkage.la, 1);
    EXPECT_EQ(e[1].eon.u.linkage.eg, 0);
    EXPECT_EQ(e[1].eon.u.linkage.ils, 1);
    EXPECT_EQ(e[1].eon.u.linkage.lsn_high, 1);
    EXPECT_EQ(e[1].eon.u.linkage.lsn_low, 0x23);
    EXPECT_EQ(e[2].eon.type, BTA_RDS_EON_PTY);
    EXPECT_EQ(e[2].text, "News    ");
    EXPECT_EQ(e[3].eon.type, BTA_RDS_EON_TA);
    EXPECT_EQ(e[3].eon.u.ta, 1);
    EXPECT_EQ(e[4].eon.type, BTA_RDS_EON_PIN);
    EXPECT_EQ(e[4].eon.u.pin.day, 3);
    EXPECT_EQ(e[4].eon.u.pin.hour, 12);
    EXPECT_EQ(e[4].eon.u.pin.minute, 30);
}

TEST_F(RdsAf, EonTaTpReportedOnlyWhenConfirmed) {
    std::vector<UINT8> g;
    for (int i = 0; i < 2; i++) group(g, 0x1234, 14, true, 0x18, 0x1234, 0x5678);
    feed(g);
    EXPECT_TRUE(of(BTA_RDS_EON_EVT).empty());
    g.clear();
    group(g, 0x1234, 14, true, 0x18, 0x1234, 0x5678);
    feed(g);
    auto e = of(BTA_RDS_EON_EVT);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].eon.type, BTA_RDS_EON_TATP);
    EXPECT_EQ(e[0].eon.u.ta_tp, 0x11);
}

TEST_F(RdsAf, OdaAnnouncementThenItsGroupsAndAFullTableRefuses) {
    std::vector<UINT8> g;
    // 3A: application group 8A carried by TMC's AID, then a 11A application
    group(g, 0x1234, 3, false, 8 << 1, 0x0042, 0xCD46);
    // The low five bits of block B name the group that will carry the application: its type
    // shifted left by one, with the version in bit 0. 11 << 1 is 11A, and its data groups are then
    // reported with g_type 0xBA.
    group(g, 0x1234, 3, false, 11 << 1, 0x0001, 0x1111);
    group(g, 0x1234, 8, false, 0x05, 0xAAAA, 0xBBBB);
    group(g, 0x1234, 11, false, 0x03, 0xCCCC, 0xDDDD);
    feed(g);
    auto t = of(BTA_RDS_TMC_EVT);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].oda.aid, 0xCD46);
    EXPECT_EQ(t[0].oda.g_type, 0x3A);
    EXPECT_EQ(t[0].oda.seg.c, 0x0042);
    EXPECT_EQ(t[1].oda.g_type, 0x8A);
    EXPECT_EQ(t[1].oda.seg.b_low, 0x05);
    EXPECT_EQ(t[1].oda.seg.c, 0xAAAA);
    EXPECT_EQ(t[1].oda.seg.d, 0xBBBB);
    auto o = of(BTA_RDS_ODA_EVT);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].oda.aid, 0x1111);
    EXPECT_EQ(o[1].oda.g_type, 0xBA);
    // eight more groups fill the table; the eleventh is refused and its groups stay plain
    g.clear();
    const UINT8 more[] = {5, 6, 7, 9, 10, 12, 13, 1};
    for (UINT8 m : more) group(g, 0x1234, 3, false, (UINT16)(m << 1 | 1), 0, (UINT16)(0x2000 + m));
    feed(g);
    g_rec.clear();
    g.clear();
    group(g, 0x1234, 3, false, 4 << 1, 0, 0x3333);
    group(g, 0x1234, 4, false, 0, 0, 0);
    feed(g);
    EXPECT_TRUE(of(BTA_RDS_ODA_EVT).empty());
}

TEST_F(RdsAf, RtPlusReportsNewTagsOnlyAndAToggleClearsThem) {
    std::vector<UINT8> g;
    group(g, 0x1234, 3, false, 11 << 1, 0, 0x4BD7);
    feed(g);
    EXPECT_TRUE(of(BTA_RDS_ODA_EVT).empty());
    // tag 1: type 1 at 0 length 10; tag 2: type 4 at 12 length 5
    auto rtp = [](std::vector<UINT8>& o, UINT8 toggle) {
        // The first tag's type is split: its top three bits end block B and the rest open block C.
        // Bit 0 of C is the top bit of the second tag's type. The values here give C = 1 << 13 |
        // 10 << 1 = 0x2014 and D = 0x2185.
        UINT16 c = (UINT16)((1 & 7) << 13 | 0 << 7 | 10 << 1 | 0);
        UINT16 d = (UINT16)(4 << 11 | 12 << 5 | 5);
        group(o, 0x1234, 11, false, (UINT16)(toggle << 4 | 0), c, d);
    };
    g.clear();
    rtp(g, 0);
    feed(g);
    auto r = of(BTA_RDS_RTP_EVT);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].rtp.count, 2);
    EXPECT_EQ(r[0].rtp.tag[0].content_type, 1);
    EXPECT_EQ(r[0].rtp.tag[0].length, 10);
    EXPECT_EQ(r[0].rtp.tag[1].content_type, 4);
    EXPECT_EQ(r[0].rtp.tag[1].start, 12);
    EXPECT_EQ(r[0].rtp.tag[1].length, 5);
    g.clear();
    rtp(g, 0);
    feed(g);
    EXPECT_EQ(of(BTA_RDS_RTP_EVT).size(), 1u);
    g.clear();
    rtp(g, 1);
    feed(g);
    r = of(BTA_RDS_RTP_EVT);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].rtp.count, 2);
}

TEST_F(RdsAf, TransparentDataAndEmergencyWarning) {
    std::vector<UINT8> g;
    group(g, 0x1234, 5, false, 7, 0x0102, 0x0304);
    // Version B repeats the PI in its third block, so only block D carries data: two bytes instead
    // of four.
    group(g, 0x1234, 5, true, 8, 0x1234, 0x0506);
    group(g, 0x1234, 9, false, 0x11, 0xAAAA, 0x5555);
    feed(g);
    auto t = of(BTA_RDS_TDC_EVT);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].tdc.channel, 7);
    EXPECT_EQ(t[0].tdc.length, 4);
    EXPECT_EQ(std::vector<UINT8>(t[0].tdc.data, t[0].tdc.data + 4), (std::vector<UINT8>{1, 2, 3, 4}));
    EXPECT_EQ(t[1].tdc.length, 2);
    EXPECT_EQ(t[1].tdc.data[0], 5);
    EXPECT_EQ(t[1].tdc.data[1], 6);
    auto e = of(BTA_RDS_EWS_EVT);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].seg.b_low, 0x11);
    EXPECT_EQ(e[0].seg.c, 0xAAAA);
    EXPECT_EQ(e[0].seg.d, 0x5555);
}

TEST_F(RdsAf, EonMaskBitIsTheOneAfterTheCodeTable) {
    ASSERT_EQ(BTA_FmRDSRegister(0, 0x8000, cback, 1), 0);
    g_rec.clear();
    std::vector<UINT8> g;
    group(g, 0x1234, 14, false, 0, 'A' << 8 | 'B', 0x5678);
    feed(g);
    EXPECT_EQ(of(BTA_RDS_EON_EVT).size(), 1u);
    ASSERT_EQ(BTA_FmRDSRegister(0, 0x10000, cback, 1), 0);
    g_rec.clear();
    feed(g);
    EXPECT_TRUE(of(BTA_RDS_EON_EVT).empty());
}

}  // namespace
