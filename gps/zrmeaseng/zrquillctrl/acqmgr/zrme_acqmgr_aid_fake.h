// Test helper: the measurement aid filter as the acquisition machines see it, with the
// aiding, the clock model, the DSP measurements and the time set by the test. Everything
// else goes to the real filter.
#pragma once

#include <map>
#include <vector>

#include "zrme_measaidfilter.h"

// Lets a test decide what the acquisition machines learn about aiding, time and the clock while
// another filter stays behind it. The base class passes each call on to the filter held in r, and
// the derived class overrides the queries and resets that a test wants to control. A test fills
// the stored data through Aid, Meas and Osc or sets the public fields directly, runs the machine
// under test, and then reads which resets it asked for.
class ZrAidForward : public ZrMeasAidFilter {
  public:
    // Keeps the pointer without owning it: the destructor does not delete it, so the wrapped
    // filter must live at least as long as this object. The forwards use it without a null check.
    explicit ZrAidForward(ZrMeasAidFilter* real) : r(real) {}
    virtual ~ZrAidForward() {}
    void SetAidListener(ZrMeAidListener* l) override { r->SetAidListener(l); }
    void ResetMeas(u8 sv) override { r->ResetMeas(sv); }
    void SetOscUncLimits(s32 ppbA, s32 ppbB) override { r->SetOscUncLimits(ppbA, ppbB); }
    void SetOscUncThresh(s32 ppb) override { r->SetOscUncThresh(ppb); }
    void SetSsOffset(float db) override { r->SetSsOffset(db); }
    bool IsLowerAcqThresholds() override { return r->IsLowerAcqThresholds(); }
    void SetTestSignal(const ZrMeTestSignalRec& rec) override { r->SetTestSignal(rec); }
    void SetSatAiding(const ZrSatAidSet& set) override { r->SetSatAiding(set); }
    void SetOscOffsetMeas(u32 lms, float offset, float unc) override {
        r->SetOscOffsetMeas(lms, offset, unc);
    }
    void UpdateClkDynamics(u32 lms, double offset, u16 value) override {
        r->UpdateClkDynamics(lms, offset, value);
    }
    void SetUserDynamicLimits(u16 speed, float accel) override { r->SetUserDynamicLimits(speed, accel); }
    void SetGpsFrameData(const ZrMeChanMeasRpt& rec) override { r->SetGpsFrameData(rec); }
    void SetTestSvId(u8 sv) override { r->SetTestSvId(sv); }
    u8 GetTestValue() override { return r->GetTestValue(); }
    bool GetMeCurrAcqWindow(u16 sv, ZrMeAcqWindow& out, double target, const ZrUtlSet96& options) override {
        return r->GetMeCurrAcqWindow(sv, out, target, options);
    }
    bool GetMeAidParams(u16 sv, ZrMeAcqWindow& out, double target) override {
        return r->GetMeAidParams(sv, out, target);
    }
    bool IsAidingGoodForTrack(u16 sv, double target, float chips, float ppb) override {
        return r->IsAidingGoodForTrack(sv, target, chips, ppb);
    }
    ZrUtlSet96 GetAidedSvs() override { return r->GetAidedSvs(); }
    ZrSatAidEntry* GetSatAid(s16 sv, double target) override { return r->GetSatAid(sv, target); }
    void GetClockAid(ZrMeClkModel& out, u32 lms) override { r->GetClockAid(out, lms); }
    const ZrMeOscRateDet& GetClkDynamics() override { return r->GetClkDynamics(); }
    ZrMeMeas& GetMeas() override { return r->GetMeas(); }
    ZrMeDspMeas* GetDspMeas(u8 sv) override { return r->GetDspMeas(sv); }
    u32 GetLatestMeasTimeMs() override { return r->GetLatestMeasTimeMs(); }
    bool IsWaasGeoNavMsg(u8 sv) override { return r->IsWaasGeoNavMsg(sv); }
    ZrMeUserDynamic& GetUserDynamic() override { return r->GetUserDynamic(); }
    bool IsInTunnel() override { return r->IsInTunnel(); }
    bool IsStaticCapable() override { return r->IsStaticCapable(); }
    void RemoveDupMeas(u8 sv) override { r->RemoveDupMeas(sv); }
    bool AddDupMeas(u8 sv) override { return r->AddDupMeas(sv); }
    void SetDupDspMeas(ZrMeDspMeas& m) override { r->SetDupDspMeas(m); }
    void FlushDupMeas(u8 sv) override { r->FlushDupMeas(sv); }
    const ZrMeSigMeas& GetDupSigMeas(u8 sv, u32 target) override { return r->GetDupSigMeas(sv, target); }
    bool IsDupMeas(u8 sv) override { return r->IsDupMeas(sv); }
    const ZrMeSigMeas& GetSigMeas(u8 sv, double target, bool needNav, bool fromDup,
                                  bool reconstruct) override {
        return r->GetSigMeas(sv, target, needNav, fromDup, reconstruct);
    }
    void SetChanStart(u8 chan, u8 sv, u16 algo, const ZrMeAcqWindow* win, bool clear) override {
        r->SetChanStart(chan, sv, algo, win, clear);
    }
    // The derived class does not override this, so a measurement delivered here lands in the
    // wrapped filter, while the derived GetDspMeas goes on answering from the test's own map.
    void SetDspMeas(const ZrMeDspMeas& m) override { r->SetDspMeas(m); }
    void PreventDSPMeasFromGoingToSigMeas(u8 sv) override { r->PreventDSPMeasFromGoingToSigMeas(sv); }
    void SetChanMeasRpt(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b) override {
        r->SetChanMeasRpt(a, b);
    }
    void SetMeasHeader(const ZrMeasHeader& h) override { r->SetMeasHeader(h); }
    void MsmtsComplete(u32 target, bool deliver, bool carryOver, bool strictHacq, bool runMkf,
                       float minEpochSs) override {
        r->MsmtsComplete(target, deliver, carryOver, strictHacq, runMkf, minEpochSs);
    }
    bool SetFreqMeas(u16 sv, float doppler, float unc, float timeSec) override {
        return r->SetFreqMeas(sv, doppler, unc, timeSec);
    }
    void SetClkMeas(u32 a, double b, double c) override { r->SetClkMeas(a, b, c); }
    void ResetDspMeas(u8 sv, u32 epochCnt, double timeSec) override {
        r->ResetDspMeas(sv, epochCnt, timeSec);
    }
    bool IsTestSignalMode() override { return r->IsTestSignalMode(); }
    u8 GetTestSvId() override { return r->GetTestSvId(); }
    const ZrSatAidSet& GetSatAidSet() override { return r->GetSatAidSet(); }
    bool IsVlssEnabled() override { return r->IsVlssEnabled(); }
    void SetClkModFromReset(ZrMeClkModel rec) override { r->SetClkModFromReset(rec); }
    void ForwardToGlnsFrameMgr(u8 sv, u32 epochCnt, u8 lookAhead, ZrMeGlnsWipeoffBits& out) override {
        r->ForwardToGlnsFrameMgr(sv, epochCnt, lookAhead, out);
    }

