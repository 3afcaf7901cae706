// The measurement manager: where the signal-tracking objects leave their DSP records and
// data-bit reports, and where each epoch's measurement set is made. It keeps the latest
// record of each satellite in a slot (with the satellite's frame manager), merges and
// ages it, checks it against the aid and a cross-correlation threshold; closing an epoch
// turns every record into a signal measurement at the target time, runs the clock
// filters and hands the set to the position engine. Data bits go on to the frame
// managers. It also keeps the tunnel detector and the VLSS supervision.
//
// Ground rules: main thread only; all storage inside the object; nothing allocates.
#pragma once

#include "zrme_glonassframemgr.h"
#include "zrme_meas.h"
#include "zrme_measslot.h"
#include "zrme_mepeif.h"
#include "zrme_msmtsource.h"
#include "zrme_waasframemgr.h"
#include "zrme_winmgr.h"
#include "zrmepeif_types.h"
#include "zrutl_set.h"

struct ZrMeClkMeas {
    u32 m_ulAux;
    double m_dAux;
    double m_dTimeSec;
    double m_dLatestSec;
    double m_dLatestGroupSec;
};

class ZrMeMsmtMgr : public ZrMeMsmtSource {
  public:
    enum { SLOTS = 24, DUPS = 3, WAAS = 3, CHANNELS = 24 };

    ZrMeMsmtMgr(ZrMeMkf* mkf, ZrMePeIf* mePeIf, ZrMeWinMgr* winMgr, u8 frameOption, u32 settings);
    ~ZrMeMsmtMgr() override;

    virtual ZrMeMeasSlot* GetSlot(u8 sv, bool existingOnly);
    virtual void SetDspMeas(const ZrMeDspMeas& n);
    virtual void ResetDspMeas(u8 sv, u32 epochCnt, double timeSec);
    virtual void PreventDSPMeasFromGoingToSigMeas(u8 sv);
    virtual void MsmtsComplete(u32 targetLms, u32 reportIntervalMs, bool deliverEnabled, bool deliver,
                               bool carryOver, bool strictHacq, bool runMkf, float minEpochSs);
    virtual void SetMeasHeader(const ZrMeasHeader& h) { m_otMeMeas.m_otHeader.Copy(h); }
    virtual u32 GetMsSinceLastEpoch(u32 targetLms);
    virtual void SetChanMeasRpt(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b);
    virtual bool IsWaasGeoNavMsg(u8 sv);
    virtual void ForwardToGlnsFrameMgr(u8 sv, u32 epochCnt, u8 lookAhead, ZrMeGlnsWipeoffBits& out);
    u32 GetLatestMeasTimeMs() override;
    virtual u32 GetLatestGroupMeasTimeMs();
    const ZrMeSigMeas& GetSigMeas(u8 sv, double targetLms, bool needNav, bool fromDup, bool reconstruct,
                                  bool glnsStrict) override;
    bool IsBitSyncedWithNav(u8 sv) override;
    [[noreturn]] virtual void Unsupported();
    virtual ZrMeMeas& GetMeas() { return m_otMeMeas; }
    virtual ZrMeDspMeas* GetDspMeas(u8 sv);
    virtual void ResetAll();
    virtual void ResetSlot(u8 sv);
    virtual void Reset(u8 sv);
    virtual void DumpSlots(u32 code);
    virtual void SetUserDynamicLimits(u16 speed, float accel) {
        m_usMaxVel = speed;
        m_fMaxAccel = accel;
    }
    virtual void UpdateVlss(const ZrMeMeas& meas);

