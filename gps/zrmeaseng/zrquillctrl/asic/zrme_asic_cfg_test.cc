// ASIC configuration: the frequency plan of every chip type and reference clock checked
// by the physics a radio front end must obey, the chip checks, groups, NVRAM, pools,
// binning slots and the CNTIN count command on the wire.
#include "zrme_asic_cfg.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "zrme_crc8.h"
#include "zrme_link_fixture.h"

namespace {

const double kL1 = 1575420000.0;
double GlnHz(int k) {
    return 1602000000.0 + 562500.0 * k;
}

struct PlanCase {
    u32 type;
    u32 refHz;
    u32 sampleHz;  // types 1, 2, 4 only: the sample clock asked for
};

std::vector<PlanCase> AllPlans() {
    std::vector<PlanCase> v;
    static const u32 kPlanKHz[] = {10000, 12000, 12655, 13000, 14400, 15360, 16200, 16369, 16800, 18260,
                                   19200, 19680, 19800, 20000, 25310, 26000, 27456, 33600, 38400, 52000};
    for (u32 t : {5u, 6u, 7u, 8u, 9u, 10u}) {
        for (u32 k : kPlanKHz) {
            if ((t == 7 || t == 10) && k == 27456) continue;  // no word for those radios
            v.push_back({t, k * 1000, 0});
        }
    }
    for (u32 r : {10000000u, 13000000u, 16368000u, 16369000u, 16800000u, 19200000u, 26000000u, 33600000u})
        v.push_back({3, r, 0});
    for (u32 t : {1u, 2u, 4u})
        for (u32 r : {10000000u, 26000000u})
            for (u32 s : {72000000u, 80000000u}) v.push_back({t, r, s});
    return v;
}

ZrMeAsicCfg Planned(const PlanCase& c) {
    ZrMeAsicCfg cfg;
    cfg.SetRefClock(c.refHz);
    cfg.SetChipType(c.type, false);
    if (c.sampleHz) {
        // Plan again from the type's starting IF for the reference and sample clock asked.
        cfg.SetRefClock(c.refHz);
        cfg.m_ulSampleHz = c.sampleHz;
        cfg.m_dIfFreqHz = -1020000.0;
        cfg.RunFreqPlan(false);
    }
    return cfg;
}

std::string Name(const PlanCase& c) {
    char b[64];
    snprintf(b, sizeof b, "type %u ref %u sample %u", c.type, c.refHz, c.sampleHz);
    return b;
}

class ZrMeAsicCfgTest : public ZrMeLinkTest {};

// The figures of every plan, one line each, then the relations they must satisfy.
TEST_F(ZrMeAsicCfgTest, FrequencyPlanObeysTheRadioPhysics) {
    std::vector<double> type3Ratio;
    for (const PlanCase& c : AllPlans()) {
        SCOPED_TRACE(Name(c));
        ZrMeAsicCfg cfg = Planned(c);
        const double fs = cfg.m_dSampleHz;
        const double scale = ldexp(1.0, 32) / fs;  // NCO counts per Hz
        printf("%-40s fs %.3f IF %.3f LO %.3f NCO0 %d clk %u\n", Name(c).c_str(), fs, cfg.m_dIfFreqHz,
               kL1 + cfg.m_dIfFreqHz, cfg.m_lCarrierNco4ZeroDoppler, cfg.m_ulClkWord);
        ASSERT_GT(fs, 1e6);
        EXPECT_NEAR(cfg.m_dNcoPerHz, scale, scale * 1e-12);
        // The chip time word rounds the NCO scale at 10^7 counts.
        EXPECT_LE(fabs((double)cfg.m_ulClkWord - 1e7 * scale), 0.5);
        // The IF is sampled without aliasing.
        EXPECT_LT(fabs(cfg.m_dIfFreqHz), fs / 2);
        // The carrier words the channels get are the correlators' NCO, whatever the radio:
        // 2^32 / correlator clock per Hz, zero Doppler at the clock base word.
        const double ncoPerHz = ldexp(1.0, 32) / cfg.m_dCorrClkHz;
        EXPECT_EQ((u32)cfg.m_lCarrierNco4ZeroDoppler, cfg.m_aulCodeClkWord[0]);
        EXPECT_NEAR(cfg.m_dL1Nco, kL1 * ncoPerHz, 1e-3);
        for (int k = -7; k <= 6; ++k) {
            EXPECT_EQ((u32)cfg.m_alGlnNco4ZeroDoppler[k + 7], cfg.m_aulCodeClkWord[k + 8]);
            EXPECT_NEAR(cfg.m_adGlnNco[k + 7], GlnHz(k) * ncoPerHz, 1e-3);
        }
        // Rounding the time word shifts every IF by at most the carrier times its relative
        // error; beyond that IF = LO - carrier for every carrier on one LO.
        const double corr = kL1 * 0.5 / (1e7 * scale) + 1e-6;
        const double lo = kL1 + cfg.m_dIfFreqHz;
        if (c.type >= 5) {
            EXPECT_EQ(cfg.m_bRadioRegs, true);
            EXPECT_NEAR(fs * cfg.m_ucRadioDiv, lo, corr + 1e-3);  // fs = LO / divider
            EXPECT_EQ(cfg.m_ulSampleHz, (u32)fs);
            EXPECT_NEAR(cfg.m_fEcpuFastClkHz, fs / 2, 8.0);
            // A GPS radio sits within a sample band of L1.
            EXPECT_LT(fabs(lo - kL1), fs / 2);
        }
        if (c.type == 7 || c.type == 10) {
            // One LO between the bands: GPS above it on the positive side, GLONASS below.
            EXPECT_GT(cfg.m_dIfFreqHz, 0.0);
            for (int k = -7; k <= 6; ++k) {
                const double gif = cfg.m_adGlnIfHz[k + 7];
                EXPECT_LT(gif, 0.0);
                EXPECT_LT(fabs(gif), fs / 2);
                EXPECT_NEAR(gif, lo - GlnHz(k), 2 * corr);
                if (k > -7) {
                    EXPECT_NEAR(cfg.m_adGlnIfHz[k + 6] - gif, 562500.0, 0.01);
                }
            }
        }
        if (c.type == 3) {
            // The same core register divides every LO by the same ratio, in half steps.
            const double ratio = 2 * lo / fs;
            EXPECT_NEAR(ratio * 2, floor(ratio * 2 + 0.5), 1e-6);
            type3Ratio.push_back(ratio);
            EXPECT_LT(fabs(lo - kL1), 5e6);
        }
        if (c.type == 1 || c.type == 2 || c.type == 4) {
            EXPECT_EQ(fs, (double)c.sampleHz);
            EXPECT_NEAR(cfg.m_dIfFreqHz, -1020000.0, corr);
        }
    }
    ASSERT_FALSE(type3Ratio.empty());
    for (double r : type3Ratio) EXPECT_NEAR(r, type3Ratio[0], 1e-6);
}

TEST_F(ZrMeAsicCfgTest, CoreRegisterForTheSlowRadios) {
    struct {
        u32 type, ref, sample, word;
    } cases[] = {{1, 10000000, 72000000, 0x10688}, {2, 10000000, 72000000, 0x10688},
                 {4, 10000000, 72000000, 0x7062E}, {1, 10000000, 80000000, 0x10258},
                 {4, 26000000, 72000000, 0x11688}, {2, 26000000, 80000000, 0x11698}};
    for (auto& c : cases) {
        ZrMeAsicCfg cfg = Planned({c.type, c.ref, c.sample});
        EXPECT_EQ(cfg.m_aulCoreRegs[0], c.word) << c.type << " " << c.ref << " " << c.sample;
    }
    // A pair outside the plan leaves the clocks unplanned.
    ZrMeAsicCfg cfg = Planned({1, 19200000, 72000000});
    EXPECT_EQ(cfg.m_aulCoreRegs[0], 0x10688u);  // still the 10 MHz plan from the type
}

TEST_F(ZrMeAsicCfgTest, TypeDefaults) {
    ZrMeAsicCfg a;
    EXPECT_EQ(a.m_usNumChannels, 12);
    EXPECT_EQ(a.m_usCntInPpb, 0xFFFF);
    EXPECT_EQ((s8)a.m_ucMaxSnr, -2);
    EXPECT_TRUE(a.m_bEcpuMode);
    ZrMeAsicCfg b;
    b.SetRefClock(26000000);
    b.SetChipType(6, true);
    EXPECT_FALSE(b.m_bEcpuMode);  // starts in its message interface
    EXPECT_TRUE(b.m_bExtLna);
    EXPECT_EQ(b.m_ucRadioDiv, 21);
    EXPECT_EQ(b.m_ulEcpuClkHz, 26000000u);
    ZrMeAsicCfg c;
    c.SetRefClock(26000000);
    c.SetChipType(3, true);
    EXPECT_EQ(c.m_aulCoreRegs[1], 0x286A00u);
    EXPECT_EQ(c.m_aulCoreRegs[5], 0x141u);
    EXPECT_NE(sink.All().find("<DbgRfCfg><m_lIF=1> <m_lIDP=1> <m_bSSB=F> <m_bIDP=F>"), std::string::npos);
}

TEST_F(ZrMeAsicCfgTest, UnplannedClocksAreFatal) {
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            ZrMeAsicCfg c;
            c.SetRefClock(27456000);
            c.SetChipType(7, false);
        },
        testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            ZrMeAsicCfg c;
            c.SetRefClock(12345000);
            c.SetChipType(3, false);
        },
        testing::ExitedWithCode(2), "");
    ZrMeAsicCfg ok;
    ok.SetRefClock(27456000);
    ok.SetChipType(5, false);
    EXPECT_EQ(ok.GetClkPlanWord(), 0x39276C02u);
    EXPECT_EQ(ok.GetRadioReg26(), 0xB4);
}

