// The proprietary $PZRQR sentences: version, kind, then the kind's fields.
#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "zrpe_facttest_item.h"
#include "zrpe_healthrec.h"
#include "zrpe_nmeagen.h"
#include "zrrequest.h"
#include "zrutl_log.h"
#include "zrutl_str_format.h"

namespace {

const u32 kLogW = 4;

// Same discipline as the standard sentences: whole pieces only, body below size - 6.
class Out {
  public:
    Out(char* buffer, u32 size) : m_buf(buffer), m_size(size), m_p(buffer), m_cut(false) {
        ZR_ASSERT(buffer && size > 6);
        m_end = buffer + size - 6;
        *m_p = 0;
    }
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_cut) return;
        u32 room = (u32)(m_end - m_p);
        va_list ap;
        va_start(ap, format);
        int n = zrutl_vsnprintf(m_p, room + 1, format, ap);
        va_end(ap);
        // The comparison is unsigned, so a negative result from the formatter is handled like a
        // piece that is too long.
        if ((u32)n > room) {
            *m_p = 0;
            // Later pieces must stay out even if they are short enough, since they would otherwise
            // slide into the place of the missing fields.
            m_cut = true;
            return;
        }
        m_p += n;
        *m_p = 0;
    }
    void Finish() {
        *m_p = 0;
        if (m_cut) ZR_LOG(kLogW, "NMEA: sentence cut to fit %u characters: %s\n", (unsigned)m_size, m_buf);
        // Not even the address fitted: no sentence rather than a bare checksum.
        if (m_p == m_buf) return;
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

// 0 prints '-', 1 'P' and 2 'F'; larger values print '-' as well, so the index never leaves the
// string.
char StateLetter(u32 s) {
    return s <= 2 ? "-PF"[s] : '-';
}

// Has no range check of its own: callers must make sure that q is at most 2, as the HLA sentence
// does before each use.
char QualLetter(u32 q) {
    return "DIV"[q];
}

char PowerLetter(u32 m) {
    return m <= 2 ? "DFS"[m] : '-';
}

// The letters follow the constellation numbers 0 to 3. The 0 for anything else tells the SAT loop
// to skip the entry, which also keeps that number from indexing the record's masks.
char ConstLetter(s8 c) {
    return (c >= 0 && c <= 3) ? "GSRQ"[c] : 0;
}

struct Angle {
    long deg, min, frac;
};

Angle SplitAngle(f64 v) {
    f64 a = fabs(v);
    // Also true for NaN, so the conversions to long below get a bounded number.
    if (!(a < 1000.0)) a = 0.0;
    Angle r;
    r.deg = (long)a;
    f64 m = (a - (f64)r.deg) * 60.0;
    r.min = (long)m;
    r.frac = (long)((m - (f64)r.min) * 1000000.0);
    return r;
}

int Yy(s16 year) {
    // The remainder of a negative year is negative and is moved into 0 to 99.
    int y = year % 100;
    return y < 0 ? y + 100 : y;
}

}  // namespace

void zrpe_facttest_item_reset(ZrFactTestItem* item, s16 s) {
    memset(item, 0, sizeof *item);
    // The zero left by memset would select the CW form in zrpe_nmeagen_fts, so a fresh item needs
    // a state other than 0.
    item->state = 5;
    item->mode = 2;
    item->satellite = s;
    item->cwPower = -200.0;
    // The satellite id fixes the constellation and the number used within it. SBAS 33 to 51 become
    // 120 to 138, GLONASS 52 to 65 become frequency channels -7 to 6, and QZSS 66 to 70 become 193
    // to 197. Other ids get constellation 5 and number 255.
    if (s >= 1 && s <= 32) {
        item->constell = 0;
        item->number = s;
    } else if (s >= 33 && s <= 51) {
        item->constell = 1;
        item->number = (s16)(s + 87);
    } else if (s >= 52 && s <= 65) {
        item->constell = 2;
        item->number = (s16)(s - 59);
    } else if (s >= 66 && s <= 70) {
        item->constell = 3;
        item->number = (s16)(s + 127);
    } else {
        item->constell = 5;
        item->number = 255;
    }
}

