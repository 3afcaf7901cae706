/*
 * Ephemeris store and manager: one Keplerian ephemeris per satellite of one
 * constellation (GPS or QZSS), chosen among broadcast (1), assisted (2) and XEV (3)
 * sources; the lower source wins while the held ephemeris is valid.
 *
 * Ground rules
 * - Engine thread only; nothing blocks and nothing is locked.
 * - Fixed storage: 32 packed 72-byte records per store, 16 subframe buffers and 16
 *   stitch records; records are decoded on demand. No heap.
 * - Broadcast subframes are verified by repetition (or stitched word by word) before
 *   they become a record; assisted records are taken as they come.
 * - Bad input is dropped silently; programming errors assert.
 */
#pragma once

#include <stdint.h>

#include "asstmgr/zrpe_asst_types.h"
#include "asstmgr/zrpe_ephstitch.h"
#include "timemgr/zrpe_timemgr.h"
#include "zr_types.h"
#include "zrpe_inc/zrpe_geodesy.h"
#include "zrpe_inc/zrpe_satstate.h"
#include "zrutl_bitbuffer.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"
#include "zrutl_slog_codec.h"

class ZrSettings;
class ZrPeAsstPosMgr;
class ZrPeXeoMgr;
class ZrPeClkCalibrateMgr;
class ZrPeRangeAidGen;
class ZrPeAlmMgr;

// Decoded GPS/QZSS ephemeris (scaled; angles in radians).
struct ZrPeEph {
    int32_t kind;  // constellation kind of the manager (0 GPS, 3 QZSS)
    int8_t number;
    uint32_t fitFlag;
    int32_t ura;
    int32_t health;
    double tgd;
    uint32_t iodc;
    int32_t toc;  // s of week
    double af2, af1, af0;
    uint32_t iode;
    double crs, deltaN, m0, cuc, e, cus, sqrtA;
    int32_t toe;  // s of week
    double cic, omega0, cis, i0, crc, omega, omegaDot, idot;
    double codesOnL2;
    uint8_t weekKnown;
    uint32_t week;    // 10-bit
    uint32_t source;  // 1 broadcast, 2 assisted, 3 XEV
    uint8_t verified;
    uint8_t crossChecked;
};

float zrpe_ura_meters(int ura);
const char* zrpe_eph_kind_name(uint32_t kind);

enum {
    ZRPE_EPH_RECORD_BYTES = 72,
    ZRPE_EPH_RECORD_WORDS = 18,
    ZRPE_EPH_NV_TYPE = 27,
    ZRPE_EPH_NV_VERSION = 8,
    ZRPE_EPH_NV_REMOVED_TYPE = 28,
    ZRPE_EPH_NV_REMOVED_VERSION = 2,
};

// One packed record: 576 bits, most significant bit first.
struct ZrPeEphRecord {
    u32 words[ZRPE_EPH_RECORD_WORDS];
};

class ZrPeEphStore : public ZrUtlPatchBase {
  public:
    static const int kMaxSat = 32;

    ZrPeEphStore(u32 kind, ZrPeTimeManager* time, ZrPeAsstPosMgr* asstPos, ZrPeXeoMgr* xeo,
                 ZrSettings* settings, ZrPeClkCalibrateMgr* clkCal);

    // Takes an assisted or XEV ephemeris; 1 when taken.
    virtual int SetAsstEph(const ZrAsstEph* record, u32 source);
    // Satellites with a valid ephemeris, by source; the union is returned.
    virtual ZrUtlSet96 GetValidSvSet(ZrUtlSet96* broadcast, ZrUtlSet96* assisted, ZrUtlSet96* xev);

    // Packed record access.
    static void WriteRecord(u32 number, u32 source, const ZrAsstEph* in, ZrUtlBitBuffer* view);
    static void ReadRecord(ZrUtlBitBuffer* view, u32* number, u32* source, ZrAsstEph* out);
    void GetRecordBits(int n, ZrUtlBitBuffer* view, ZrPeEphRecord* record);

    int DecodeEph(int n, ZrPeEph* out, int override, ZrPeEphRecord* record);
    uint32_t GetFitIntervalMs(uint32_t source, uint32_t fitFlag, uint32_t iodc) const;
    bool IsWithinFit(const ZrPeEph& eph, int32_t dtMs, uint32_t marginMs) const;
    int GetSubframeWord(int n, u32* out, int subframe, int word);

    static int Kepler(double m, double e, double* ecc);
    // IS-GPS-200 position, velocity and clock; clock and orbit times are ms since toc
    // and toe. A Kepler failure drops a satellite of this store from the present set.
    int ComputeSatPos(const ZrPeEph& eph, int32_t clockMs, int32_t orbitMs, const double* transit,
                      ZrPeSatState* out);
    static void PropagateEph(ZrPeEph* eph, int32_t dt);
    static int8_t QuickElevation(const ZrPeEph& eph, double t, const ZrPeEcef& user);
    int CompareEphs(const ZrPeEph& a, const ZrPeEph& b);
    int32_t GetLmsOfToe(const ZrPeEph& eph, uint32_t lms) const;