  protected:
    ZrMeasAidFilter* r;
};

class ZrFakeAid : public ZrAidForward {
  public:
    explicit ZrFakeAid(ZrMeasAidFilter* real) : ZrAidForward(real) {}

    // Code and Doppler aid (flags C and D) unless flags are given.
    ZrSatAidEntry& Aid(u16 sv, std::vector<u32> flags = {1, 4}) {
        // Creates the entry on first use. The reference handed back points into the map and stays
        // valid when other satellites are added, so a test can go on changing the entry after the
        // call.
        ZrSatAidEntry& e = sats[sv];
        // Starts the entry over, so flags from an earlier call for the same satellite do not
        // linger.
        e.Reset();
        e.m_usSvId = sv;
        for (u32 f : flags) e.m_otFlags.Insert(f);
        e.m_dDoppler = -1e-6;
        e.m_dDopplerUnc = 5e-9;
        e.m_dRangeUncSec = 1e-6;
        return e;
    }
    ZrMeDspMeas& Meas(u8 sv, double timeSec, float ss, std::vector<u32> flags = {1, 5}) {
        // The entry lives in a map of its own, so a satellite can have a measurement without
        // aiding and the other way round.
        ZrMeDspMeas& m = meas[sv];
        m.Reset(sv);
        m.m_dTimeSec = timeSec;
        m.m_fSs = ss;
        for (u32 f : flags) m.m_otFlags.Insert(f);
        return m;
    }
    // Oscillator offset known (flag 3) with the uncertainty given.
    void Osc(double unc, std::vector<u32> more = {}) {
        // Begins with a fresh model, so a second call drops the flags and values the first one
        // set.
        clk = ZrMeClkModel();
        clk.m_otFlags.Insert(3);
        for (u32 f : more) clk.m_otFlags.Insert(f);
        clk.m_dOscUnc = unc;
    }

