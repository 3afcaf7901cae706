/*
 * GLONASS time manager: learns GLONASS time and tauGPS from the navigation strings and
 * hands them to the GPS time manager; its time is kept in NVRAM as record type 26.
 */
#ifndef ZRPE_GLNTIMEMGR_H
#define ZRPE_GLNTIMEMGR_H

#include <stdint.h>

#include "zrmepeif_types.h"
#include "zrpe_gnsstime.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

class ZrPeTimeManager;
class ZrPeMsmtMgr;
class ZrPeAsstMgr;
class ZrUtlNvSink;
class ZrUtlSlogCodec;

enum {
    ZRPE_GLN_TIME_OF_DAY = 0,
    ZRPE_GLN_DAY_OF_4YEAR = 1,
    ZRPE_GLN_YEAR = 2,
    ZRPE_GLN_UTC_MODEL = 4,
    ZRPE_GLN_LEAP_NOTICE = 5,
};

class ZrPeGlnTimeMgr : public ZrUtlPatchBase {
  public:
    explicit ZrPeGlnTimeMgr(ZrPeTimeManager* time);
    // The measurement manager (decoded times) and the container (channel health).
    void SetLinks(ZrPeMsmtMgr* msmt, ZrPeAsstMgr* asst) {
        m_pMsmt = msmt;
        m_pAsst = asst;
    }

    // Strings 1-5 and 14 only.
    void ProcessString(const ZrMeGlnsString& s, uint32_t stringNumber, uint32_t curLms);
    void SetUtcModel(uint8_t n4, uint16_t na, int32_t tauC, int32_t tauGps, int8_t kp);
    // The GLONASS time at lms; returns the kinds 0-3 that have no evidence as a bit mask.
    uint32_t GetTimeAt(uint32_t lms, ZrPeGnssTime* out, int32_t* remMs, uint32_t* unc) const;
    void Serialize(ZrUtlNvSink* sink) const;
    bool Deserialize(ZrUtlSlogCodec* record);

    // tauGPS filter (s).
    void FilterTauGps(double b);

    uint8_t m_bInconsistent;
    uint8_t m_bSpare;
    uint8_t m_aEvidence[6];
    uint32_t m_uLms;
    uint32_t m_uTodMs;
    uint32_t m_uDay;
    uint32_t m_uYear;
    uint32_t m_uUnc;
    uint32_t m_uNa;
    uint32_t m_uUtcYear;
    double m_dTauC;
    double m_dTauGps;
    uint8_t m_bAccepted;
    ZrPeMsmtMgr* m_pMsmt;
    ZrPeAsstMgr* m_pAsst;
    ZrPeTimeManager* m_pTime;
    ZrPeLeapConverter m_conv;
    int32_t m_iKp;
    uint8_t m_bTauValid;
    uint8_t m_bTauFirst;
    double m_dTauAvg;
    uint8_t m_uTauCount;
    struct Slot {
        uint32_t str1[3], str4[3], str5[3];
        uint8_t tauTaken;
        uint32_t lms1, lms4, lms5;
    } m_aSlot[14];
    ZrUtlSet96 m_have1, m_have4, m_have5, m_healthy;

  private:
    void LearnTime(const ZrMeGlnsString& s, uint32_t n, uint32_t curLms, Slot& slot);
    bool TakeTod(uint32_t m, uint32_t tod, uint32_t sv);
    void TakeValue(int kind, uint32_t value, uint32_t* held, const char* first, const char* second);
    void PassMidnight(uint32_t m, uint32_t tod);
    void OfferToTimeManager();
};

#endif