TEST_F(ZrMeAsicCfgTest, AsicIdsRefusedPerChipType) {
    const u32 ids[] = {0x200C87F1, 0x200D87F1, 0x200E87F1, 0x200E87F2, 0x201087F1,
                       0x2012B1F1, 0x2014B1F1, 0x2016F1F1, 0x2015B1F1};
    // One row per chip type, one letter per id above: y accepted, n refused.
    const char* table[11] = {"yyyyyyyyy", "yyyyyyyyy", "yyyyyyyyy", "yynnnnnny", "ynyynnnny", "ynyynnnny",
                             "ynnnnynny", "ynnnnnyny", "yyyyyyyyy", "ynnnynnny", "ynnnnnnyy"};
    for (u32 t = 0; t <= 10; ++t) {
        for (u32 i = 0; i < 9; ++i) {
            ZrMeAsicCfg c;
            c.m_eChipType = t;
            c.SetAsicId(ids[i]);
            EXPECT_EQ(c.AsicIdFitsChipType(), table[t][i] == 'y')
                << "type " << t << " id " << std::hex << ids[i];
        }
    }
}

TEST_F(ZrMeAsicCfgTest, EcpuVersionFlags) {
    ZrMeAsicCfg c;
    c.SetAsicId(0x2014B1F1);
    c.m_ulEcpuVersion = 1;
    c.UpdateEcpuVer2();
    EXPECT_FALSE(c.m_bEcpuVer2);
    c.m_ulEcpuVersion = 2;
    c.UpdateEcpuVer2();
    EXPECT_TRUE(c.m_bEcpuVer2);
    c.m_ulEcpuVersion = 1;
    c.UpdateEcpuVer2();
    EXPECT_TRUE(c.m_bEcpuVer2);  // left as it was below 2
    c.UpdateT3VBEcpuVer();
    EXPECT_TRUE(c.m_bT3VBEcpuVer);
    c.SetAsicId(0x200E87F1);
    c.UpdateEcpuVer2();
    EXPECT_FALSE(c.m_bEcpuVer2);
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            ZrMeAsicCfg d;
            d.SetAsicId(0x2015B1F1);
            d.UpdateT3VBEcpuVer();
        },
        testing::ExitedWithCode(2), "");
}