    // Only records the request. The entry in meas stays, so GetDspMeas still returns it after a
    // reset.
    void ResetMeas(u8 sv) override { resets.push_back(sv); }
    // Needs both flags: after Aid(5, {1}) satellite 5 is left out of this set, although GetSatAid
    // still returns its entry.
    ZrUtlSet96 GetAidedSvs() override {
        ZrUtlSet96 s;
        for (auto& [sv, e] : sats)
            if (e.m_otFlags.IsMember(1) && e.m_otFlags.IsMember(4)) s.Insert(sv);
        return s;
    }
    // Returns a copy held in out, so changes made through the pointer do not reach sats, and the
    // next successful call overwrites what an earlier pointer shows. An unknown satellite gives
    // null.
    ZrSatAidEntry* GetSatAid(s16 sv, double) override {
        auto it = sats.find((u16)sv);
        if (it == sats.end()) return nullptr;
        out = it->second;
        return &out;
    }
    void GetClockAid(ZrMeClkModel& o, u32) override { o = clk; }
    // Points into the map itself, unlike GetSatAid, so what the caller changes is still there at
    // the next query.
    ZrMeDspMeas* GetDspMeas(u8 sv) override {
        auto it = meas.find(sv);
        return it == meas.end() ? nullptr : &it->second;
    }
    u32 GetLatestMeasTimeMs() override { return nowMs; }
    bool IsTestSignalMode() override { return testSignal; }
    // An entry in sats is enough: the window gets flags 1 and 4 even if the entry lacks them, and
    // the target time and options play no part. Without an entry the caller's window stays
    // untouched.
    bool GetMeCurrAcqWindow(u16 sv, ZrMeAcqWindow& o, double, const ZrUtlSet96&) override {
        auto it = sats.find(sv);
        if (it == sats.end()) return false;
        o = ZrMeAcqWindow();
        o.m_otFlags.Insert(1);
        o.m_otFlags.Insert(4);
        o.m_dDoppler = it->second.m_dDoppler;
        o.m_dDopplerUnc = it->second.m_dDopplerUnc;
        return true;
    }
    // Refuses whatever the limits are, so code under test takes its path for aiding that is not
    // good enough to track with.
    bool IsAidingGoodForTrack(u16, double, float, float) override { return false; }
    void SetClkModFromReset(ZrMeClkModel c) override { clkResets.push_back(c); }

    std::map<u16, ZrSatAidEntry> sats;
    std::map<u8, ZrMeDspMeas> meas;
    ZrSatAidEntry out;
    ZrMeClkModel clk;
    // Stands still unless the test moves it, so time-dependent steps can be reached one at a time.
    u32 nowMs = 0;
    bool testSignal = false;
    // Satellites in the order of the calls, repeats included.
    std::vector<u8> resets;
    std::vector<ZrMeClkModel> clkResets;
};
