// Long-term orbit (XEV) file reader: the host streams the file in chunks of any size; the
// reader buffers them, digests everything after the 28-byte header and decodes the
// bit-packed record bodies into per-satellite slot tables.
//
// Outer framing read here (the least the records need; the file's own enciphering is not
// handled): a 28-byte header of big-endian u32 file length (header included), u32 age
// value 1, u32 age value 2 and the 16-byte MD5 digest of the bytes after the header; then
// records of {u8 type, u8 list flags (low nibble constellation, bit 4 unaligned packing),
// big-endian u16 body length (a multiple of 4, at most 2312)} followed by the body, read as
// big-endian 32-bit words; a delta record's list starts on the word after its descriptors.
// The UTC and GLONASS time records are plain big-endian fields (see the record types). A file whose
// length differs from its header, whose digest does not match, or that has a record that cannot be read is
// refused whole.
#pragma once

#include "zrpe_asst_types.h"
#include "zrpe_bitreader.h"
#include "zrutl_slog_codec.h"

class ZrPeXeoMgr;
class ZrPeClkCalibrateMgr;

// SBAS GEO navigation record (raw broadcast integers of the GEO navigation message).
struct ZrPeSbasGeoNav {
    u8 svId;  // 33-51; 0 = empty
    u16 week;
    u32 t0;  // 16 s
    u8 ura;
    s32 x, y, z;
    s32 xRate, yRate, zRate;
    s32 xAcc, yAcc, zAcc;
    s32 aGf0, aGf1;
};

// GLONASS time record: the GLONASS time manager's UTC-model input (string 5 units).
struct ZrPeXeoGlnTime {
    u8 n4;
    s8 kp;
    u16 na;
    s32 tauC;    // 2^-31 s
    s32 tauGps;  // 2^-30 s
};

struct ZrPeXeoAux {
    u8 svNumber;  // 1-32; 0 = empty
    s32 value[4];
};

typedef u32 ZrPeXeoFieldDesc;  // bit 0 present, bit 1 delta, bit 2 signed, bits 3-8 width

// Record types of the framing above.
enum {
    ZRPE_XEV_ORBITS = 1,
    ZRPE_XEV_ALMANACS = 2,
    ZRPE_XEV_GEOS = 3,
    ZRPE_XEV_AUX = 4,
    ZRPE_XEV_ORBIT_DELTAS = 5,  // 36 descriptors, then the delta list
    ZRPE_XEV_GEO_DELTAS = 6,    // 15 descriptors, then the delta list
    ZRPE_XEV_GEO_LIST = 7,      // u32 count (at most 19), then the packed entries
    ZRPE_XEV_UTC = 8,           // s32 A1, s32 A0, u8 tot, WNt, dtLS, WNLSF, DN, dtLSF, 2 bytes 0
    ZRPE_XEV_GLN_TIME = 9,      // u8 N4, s8 KP, u16 NA, s32 tauC, s32 tauGPS
};

class ZrPeXeoReader {
  public:
    enum {
        kCapacity = 2316,
        kHeader = 28,
        kGpsSlots = 32,
        kGlnSlots = 24,
        kGeoSlots = 19,
        kOrbitFields = 36,
        kGeoFields = 15,
        kStateNoMgr = 23,
    };

    ZrPeXeoReader(ZrPeXeoMgr* xeo, u32 now, ZrPeClkCalibrateMgr* clkCal);
    virtual void FeedData(const u8* data, u32 length);
    virtual ~ZrPeXeoReader();

    // True when the whole file arrived as its header says, its digest matches and every
    // record was read.
    bool IsComplete();

    // Record decoders over a bit reader positioned at a body that ends at end.
    bool DecodeOrbitList(ZrPeBitReader& br, const u8* end);
    void DecodeOrbit(ZrPeBitReader& br, u32 fields[kOrbitFields]);
    void DecodeAlmanac(ZrPeBitReader& br, ZrAsstAlm* out);
    bool DecodeGeoList(ZrPeBitReader& br, const u8* end);
    bool DecodeAuxList(ZrPeBitReader& br, const u8* end);
    bool ReadDeltaDescriptors(ZrPeBitReader& br, const u8* end, ZrPeXeoFieldDesc* table, u32 n);
    bool DecodeOrbitDeltaList(ZrPeBitReader& br, const u8* end);
    bool DecodeGeoDeltaList(ZrPeBitReader& br, const u8* end);
    void ReportError(u32 code);

    u32 m_state;
    u8 m_buffer[kCapacity];
    u32 m_capacity;
    u32 m_fill;
    u8 m_refDigest[16];
    u32 m_total;
    u32 m_constellation;
    u32 m_orbitPacking;
    u32 m_geoPacking;
    u32 m_now;
    u32 m_age1;
    u32 m_age2;
    u16 m_geoCount;
    u8 m_utcPresent;
    ZrAsstUtc m_utc;
    u8 m_glnTimePresent;
    ZrPeXeoGlnTime m_glnTime;
    ZrUtlMd5 m_md5;
    ZrAsstEph m_gps[kGpsSlots];
    ZrAsstEph m_gln[kGlnSlots];
    ZrAsstAlm m_alm[kGpsSlots];
    ZrPeSbasGeoNav m_geo[kGeoSlots];
    ZrPeXeoAux m_aux[kGpsSlots];
    u32 m_geoList[kGeoSlots];
    ZrPeXeoFieldDesc m_orbitDesc[kOrbitFields];
    ZrPeXeoFieldDesc m_geoDesc[kGeoFields];
    u8 m_success;
    ZrPeXeoMgr* m_pXeo;
    ZrPeClkCalibrateMgr* m_pClkCal;

  private:
    enum { kParseHeader = 0, kParseRecords = 1, kParseFailed = 2 };
    u32 Parse();
    bool ParseRecord(u8 type, u8 flags, const u8* body, u32 length);
    s32 DecodeDeltaField(ZrPeBitReader& br, ZrPeXeoFieldDesc d);
    void Fail(u32 code);

    u32 m_fileLength;
    u32 m_hashed;
    u8 m_digestDone;
    u8 m_digestOk;
};
