/*
 * Turns one fix record into the GGA, GSV, GSA and RMC sentences, handed out one per call. Next
 * picks the builder from a single pending bit, and GSV and GSA hold that bit until their last page
 * is out. Builders write through NmeaOut, which drops what does not fit and closes the text with
 * its checksum. GGA and RMC take their time from the shared g_utcTime, so FormatUtcTime has to run
 * for an epoch before its sentences are built. The same record must be passed until the set is
 * done, because page positions and satellite counts carry over between calls.
 */
#include "zrpe_nmeagen.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "zrsettings.h"
#include "zrutl_log.h"
#include "zrutl_str_format.h"

namespace {

const u32 kLogW = 4;

char g_utcTime[32];

// Builds one sentence piece by piece inside buffer[0 .. size - 6).
class NmeaOut {
  public:
    NmeaOut(char* buffer, u32 size) : m_buf(buffer), m_size(size), m_p(buffer), m_cut(false) {
        ZR_ASSERT(buffer && size > 6);
        // The six reserved bytes are the star, two hex digits, CR, LF and NUL. With size 256 the
        // body ends by offset 250 and the final NUL lands at 255 at the latest.
        m_end = buffer + size - 6;
        *m_p = 0;
    }

    // Appends the piece only when it fits whole; otherwise it and every later piece are left out.
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_cut) return;
        u32 room = (u32)(m_end - m_p);
        va_list ap;
        va_start(ap, format);
        // One character more than the room: the body's end is followed by six spare bytes.
        int n = zrutl_vsnprintf(m_p, room + 1, format, ap);
        va_end(ap);
        // A negative n turns into a huge unsigned value here, so a formatting error also counts as
        // a piece that does not fit.
        if ((u32)n > room) {
            *m_p = 0;
            m_cut = true;
            return;
        }
        m_p += n;
        *m_p = 0;
    }

    bool Fits(u32 length) const { return !m_cut && (u32)(m_end - m_p) >= length; }
    void Cut() { m_cut = true; }
    u32 Length() const { return (u32)(m_p - m_buf); }

    void Finish() {
        *m_p = 0;
        if (m_cut) ZR_LOG(kLogW, "NMEA: sentence cut to fit %u characters: %s\n", (unsigned)m_size, m_buf);
        // Not even the address fitted: no sentence rather than a bare checksum.
        if (m_p == m_buf) return;
        // The checksum overwrites the NUL and leaves the text unterminated, hence the new NUL
        // after the assertion.
        m_p += zrpe_nmeagen_checksum(m_buf);
        ZR_ASSERT(m_p < m_buf + m_size);
        *m_p = 0;
    }

  private:
    char* m_buf;
    u32 m_size;
    char* m_p;
    char* m_end;
    bool m_cut;
};

struct Angle {
    long deg, min, frac;
};

// Splits into degrees, minutes and millionths of a minute, dropping the sign, so callers choose
// the hemisphere letter from the original value. Truncating instead of rounding keeps minutes from
// printing as 60. Example: 48.515625 gives 48, then 30.9375 minutes, so 30 and 937500.
Angle SplitAngle(f64 v) {
    f64 a = fabs(v);
    // Values outside any real position only come from a broken record: keep the text bounded.
    if (!(a < 1000.0)) a = 0.0;
    Angle r;
    r.deg = (long)a;
    f64 m = (a - (f64)r.deg) * 60.0;
    r.min = (long)m;
    r.frac = (long)((m - (f64)r.min) * 1000000.0);
    return r;
}

void AddLatLon(NmeaOut& o, f64 lat, f64 lon, const char* sep) {
    Angle a = SplitAngle(lat);
    o.Add("%02ld%02ld.%06ld,%c,", a.deg, a.min, a.frac, lat >= 0 ? 'N' : 'S');
    Angle b = SplitAngle(lon);
    o.Add("%03ld%02ld.%06ld,%c%s", b.deg, b.min, b.frac, lon >= 0 ? 'E' : 'W', sep);
}

// Integer part and first decimal digit, truncated.
void SplitTenths(f64 v, long* whole, long* tenth) {
    // The negated comparison also catches NaN, and the limit keeps the value within a 32-bit long.
    // 12.37 gives 12 and 3.
    if (!(fabs(v) < 1e9)) v = 0.0;
    *whole = (long)v;
    *tenth = (long)((v - (f64)*whole) * 10.0);
}

bool SourceIsManual(u32 s) {
    return s == 4 || s == 7;
}

// Block of the GSV and GSA pages: 0 GPS and SBAS, 1 GLONASS, 2 QZSS; -1 unknown.
int GsvBlock(s8 constell) {
    // The result indexes the talker, page and count arrays of BuildGsv. Its -1 also keeps unknown
    // constellations away from zrpe_nmeagen_sv_number, which would assert.
    switch (constell) {
        case ZRPE_CONST_GPS:
        case ZRPE_CONST_SBAS:
            return 0;
        case ZRPE_CONST_GLONASS:
            return 1;
        case ZRPE_CONST_QZSS:
            return 2;
    }
    return -1;
}