void zrpe_nmeagen_rid(char* buffer, u32 size) {
    Out o(buffer, size);
    o.Add("$PZRQR,%d,RID,QVD,%d,%d,%d,%d", 0, 2, 18, 8, 106146);
    o.Finish();
}

void zrpe_nmeagen_new(const ZrRequest& r, u16 id, char* buffer, u32 size) {
    Out o(buffer, size);
    o.Add("$PZRQR,%d,NEW", 0);
    // After the request's name and id the parameters follow as label and value pairs, so each kind
    // can carry a different set.
    switch (r.kind) {
        case ZR_REQ_PERIODIC:
            o.Add(",%s,%d,%s,%d,%s,%d", "PERFIX", id, "PER", (int)r.period, "QOP", (int)r.accuracy);
            break;
        case ZR_REQ_SINGLE_SHOT:
            o.Add(",%s,%d,%s,%d,%s,%d", "SSFIX", id, "TO", r.timeout, "QOP", (int)r.accuracy);
            break;
        case ZR_REQ_MEAS_SINGLE_SHOT:
            o.Add(",%s,%d,%s,%d", "SSMEAS", id, "TO", r.timeout);
            break;
        case ZR_REQ_MEAS_PERIODIC:
            o.Add(",%s,%d,%s,%d", "PERMEAS", id, "PER", (int)r.period);
            break;
        case ZR_REQ_COLLECT_EPH:
            o.Add(",%s,%d", "CEPH", id);
            break;
        case ZR_REQ_QUERY_CNTIN:
            o.Add(",%s,%d", "QCNTIN", id);
            break;
        case ZR_REQ_QUERY_SYNCIN:
            o.Add(",%s,%d,%s,%d", "QSYNC", id, "TO", r.timeout);
            break;
        case ZR_REQ_TIMER:
            o.Add(",%s,%d,%s,%d,%s,%d", "TIMER", id, "TO", (int)r.period, "NUM", (int)r.repeatCount);
            break;
        case ZR_REQ_FACTORY_TEST:
            // One request kind has two forms: a valid frequency scan block turns the factory test
            // into FRQSCAN with its own parameters.
            if (!r.frqScan.valid) {
                o.Add(",%s,%d,%s,%d,%s,%d,%s,%d", "FACTORY", id, "PER", r.satellite, "FTS", (int)r.testItems,
                      "MODE", (int)r.testMode);
            } else {
                o.Add(",%s,%d,%s,%d,%s,%d,%s,%d,%s,%d,%s,%d,%s,%d", "FRQSCAN", id, "FI", (int)r.frqScan.start,
                      "FE", (int)r.frqScan.end, "STEP", (int)r.frqScan.step, "US", (int)r.frqScan.acqTime,
                      "BAND", r.frqScan.band, "MODE", (int)r.testMode);
            }
            break;
        case ZR_REQ_QUERY_RQD_ASST_DATA:
            o.Add(",%s,%d", "QRQASST", id);
            break;
        case ZR_REQ_QUERY_GPS_DATA:
            o.Add(",%s,%d,%s,%d", "QGPS", id, "MASK", (int)r.dataMask);
            break;
        default:
            // An unlisted kind still yields a sentence, with its number, so the request does not
            // vanish from the output.
            o.Add(",%s,%d,%s,%d", "UNKNOWN", id, "TYPE", (int)r.kind);
            break;
    }
    o.Finish();
}

void zrpe_nmeagen_fin(u32 result, u16 id, u32 c, u32 e, char* buffer, u32 size) {
    Out o(buffer, size);
    // With no fixes there is nothing to divide by, so the count and the percentage stay empty.
    if (c != 0) {
        // Share of e in c as a whole percentage, rounded half up: 3 of 8 is 37.5 and prints 38.
        u16 pct = (u16)(u32)((f32)e * 100.0f / (f32)c + 0.5f);
        o.Add("$PZRQR,%d,FIN,%d,%hu,%lu,%hu", 2, (int)result, id, (unsigned long)c, pct);
    } else {
        o.Add("$PZRQR,%d,FIN,%d,%hu,,", 2, (int)result, id);
    }
    o.Finish();
}

