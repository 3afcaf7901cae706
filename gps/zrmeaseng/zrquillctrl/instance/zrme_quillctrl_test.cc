// The chip-control object: one instance in its block, the RF table, what each call posts
// to the acquisition manager and the settings it leaves in the configuration.
#include <gtest/gtest.h>

#include <algorithm>

#include "zrme_pe_recorder.h"
#include "zrme_signal_name.h"
#include "zrquillctrl.h"
#include "zrutl_test_sink.h"

namespace {

// Builds a fresh controller for each test, with a recorder in place of the position engine and a
// test transport behind it. The pump is never run here, so posted signals stay in their queues
// until a test takes them out or dispatches events by hand.
class QuillCtrlTest : public ::testing::Test {
  protected:
    QuillCtrlTest() : log(&sink) {
        pe.transport = &transport;
        ctl = ZrQuillCtrl::Create(&pump, &pe, nullptr, nullptr, 0, 0);
    }
    // The instance is global, so it has to go with the test. Otherwise the next Create would
    // return the old controller, still bound to this fixture's dead pump and recorder. The body
    // runs before the members are destroyed, so they are still valid during Destroy.
    ~QuillCtrlTest() override { ZrQuillCtrl::Destroy(nullptr); }
    // The signals the manager's queue holds, taken out.
    std::vector<u8> Posted() {
        std::vector<u8> out;
        // An event with signal 0 marks the empty queue and ends the loop. Draining it means the
        // next call sees just what was posted since.
        for (ZrHsmEvent e = ctl->AcqMgr().m_queue.Get(); e.signal; e = ctl->AcqMgr().m_queue.Get())
            out.push_back(e.signal);
        return out;
    }
    size_t Count(const std::string& text) const {
        std::string all = sink.All();
        size_t n = 0;
        // Restarts one character after each hit, so repeated log lines are all counted.
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // The sink precedes the log that points to it, so it is built first and destroyed last.
    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrTestTransport transport;
    ZrMePeRecorder pe;
    ZrQuillCtrl* ctl;
};

TEST_F(QuillCtrlTest, OneInstanceInItsBlock) {
    EXPECT_EQ(ZrQuillCtrl::Create(&pump, &pe, nullptr, nullptr, 0, 0), ctl);
    EXPECT_EQ(ZrQuillCtrl::Instance(), ctl);
    EXPECT_NE(sink.All().find("Created ZrQuillCtrl\n"), std::string::npos);
    EXPECT_EQ(ZrQuillCtrl::Destroy(nullptr), nullptr);
    EXPECT_EQ(ZrQuillCtrl::Instance(), nullptr);
    EXPECT_EQ(ZrQuillCtrl::Destroy(nullptr), nullptr);  // nothing left
    // The address stays readable after Destroy because the block is static storage. The bytes are
    // examined as raw memory, not as an object.
    const u8* block = reinterpret_cast<const u8*>(ctl);
    u32 bad = 0;
    // With no free function passed, Destroy refills the whole block with 0xA5. A single other byte
    // would mean the refill was missed or cut short.
    for (u32 i = 0; i < sizeof(ZrQuillCtrl); ++i) bad += block[i] != 0xA5;
    EXPECT_EQ(bad, 0u);
    // Gives the fixture a live controller again, so ctl does not dangle when the test ends.
    ctl = ZrQuillCtrl::Create(&pump, &pe, nullptr, nullptr, 0, 0);
}

TEST_F(QuillCtrlTest, RfTypesGiveFrontEndAndLna) {
    struct Case {
        // The cases take the edges of the table: 20 is its last row, 21 the first number past it,
        // and 15 the row that unknown numbers share.
        u32 type;
        const char* name;
        u32 chip;
        bool lna;
    } cases[] = {
        {1, "ZR_RF_QOVS7", 1, false},
        {4, "ZR_RF_T3VA_QNTR", 5, false},
        {6, "ZR_RF_T3VB_QNTR_EXT_LNA", 7, true},
        {8, "ZR_RF_QOVS7_R9K2", 2, false},
        {14, "ZR_RF_R9K2_RHONEX_EXT_LNA", 6, true},
        {15, "ZR_RF_UNKNOWN_ARG", 0, false},
        {20, "ZR_RF_R9K2T_QNTR_EXT_LNA", 10, true},
        {21, "ZR_RF_UNKNOWN_ARG", 0, false},
        {1000, "ZR_RF_UNKNOWN_ARG", 0, false},
    };
    for (const Case& c : cases) {
        // The configuration only ever sets the external-LNA flag: a fresh object each.
        ZrQuillCtrl::Destroy(nullptr);
        ctl = ZrQuillCtrl::Create(&pump, &pe, nullptr, nullptr, 0, 0);
        ctl->SetRefClockParams(26000000, 2000, 2000);
        ctl->SetRfType(c.type);
        EXPECT_NE(sink.All().find(std::string("ZrQuillCtrl::SetRfType(") + c.name + ")\n"), std::string::npos)
            << c.type;
        EXPECT_EQ(ctl->AsicCfg().m_eChipType, c.chip) << c.type;
        // The type is compared with the number passed in, so 21 and 1000 must be kept as they are
        // although row 15 supplied the name and the chip.
        EXPECT_EQ(ctl->AsicCfg().m_eRfType, c.type);
        // The external-LNA flag is checked for known front ends alone. Chip type 0 makes no
        // promise about it here.
        if (c.chip) {
            EXPECT_EQ(ctl->AsicCfg().m_bExtLna, c.lna) << c.type;
        }
    }
}

TEST_F(QuillCtrlTest, CallsPostWhatTheChipMustDo) {
    // Empties the queue first, so that anything left over from construction is not counted against
    // the first case.
    Posted();
    struct Case {
        // Serves as the failure label and also as the start of the expected log line, hence the
        // arguments in the text.
        const char* what;
        std::function<void()> call;
        std::vector<u8> posted;
    } cases[] = {
        {"TurnAsicOn", [&] { ctl->TurnAsicOn(); }, {ME2AS_START_ASIC}},
        {"AsicToStandby", [&] { ctl->AsicToStandby(); }, {ME2AM_STANDBY_ASIC}},
        {"MeasureCNTIN(T)", [&] { ctl->MeasureCNTIN(1); }, {ME2AS_START_CNTIN}},
        {"MeasureCNTIN(F)", [&] { ctl->MeasureCNTIN(0); }, {}},
        {"armSYNCIN(T)", [&] { ctl->armSYNCIN(1); }, {ME2AS_START_SYNCIN}},
        {"armSYNCIN(F)", [&] { ctl->armSYNCIN(0); }, {ME2AS_STOP_SYNCIN}},
        {"MeasureRefTime()", [&] { ctl->MeasureRefTime(); }, {ME2AS_START_REFTIMECAPTURE}},
        {"SetPpsConfig(1 2)", [&] { ctl->SetPpsConfig(1, 2); }, {ME2AM_ECPU_FEATURES_CHANGED}},
        {"SetSyncInConfig(3)", [&] { ctl->SetSyncInConfig(3); }, {ME2AM_ECPU_FEATURES_CHANGED}},
        {"SetBlankingConfig(1, HIGH)", [&] { ctl->SetBlankingConfig(1, 0); }, {ME2AM_ECPU_FEATURES_CHANGED}},
    };
    for (const Case& c : cases) {
        c.call();
        // Taking the signals out also resets the queue for the next case. Comparing the whole list
        // catches an extra signal as well as a missing one, and MeasureCNTIN(F) must post none.
        EXPECT_EQ(Posted(), c.posted) << c.what;
        EXPECT_NE(sink.All().find(std::string("ZrQuillCtrl::") + c.what), std::string::npos) << c.what;
    }
    // The power state goes to the power-mode manager, not to the manager.
    ctl->SetPowerState(1);
    EXPECT_TRUE(Posted().empty());
    // Read straight from the power-mode manager's own queue, where the event still waits with the
    // state as its parameter.
    ZrHsmEvent e = ctl->AcqMgr().Pmm().m_queue.Get();
    EXPECT_EQ(e.signal, PE2ME_NEW_PWR_STATE);
    EXPECT_EQ(e.parameter, 1);
    EXPECT_NE(sink.All().find("ZrQuillCtrl::SetPowerState(ZRMEIF_PWR_SAVE)\n"), std::string::npos);
    EXPECT_FALSE(ctl->IsFirstFix());
}

TEST_F(QuillCtrlTest, BlankingModesAndPolarity) {
    ZrMeAsicCfg& c = ctl->AsicCfg();
    // Preset to true so that the LOW polarity of the next call would show if mode 2 took it over.
    c.m_bBlankFlag = true;
    ctl->SetBlankingConfig(2, 1);  // mode 2 leaves the polarity
    EXPECT_TRUE(c.m_bBlankFlag);
    EXPECT_EQ(c.m_ulBlankType, 1u);
    EXPECT_NE(sink.All().find("ZrQuillCtrl::SetBlankingConfig(2, LOW)\n"), std::string::npos);
    // The same LOW polarity now counts, because mode 3 uses it: the flag drops to false.
    ctl->SetBlankingConfig(3, 1);
    EXPECT_FALSE(c.m_bBlankFlag);
    EXPECT_EQ(c.m_ulBlankType, 2u);
    ctl->SetBlankingConfig(1, 0);
    EXPECT_TRUE(c.m_bBlankFlag);
    EXPECT_EQ(c.m_ulBlankType, 3u);
    ctl->SetBlankingConfig(1, 7);  // unknown polarity: unchanged
    EXPECT_TRUE(c.m_bBlankFlag);
    EXPECT_NE(sink.All().find("(1, Unknown)"), std::string::npos);
    // Mode 9 takes the default branch, which clears the type and the monitoring that mode 1 had
    // just set.
    ctl->SetBlankingConfig(9, 0);
    EXPECT_EQ(c.m_ulBlankType, 0u);
    EXPECT_FALSE(c.m_bBlankMon);
}

TEST_F(QuillCtrlTest, DataBurstOnlyOnChipsThatHaveIt) {
    ctl->SetRefClockParams(26000000, 2000, 2000);
    ctl->SetRfType(4);  // T3VA: chip type 5, with data burst
    ctl->DataBurstCtrl(1, 2, 3);
    ctl->DataBurstCtrl(1, 2, 3);  // the same state: not even logged
    // Two equal calls leave one line, since the second returns before logging.
    EXPECT_EQ(Count("ZrQuillCtrl::DataBurstCtrl(T, 2, 3)"), 1u);
    EXPECT_EQ(ctl->DataBurst(), 1);
    EXPECT_EQ(ctl->AcqMgr().DataBurst(), 1);
    EXPECT_EQ(ctl->AcqMgr().DataBurstSetting(0), 2u);
    EXPECT_EQ(ctl->AcqMgr().DataBurstSetting(1), 3u);
    // Turning it off is a change of state, so it passes the repeat check and reaches the manager.
    ctl->DataBurstCtrl(0, 0, 0);
    EXPECT_EQ(ctl->DataBurst(), 0);
    EXPECT_EQ(ctl->AcqMgr().DataBurst(), 0);
    ctl->SetRfType(5);  // T3VB: chip type 7, without
    ctl->DataBurstCtrl(1, 0, 0);
    ctl->DataBurstCtrl(1, 0, 0);
    // Both calls are refused and logged. The stored state is still 0 after the first, so the
    // second request for 1 is not taken for a repeat.
    EXPECT_EQ(Count("Data Burst Is not supported with this Asic\n"), 2u);
    EXPECT_EQ(ctl->DataBurst(), 0);
    EXPECT_EQ(ctl->AcqMgr().DataBurst(), 0);  // the manager never heard of it
}

TEST_F(QuillCtrlTest, SettingsBitsOfTheEngine) {
    // The fixture's controller was made with no bits set, and Create would hand it back unchanged,
    // so it has to go before the new bits can take effect.
    ZrQuillCtrl::Destroy(nullptr);
    ctl =
        ZrQuillCtrl::Create(&pump, &pe, nullptr, nullptr, 0, (1u << 6) | (2u << 8) | (1u << 31) | (1u << 13));
    // The word passed is 0x80002240. Bit 6 shows here, and the field in bits 8 and 9 holds 2,
    // which selects the GLONASS output checked below.
    EXPECT_EQ(ctl->AcqMgr().m_bLowerThr, 1);
    EXPECT_FALSE(ctl->AsicCfg().m_bPmmExitHyst);
    EXPECT_EQ(ctl->AsicCfg().m_ulAnalogIf, 2u);
    EXPECT_TRUE(ctl->AsicCfg().m_bWideBinning);
    EXPECT_NE(sink.All().find("ZrMeasEng:: enable Analog IF output (GLONASS)\n"), std::string::npos);
    EXPECT_NE(sink.All().find("ZrMeasEng::PMM::me 3s exit hysteresis is OFF\n"), std::string::npos);
}

TEST_F(QuillCtrlTest, PhaseAndPeriod) {
    ctl->Set1HzPhaseMs(2500.5);
    // Whole seconds fall away: 2500.5 ms is two full seconds plus 500.5 ms.
    EXPECT_DOUBLE_EQ(ctl->GroupMgr().Get1HzPhaseMs(), 500.5);
    EXPECT_FALSE(ctl->IsFirstFix());
    u16 period = 2000;
    ctl->SetMeasConfig(&period);
    EXPECT_EQ(ctl->AcqMgr().MeasPeriodMs(), 2000);
    // The group period does not follow the 2000 ms asked for.
    EXPECT_EQ(ctl->GroupMgr().GetPeriodMs(), 1000);
}

TEST_F(QuillCtrlTest, RtcRecordSealedAndReadBack) {
    struct Case {
        // The cases cover a plain record, one marked invalid, one with extreme values, and one
        // whose signal strength is low enough to fail the bin flags.
        u32 rtcMs, w0, w1;
        u8 flags, invalid;
        s8 snr;
        bool binCtr, binDir;
    } cases[] = {
        {12345, 0x89ABCDEF, 0x1234, 0x5A, 0, 0, true, true},
        {1, 0, 0, 0, 1, 0, true, false},
        {4000000000u, 0xFFFFFFFF, 0xFFFF, 0xFF, 0, -2, false, true},
        {777777, 42, 7, 3, 0, -3, true, true},  // a weak chip: bin flags fail
    };
    for (const Case& c : cases) {
        ZrMeAsicCfg& cfg = ctl->AsicCfg();
        // The strength is a signed value held in an unsigned byte: -3 is stored as 253 and has to
        // be read back as signed.
        cfg.m_ucMaxSnr = (u8)c.snr;
        cfg.m_bBinCtr = c.binCtr;
        cfg.m_bBinDir = c.binDir;
        // Forgets the frames of earlier cases, so the size check proves that this SetRtc sent
        // exactly one.
        transport.writes.clear();
        ctl->SetRtc(c.rtcMs, c.w0, c.w1, c.flags, c.invalid);
        ASSERT_EQ(transport.writes.size(), 1u) << c.rtcMs;
        const std::vector<u8>& f = transport.writes[0];
        // Six bytes come before the record and four words of four bytes make it up, so a frame
        // needs at least 22 bytes. Checking this first keeps the reads below inside the buffer.
        ASSERT_GE(f.size(), 6u + 16u);
        EXPECT_EQ(f[3] & 0x3F, 0x2F);
        EXPECT_EQ(f[4], 38);
        u32 w[4];
        // The words travel least significant byte first, starting at byte 6.
        for (u32 i = 0; i < 4; ++i) w[i] = zr_get_le32(&f[6 + 4 * i]);
        EXPECT_EQ(w[0], c.w0);
        EXPECT_EQ(w[1], c.w1);
        // The third word packs several fields: the flags sit in bits 16 to 23, and the two bin
        // flags in bits 0 and 1.
        EXPECT_EQ((w[2] >> 16) & 0xFF, c.flags);
        // The limit is inclusive: -3 fails and -2 still passes. A failure clears both bin flags,
        // whatever the configuration says.
        const bool fail = c.snr <= -3;
        EXPECT_EQ((w[2] & 1u) != 0, c.binCtr && !fail) << c.rtcMs;
        EXPECT_EQ((w[2] & 2u) != 0, c.binDir && !fail) << c.rtcMs;
        // The configuration must hold the same four words that went to the chip, because the
        // read-back checks below work on that copy.
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(cfg.m_aulNvRam[i], w[i]);
        // What the bring-up reads back at the next start.
        EXPECT_EQ(cfg.NvRamValid(), !c.invalid) << c.rtcMs;
        // The allowance is half a step of 1/4096 s, about 0.122 ms, plus a little for
        // floating-point error. The time is checked for the invalid record too, since that mark
        // does not erase it.
        EXPECT_NEAR(cfg.GetNvRamTime(), c.rtcMs / 1000.0, 0.5 / 4096.0 + 1e-9) << c.rtcMs;
        EXPECT_NE(sink.All().find(std::string("ZrQuillCtrl::SetRtc(") + std::to_string(c.rtcMs) + " "),
                  std::string::npos);
        EXPECT_NE(sink.All().find(c.invalid ? ", Invalid)\n" : ", Valid)\n"), std::string::npos);
        // The seal covers every word.
        if (!c.invalid) {
            // One flipped bit must be enough to make the record invalid. A record already marked
            // invalid could not show this, so it is left out.
            cfg.m_aulNvRam[0] ^= 0x100u;
            EXPECT_FALSE(cfg.NvRamValid());
        }
    }
    // Comes from the last case: both bin flags were set in the configuration, yet they are logged
    // as F because -3 counts as a failure.
    EXPECT_NE(sink.All().find("<ZrMeasEng::SetNvmem>[snr=-3,Fail=T][bBinCtr=F/0][bBinDir=F/0]\n"),
              std::string::npos);
}

// The CW factory test: a tone per channel pair across the sweep, the best valid strength
// reported once the test ends; refused with a zero result while channels are in use.
TEST_F(QuillCtrlTest, CwFactoryTestSweepsPairsAndReportsTheBest) {
    ZrMeAcqMgr& m = ctl->AcqMgr();
    // Hands the event straight to the manager's state machine, bypassing the queue, so each step
    // has taken effect when the call returns.
    auto send = [&](u8 sig, u8 par) {
        ZrHsmEvent e = {sig, par};
        m.Dispatch(&e);
    };
    send(AI2AM_ASIC_INIT_COMPLETE, 0);
    // The rest of the test depends on this state, so it stops here if the start-up event did not
    // lead to it.
    ASSERT_TRUE(m.IsIn(&ZrMeAcqMgr::FullPower));

    // Busy pools: no test, a zero result.
    m.m_otAsoSet.Insert(3);
    ctl->CWTest(1000, 5000, 1000, 1000, 1, 0);
    // CWTest queues the start signal. Draining it here keeps it from being handled twice, as the
    // test sends the signal itself.
    const std::vector<u8> posted = Posted();
    EXPECT_NE(std::find(posted.begin(), posted.end(), (u8)ME2AM_START_CW_TEST), posted.end());
    send(ME2AM_START_CW_TEST, 0);
    // One letter per pool, T for empty. The F comes from the object number put into the assisted
    // set above.
    EXPECT_NE(sink.All().find("AcqMgr: Empty: F T T\n"), std::string::npos);
    ASSERT_EQ(pe.cw.size(), 1u);
    // The refusal is still reported, as an invalid result marked last, so the position engine is
    // not left waiting for one.
    EXPECT_FALSE(pe.cw[0].valid);
    EXPECT_TRUE(pe.cw[0].last);
    EXPECT_TRUE(m.IsIn(&ZrMeAcqMgr::FullPower));
    // With the pool empty again the test can start. The sweep set by the earlier CWTest call is
    // still in force, so it is not set again.
    m.m_otAsoSet.Clear();

    // Five tones (1..5 kHz) on 12 channels: six pairs would fit, five are made.
    send(ME2AM_START_CW_TEST, 0);
    ASSERT_TRUE(m.IsIn(&ZrMeAcqMgr::Test));
    EXPECT_NE(sink.All().find("ZrQuillCtrl::CWTest()\n"), std::string::npos);
    std::vector<ZrMeSrchObj*> sos;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (m.SoCont().IsUsed(i)) sos.push_back(m.SoCont().GetSo(i, nullptr));
    // From 1000 to 5000 Hz in steps of 1000 gives five tones and thus five search objects. The
    // sweep is the limit here, not the channels.
    ASSERT_EQ(sos.size(), 5u);
    // Two channels for each of the five objects.
    EXPECT_EQ(m.CwTest().m_otChans.Count(), 10u);
    for (size_t k = 0; k < sos.size(); ++k) {
        EXPECT_EQ(sos[k]->m_ucSvId, 21);
        EXPECT_TRUE(sos[k]->IsIn(&ZrMeSrchObj::CW)) << k;
        ASSERT_NE(sos[k]->m_psmDsp, nullptr);
        EXPECT_EQ(sos[k]->m_psmDsp->m_ucAlgo, 28u);
    }
    // Each object took the next tone: the sweep stands past its end.
    EXPECT_NEAR(m.CwTest().m_dCurr * 1575.42e6, 6000.0, 1e-6);

    // Two reports: a valid one, and a saturated one that does not count.
    struct Rep {
        // The second report has the larger number but lacks the Doppler flag. The result at the
        // end must still be -131.5.
        float ss;
        bool dop;
    } reps[] = {{-131.5f, true}, {2000.0f, false}};
    for (size_t k = 0; k < 2; ++k) {
        ZrMeDspMeas r(255);
        r.m_fSs = reps[k].ss;
        // Doppler is held as a fraction of the 1575.42 MHz carrier, so 2000 Hz is divided by it
        // here and multiplied back in the final check.
        r.m_dDoppler = 2000.0 / 1575.42e6;
        r.m_dDopplerUnc = 1e-9;
        r.m_otFlags.Insert(ZRME_DSP_SS);
        if (reps[k].dop) r.m_otFlags.Insert(ZRME_DSP_DOP);
        sos[k]->ReportCwDspMeas(r);
        // Both numbers are read before the events go out, because SO2AM_EXHAUSTED releases the
        // object and its fields must not be used after that.
        const u8 idx = (u8)sos[k]->m_sIdx, ch = (u8)sos[k]->m_sChan;
        send(SO2AM_EXHAUSTED, idx);
        EXPECT_FALSE(m.SoCont().IsUsed(idx));
        // The channel is freed by its own event, separately from the object that used it.
        send(SO2AM_CHAVAIL, ch);
        EXPECT_TRUE(m.ChanMgr().IsFree(ch));
    }
    send(SO2AM_CHAVAIL, 17);  // never part of the test
    EXPECT_NE(sink.All().find("CWTest: chan missing(17)\n"), std::string::npos);
    EXPECT_EQ(pe.cw.size(), 1u);  // nothing reported before the end without report-each

    // No channel frees for 5 s: the watchdog ends the test and the chip goes off.
    send(AM2AM_WATCHDOG_TIMER, 0);
    EXPECT_NE(sink.All().find("CWTest: watchdog timer!\n"), std::string::npos);
    EXPECT_TRUE(m.IsIn(&ZrMeAcqMgr::Off));
    // The first entry is the refusal from the busy pools. The second is the one result of the real
    // test.
    ASSERT_EQ(pe.cw.size(), 2u);
    EXPECT_TRUE(pe.cw[1].valid);
    EXPECT_TRUE(pe.cw[1].last);
    EXPECT_EQ(pe.cw[1].kind, 1u);
    EXPECT_FLOAT_EQ(pe.cw[1].ss, -131.5f);
    EXPECT_NEAR(pe.cw[1].doppler * 1575.42e6, 2000.0, 1e-6);
    // Two of the five objects were released by their reports. The watchdog must have cleaned up
    // the other three.
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) EXPECT_FALSE(m.SoCont().IsUsed(i)) << i;
    EXPECT_TRUE(m.CwTest().m_otChans.IsEmpty());