// Before the time manager holds a time the record's date and time are placeholders, which a
// reader would take as real: RMC and GGA leave those fields empty then.
bool TimeKnown(const ZrPeFixRecord& f) {
    return f.gps.state != -1;
}

const char* TimeField(const ZrPeFixRecord& f) {
    return TimeKnown(f) ? g_utcTime : "";
}

// The RMC date field, ddmmyy, or nothing.
void AddDate(NmeaOut& o, const ZrPeFixRecord& f) {
    if (!TimeKnown(f)) return;
    int yy = f.utc.year % 100;
    // The remainder takes the sign of the year, so a negative one is moved into 0 to 99.
    if (yy < 0) yy += 100;
    o.Add("%02d%02d%02d", f.utc.day, f.utc.month, yy);
}

// Clamps the count so that loops over the satellite table stay inside the array.
int SatTableCount(const ZrPeFixRecord& f) {
    int n = f.numSats;
    if (n < 0) n = 0;
    if (n > ZRPE_FIX_MAX_SATS) n = ZRPE_FIX_MAX_SATS;
    return n;
}

}  // namespace

u32 zrpe_nmeagen_checksum(char* sentence) {
    u8 x = 0;
    // The XOR leaves out the leading '$'; an empty text has none to step over. "$A" becomes
    // "$A*41" plus CR and LF.
    char* p = sentence[0] ? sentence + 1 : sentence;
    while (*p) x ^= (u8)*p++;
    static const char hex[] = "0123456789ABCDEF";
    p[0] = '*';
    p[1] = hex[x >> 4];
    p[2] = hex[x & 0xF];
    p[3] = '\r';
    p[4] = '\n';
    return 5;
}

// Maps a number within a constellation to the one printed: SBAS 1 becomes 33, GLONASS slot 1
// becomes 65. A GPS or QZSS number of 0 stays 0, which BuildGsv takes as no satellite.
u32 zrpe_nmeagen_sv_number(u32 constell, u32 number) {
    switch (constell) {
        case ZRPE_CONST_GPS:
        case ZRPE_CONST_QZSS:
            return number;
        case ZRPE_CONST_SBAS:
            return number + 32;
        case ZRPE_CONST_GLONASS:
            return number + 64;
    }
    ZR_ASSERT(0);
    return 0;
}

// ---------------------------------------------------------------------------------------
// UTC time field

void ZrPeNmeaGen::FormatUtcTime(const ZrPeFixRecord& f) {
    // Rounds milliseconds to hundredths, half up, and carries: 12:59:59.996 gives 100 hundredths
    // and so 130000.00.
    s32 hs = ((s32)f.utc.ms + 5) / 10;
    s32 s = f.utc.second, m = f.utc.minute, h = f.utc.hour;
    if (hs > 99) {
        hs -= 100;
        ++s;
        if (s > 59) {
            s -= 60;
            ++m;
            if (m > 59) {
                m -= 60;
                ++h;
            }
        }
    }
    // Carrying past midnight would need the next day's date, but RMC prints the date straight from
    // the record. Holding the time at the day's last hundredth keeps the two consistent.
    if (h > 23) {
        zrutl_snprintf(g_utcTime, sizeof g_utcTime, "235959.99");
        return;
    }
    zrutl_snprintf(g_utcTime, sizeof g_utcTime, "%02hd%02hd%02hd.%02hd", (short)h, (short)m, (short)s,
                   (short)hs);
}

const char* ZrPeNmeaGen::UtcTime() {
    return g_utcTime;
}

// ---------------------------------------------------------------------------------------
// Standard sentences

void zrpe_nmeagen_gga(const ZrPeFixRecord& f, char* buffer, u32 size) {
    NmeaOut o(buffer, size);
    int used = f.numUsed;
    // Only the printed count is limited to 12; the quality below looks at the unclamped number.
    int n = used > 12 ? 12 : (used < 0 ? 0 : used);
    if (f.posValid && !(f.flags & ZRPE_FIX_FLAG_NO_REPORT)) {
        // A manual source wins over the satellite count. Otherwise a position with no satellites
        // used is reported as estimated, 6, not as a GPS fix, 1.
        int quality = SourceIsManual(f.posSource) ? 7 : (used > 0 ? 1 : 6);
        o.Add("$GPGGA,%s,", TimeField(f));
        AddLatLon(o, f.lat, f.lon, ",");
        o.Add("%d,%02d,", quality, n);
        // The field after the satellite count is hAcc divided by ten, not the record's hdop: an
        // hAcc of 25 prints 2.5.
        o.Add("%.1f,%.1f,M,%.1f,M,,", f.hAcc / 10.0, f.alt, (f64)f.geoidSep);
    } else {
        o.Add("$GPGGA,%s,", TimeField(f));
        o.Add(",,,,%d,%02d,%.1f,,M,,M,,", 0, n, f.hAcc / 10.0);
    }
    o.Finish();
}

