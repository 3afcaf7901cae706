/*
 * Joins a window manager and a measurement manager into one object and passes calls on to them,
 * adding only fixed arguments, a unit change and a few combined steps. The two managers hold on to
 * one another from construction, so neither works alone. An epoch's records go in first, then
 * MsmtsComplete closes the epoch and brings the user dynamics up to date. Create builds the object
 * in a static buffer, later calls return the same one, and Destroy ends it so that the next Create
 * starts afresh. The buffer and the instance pointer are shared without a lock.
 */
#include "zrme_measaidfilter.h"

#include <math.h>
#include <new>
#include <string.h>

#include "zrutl_log.h"

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/instance/zrme_measaidfilter";

namespace {

class ZrMeasAidFilterImpl final : public ZrMeasAidFilter {
  public:
    // The window manager is built first and receives the address of a measurement manager that
    // does not exist yet, so its constructor must not call through that pointer. The measurement
    // manager may use the finished window manager and its Kalman filter.
    ZrMeasAidFilterImpl(ZrMePeIf* pe, u8 option, u32 settings)
        : m_otWinMgr(&m_otMsmtMgr, settings),
          m_otMsmtMgr(&m_otWinMgr.Mkf(), pe, &m_otWinMgr, option, settings) {}
    ~ZrMeasAidFilterImpl() {}

    // One listener serves three places: the clock model, the user dynamics and the measurement
    // manager. They have to be changed together, or events would go to different listeners.
    void SetAidListener(ZrMeAidListener* l) override {
        m_otWinMgr.ClkMod().SetListener(l);
        m_otWinMgr.UserDynamic().SetListener(l);
        m_otMsmtMgr.SetSsListener(l);
    }
    // Satellite number 0 stands for all satellites; another value resets that one alone.
    void ResetMeas(u8 sv) override {
        if (sv == 0)
            m_otMsmtMgr.ResetAll();
        else
            m_otMsmtMgr.Reset(sv);
    }
    void SetOscUncLimits(s32 a, s32 b) override { m_otWinMgr.ClkMod().SetOscUncLimits(a, b); }
    void SetOscUncThresh(s32 ppb) override { m_otWinMgr.ClkMod().SetOscUncThresh(ppb); }
    void SetSsOffset(float db) override { m_otMsmtMgr.SetSsOffset(db); }
    bool IsLowerAcqThresholds() override { return m_otMsmtMgr.m_bLowerAcqThresholds != 0; }
    void SetTestSignal(const ZrMeTestSignalRec& r) override { m_otWinMgr.SetTestSignal(r); }
    void SetSatAiding(const ZrSatAidSet& s) override { m_otWinMgr.SetSatAiding(s); }
    void SetOscOffsetMeas(u32 lms, float off, float unc) override {
        m_otWinMgr.SetOscOffsetMeas(lms, off, unc);
    }
    void UpdateClkDynamics(u32 lms, double off, u16 v) override {
        m_otWinMgr.RateDet().UpdateClkDynamics(lms, off, v);
    }
    void SetUserDynamicLimits(u16 speed, float accel) override {
        m_otMsmtMgr.SetUserDynamicLimits(speed, accel);
    }
    // Only GPS and QZSS records reach the frame manager. The slot is looked up with the number cut
    // to 8 bits, while the system tests use the full number, so both checks must pass before the
    // slot is used.
    void SetGpsFrameData(const ZrMeChanMeasRpt& rec) override {
        ZrMeMeasSlot* s = m_otMsmtMgr.GetSlot((u8)rec.m_usSvId, false);
        if (!s || zrme_is_glonass(rec.m_usSvId) || !(zrme_is_gps(rec.m_usSvId) || zrme_is_qzss(rec.m_usSvId)))
            return;
        s->GetGpsFrameMgr()->Update(rec);
    }
    void SetTestSvId(u8 sv) override { m_otWinMgr.SetTestSvId(sv); }
    u8 GetTestValue() override { return m_otWinMgr.GetTestValue(); }
    bool GetMeCurrAcqWindow(u16 sv, ZrMeAcqWindow& out, double t, const ZrUtlSet96& o) override {
        return m_otWinMgr.GetMeAcqWindow(sv, out, t, o);
    }
    bool GetMeAidParams(u16 sv, ZrMeAcqWindow& out, double t) override {
        return m_otWinMgr.GetMeAidParams(sv, out, t);
    }
    bool IsAidingGoodForTrack(u16 sv, double t, float c, float p) override {
        return m_otWinMgr.IsAidingGoodForTrack(sv, t, c, p);
    }
    ZrUtlSet96 GetAidedSvs() override { return ZrUtlSet96(m_otWinMgr.SatAid().GetAidedSvs()); }
    ZrSatAidEntry* GetSatAid(s16 sv, double t) override { return m_otWinMgr.SatAid().GetSatAid(sv, t); }
    // A time of 0 asks for the clock at the latest measurement time, so 0 can't be requested as a
    // time of its own.
    void GetClockAid(ZrMeClkModel& out, u32 lms) override {
        m_otWinMgr.GetClockAid(out, lms ? lms : m_otMsmtMgr.GetLatestMeasTimeMs());
    }
    const ZrMeOscRateDet& GetClkDynamics() override { return m_otWinMgr.RateDet(); }
    ZrMeMeas& GetMeas() override { return m_otMsmtMgr.GetMeas(); }
    ZrMeDspMeas* GetDspMeas(u8 sv) override { return m_otMsmtMgr.GetDspMeas(sv); }
    u32 GetLatestMeasTimeMs() override { return m_otMsmtMgr.GetLatestMeasTimeMs(); }
    bool IsWaasGeoNavMsg(u8 sv) override { return m_otMsmtMgr.IsWaasGeoNavMsg(sv); }
    ZrMeUserDynamic& GetUserDynamic() override { return m_otWinMgr.UserDynamic(); }
    bool IsInTunnel() override { return m_otMsmtMgr.m_bInTun != 0; }
    bool IsStaticCapable() override { return m_otWinMgr.UserDynamic().m_bStaticCapable != 0; }
    void RemoveDupMeas(u8 sv) override { m_otMsmtMgr.RemoveDupMeas(sv); }
    bool AddDupMeas(u8 sv) override { return m_otMsmtMgr.AddDupMeas(sv); }
    void SetDupDspMeas(ZrMeDspMeas& m) override { m_otMsmtMgr.SetDupDspMeas(m); }
    void FlushDupMeas(u8 sv) override { m_otMsmtMgr.FlushDupMeas(sv); }
    const ZrMeSigMeas& GetDupSigMeas(u8 sv, u32 t) override { return m_otMsmtMgr.GetDupSigMeas(sv, t); }
    bool IsDupMeas(u8 sv) override { return m_otMsmtMgr.IsDupMeas(sv); }
    const ZrMeSigMeas& GetSigMeas(u8 sv, double t, bool nav, bool dup, bool rec) override {
        return m_otMsmtMgr.GetSigMeas(sv, t, nav, dup, rec, false);
    }
    // With clear set, the algorithm and window passed in are ignored and the channel is started
    // with 0 and no window.
    void SetChanStart(u8 chan, u8 sv, u16 algo, const ZrMeAcqWindow* win, bool clear) override {
        if (clear)
            m_otMsmtMgr.SetChanStart(chan, sv, 0, nullptr);
        else
            m_otMsmtMgr.SetChanStart(chan, sv, algo, win);
    }
    void SetDspMeas(const ZrMeDspMeas& m) override { m_otMsmtMgr.SetDspMeas(m); }
    void PreventDSPMeasFromGoingToSigMeas(u8 sv) override {
        m_otMsmtMgr.PreventDSPMeasFromGoingToSigMeas(sv);
    }
    void SetChanMeasRpt(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b) override {
        m_otMsmtMgr.SetChanMeasRpt(a, b);
    }
    void SetMeasHeader(const ZrMeasHeader& h) override { m_otMsmtMgr.SetMeasHeader(h); }
    // The user dynamics are updated after the measurement manager has closed the epoch, so they
    // run once per call and in that order.
    void MsmtsComplete(u32 t, bool deliver, bool carry, bool strict, bool mkf, float minSs) override {
        m_otMsmtMgr.MsmtsComplete(t, 1000, true, deliver, carry, strict, mkf, minSs);
        m_otWinMgr.UserDynamic().Update();
    }
    // Seconds become milliseconds, so 12.5 goes on as 12500.0. Widening to double before the
    // multiplication avoids a further rounding in float.
    bool SetFreqMeas(u16 sv, float dop, float unc, float timeSec) override {
        return m_otWinMgr.RateDet().SetFreqMeas(sv, dop, unc, (double)timeSec * 1000.0);
    }
    void SetClkMeas(u32 a, double b, double c) override { m_otMsmtMgr.SetClkMeas(a, b, c); }
    void ResetDspMeas(u8 sv, u32 e, double t) override { m_otMsmtMgr.ResetDspMeas(sv, e, t); }
    bool IsTestSignalMode() override { return m_otWinMgr.IsTestSignalMode(); }
    u8 GetTestSvId() override { return m_otWinMgr.GetTestSvId(); }
    const ZrSatAidSet& GetSatAidSet() override { return m_otWinMgr.SatAid().GetSet(); }
    bool IsVlssEnabled() override { return m_otMsmtMgr.m_bVlssEnabled != 0; }
    void SetClkModFromReset(ZrMeClkModel r) override { m_otWinMgr.ClkMod().SetClkModFromReset(r); }
    void ForwardToGlnsFrameMgr(u8 sv, u32 e, u8 l, ZrMeGlnsWipeoffBits& out) override {
        m_otMsmtMgr.ForwardToGlnsFrameMgr(sv, e, l, out);
    }