TEST_F(ZrMeAsicCfgTest, GroupsChangeOnlyWhenDifferent) {
    ZrMeAsicCfg c;
    EXPECT_EQ(c.SetGroup(3, 2), (s64)(2u << 6));
    EXPECT_EQ(c.SetGroup(3, 2), -1);
    EXPECT_EQ(c.SetGroup(15, 3), (s64)((2u << 6) | (3u << 30)));
    EXPECT_EQ(c.SetGroup(3, 0), (s64)(3u << 30));
    EXPECT_EQ(c.SetGroup(17, 1), -1);
    EXPECT_NE(sink.All().find("<ZrMeAsicCfg::SetGroup><CHN3> <GRP2> m_ulGroups=0x00000080"),
              std::string::npos);
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            c.SetGroup(18, 1);
        },
        testing::ExitedWithCode(2), "");
}

TEST_F(ZrMeAsicCfgTest, NvRamWordsWrapAndValidate) {
    ZrMeAsicCfg c;
    const u32 w[4] = {0x11, 0x22, 0x33, 0x44};
    c.ReadNvRam(3, w, 4);
    EXPECT_EQ(c.m_aulNvRam[3], 0x11u);
    EXPECT_EQ(c.m_aulNvRam[0], 0x22u);
    EXPECT_EQ(c.m_aulNvRam[1], 0x33u);
    EXPECT_EQ(c.m_aulNvRam[2], 0x44u);
    // Flag word with bit 0 set, bit 1 clear; the check byte computed over the 16 bytes.
    u32 words[4] = {1000, 7, 0xAB000001, 0x123};
    u8 bytes[16];
    for (u32 i = 0; i < 4; ++i) zr_put_le32(&bytes[4 * i], words[i]);
    ZrMeCrc8 crc;
    const u8 check = (u8)(~crc.UpdateBytes(bytes, 16) ^ 0x12);
    words[2] |= (u32)check << 8;
    c.ReadNvRam(0, words, 4);
    EXPECT_TRUE(c.NvRamValid());
    EXPECT_EQ(c.GetBinCtr(), 1u);
    EXPECT_EQ(c.GetBinDir(), 0u);
    EXPECT_NE(sink.All().find("<ZrMeAsicCfg::NvRamRd><BinCtr=T><BinDir=->"), std::string::npos);
    EXPECT_DOUBLE_EQ(c.GetNvRamTime(), (0x123 * 256.0 + 0xAB) / 4096.0);
    c.m_aulNvRam[0] ^= 1;
    EXPECT_FALSE(c.NvRamValid());
}

