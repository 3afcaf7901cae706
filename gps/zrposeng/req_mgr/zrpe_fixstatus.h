// The position engine's account of one epoch: time, position, velocity, accuracy, DOPs,
// the satellites seen and used, the oscillator state and the time source.
//
// Ground rules
// - One object in the position engine; the request handlers keep copies. The record part
//   (ZrPeFixRecord) holds no pointers and is copied whole; the links and the signal-level
//   table behind it stay with the object.
// - Main thread only. Range violations (satellite ids outside 1-70, a level read before it
//   was set) are fatal assertions.
#pragma once

#include "zr_types.h"
#include "zrutl_set.h"

class ZrPeAsstMgr;
class ZrPeRangeAidGen;
class ZrPeTimeManager;
class ZrPeMsmtMgr;
class ZrSettings;

enum {
    ZRPE_FIX_MAX_SATS = 28,
    ZRPE_FIX_NUM_SV = 70,
};

// Constellation codes of the satellite entries and the per-constellation masks.
enum {
    ZRPE_CONST_GPS = 0,
    ZRPE_CONST_SBAS = 1,
    ZRPE_CONST_GLONASS = 2,
    ZRPE_CONST_QZSS = 3,
};

// Status-flag bits.
enum {
    ZRPE_FIX_FLAG_KIND = 0x3,
    ZRPE_FIX_FLAG_INACCURATE = 0x4,
    ZRPE_FIX_FLAG_NO_REPORT = 0x8,
};

struct ZrPeFixUtc {
    s16 year, month, day, hour, minute, second, ms, us;
    u32 uncUs;
};

struct ZrPeFixGpsTime {
    s16 week;
    u32 towMs;
    s16 subMsUs;
    s16 ns;
    s32 state;  // -1 when no time is known
};

struct ZrPeFixSat {
    u8 levelValid;
    u8 spare;
    u16 svId;     // 1-70
    s8 constell;  // ZRPE_CONST_*
    u8 number;    // within the constellation
    s16 elevation;
    s16 azimuth;
    s16 filtCn0;    // dB-Hz
    s16 filtLevel;  // dBm
    s16 measLevel;  // dBm, -200 when not measured
    s16 measCn0x10;
    s16 measLevelx10;
};

struct ZrPeFixLsq {
    s8 valid;  // 0xFF (negative) = none
    f64 lat, lon;
    u32 posA, posB;
    f64 acc;
    u8 valid2;
    u32 word;
    struct {
        u8 present;
        u32 a, b;
    } pairs[3];
    u16 count;
    // Values printed by LSQ beside the position.
    f32 alt, altUnc;
    u8 velValid;
    f32 vel[3];
    f32 pairVal[3][2];
};

// External sensor inputs as the host set them (printed by HLA).
struct ZrPeFixSensors {
    u32 mask;
    u32 locFlag;
    u8 altPresent;
    s16 alt;
    s16 a;
    s16 heading;
    u32 headingQual;
    u32 m, ac, gr;
    f32 speed;
    u32 speedQual;
    f32 speedX;
    u32 speedXQual;
    u32 t;
    s16 tr;
    u32 mn;
};

// Five words of the platform time of the last PPS (year first, 0 = none).
struct ZrPePpsPlatformTime {
    u32 words[5];
};

struct ZrPeFixRecord {
    u32 lms;
    ZrPeFixUtc utc;
    ZrPeFixGpsTime gps;
    u32 timeSource;
    s16 numSats;
    s16 numUsed;  // satellites used in the fix
    ZrPeFixSat sats[ZRPE_FIX_MAX_SATS];
    s8 posValid;
    u32 fixDim;
    u32 flags;
    f64 lat, lon;
    f64 alt;
    f64 alt2;
    f32 geoidSep;
    f64 hdop, vdop, dop3;
    f64 hAcc, acc2, acc3;
    u32 solVal1, solVal2;
    f64 solVal3;
    u8 speedValid;
    f64 speedKnots;
    u8 courseValid;
    f64 course;
    s32 oscOffsetPpb;
    u16 oscUncPpb;
    u16 solFlags16;
    u32 usedMask[4];
    u32 measMask[4];
    u32 gnssA[4];
    u32 dopMask[4];
    u32 gnssB[4];
    u32 ephSource[ZRPE_FIX_NUM_SV];
    u16 solUs;
    f64 solVal4;
    u32 powerMode;
    f64 ellMajor, ellMinor;
    f64 ellAngle;
    f64 courseUnc;
    f64 speedMs;
    f64 speedUnc;
    f64 solTimeMs;
    f64 solTimeMsMin;
    u32 posSource;
    u32 confidence;
    f32 distance;
    u8 solBlock[64];
    ZrPeFixLsq lsq;
    ZrPePpsPlatformTime ppsPlatformTime;
    // The time of the last PPS (PPS sentence); year 0 = none.
    ZrPeFixUtc ppsUtc;
    u32 fixKind;
    ZrPeFixSensors sensors;
    // Status items printed by STA.
    s32 staMs;
    u32 staUs;
    s16 staS16;
    u16 staU16;
    u32 staWord;
    u32 staHex;
    f32 staFloat;
    s16 staLast;
};