    void SetChanStart(u8 chan, u8 sv, u16 algo, const ZrMeAcqWindow* win);
    void SetClkMeas(u32 a, double b, double timeSec);
    bool AddDupMeas(u8 sv);
    void RemoveDupMeas(u8 sv);
    void SetDupDspMeas(ZrMeDspMeas& n);
    void FlushDupMeas(u8 sv);
    const ZrMeSigMeas& GetDupSigMeas(u8 sv, u32 targetLms) override;
    const ZrMeSigMeas& GetSigMeasForClockModel(u16 sv, u32 targetLms) override;
    void UpdateTunnelDetector(const ZrMeMeas& meas);
    float GetXCorrThreshold();
    void GetUserDynamicLimits(u16& v, float& a) override {
        v = m_usMaxVel;
        a = m_fMaxAccel;
    }
    bool IsDupMeas(u8 sv) const { return sv >= 1 && sv <= 70 && m_otDupArray.Find(sv) != nullptr; }
    void SetSsListener(ZrMeAidListener* l) { m_pSsListener = l; }
    void SetSsOffset(float db) { m_fSsOffset = db; }

    ZrUtlSet96 m_otGrpDspMeasFlg;
    ZrUtlSet96 m_otMeGpsDspMeasFlg;
    ZrUtlSet96 m_otPrevDspMeasFlg;
    ZrMeMeas m_otMeMeas;
    ZrMeClkMeas m_otMeClkMeas;
    ZrMeSigMeas m_otMeSigMeas;
    float m_fSsOffset;
    float m_afEpochMaxSs[5];
    float m_fEpochMaxSs;
    u8 m_bVlssEnabled;
    u32 m_ulVlssScore;
    u32 m_ulBitsNoSlot = 0;  // data-bit reports refused: no slot for their satellite
    u16 m_usMaxVel;
    float m_fMaxAccel;
    ZrMeChanStart m_aotChanStart[CHANNELS];
    ZrUtlSet96 m_otChanStartFlg;
    u32 m_ulLastValidTimeStampLms;
    s16 m_sTunCnt;
    u8 m_bInTun;
    u8 m_bLowerAcqThresholds;

  private:
    ZrMeMeasSlot* Slot(u8 sv) const;
    void FreeSlot(u8 sv);

    ZrMePeIf* m_pMePeIf;
    ZrMeMkf* m_pMkf;
    ZrMeWinMgr* m_pWinMgr;
    ZrMeFrameAidMgr m_otMeFrameAidMgr;
    ZrMeAidListener* m_pSsListener;
    u8 m_ucHistIdx;
    u8 m_ucMaxIdx;
    u8 m_bThreshValid;
    u8 m_aucPrevSv[ZRME_MEAS_SLOTS];
    s16 m_asPrevSs[ZRME_MEAS_SLOTS];
    u8 m_ucFrameOption;
    double m_dTargetSec;
    u32 m_ulSettings;

    ZrUtlArray m_otDupArray;
    u8 m_aucDupMap[70];
    u8 m_aucDupOrder[DUPS];
    union DupStore {
        DupStore() {}
        ~DupStore() {}
        alignas(ZrMeDspMeas) u8 bytes[sizeof(ZrMeDspMeas)];
    } m_aotDup[DUPS];
    ZrUtlArray m_otMsmtWaasArray;
    u8 m_aucWaasMap[19];
    u8 m_aucWaasOrder[WAAS];
    union WaasStore {
        WaasStore() {}
        ~WaasStore() {}
        alignas(ZrMeWaasFrameMgr) u8 bytes[sizeof(ZrMeWaasFrameMgr)];
    } m_aotWaas[WAAS];
    ZrUtlArray m_otMsmtArray;
    u8 m_aucSlotMap[70];
    u8 m_aucSlotOrder[SLOTS];
    union SlotStore {
        SlotStore() {}
        ~SlotStore() {}
        alignas(ZrMeMeasSlot) u8 bytes[sizeof(ZrMeMeasSlot)];
    } m_MeasSlotBuffer[SLOTS];
};

// PRN as the logs show it: GPS as is, SBAS + 87, QZSS + 127, GLONASS 255.
u32 zrme_ext_prn(u32 sv);