void zrpe_nmeagen_rmc(const ZrPeFixRecord& f, char* buffer, u32 size) {
    NmeaOut o(buffer, size);
    o.Add("$GPRMC,%s,", TimeField(f));
    if (!f.posValid || (f.flags & ZRPE_FIX_FLAG_NO_REPORT)) {
        // The commas stand for the empty position, speed and course, so the date keeps its place
        // in a void sentence.
        o.Add("V,,,,,,,");
        AddDate(o, f);
        o.Add(",,,%c", SourceIsManual(f.posSource) ? 'M' : 'N');
    } else {
        o.Add("A,");
        AddLatLon(o, f.lat, f.lon, ",");
        long sw, st, cw, ct;
        SplitTenths(f.speedKnots, &sw, &st);
        SplitTenths(f.course, &cw, &ct);
        // Only the value 1 counts as valid; a missing speed or course leaves its field empty
        // instead of printing zero.
        bool sv = f.speedValid == 1, cv = f.courseValid == 1;
        if (sv && cv)
            o.Add("%03ld.%01ld,%03ld.%01ld,", sw, st, cw, ct);
        else if (sv)
            o.Add("%03ld.%01ld,,", sw, st);
        else if (cv)
            o.Add(",%03ld.%01ld,", cw, ct);
        else
            o.Add(",,");
        char mode = SourceIsManual(f.posSource) ? 'M' : (f.numUsed > 0 ? 'A' : 'E');
        AddDate(o, f);
        o.Add(",,,%c", mode);
    }
    o.Finish();
}

ZrPeNmeaGen::ZrPeNmeaGen(const ZrSettings* settings)
    : m_gsvPage(0), m_gsvCountGln(0), m_gsvCountGps(0), m_gsvCountQzss(0), m_settings(settings) {
    Reset();
}

void ZrPeNmeaGen::Reset() {
    m_pending = 1;
    m_second = 0;
    m_gsaPage = 0;
    m_done = 0;
}

bool ZrPeNmeaGen::Selectable(u32 id) const {
    // Without settings no satellite is selectable: GSV then yields no page and GSA only its first.
    return m_settings && m_settings->enabledSvs.IsMember(id);
}

// Exactly one bit is pending during a set and moves left through GGA 1, GSV 2, GSA 4 and RMC 8, so
// the order of the tests below does not set the order of output. The kind can come back with an
// empty buffer, as for GSV without pages, so callers must check the text before using it.
u32 ZrPeNmeaGen::Next(const ZrPeFixRecord& f, char* buffer, u32 size) {
    u32 kind;
    ZR_ASSERT(buffer && size > 6);
    buffer[0] = 0;
    if (m_pending & 1) {
        zrpe_nmeagen_gga(f, buffer, size);
        kind = ZRPE_NMEA_GGA;
        m_pending <<= 1;
    } else if (m_pending & 8) {
        zrpe_nmeagen_rmc(f, buffer, size);
        kind = ZRPE_NMEA_RMC;
        m_pending <<= 1;
    } else if (m_pending & 4) {
        kind = ZRPE_NMEA_GSA;
        if (BuildGsa(f, buffer, size)) m_pending <<= 1;
    } else if (m_pending & 2) {
        kind = ZRPE_NMEA_GSV;
        if (BuildGsv(f, buffer, size)) m_pending <<= 1;
    } else {
        kind = 0;
        m_pending <<= 1;
    }
    m_done = (m_pending & 0xF) == 0;
    return kind;
}

