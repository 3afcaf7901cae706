// The position-engine object as the engine instance drives it.
#pragma once

#include "zrengine.h"
#include "zrhsm.h"
#include "zrnvmem.h"

class ZrQuillCtrl;

enum { ZRPE_REQUESTS = 6 };

class ZrPosEng : public ZrHsmActive {
public:
    ZrPosEng(ZrEngine* engine, ZrSettings* settings, ZrHsmEventPump* pump, ZrEngineCallbacks* cb, u8 meFlag);
    ~ZrPosEng() override;

    void StartRequest(ZrRequest* r);
    void StopRequest(ZrRequest* r);
    void StopAllRequests(bool immediate);
    void RefFreqStatus(const ZrRefFreqStatus* s);
    void EnablePowerSave(u8 on);
    void SetCpuUsage(s32 level) { cpuLevel = level; }
    void SetAsstTime(const ZrAsstTime* t, u32 uncMs);
    void SetAsstPos(const ZrAsstPos* p, u32 timeTag);
    void SetAsstEph(const ZrAsstEph* e);
    void SetAsstAlm(const ZrAsstAlm* a);
    void SetAsstIono(const ZrAsstIono* i);
    void SetAsstUtc(const ZrAsstUtc* u);
    void SetAsstAcq(const ZrAsstAcq* a);
    void SetSyncinPulseTime(const ZrPulseTimeGps* p, u32 direction);
    s32 SetAsstExtSensData(const ZrExtSensorBlock* b);
    void SetFixStatus(const ZrPe_FixStatus* s);
    void SetPpsSettings(u8 enable, s32 offsetUs, u32 widthNs);
    void SetFlightMode(u8 on, u8 atLoad);
    void WriteNvMem();
    void ForceReadXev();
    void OnAsicData(const u8* data, u32 length);
    void OnExtData(const u8* data, u32 length);
    // From the measurement engine.
    // The chip link's write path: the bytes go unchanged to the host's chip-write function.
    virtual void SendToAsic(const u8* data, s16 length);
    void AsicStarted();
    void AsicStopped();
    void CommunicationBreakdown();

    void SetDeathCause(u32 cause) {
        if (!deathCause) deathCause = cause;
    }
    // Idle: every request has ended, so the components may unload.
    bool NeedRestart() const { return m_idle; }
    u32 ActiveRequests() const;
    ZrEngine* Engine() const { return m_engine; }
    ZrSettings* Settings() const { return m_settings; }

    u32 deathCause;
    u8 burstPpsSent;
    s32 cpuLevel;
    u8 powerSave;
    u8 flightMode;
    u32 asstKinds;

private:
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    void CheckDeadlines();
    void Finish(int i);

    ZrEngine* m_engine;
    ZrSettings* m_settings;
    ZrHsmEventPump* m_pump;
    ZrEngineCallbacks* m_cb;
    ZrQuillCtrl* m_me;
    ZrNvMem m_nvmem;
    ZrHsmEvent m_queue[8];
    ZrHsmTimer m_watchdog;
    ZrRequest* m_requests[ZRPE_REQUESTS];
    bool m_idle;
};
