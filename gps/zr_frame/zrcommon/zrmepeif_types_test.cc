#include "zrmepeif_types.h"

#include <gtest/gtest.h>

#include <float.h>

#include "zrutl_slog_codec.h"
#include "zrutl_test_sink.h"

namespace {

class ZrMePeIfTest : public ::testing::Test {
  protected:
    ZrMePeIfTest() : log(&sink) {}
    // Every binary-log record of a type written so far, decoded from the log lines.
    std::vector<std::vector<u8>> Records(u32 type) { return sink.SlogRecords(type); }
    ZrTestSink sink;
    ZrTestLog log;
};

TEST_F(ZrMePeIfTest, FreshSetIsEmpty) {
    ZrMeMeas m;
    EXPECT_EQ(m.m_pSigMeas, m.m_aotStorage);
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) {
        EXPECT_EQ(m.m_pSigMeas[i].m_usSvId, ZRME_EMPTY_SV);
        EXPECT_EQ(m.m_pSigMeas[i].m_sChan, -1);
        EXPECT_EQ(m.m_pSigMeas[i].m_dRstUncSec, 604800.0);
        EXPECT_EQ(m.m_pSigMeas[i].m_dCarrPhaseErrM, 3.4028234663852886e38);
        EXPECT_EQ(m.m_pSigMeas[i].m_dDopplerErr, 1e-4);
    }
    m.Log();
    EXPECT_NE(sink.All().find("<iDbgSig><PE> <TIMElms = 0><NumSigMeas = 0>"), std::string::npos);
    EXPECT_EQ(sink.All().find("<iDbgSig1"), std::string::npos);
    m.WriteSlog();
    auto recs = Records(ZRME_SLOG_MEAS);
    ASSERT_EQ(recs.size(), 1u);
    // version, header (18 bytes), one end-marker slot of 93 bytes with id 0xFFFF.
    ASSERT_EQ(recs[0].size(), 1u + 18 + 93);
    EXPECT_EQ(recs[0][0], 6);
    EXPECT_EQ(recs[0][19], 0xFF);
    EXPECT_EQ(recs[0][20], 0xFF);
}

TEST_F(ZrMePeIfTest, FullSetStaysInsideOneRecord) {
    ZrMeMeas m;
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) m.m_pSigMeas[i].Reset((u16)(i + 1));
    m.WriteSlog();
    auto recs = Records(ZRME_SLOG_MEAS);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_LE(recs[0].size(), (size_t)ZRUTL_SLOG_MAX);
    EXPECT_EQ(recs[0].size(), 1u + 18 + 21 * 93);  // no end marker; what does not fit is left out
    EXPECT_EQ(recs[0][19 + 20 * 93], 21);
}

TEST_F(ZrMePeIfTest, CopiesAndSpareWord) {
    ZrMeas a;
    a.m_ulTimeLms = 77;
    a.m_otHeader.m_sPeriodMs = 1000;
    ZrMeSigMeas& s = a.m_pSigMeas[0];
    s.Reset(5);
    s.m_ulSpare = 99;
    s.m_otFlags.Insert(1);
    s.m_otFlags2.Insert(40);
    s.m_dSpare1 = 1.5;
    ZrMeas b;
    b.m_pSigMeas[0].m_ulSpare = 7;
    b = a;
    EXPECT_EQ(b.m_pSigMeas, b.m_aotStorage);
    EXPECT_EQ(b.m_ulTimeLms, 77u);
    EXPECT_EQ(b.m_otHeader.m_sPeriodMs, 1000);
    EXPECT_EQ(b.m_pSigMeas[0].m_usSvId, 5);
    EXPECT_EQ(b.m_pSigMeas[0].m_ulSpare, 7u);
    EXPECT_TRUE(b.m_pSigMeas[0].m_otFlags.IsMember(1));
    EXPECT_TRUE(b.m_pSigMeas[0].m_otFlags2.IsMember(40));
    EXPECT_EQ(b.m_pSigMeas[0].m_dSpare1, 1.5);

    ZrSatAidSet src;
    src.m_pEntries[3].m_usSvId = 12;
    ZrSatAidSet copy(src);
    EXPECT_EQ(copy.m_pEntries, copy.m_aotStorage);
    EXPECT_EQ(copy.m_pEntries[3].m_usSvId, 12);
    copy.m_pEntries[3].m_usSvId = 13;
    EXPECT_EQ(src.m_pEntries[3].m_usSvId, 12);
    EXPECT_EQ(copy.m_dGpsTimeUncSec, 604800.0);
    EXPECT_EQ(copy.m_dGlnsTimeUncSec, 86400.0);
    EXPECT_EQ(copy.m_pEntries[0].m_ulAux3, 4u);
}

