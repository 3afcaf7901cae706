// NMEA 0183 output: the standard sentences GGA, RMC, GSA and GSV, handed out one at a time
// by ZrPeNmeaGen, and the proprietary $PZRQR sentences.
//
// Ground rules
// - No I/O and no buffers of its own except the shared UTC time field: every builder has
//   the shape (source, buffer, size) and leaves a NUL-terminated sentence in the buffer.
// - A builder writes at most size - 6 characters of body, so the checksum, CR, LF and NUL
//   always fit. A field that does not fit is left out together with everything after it
//   (never half a field) and logged; the sentence stays well formed.
// - Main thread only. A page counter out of range or an unknown constellation is a fatal
//   assertion.
#pragma once

#include "zr_types.h"
#include "zrpe_fixstatus.h"

class ZrSettings;
class ZrRequest;
class ZrPeHealthRec;
struct ZrFactTestItem;

// Sentence kinds as Next reports them (0 = proprietary or nothing pending).
enum {
    ZRPE_NMEA_GGA = 1,
    ZRPE_NMEA_GSV = 2,
    ZRPE_NMEA_GSA = 4,
    ZRPE_NMEA_RMC = 8,
};

enum { ZRPE_NMEA_BUF = 256 };

class ZrPeNmeaGen {
  public:
    explicit ZrPeNmeaGen(const ZrSettings* settings);
    void Reset();
    // The next standard sentence of the set and its kind; 0 when nothing was pending.
    u32 Next(const ZrPeFixRecord& f, char* buffer, u32 size);
    static void FormatUtcTime(const ZrPeFixRecord& f);
    static const char* UtcTime();
    bool IsDone() const { return m_done != 0; }

  private:
    // Each reports true on the last page.
    bool BuildGsa(const ZrPeFixRecord& f, char* buffer, u32 size);
    bool BuildGsv(const ZrPeFixRecord& f, char* buffer, u32 size);
    bool Selectable(u32 id) const;

    u32 m_pending;
    u32 m_second;
    u32 m_gsaPage;
    s32 m_gsvPage;
    s32 m_gsvCountGln;
    s32 m_gsvCountGps;
    s32 m_gsvCountQzss;
    u8 m_done;
    const ZrSettings* m_settings;
};

// Appends "*hh\r\n" in place of the NUL; returns 5. The caller writes the NUL after it.
u32 zrpe_nmeagen_checksum(char* sentence);
u32 zrpe_nmeagen_sv_number(u32 constell, u32 number);

void zrpe_nmeagen_gga(const ZrPeFixRecord& f, char* buffer, u32 size);
void zrpe_nmeagen_rmc(const ZrPeFixRecord& f, char* buffer, u32 size);

// The proprietary sentences.
void zrpe_nmeagen_rid(char* buffer, u32 size);
void zrpe_nmeagen_new(const ZrRequest& r, u16 id, char* buffer, u32 size);
void zrpe_nmeagen_fin(u32 result, u16 id, u32 fixes, u32 psFixes, char* buffer, u32 size);
void zrpe_nmeagen_fix(u32 ms, char* buffer, u32 size);
void zrpe_nmeagen_pps(const ZrPeFixRecord& f, char* buffer, u32 size);
void zrpe_nmeagen_hla(const ZrPeFixRecord& f, char* buffer, u32 size);
void zrpe_nmeagen_sat(const ZrPeFixRecord& f, char* buffer, u32 size);
// Leaves an empty text when the record holds no least-squares solution.
void zrpe_nmeagen_lsq(const ZrPeFixRecord& f, char* buffer, u32 size);
void zrpe_nmeagen_sta(const ZrPeFixRecord& f, char* buffer, u32 size);
void zrpe_nmeagen_svd(const ZrPeHealthRec& h, char* buffer, u32 size);
void zrpe_nmeagen_pfm(const ZrPeHealthRec& h, char* buffer, u32 size);
void zrpe_nmeagen_sio(const ZrPeHealthRec& h, char* buffer, u32 size);
void zrpe_nmeagen_spa(u16 svId, f64 power, f64 frequency, char* buffer, u32 size);
void zrpe_nmeagen_fts(const ZrFactTestItem& item, char* buffer, u32 size);