void zrpe_nmeagen_fix(u32 t, char* buffer, u32 size) {
    Out o(buffer, size);
    // Milliseconds become seconds with one truncated decimal: 12345 prints 12.3.
    o.Add("$PZRQR,%d,FIX,%ld.%ld", 0, (long)(t / 1000), (long)((t % 1000) / 100));
    o.Finish();
}

void zrpe_nmeagen_pps(const ZrPeFixRecord& f, char* buffer, u32 size) {
    Out o(buffer, size);
    o.Add("$PZRQR,%d,PPS,%02d%02d%02d,%02d%02d%02d.%03d,", 0, f.utc.day, f.utc.month, Yy(f.utc.year),
          f.utc.hour, f.utc.minute, f.utc.second, f.utc.ms);
    const ZrPeFixUtc& p = f.ppsUtc;
    if (p.year != 0)
        o.Add("%02d%02d%02d,%02d%02d%02d.%03d,", p.day, p.month, Yy(p.year), p.hour, p.minute, p.second,
              p.ms);
    o.Add(",,,,");
    o.Finish();
}

// Each group has a presence bit in the mask. A missing group keeps its label and commas, so a
// reader finds the later groups at the same field positions. The time comes from the shared UTC
// field, so FormatUtcTime must have run for this record first.
void zrpe_nmeagen_hla(const ZrPeFixRecord& f, char* buffer, u32 size) {
    const ZrPeFixSensors& s = f.sensors;
    Out o(buffer, size);
    o.Add("$PZRQR,%d,HLA,%s,", 0, ZrPeNmeaGen::UtcTime());
    if (s.mask & 0x4) {
        // Altitude has its own presence flag within the group, so the location flag can be printed
        // without it.
        if (s.altPresent)
            o.Add("L,%1d,Al,%d,", (int)s.locFlag, s.alt);
        else
            o.Add("L,%1d,Al,,", (int)s.locFlag);
    } else {
        o.Add("L,,Al,,");
    }
    if (s.mask & 0x10)
        o.Add("A,%d,", s.a);
    else
        o.Add("A,,");
    // The quality is tested together with the mask because QualLetter indexes a three-letter
    // string unchecked. An unknown quality drops the heading too; both speeds below work the same
    // way.
    if ((s.mask & 0x20) && s.headingQual <= 2)
        o.Add("H,%d,%c,", s.heading, QualLetter(s.headingQual));
    else
        o.Add("H,,,");
    if (s.mask & 0x40)
        o.Add("M,%1d,", (int)s.m);
    else
        o.Add("M,,");
    if (s.mask & 0x80)
        o.Add("Ac,%1d,", (int)s.ac);
    else
        o.Add("Ac,,");
    if (s.mask & 0x100)
        o.Add("Gr,%1d,", (int)s.gr);
    else
        o.Add("Gr,,");
    if ((s.mask & 0x200) && s.speedQual <= 2)
        o.Add("S,%.1f,%c,", (f64)s.speed, QualLetter(s.speedQual));
    else
        o.Add("S,,,");
    if ((s.mask & 0x400) && s.speedXQual <= 2)
        o.Add("Sx,%.1f,%c,", (f64)s.speedX, QualLetter(s.speedXQual));
    else
        o.Add("Sx,,,");
    if (s.mask & 0x1000)
        o.Add("T,%1d,", (int)s.t);
    else
        o.Add("T,,");
    if (s.mask & 0x2000)
        o.Add("Tr,%d,", s.tr);
    else
        o.Add("Tr,,");
    // The last group ends without a comma because the checksum follows directly.
    if (s.mask & 0x4000)
        o.Add("Mn,%1d", (int)s.mn);
    else
        o.Add("Mn,");
    o.Finish();
}