TEST_F(ZrMeAsicCfgTest, PoolsRunOutAndRefuseStrangers) {
    ZrMeAsicCfg c;
    ZrMe2dBitBuf* b[3];
    for (auto& p : b) {
        EXPECT_TRUE(c.Has2dBitBuf());
        p = c.Alloc2dBitBuf();
        ASSERT_NE(p, nullptr);
    }
    EXPECT_FALSE(c.Has2dBitBuf());
    EXPECT_EQ(c.Alloc2dBitBuf(), nullptr);
    c.Free2dBitBuf(nullptr);
    c.Free2dBitBuf(b[1]);
    EXPECT_EQ(c.Alloc2dBitBuf(), b[1]);
    ZrMe2dBitBuf stranger{};
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            c.Free2dBitBuf(&stranger);
        },
        testing::ExitedWithCode(2), "");
    ZrMeDspFiltSlot* f[3];
    for (auto& p : f) ASSERT_NE(p = c.AllocDspFilt(), nullptr);
    EXPECT_EQ(c.AllocDspFilt(), nullptr);
    ZrMeDspFiltSlot other{};
    c.FreeDspFilt(&other);
    EXPECT_EQ(c.AllocDspFilt(), nullptr);
    c.FreeDspFilt(f[2]);
    EXPECT_EQ(c.AllocDspFilt(), f[2]);
}

TEST_F(ZrMeAsicCfgTest, BlankingAndTimeReference) {
    ZrMeAsicCfg c;
    c.SetBlankingRatio(0.25);
    EXPECT_EQ(c.GetBlankingRatio(), 0.25);
    ZrMeAsicTimeRef r;
    r.m_ulCounter = 77;
    r.m_dTime = 12.5;
    r.m_dScale = 1e-7;
    c.SetTimeRef(r, true);
    ZrMeAsicTimeRef out;
    c.GetTimeRef(out);
    EXPECT_EQ(out.m_ulCounter, 77u);
    auto recs = sink.SlogRecords(7);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].size(), 1u + 4 + 8 + 8);
    EXPECT_EQ(recs[0][0], 2);
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            c.SetBlankingRatio(1.5);
        },
        testing::ExitedWithCode(2), "");
}