TEST_F(ZrMePeIfTest, SignalLogLine) {
    ZrMeas m;
    ZrMeSigMeas& s = m.m_pSigMeas[0];
    s.Reset(7);
    s.m_otFlags.Insert(1);
    s.m_otFlags.Insert(9);
    s.m_fSs = -140.6f;
    s.m_dRstBiasSec = 12.345678912;
    s.m_dDopplerErr = DBL_MAX;
    s.m_dRstUncSec = DBL_MAX;
    s.m_ulEpochCnt = 42;
    m.m_pSigMeas[1].Reset(8);
    m.Log();
    std::string all = sink.All();
    EXPECT_NE(all.find("<NumSigMeas = 1>"), std::string::npos);
    EXPECT_NE(all.find("<iDbgSig7><PE> <SS=-140> <DOP(ppb)=0.000000,err=9999999.000000>"), std::string::npos);
    EXPECT_NE(all.find("<RSTbias(sec)=12.345.678.91"), std::string::npos);
    EXPECT_NE(all.find(",err=9999999.000000> <EP=42> <CL|sl|bl|fl|stl|csp|ep|SS|dly|xcor|adr>"),
              std::string::npos);
    EXPECT_NE(all.find("<iDbgSig8><PE>"), std::string::npos);
    EXPECT_NE(all.find("UnitTest 7 "), std::string::npos);
}

TEST_F(ZrMePeIfTest, SignalAid) {
    ZrMeSigAid a;
    a.WriteSlog();
    auto recs = Records(ZRME_SLOG_SIG_AID);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], (std::vector<u8>{2, 0}));
    a.m_usNumSvs = 2;
    a.m_aotEntries[0] = {3, 0x801};
    a.m_aotEntries[1] = {65, 0x6};
    ZrMeSigAid b;
    b = a;
    b.WriteSlog();
    recs = Records(ZRME_SLOG_SIG_AID);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1], (std::vector<u8>{2, 2, 0x01, 0x08, 3, 0x06, 0x00, 65}));
    b.Log(30);
    EXPECT_NE(sink.All().find("SIGAID:03 65 "), std::string::npos);
    EXPECT_NE(sink.All().find("SIGAID:RfbPrFBp"), std::string::npos);
}

TEST_F(ZrMePeIfTest, GlonassStringRecord) {
    ZrMeGlnsString g;
    g.m_usSvId = 60;
    g.m_cFcn = -3;
    g.m_aulWords[0] = 0x28000000;
    g.WriteSlog(1.25);
    auto recs = Records(ZRME_SLOG_GLNS_STRING);
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].size(), 1u + 2 + 1 + 2 + 4 + 2 + 12 + 8);
    EXPECT_EQ(recs[0][1], 60);
    EXPECT_EQ(recs[0][3], 0xFD);
    EXPECT_EQ(recs[0][15], 0x28);  // first word, little-endian, from byte 12
    ZrMeDataBits d;
    ZrMeSbasFrame f;
    ZrMeGpsSubframe sf;
    EXPECT_EQ(d.m_usNumBits + f.m_aucBits[31] + sf.m_aulWords[9], 0u);
}

}  // namespace