void zrpe_nmeagen_sat(const ZrPeFixRecord& f, char* buffer, u32 size) {
    Out o(buffer, size);
    o.Add("$PZRQR,%d,SAT", 1);
    // Limits the count to the table size, and a negative count to an empty list.
    int n = f.numSats < 0 ? 0 : (f.numSats > (int)ZRPE_FIX_MAX_SATS ? (int)ZRPE_FIX_MAX_SATS : f.numSats);
    for (int i = 0; i < n; ++i) {
        const ZrPeFixSat& s = f.sats[i];
        char letter = ConstLetter(s.constell);
        // Turns a level in dBm into dB-Hz against the thermal noise density of -174 dBm/Hz: -130
        // gives 44. Entries that end at zero or below are left out.
        int cn0 = s.filtLevel + 174;
        if (!letter || cn0 <= 0) continue;
        // A number outside 1 to 32 has no place in the masks. The zero bit avoids an invalid shift
        // and makes the mask tests below fail.
        u32 bit = (s.number >= 1 && s.number <= 32) ? 1u << (s.number - 1) : 0;
        int c = s.constell;
        u32 flag = 0;
        // The low two bits of the ephemeris source go to bits 4 and 5, above the four mask flags.
        // Source 1 with gnssA and measMask set gives 0x10 + 4 + 1, printed as 15. The svId check
        // keeps the index inside ephSource.
        if (s.svId >= 1 && s.svId <= ZRPE_FIX_NUM_SV) flag |= (f.ephSource[s.svId - 1] & 3) << 4;
        if (f.gnssB[c] & bit) flag |= 8;
        if (f.gnssA[c] & bit) flag |= 4;
        if (f.dopMask[c] & bit) flag |= 2;
        if (f.measMask[c] & bit) flag |= 1;
        // One satellite is one piece, so a list too long for the buffer ends after a complete
        // entry.
        o.Add(",%c%02d,%03d,%X", letter, s.number, cn0, (unsigned)flag);
    }
    o.Finish();
}

void zrpe_nmeagen_lsq(const ZrPeFixRecord& f, char* buffer, u32 size) {
    const ZrPeFixLsq& l = f.lsq;
    // Checked here as well because the early return below writes to the buffer before Out could
    // assert.
    ZR_ASSERT(buffer && size > 6);
    // The flag has three cases: negative gives an empty text, zero a sentence with empty position
    // and velocity, and other values the full solution.
    if (l.valid < 0) {
        buffer[0] = 0;
        return;
    }
    Out o(buffer, size);
    o.Add("$PZRQR,%d,LSQ,%s,", 0, ZrPeNmeaGen::UtcTime());
    if (l.valid != 0) {
        Angle a = SplitAngle(l.lat), b = SplitAngle(l.lon);
        o.Add("%02ld%02ld.%06ld,%c,", a.deg, a.min, a.frac, l.lat >= 0 ? 'N' : 'S');
        o.Add("%03ld%02ld.%06ld,%c,%.1f,%.1f,", b.deg, b.min, b.frac, l.lon >= 0 ? 'E' : 'W', (f64)l.alt,
              (f64)l.altUnc);
        if (l.velValid)
            o.Add("%.1f,%.1f,%.1f,", (f64)l.vel[0], (f64)l.vel[1], (f64)l.vel[2]);
        else
            o.Add(",,,");
    } else {
        // Nine commas match the six position and altitude fields plus the three velocity fields,
        // so the pairs that follow keep their place.
        o.Add(",,,,,,,,,");
    }
    // The pairs are printed in the order 1, 2, 0, not in the order they are stored.
    static const int order[3] = {1, 2, 0};
    for (int i : order) {
        if (l.pairs[i].present)
            o.Add("%.1f,%.1f,", (f64)l.pairVal[i][0], (f64)l.pairVal[i][1]);
        else
            o.Add(",,");
    }
    o.Add("%02d", (s16)l.count);
    o.Finish();
}

