/*
 * SBAS manager: the 250-bit messages of the geostationary satellites (SV ids 33-51,
 * PRN = SV id + 87) give per satellite the GEO navigation state (type 9) and network
 * time (type 12), and for the user a 10 x 10 grid of 5-degree cells of ionospheric
 * vertical delays (masks of type 18, corrections of type 26); type 0 discards a
 * satellite's data for 60 s. Beside them the GEO satellite list with longitudes (from
 * XEV data or built in) and an aid table for the GEOs.
 *
 * Engine thread only; no heap. Bad input is dropped; programming errors assert.
 */
#pragma once

#include "asstmgr/zrpe_xeoreader.h"
#include "timemgr/zrpe_timemgr.h"
#include "zr_types.h"
#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"
#include "zrutl_slog_codec.h"

// The GEO navigation state of one SBAS satellite.
struct ZrPeSbasGeoState {
    u8 usable;   // URA index below 15
    u32 source;  // 0 none, 1 broadcast, 2 NVRAM, 3 XEV
    u16 week;    // full week number
    u32 t0;      // s of week
    u8 uraIndex;
    f32 ura;         // m
    f64 x, y, z;     // m
    f32 vx, vy, vz;  // m/s
    f32 ax, ay, az;  // m/s^2
    f64 af0;         // s
    f64 af1;         // s/s
};

struct ZrPeGeoListEntry {
    u8 prn;        // 120-138 SBAS, 193-197 QZSS, 1-32
    f32 lon;       // degrees, west positive
    s16 unusable;  // 0 = usable
};

// One SBAS message: the SV id, the message type and the 250 bits, message bit 0 at bit 31
// of words[0].
struct ZrPeSbasMsg {
    u16 svId;
    u8 type;
    u32 words[8];
    static ZrPeSbasMsg FromFrame(const ZrMeSbasFrame& f);
};

enum {
    ZRPE_SBAS_NV_TYPE = 30,
    ZRPE_SBAS_NV_VERSION = 2,
};

class ZrPeWaasMgr : public ZrUtlPatchBase {
  public:
    enum { kSats = 19, kGrid = 10, kGeoAids = 36 };

    explicit ZrPeWaasMgr(ZrPeTimeManager* time);

    void ProcessMessage(const ZrPeSbasMsg& m);
    bool SetGeoEphem(const ZrPeSbasGeoNav& r, u32 source);
    int Deserialize(ZrUtlSlogCodec* codec, bool force);
    void Serialize(int svId, ZrUtlNvSink* sink);
    void SerializeAll(ZrUtlNvSink* sink);

    bool FindGeo(int svId, ZrPeGeoListEntry* out) const;
    u32 GetGeoSvIds(u8* out) const;
    void SetDefaultGeoList();
    // The list of XEV data; from then on a type-0 message keeps it.
    void SetGeoList(const ZrPeGeoListEntry* entries, u32 count, u32 fromXev);

    u32 GetMsgCount(int svId) const;
    u32 IsMsg0Received(int svId) const;
    const ZrPeSbasGeoState* GetSbasSat(int svId) const;
    bool GetSatState(int svId, u32* source) const;
    void InvalidateAll();
    u32 GetEphTimeLeft(int svId) const;
    static u32 TimeLeftFromAge(u32 age);
    ZrUtlSet96 GetSatSetsByState(ZrUtlSet96* s1, ZrUtlSet96* s2, ZrUtlSet96* s3) const;

    void SetUserLatLon(f32 lat, f32 lon);
    void UpdateGeoAid(f64 lat, f64 lon);
    void ResetGeoAid();
    // Degrees; true when a delay (m) and variance (m^2) were computed.
    bool GetIonoCorrection(f32 elevation, f32 azimuth, f64* delay, f64* variance);

    struct Cell {
        u16 delay;  // 0.125 m
        s16 givei;  // 15 = not monitored
        s16 map;    // position << 8 | band << 4 | block; 255 = not in the mask
    };
    struct Sat {
        u32 msg0Lms;
        u32 lastLms;
        u32 count;
        u32 msg9Lms;
        ZrPeSbasGeoState nav;
    };
    struct Utc {
        u8 present;
        u32 tot;
        f64 a1, a0;
        u8 wnt;
        s8 dtls;
        u8 wnlsf, dn;
        s8 dtlsf;
        u8 standard;
    };

    ZrPeTimeManager* m_pTime;
    u32 m_auMsg[8];
    u16 m_ausIgpDelay[15];
    u8 m_aucIgpGivei[15];
    Cell m_aGrid[kGrid][kGrid];  // [latitude row][longitude column]
    f32 m_fOriginLat, m_fOriginLon;
    f32 m_fUserLat, m_fUserLon;
    f32 m_afGive[16];
    Utc m_utc;
    Sat m_aSat[kSats];
    ZrUtlSet96 m_geoSet;
    ZrSatAidSet m_geoAid;  // per entry: m_ulAux3 source, m_dAux age, m_usAux1 azimuth, m_usAux2 elevation
    f64 m_dAidLat, m_dAidLon;
    u8 m_bAidUpdate;
    u8 m_bGridPosChanged;
    s32 m_iIodi;
    u32 m_uGeoCount;
    ZrPeGeoListEntry m_aGeo[kSats];
    u32 m_uGeoFromXev;

  private:
    u32 Bits(u32 pos, u32 n) const;
    s32 SignedBits(u32 pos, u32 n) const;
    void ResetGrid();
    void SetTables();
    void LogGeo(int svId);
    bool CellUsable(int i, int j) const { return m_aGrid[i][j].givei < 15; }
};