    // A sweep below the carrier: the words carry signed offsets.
    ctl->CWTest((u32)-12000, (u32)-2000, 1000, 250, 1, 1);
    EXPECT_NEAR(m.CwTest().m_dStart * 1575.42e6, -12000.0, 1e-6);
    EXPECT_NEAR(m.CwTest().m_dEnd * 1575.42e6, -2000.0, 1e-6);
    // Asks for a report on each tone this time, where the first sweep asked for the final one
    // alone.
    EXPECT_EQ(m.CwTest().m_bReportEach, 1);
}

TEST_F(QuillCtrlTest, BitAidGoesToTheTrackingObjectOfItsSv) {
    ZrMeAcqMgr& m = ctl->AcqMgr();
    const u32 srch[] = {3, 0}, reacq[] = {18, 0};
    const s32 a =
        m.SoCont().CreateNormalSrchObj(0, 5, 1, srch, reacq, false, false, 0, false, 0, 0, 0, -1, false);
    const s32 b =
        m.SoCont().CreateNormalSrchObj(1, 9, 1, srch, reacq, false, false, 0, false, 0, 0, 0, -1, false);
    // The index is signed, and a negative one means that no object was made. It has to be ruled
    // out before the casts to unsigned below.
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ZrMeSrchObj* soA = m.SoCont().GetSo((u32)a, nullptr);
    ZrMeSrchObj* soB = m.SoCont().GetSo((u32)b, nullptr);
    struct Case {
        const char* what;
        u16 sv;
        u8 words;
        bool aso, bso, tracking;
        // Running totals, not amounts per case: the 3 words given to the first object stay on in
        // every later row, and so do the 4 of the second.
        u32 wordsA, wordsB;  // totals afterwards
    } cases[] = {
        {"in no pool", 5, 3, false, false, true, 0, 0},
        {"not tracking", 5, 3, true, true, false, 0, 0},
        {"no object for the SV", 7, 3, true, true, true, 0, 0},
        {"assisted pool", 5, 3, true, false, true, 3, 0},
        {"blind pool", 9, 4, false, true, true, 3, 4},
        {"more words than a record holds", 9, ZrMeBitAid::MAX_WORDS + 1, true, true, true, 3, 4},
        {"wait-to-kill pool only", 9, 2, false, false, true, 3, 4},
    };
    for (const Case& c : cases) {
        // The pools are rebuilt for each case, so membership depends on the row alone. The word
        // totals are left to add up.
        m.m_otAsoSet = ZrUtlSet96();
        m.m_otBsoSet = ZrUtlSet96();
        m.m_otW2kSet = ZrUtlSet96();
        if (c.aso) m.m_otAsoSet.Insert((u32)a);
        if (c.bso) m.m_otBsoSet.Insert((u32)b);
        // When neither flag is set, the second object sits in the wait-to-kill pool. The last case
        // shows that this pool gets no bit aiding, even though the object is tracking and its SV
        // matches.
        if (!c.aso && !c.bso) m.m_otW2kSet.Insert((u32)b);
        for (ZrMeSrchObj* so : {soA, soB}) {
            // Phase and alive flag are switched together, so the cases tell a fully tracking
            // object from one that is not tracking at all.
            so->m_ulPhase = c.tracking ? 3 : 1;
            so->m_bTrkAlive = c.tracking;
        }
        ZrMeBitAid rec = {};
        rec.m_ucNumWords = c.words;
        rec.m_usSvId = c.sv;
        ctl->SetBitAiding(&rec);
        // Both objects are checked every time, so words that reach the wrong one are noticed as
        // well.
        EXPECT_EQ(soA->m_ulBitAidWords, c.wordsA) << c.what;
        EXPECT_EQ(soB->m_ulBitAidWords, c.wordsB) << c.what;
        EXPECT_NE(sink.All().find("ZrQuillCtrl::SetBitAiding(" + std::to_string(c.words) + " words)\n"),
                  std::string::npos)
            << c.what;
    }
    ctl->SetBitAiding(nullptr);  // nothing to hand on
    // The objects were made directly in the container, so the test returns them itself.
    m.SoCont().DestroySo((u32)a);
    m.SoCont().DestroySo((u32)b);
}

}  // namespace