void zrpe_nmeagen_sta(const ZrPeFixRecord& f, char* buffer, u32 size) {
    Out o(buffer, size);
    f64 acc = f.hAcc;
    // Values are cast to long below. The bound keeps them within 32 bits, and NaN fails the
    // comparison and becomes 0.
    if (!(fabs(acc) < 2e9)) acc = 0;
    f64 fl = f.staFloat;
    if (!(fabs(fl) < 2e9)) fl = 0;
    // The flags word is printed in two places: its low two bits as one number and bit 2 after the
    // L label. A value of 5 gives 1 and L,1.
    o.Add("$PZRQR,%d,STA,%s,%4.3f,%4.3f,%hd,%hu,%ld,%d,P,%c,L,%lu,C,%1d,S,%04X,%ld,%hd", 1,
          ZrPeNmeaGen::UtcTime(), f.staMs * 0.001, f.staUs * 0.000001, f.staS16, f.staU16, (long)acc,
          (int)(f.flags & 3), PowerLetter(f.powerMode), (unsigned long)((f.flags >> 2) & 1), (int)f.staWord,
          (unsigned)f.staHex, (long)fl, f.staLast);
    o.Finish();
}

void zrpe_nmeagen_svd(const ZrPeHealthRec& h, char* buffer, u32 size) {
    Out o(buffer, size);
    // The clamped number is also the one printed in the header, so it agrees with the pairs that
    // follow as long as the buffer holds them.
    u32 n = h.svCount > (u32)ZRPE_HEALTH_MAX_SV ? (u32)ZRPE_HEALTH_MAX_SV : h.svCount;
    o.Add("$PZRQR,%d,SVD,%d", 0, (int)n);
    for (u32 i = 0; i < n; ++i) {
        u16 id = h.svList[i].svId;
        // 255 stands for an id without a mapping here, which includes the GLONASS ids 52 to 65.
        // SBAS 33 prints as 120 and QZSS 66 as 193.
        int prn = 255;
        if (id >= 1 && id <= 32) prn = id;
        if (id >= 33 && id <= 51) prn = id + 87;
        if (id >= 66 && id <= 70) prn = id + 127;
        o.Add(",%02d,%d", prn, h.svList[i].value);
    }
    o.Finish();
}

void zrpe_nmeagen_pfm(const ZrPeHealthRec& h, char* buffer, u32 size) {
    Out o(buffer, size);
    // The body is a single piece, so a buffer that is too small gives an empty text and not a
    // shortened sentence.
    o.Add("$PZRQR,%d,PFM,HAL,%c,%d,%d,%d,%d,RF,%c,%d,%.1f,%.0f,RTC,%.1f,%c,STO,%c,XEV,%c,SW,%c", 1,
          StateLetter(h.halState), h.txErr, h.rxErr, h.latFastPct, h.latSlowPct, StateLetter(h.rfState),
          h.maxLevel, (f64)h.wordErrPct, (f64)h.oscDriftPpb, (f64)h.rtcValue * 1000000.0,
          StateLetter(h.rtcState), StateLetter(h.stoState), StateLetter(h.xevState), StateLetter(h.swState));
    o.Finish();
}

void zrpe_nmeagen_sio(const ZrPeHealthRec& h, char* buffer, u32 size) {
    Out o(buffer, size);
    // Also one piece, so it is written whole or not at all. The casts make the arguments match the
    // long formats whatever the width of the record's types.
    o.Add("$PZRQR,%d,SIO,TxERR,%d,RxERR,%d,TxCNT,%lu,RxCNT,%lu,DTMS,%lu,DTIN,%lu,%lu,DTOUT,%lu,%lu,HATMD,%ld",
          1, h.txErr, h.rxErr, (unsigned long)h.txCnt, (unsigned long)h.rxCnt, (unsigned long)h.dtMs,
          (unsigned long)h.dtInMax, (unsigned long)h.dtInSum, (unsigned long)h.dtOutMax,
          (unsigned long)h.dtOutSum, (long)h.hatmd);
    o.Finish();
}

void zrpe_nmeagen_spa(u16 svId, f64 power, f64 frequency, char* buffer, u32 size) {
    bool gln = svId >= 52 && svId <= 65;
    // GLONASS satellites transmit on separate channels 562.5 kHz apart: id 52 is channel -7, at
    // 1598.0625 MHz. Other ids use the 1575.42 MHz carrier.
    f64 carrier = gln ? 1602000000.0 + ((f64)svId - 59.0) * 562500.0 : 1575420000.0;
    Out o(buffer, size);
    o.Add("$PZRQR,%d,SPA,", 0);
    o.Add("%c,", gln ? 'R' : 'G');
    o.Add("%.3f,dBm,", power);
    // The frequency argument is a fraction of the carrier, so 1e-6 on 1575.42 MHz prints 1575 Hz.
    o.Add("%.0f,Hz", frequency * carrier);
    o.Finish();
}