// What the navigation filter hands the fix status after an epoch's solution.
struct ZrPeSolution {
    u32 lms;
    ZrPeFixUtc utc;  // of lms, from the time manager
    ZrPeFixGpsTime gps;
    u8 valid;
    u32 kind;  // solution kind, 0-3
    u8 warn1, warn2;
    u8 noReport;
    u8 held;  // the position is held, not moved
    f64 lat, lon, alt, alt2;
    f32 geoidSep;
    f64 hAcc, acc2, acc3;
    f64 hdop, vdop, dop3;
    f64 speedMs;
    u8 speedValid;
    f64 headingRad;
    u8 headingValid;
    f64 headingVar;  // rad^2
    f64 speedVar;
    f64 varEast, varNorth, covEastNorth;  // m^2
    u32 used[3];  // satellite ids 1-70 used in the fix, bit (id - 1) % 32 of word (id - 1) / 32
    u32 posSource;
    u32 confidence;
    s32 oscOffsetPpb;
    u16 oscUncPpb;
    u32 extInputs[16];  // the external inputs the filter used (0: none)
};

// What the satellite and time part of the record is filled from; null links are absent.
struct ZrPeFixLinks {
    ZrPeAsstMgr* asst;
    ZrPeRangeAidGen* rangeAid;
    ZrPeTimeManager* time;
    const ZrSettings* settings;
};

struct ZrPe_FixStatus : public ZrPeFixRecord {
  public:
    ZrPe_FixStatus();
    void SetLinks(const ZrPeFixLinks& l);

    // Resets the record; 151 for a record, 0 for null (which is left alone).
    static u32 Clear(ZrPeFixRecord* r);
    // 0 when not valid, else 1 when flag is set, else 2.
    static void SetFixKind(ZrPeFixRecord* r, u8 valid, u8 flag);
    static void SetPpsPlatformTime(ZrPeFixRecord* r, const ZrPePpsPlatformTime* pending);
    // Sort order of the satellite list: the entry's leading u16 word, largest first.
    static int CompareSat(const void* a, const void* b);

    void CopyRecord(const ZrPeFixRecord& from) { *static_cast<ZrPeFixRecord*>(this) = from; }
    void SetPowerMode(u8 lowPower, u8 steady);
    void SetPosition(const ZrPeSolution& s);
    void SetSensorsFromInputs(const u32 w[16]);
    // The satellite list, masks, orbit-data states, time and time source of an epoch
    // (zrpe_fixstatus_meas.cc).
    void SetSIGMeasuement(const ZrPeMsmtMgr& m);
    // Orbit-data state of a satellite at a chip ms: 0 none, 1 broadcast or assisted
    // ephemeris, 2 CBEE, 3 long-term orbit.
    u32 GetEphSource(u16 svId, u32 lms) const;
    // The least-squares block, kept only when least squares is enabled in the settings.
    void SetLsq(const ZrPeFixLsq* part);
    // The aiding's satellite selection, honoured when the highest-elevation rule is on.
    void SetSelection(bool highestElevation, const ZrUtlSet96& selected) {
        m_highestElev = highestElevation;
        for (u32 i = 0; i < 3; ++i) m_selected[i] = selected.GetWord(i);
    }
    // Smooths the level of a satellite: rising levels follow within a second, falling
    // ones over about ten. True when update is set or the level is at least -163 dBm.
    bool FilterLevel(u16 svId, f32 level, u32 lms, bool update);
    s16 GetLevel(u16 svId) const;
    // The filter's navigation-state flag (read by FilterLevel).
    void SetNavState(bool on) { m_navState = on; }
    bool IsReportable() const { return posValid && !(flags & ZRPE_FIX_FLAG_NO_REPORT); }
    // 0 until the first time, frequency, position or ephemeris assistance.
    u8 twoD = 0;

  private:
    ZrPeFixLinks m_links;
    bool m_highestElev;
    u32 m_selected[3];  // satellite ids, bit id % 32 of word id / 32
    struct Level {
        f32 level;
        u32 lms;
    } m_levels[ZRPE_FIX_NUM_SV];
    bool m_navState;
    // Distance travelled: the reference position (lms -1 = none) and the running sum.
    s64 m_distRefLms;
    f64 m_distRefLat, m_distRefLon, m_distRefAlt;
    f32 m_distSum;
};