    // 0 valid, 1 outside half the fit interval, 2 none (or a bad XEV orbit), 3 no
    // GPS time, 5 bad number or another satellite's record, 6 unhealthy.
    int GetEphState(int n, uint32_t lms, double* refTime, u32* source);
    int HasValidEph(int n, u32* source, uint32_t lms);
    int IsEphLongValid(int n);
    int GetEphSource(int n, u32* source);
    int GetAsstEph(int n, ZrAsstEph* out, u32* source);
    int GetSatState(int n, int32_t clockMs, int32_t orbitMs, double transit, ZrPeSatState* out);

    bool IsVisible(int n, uint32_t lms, const ZrPeEcef& user, const ZrPeEph* eph);
    bool IsVisibleFromAsstPos(int n, uint32_t lms, const ZrPeEph* eph, bool dflt);
    ZrUtlSet96 GetUnhealthySet();
    int GetXeoEphAges(ZrUtlSet96* set, s32* ages, s32* calib);
    int GetBroadcastEphAges(ZrUtlSet96* set, s32* ages);

    void DropXeoEph(int n);
    void RemoveVerified(int n) { m_verified.Remove((u32)n); }
    void ClearSets();

    int Deserialize(ZrUtlSlogCodec* codec, int mode);
    void SerializeEph(int n, ZrUtlNvSink* sink);
    void Serialize(bool force, ZrUtlNvSink* sink, const ZrUtlSet96* sources);

    u32 Kind() const { return m_uKind; }
    bool IsPresent(int n) const { return m_present.IsMember((u32)n); }
    bool IsVerified(int n) const { return m_verified.IsMember((u32)n); }

  protected:
    u32 Now() const;
    u32 HealthMask() const { return m_uKind == 3 ? 16u : 63u; }
    ZrUtlBitBuffer View(ZrPeEphRecord* r) const;
    void XevCrossCheck(const ZrPeEph& a, const ZrPeEph& b);
    bool GpsTimeKnown() const;
    void ApplyStoredCalibration(int n, int mode);

  public:
    u32 m_uKind;
    ZrPeTimeManager* m_pTime;
    ZrSettings* m_pSettings;
    ZrPeAsstPosMgr* m_pAsstPos;
    ZrPeXeoMgr* m_pXeo;
    ZrPeEphRecord m_aRecord[kMaxSat];
    u32 m_auUnhealthyLms[kMaxSat];
    ZrUtlSet96 m_present;
    ZrUtlSet96 m_unhealthy;
    ZrUtlSet96 m_verified;
    u32 m_uVisLms;
    ZrUtlSet96 m_visChecked;
    ZrUtlSet96 m_visible;
    ZrUtlSet96 m_xevErrorLogged;
    ZrPeClkCalibrateMgr* m_pClkCal;
    ZrUtlSet96 m_nvRead;
    ZrPeEphRecord m_aNvRead[kMaxSat];
    ZrUtlSet96 m_xevSet;
    ZrPeEphRecord m_aXev[kMaxSat];
};

// Broadcast subframes 1-3 of one satellite while they are being verified.
struct ZrPeEphSubframeBuf {
    u32 state[3];  // 2 empty, 1 one copy held, 0 confirmed
    u32 lms;
    u32 words[3][8];  // data bits of words 3-10
    u32 mismatch;
};

class ZrPeEphMgr : public ZrPeEphStore {
  public:
    enum { kBuffers = 16 };

    ZrPeEphMgr(u32 kind, ZrPeTimeManager* time, ZrSettings* settings, ZrPeAsstPosMgr* asstPos,
               ZrPeRangeAidGen* rangeAid, ZrPeAlmMgr* alm, ZrPeXeoMgr* xeo, ZrPeClkCalibrateMgr* clkCal);

    int SetAsstEph(const ZrAsstEph* record, u32 source) override;
    ZrUtlSet96 GetValidSvSet(ZrUtlSet96* broadcast, ZrUtlSet96* assisted, ZrUtlSet96* xev) override;

    void SetDataSubFrmMeas(const ZrMeGpsSubframe* meas);
    void InvalidateEph(int n);
    int TakeEphChanged();
    void LogEphStatus(u32 code);

    ZrPeEphStitchMgr* FindStitch(int n) { return (ZrPeEphStitchMgr*)m_stitchArr.Find((u32)n); }
    ZrPeEphSubframeBuf* FindBuffer(int n) { return (ZrPeEphSubframeBuf*)m_bufArr.Find((u32)n); }

  private:
    void* TakeSlot(ZrUtlArray& arr, int n, bool stitch, bool* created);
    void BuildBroadcastRecord(int n, const ZrPeEphSubframeBuf& b, u32 tow);

    ZrUtlArray m_bufArr;
    ZrPeEphSubframeBuf m_aBuf[kBuffers];
    u8 m_aBufMap[kMaxSat];
    u8 m_aBufOrder[kBuffers];
    ZrUtlArray m_stitchArr;
    ZrPeEphStitchMgr m_aStitch[kBuffers];
    u8 m_aStitchMap[kMaxSat];
    u8 m_aStitchOrder[kBuffers];
    u8 m_bChanged;
    ZrPeRangeAidGen* m_pRangeAid;
    ZrPeAlmMgr* m_pAlm;
};