void zrpe_nmeagen_fts(const ZrFactTestItem& it, char* buffer, u32 size) {
    static const char* const cntin[5] = {"NU", "OK", "NI", "UD", "UC"};
    Out o(buffer, size);
    o.Add("$PZRQR,%d,FTS,", 2);
    // State 0 selects the CW form, which ends the sentence here and has none of the satellite
    // fields.
    if (it.state == 0) {
        if (it.cwPresent != 0)
            o.Add("CW,%.1lf,dBm,%.0lf,%.1lf,ppb", it.cwPower + 0.05, it.cwFrequency * 1e9 + 0.5,
                  it.cwSpread * 1e9 + 0.05);
        else
            o.Add("CW,,dBm,,,ppb");
        o.Finish();
        return;
    }
    s16 s = it.satellite;
    // GLONASS prints its frequency channel, -7 to 6, and other satellites their id.
    o.Add("%d,", (s >= 52 && s <= 65) ? s - 59 : s);
    // Levels are printed only for a detected signal, and then only in mode 0 with state 1 or when
    // the item's report flag is set.
    bool mayReport = (it.mode == 0 && it.state == 1) || it.reportFlag;
    // The calibration offset applies to the dBm figures only; the dBHz figures are printed as
    // measured.
    f64 c = it.calOffset;
    if (it.signalPresent && mayReport) {
        // Until the averages are ready their fields stay empty. The three variants have the same
        // number of commas, so the fields after them do not move.
        if (it.averagesReady)
            o.Add("%.1lf,%.1lf,dBm,%.1lf,%.1lf,%.1lf,%.1lf,dBHz,", it.power + c, it.avgPower + c,
                  it.level + c, it.avgLevel + c, it.level, it.avgLevel);
        else
            o.Add("%.1lf,,dBm,%.1lf,,%.1lf,,dBHz,", it.power + c, it.level + c, it.level);
    } else {
        o.Add(",,dBm,,,,,dBHz,");
    }
    if (it.frqPresent)
        o.Add("%.1lf,%.1lf,", it.frequency * 1e9, it.frqUnc * 1e9);
    else
        o.Add(",,");
    if (it.rtcFlag)
        o.Add("%.1lf,", it.rtcValue * 1e6);
    else
        o.Add(",");
    // The range check protects the index into the five-entry table.
    if (it.cntinStatus >= 0 && it.cntinStatus <= 4)
        o.Add("%s,", cntin[it.cntinStatus]);
    else
        o.Add(",");
    if (it.cntinOk)
        o.Add("%.1lf,", it.cntinOffset * 1e9);
    else
        o.Add(",");
    // The word count is the divisor, so zero must leave the fields empty. The percentage is that
    // of good words: 5 errors in 200 give 97.50.
    if (it.words != 0 && it.signalPresent)
        o.Add("%ld,%ld,%.2lf,", (long)it.wordErrors, (long)it.words,
              100.0 - 100.0 * (f64)it.wordErrors / (f64)it.words);
    else
        o.Add(",,,");
    // The flag is added to the value and also printed by itself further on. A negative sum or NaN
    // prints as 0.0.
    f64 lv = (f64)it.linkValue + (f64)(u8)it.linkFlag;
    if (!(lv > 0)) lv = 0.0;
    // GPS is the default, so an id outside the three ranges below prints G too.
    char letter = 'G';
    if (s >= 33 && s <= 51) letter = 'S';
    if (s >= 52 && s <= 65) letter = 'R';
    if (s >= 66 && s <= 70) letter = 'Q';
    o.Add("%.1f,%lu,%u,%c", lv, (unsigned long)it.lostCount, (unsigned)(u8)it.linkFlag, letter);
    o.Finish();
}