TEST_F(ZrMeAsicCfgTest, BinSlotsCoverTheirSpanAndSendOnChange) {
    cfg.SetRefClock(26000000);
    cfg.SetChipType(5, false);
    struct {
        u32 type;
        double span;  // Hz either side the bins must reach
    } cases[] = {{1, 500}, {2, 2000}, {4, 4700}, {5, 4700}, {6, 3500}, {7, 2500}, {8, 3500}, {10, 2000}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        ZrMeBinSlotOut out{};
        size_t before = transport.writes.size();
        float ms = cfg.ProgramBinSlot(c.type % 4, c.type, link, 5, out);
        EXPECT_EQ(transport.writes.size(), before + 1);
        EXPECT_EQ(out.m_ulBins % 2, 1u);
        // Odd bins centred on zero, edge bins half a spacing inside the span.
        const u32 m = (out.m_ulBins - 1) / 2;
        const double spacing = c.span / (m + 0.5);
        if (c.type != 10) {
            EXPECT_LE(spacing, 500.0 / out.m_ulCohMs + 1e-9);  // no gap for the coherent width
        }
        // The slot lasts its coherent blocks (whole ones counted) plus 10 ms.
        EXPECT_GE(ms, (float)(out.m_ulCohCount * out.m_ulCohMs + 10));
        EXPECT_LT(ms, (float)((out.m_ulCohCount + 1) * out.m_ulCohMs + 10));
        EXPECT_EQ(out.m_ulDone, 1u);
    }
    // The same type again sends nothing.
    ZrMeBinSlotOut out{};
    size_t before = transport.writes.size();
    cfg.ProgramBinSlot(2, 10, link, 5, out);
    EXPECT_EQ(transport.writes.size(), before);
    EXPECT_EQ(cfg.m_ausBinSlotMs[2], 260);
    // GLONASS moves to the upper slots; slot 4 and type 0 program nothing.
    cfg.ProgramBinSlot(1, 9, link, 60, out);
    EXPECT_EQ(cfg.m_etBinType[5], 9u);
    EXPECT_EQ(cfg.ProgramBinSlot(4, 1, link, 5, out), 0.0f);
    EXPECT_EQ(cfg.ProgramBinSlot(1, 0, link, 60, out), 0.0f);
    EXPECT_EQ(cfg.m_ausBinSlotMs[5], 0);
}

TEST_F(ZrMeAsicCfgTest, CntInCountOnTheWire) {
    cfg.m_ulCntInHz = 26000000;
    cfg.m_usCntInWinMs = 3;
    link.SendCntInCount();
    auto f = transport.Last();
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[3], 0x6F);  // chip command processor, address flag set
    EXPECT_EQ(f[4], 45);
    EXPECT_EQ(zr_get_le32(&f[6]), 78000u);
}

TEST_F(ZrMeAsicCfgTest, ConfigRecordFromItsLogLine) {
    // Built with the binary-log writer, read back from its text line.
    ZrUtlSlogCodec r;
    r.Init(21, 2);
    zrutl_slog_write_u32(&r, 0xCAFE);
    zrutl_slog_write_u8(&r, 9);
    zrutl_slog_write_u8(&r, 1);
    zrutl_slog_write_u8(&r, 0);
    for (u16 v : {10, 20, 30, 40}) zrutl_slog_write_u16(&r, v);
    r.Emit(nullptr);
    std::string line = sink.lines.back();
    line = line.substr(line.find("@^@"));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ZrMeAsicCfg c;
    ASSERT_TRUE(c.SetConfigRecord(line.c_str()));
    EXPECT_EQ(c.m_ulCfgWord, 0xCAFEu);
    EXPECT_EQ(c.m_ucCfgByte1, 9);
    EXPECT_TRUE(c.m_bHahmMode);
    EXPECT_FALSE(c.m_bLowPowerExt);
    EXPECT_EQ(c.m_ausPmm[3], 40);
    // A record cut short is refused whole.
    ZrUtlSlogCodec s;
    s.Init(21, 2);
    zrutl_slog_write_u32(&s, 1);
    s.Emit(nullptr);
    line = sink.lines.back();
    line = line.substr(line.find("@^@"));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ZrMeAsicCfg d;
    EXPECT_FALSE(d.SetConfigRecord(line.c_str()));
    EXPECT_EQ(d.m_ulCfgWord, 0u);
    EXPECT_FALSE(d.SetConfigRecord("not a record"));
}

TEST_F(ZrMeAsicCfgTest, DumpWritesOneRecord) {
    cfg.SetRefClock(26000000);
    cfg.SetChipType(7, false);
    cfg.DumpToLog();
    auto recs = sink.SlogRecords(57);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0][0], 2);
    EXPECT_EQ(zr_get_le32(&recs[0][1 + 4 + 2 + 2 + 1]), 26000000u);
}

}  // namespace