bool ZrPeNmeaGen::BuildGsa(const ZrPeFixRecord& f, char* buffer, u32 size) {
    static const char* const talker[4] = {"GP", "GN", "GN", "QZ"};
    // Satellite ids that decide whether a page is sent; one selectable id of the pair is enough.
    // The first entry is not consulted, because the page counter is advanced before the test and
    // page 0 always goes out.
    static const u32 test[4][2] = {{0, 0}, {1, 33}, {52, 52}, {66, 66}};
    ZR_ASSERT(m_gsaPage <= 3);
    NmeaOut o(buffer, size);
    o.Add("$%sGSA,A,%d", talker[m_gsaPage], f.posValid ? 3 : 1);
    struct List {
        u32 constell, count;
    };
    static const List gps[] = {{ZRPE_CONST_GPS, 32}, {ZRPE_CONST_SBAS, 19}};
    static const List gln[] = {{ZRPE_CONST_GLONASS, 24}};
    static const List qzs[] = {{ZRPE_CONST_QZSS, 5}};
    // Pages 0 and 1 list the same GPS and SBAS satellites under different talkers; pages 2 and 3
    // hold GLONASS and QZSS.
    const List* lists = m_gsaPage <= 1 ? gps : (m_gsaPage == 2 ? gln : qzs);
    u32 nLists = m_gsaPage <= 1 ? 2 : 1;
    // NMEA 0183 has twelve satellite fields: readers refuse a longer GSA and lose its
    // DOPs, so the first twelve used satellites are listed.
    int fields = 0;
    for (u32 l = 0; l < nLists; ++l)
        for (u32 n = 1; n <= lists[l].count && fields < 12; ++n)
            if (f.usedMask[lists[l].constell] & (1u << (n - 1))) {
                o.Add(",%02d", (int)zrpe_nmeagen_sv_number(lists[l].constell, n));
                ++fields;
            }
    // Unused satellite fields stay as bare commas so that the DOPs keep their position: nine
    // satellites are followed by three commas.
    for (; fields < 12; ++fields) o.Add(",");
    f64 pdop = sqrt(f.hdop * f.hdop + f.vdop * f.vdop);
    o.Add(",%02.1lf,%02.1lf,%02.1lf", pdop, f.hdop, f.vdop);
    o.Finish();

    ++m_gsaPage;
    while (m_gsaPage < 4 && !Selectable(test[m_gsaPage][0]) && !Selectable(test[m_gsaPage][1])) ++m_gsaPage;
    if (m_gsaPage >= 4) {
        m_gsaPage = 0;
        return true;
    }
    return false;
}

bool ZrPeNmeaGen::BuildGsv(const ZrPeFixRecord& f, char* buffer, u32 size) {
    static const char* const talker[3] = {"GP", "GL", "QZ"};
    int n = SatTableCount(f);
    // Counts are taken on the first page only and kept for the later ones, so each page of a block
    // announces the same totals.
    if (m_gsvPage == 0) {
        m_gsvCountGps = m_gsvCountGln = m_gsvCountQzss = 0;
        for (int i = 0; i < n; ++i) {
            const ZrPeFixSat& s = f.sats[i];
            int b = GsvBlock(s.constell);
            if (b < 0 || zrpe_nmeagen_sv_number((u32)s.constell, s.number) == 0) continue;
            if (b == 0) ++m_gsvCountGps;
            if (b == 1) ++m_gsvCountGln;
            if (b == 2) ++m_gsvCountQzss;
        }
    }
    s32 count[3] = {m_gsvCountGps, m_gsvCountGln, m_gsvCountQzss};
    s32 pages[3];
    // Rounds up to four satellites a page: 9 need 3 pages, and a block with none gets no page.
    pages[0] = (Selectable(1) || Selectable(33)) ? (count[0] + 3) / 4 : 0;
    pages[1] = Selectable(52) ? (count[1] + 3) / 4 : 0;
    pages[2] = Selectable(66) ? (count[2] + 3) / 4 : 0;
    s32 total = pages[0] + pages[1] + pages[2];
    if (m_gsvPage >= total) {
        buffer[0] = 0;
        m_gsvPage = 0;
        return true;
    }
    int block = 0;
    // Turns the running page into a block and a page within it. With pages 3, 2, 0 a running page
    // of 4 becomes page 1 of block 1. The check against total above guarantees that the loop stops
    // inside the array.
    s32 page = m_gsvPage;
    while (page >= pages[block]) page -= pages[block++];
    NmeaOut o(buffer, size);
    o.Add("$%sGSV,%01d,%01d,%02d", talker[block], (int)pages[block], (int)page + 1, (int)count[block]);
    // Earlier pages' satellites are skipped by counting, so this loop must filter exactly as the
    // counting pass does, or satellites would repeat or go missing.
    int skip = 4 * page, taken = 0;
    for (int i = 0; i < n && taken < 4; ++i) {
        const ZrPeFixSat& s = f.sats[i];
        if (GsvBlock(s.constell) != block) continue;
        u32 num = zrpe_nmeagen_sv_number((u32)s.constell, s.number);
        if (num == 0) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        o.Add(",%02d", (int)num);
        // Elevation and azimuth both zero are taken as unknown and leave empty fields.
        if (s.elevation == 0 && s.azimuth == 0)
            o.Add(",,");
        else
            o.Add(",%02d,%03d", s.elevation, s.azimuth);
        if (s.levelValid)
            o.Add(",%02d", s.filtCn0);
        else
            o.Add(",");
        ++taken;
    }
    o.Finish();
    if (++m_gsvPage >= total) {
        m_gsvPage = 0;
        return true;
    }
    return false;
}