  private:
    // The declaration order fixes the construction order, whatever the initializer list says;
    // swapping these two would hand the measurement manager a Kalman filter that is not built yet.
    ZrMeWinMgr m_otWinMgr;
    ZrMeMsmtMgr m_otMsmtMgr;
};

alignas(ZrMeasAidFilterImpl) u8 g_storage[sizeof(ZrMeasAidFilterImpl)];
ZrMeasAidFilterImpl* g_instance = nullptr;

}  // namespace

u8* ZrMeasAidFilter::Storage(u32& size) {
    size = sizeof g_storage;
    return g_storage;
}

// While an instance lives, the other arguments have no effect: a new interface pointer, option or
// settings value is taken only after Destroy.
ZrMeasAidFilter* ZrMeasAidFilter::Create(ZrMePeIf* pe, bool existingOnly, u8 option, u32 settings) {
    if (g_instance) return g_instance;
    if (existingOnly) zrutl_assert_failed(kUnit, 61);
    memset(g_storage, 0xA5, sizeof g_storage);
    g_instance = new (g_storage) ZrMeasAidFilterImpl(pe, option, settings);
    return g_instance;
}

void ZrMeasAidFilter::Destroy(void (*cb)(void*, u32)) {
    if (!g_instance) return;
    // The destructor runs through the concrete type, as the interface's own is protected and not
    // virtual. The buffer is static, so no delete follows.
    g_instance->~ZrMeasAidFilterImpl();
    g_instance = nullptr;
    if (cb)
        cb(g_storage, sizeof g_storage);
    else
        memset(g_storage, 0xA5, sizeof g_storage);
}
