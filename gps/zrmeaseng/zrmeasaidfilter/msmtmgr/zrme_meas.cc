/*
 * Carries tracking results as plain value records and writes them out as binary-log records and
 * debug lines. ZrMeDspMeas holds a current measurement plus a snapshot of the last complete one,
 * and its copy and reset paths treat the two parts differently. ZrMeChanMeasRpt holds data bits,
 * checks their count against the satellite's system before logging and reports streams with
 * suspiciously few bit changes. The time helpers at the end split a time in seconds into 20 ms
 * bits and milliseconds.
 */
#include "zrme_meas.h"

#include <float.h>
#include <string.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/msmtmgr/zrme_meas";

// The snapshot values are zeroed here because Reset leaves them alone and clears only
// m_bGoodValid. Without this list a new record would hold undefined values in them.
ZrMeDspMeas::ZrMeDspMeas(u8 sv)
    : m_ulGoodEpochCnt(0), m_ulGoodEpochAux(0), m_dGoodTimeSec(0), m_dGoodDoppler(0), m_dGoodDopplerUnc(0) {
    Reset(sv);
}

ZrMeDspMeas::ZrMeDspMeas(const ZrMeDspMeas& o)
    : m_ulGoodEpochCnt(0),
      m_ulGoodEpochAux(0),
      m_dGoodTimeSec(0),
      m_dGoodDoppler(0),
      m_dGoodDopplerUnc(0),
      m_bGoodValid(0) {
    CopyMeasurement(o);
}

ZrMeDspMeas& ZrMeDspMeas::operator=(const ZrMeDspMeas& o) {
    if (this != &o) CopyMeasurement(o);
    return *this;
}

// The m_dGood and m_ulGood values and m_bGoodValid are left out on purpose. Any other new member
// has to be added here, since both the copy constructor and the assignment rely on this list
// alone.
void ZrMeDspMeas::CopyMeasurement(const ZrMeDspMeas& o) {
    m_ucSvId = o.m_ucSvId;
    m_ucGroup = o.m_ucGroup;
    m_ucChan = o.m_ucChan;
    m_otFlags.Assign(o.m_otFlags);
    m_ucQuality = o.m_ucQuality;
    m_fSs = o.m_fSs;
    m_ulEpochCnt = o.m_ulEpochCnt;
    m_ulEpochAux = o.m_ulEpochAux;
    m_dDoppler = o.m_dDoppler;
    m_dDopplerUnc = o.m_dDopplerUnc;
    m_dCarrPhaseM = o.m_dCarrPhaseM;
    m_fCarrPhaseUncM = o.m_fCarrPhaseUncM;
    m_fCodeOffsetSec = o.m_fCodeOffsetSec;
    m_fCodeUncSec = o.m_fCodeUncSec;
    m_dPropOffsetSec = o.m_dPropOffsetSec;
    m_dTimeSec = o.m_dTimeSec;
    m_fSnr = o.m_fSnr;
    m_fRatio = o.m_fRatio;
    m_ulClass = o.m_ulClass;
}

void ZrMeDspMeas::Reset(u8 sv) {
    m_ucSvId = sv;
    m_ucGroup = 0;
    m_ucChan = 255;
    m_otFlags.Clear();
    m_ucQuality = 0;
    m_fSs = 0;
    m_ulEpochCnt = 0;
    m_ulEpochAux = 0;
    m_dDoppler = 0;
    // The largest value stands for an unknown uncertainty, so a comparison against any real limit
    // fails until a measurement arrives.
    m_dDopplerUnc = DBL_MAX;
    m_dCarrPhaseM = 0;
    m_fCarrPhaseUncM = FLT_MAX;
    m_fCodeOffsetSec = 0;
    m_fCodeUncSec = FLT_MAX;
    m_dPropOffsetSec = 0;
    m_dTimeSec = 0;
    // With these defaults a record of class 2 or 5 that never received SNR and ratio fails the
    // limits in MsmtsComplete: -1 is below 10, and 7000 is above both 0.4 and 0.6.
    m_fSnr = -1.0f;
    m_fRatio = 7000.0f;
    m_bGoodValid = 0;
    m_ulClass = 0;
}

void ZrMeDspMeas::WriteSlog() const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    // The version 7 becomes the first byte of the record. Field order and widths below form the
    // layout that readers depend on. The codec is static and shared by all calls, so each record
    // has to start with Init.
    r.Init(ZRME_SLOG_DSP_MEAS, 7);
    zrutl_slog_write_u16(&r, m_ucSvId);
    zrutl_slog_write_set(&r, m_otFlags);
    zrutl_slog_write_u8(&r, m_ucQuality);
    zrutl_slog_write_f32(&r, m_fSs);
    zrutl_slog_write_u32(&r, m_ulEpochCnt);
    zrutl_slog_write_f64(&r, m_dDoppler);
    zrutl_slog_write_f64(&r, m_dDopplerUnc);
    zrutl_slog_write_f64(&r, m_dCarrPhaseM);
    zrutl_slog_write_f32(&r, m_fCarrPhaseUncM);
    zrutl_slog_write_f32(&r, m_fCodeOffsetSec);
    zrutl_slog_write_f32(&r, m_fCodeUncSec);
    zrutl_slog_write_f64(&r, m_dPropOffsetSec);
    zrutl_slog_write_f64(&r, m_dTimeSec);
    zrutl_slog_write_u8(&r, m_ucChan);
    // Readers know mixed-mode acquisition only as mode 1.
    zrutl_slog_write_u8(&r, (u8)(m_ulClass == 5 ? 2 : m_ulClass));
    zrutl_slog_write_u32(&r, m_ulEpochAux);
    r.Emit(nullptr);
}

static const char* zrme_flag_word(const ZrUtlSet& s, u32 bit, const char* on, const char* off) {
    return s.IsMember(bit) ? on : off;
}

void ZrMeDspMeas::Log(const char* tag) const {
    if (!zrutl_log_enabled(79)) return;
    const ZrUtlSet& f = m_otFlags;
    const char* data = "nbq";
    // The word is "nbq" without BL, whatever NAV says; with BL it is "NAV" or "DCD" depending on
    // NAV.
    if (f.IsMember(ZRME_DSP_BL)) data = f.IsMember(ZRME_DSP_NAV) ? "NAV" : "DCD";
    // DBL_MAX times 1e9 would overflow to infinity, so an unknown uncertainty prints as 10000.
    // Known values are scaled to parts per billion: 2e-7 prints as 200.
    double dopUnc = m_dDopplerUnc == DBL_MAX ? 10000.0 : m_dDopplerUnc * 1e9;
    zrutl_log->Printf(
        79,
        "<iDbgDsp(sv%i,ch%i)><%s> <SS=%i> <PKlms=%.9f, POns=%f> <DOP(ppb)=%f,err=%f> "
        "<CPH(m)=%f,err=%f> <EP=%lu> <%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s>\n",
        m_ucSvId, m_ucChan, tag, (int)m_fSs, (m_dTimeSec + m_fCodeOffsetSec) * 1000.0, m_fCodeOffsetSec * 1e9,
        m_dDoppler * 1e9, dopUnc, m_dCarrPhaseM, (double)m_fCarrPhaseUncM, (unsigned long)m_ulEpochCnt,
        zrme_flag_word(f, ZRME_DSP_SS, "SS", "ss"), zrme_flag_word(f, ZRME_DSP_TMT, "TMT", "tmt"),
        zrme_flag_word(f, ZRME_DSP_PK, "PK", "pk"), zrme_flag_word(f, ZRME_DSP_DOP, "DOP", "dop"),
        zrme_flag_word(f, ZRME_DSP_CP, "CP", "cp"), zrme_flag_word(f, ZRME_DSP_EP, "EP", "ep"),
        zrme_flag_word(f, ZRME_DSP_BM, "BM", "bm"), zrme_flag_word(f, ZRME_DSP_BL, "BL", "bl"), data,
        zrme_flag_word(f, ZRME_DSP_DUP, "DUP", "dup"), zrme_flag_word(f, ZRME_DSP_XCORR, "XCORR", "xcorr"));
}

ZrMeChanMeasRpt::ZrMeChanMeasRpt()
    : m_ucChan(0), m_usSvId(0), m_ucNumBits(0), m_ulEpochCnt(0), m_ulSysCnt(0), m_dTimeStampSecs(0) {
    memset(m_aulBits, 0, sizeof m_aulBits);
    memset(m_aulBits2, 0, sizeof m_aulBits2);
}

ZrMeChanMeasRpt& ZrMeChanMeasRpt::operator=(const ZrMeChanMeasRpt& o) {
    m_ucChan = o.m_ucChan;
    m_usSvId = o.m_usSvId;
    m_otFlags.Assign(o.m_otFlags);
    m_ucNumBits = o.m_ucNumBits;
    m_ulEpochCnt = o.m_ulEpochCnt;
    m_ulSysCnt = o.m_ulSysCnt;
    m_dTimeStampSecs = o.m_dTimeStampSecs;
    // memmove permits source and target to be the same array, which matters because
    // self-assignment is not filtered out here.
    memmove(m_aulBits, o.m_aulBits, sizeof m_aulBits);
    memmove(m_aulBits2, o.m_aulBits2, sizeof m_aulBits2);
    return *this;
}

// The highest counts that pass are 50 for GPS and QZSS, 250 for SBAS and 100 for GLONASS. An id
// outside these classes, such as 0 or 71, is fatal whatever its count.
void zrme_check_bit_count(u32 sv, u32 bits) {
    if (zrme_is_gps(sv) || zrme_is_qzss(sv)) {
        if (bits >= 51) zrutl_assert_failed(kUnit, 1866);
    } else if (zrme_is_sbas(sv)) {
        if (bits >= 251) zrutl_assert_failed(kUnit, 1870);
    } else if (zrme_is_glonass(sv)) {
        if (bits >= 101) zrutl_assert_failed(kUnit, 1874);
    } else {
        zrutl_assert_failed(kUnit, 1878);
    }
}

void ZrMeChanMeasRpt::WriteSlog() const {
    // Checked before the log switch, so a bad count is fatal even with binary logging off. It also
    // bounds the word loops below: 250 bits need 8 words, exactly the size of the arrays.
    zrme_check_bit_count(m_usSvId, m_ucNumBits);
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(ZRME_SLOG_CHAN_RPT, 6);
    zrutl_slog_write_u16(&r, m_usSvId);
    zrutl_slog_write_u8(&r, m_ucNumBits);
    zrutl_slog_write_u32(&r, m_ulEpochCnt);
    zrutl_slog_write_u32(&r, m_ulSysCnt);
    zrutl_slog_write_f64(&r, m_dTimeStampSecs);
    zrutl_slog_write_set(&r, m_otFlags);
    // Rounds up to whole words: 33 bits give 64 / 32 = 2 words, and 0 bits give none.
    u32 w = ((u32)m_ucNumBits + 31) / 32;
    // A block of zero words as long as each bit block comes first; the real bits start only after
    // it.
    for (u32 i = 0; i < w; ++i) zrutl_slog_write_u32(&r, 0);
    for (u32 i = 0; i < w; ++i) zrutl_slog_write_u32(&r, m_aulBits[i]);
    for (u32 i = 0; i < w; ++i) zrutl_slog_write_u32(&r, m_aulBits2[i]);
    zrutl_slog_write_u8(&r, m_ucChan);
    r.Emit(nullptr);
}

// Bits are stored most significant first: bit 33 is in word 1 and is reached by a shift of 30.
static u32 zrme_rpt_bit(const u32* words, u32 i) {
    return (words[i / 32] >> (31 - i % 32)) & 1;
}

void ZrMeChanMeasRpt::CheckTransitions() const {
    if (zrme_is_sbas(m_usSvId)) return;
    bool glonass = zrme_is_glonass(m_usSvId);
    u32 expected = glonass ? 100 : 50;
    u32 n = m_ucNumBits;
    // Less than half of the expected bits, under 25 or under 50 for GLONASS, is too little to
    // judge.
    if (n < expected / 2) return;
    if (n > ZRME_RPT_WORDS * 32) n = ZRME_RPT_WORDS * 32;
    u32 t = 0;
    // Neighbouring bits that differ give 1, so 50 alternating bits count 49 transitions.
    for (u32 i = 0; i + 1 < n; ++i) t += zrme_rpt_bit(m_aulBits, i) ^ zrme_rpt_bit(m_aulBits, i + 1);
    // Enough transitions: more than five and at least one in sixteen bits.
    if (t > 5 && t * 16 >= n) return;
    // Fewer transitions give a lower code: 0 or 1 gives 4, 2 or 3 gives 5, 4 or 5 gives 6. Code 7
    // needs a long report: six transitions in 100 bits give 96, which is below 100.
    u32 code = t > 5 ? 7 : t >= 4 ? 6 : t >= 2 ? 5 : 4;
    if (!zrutl_log_enabled(code)) return;
    char f = m_otFlags.IsMember(ZRME_RPT_A) ? 'F' : 'P';
    char d = m_otFlags.IsMember(ZRME_RPT_GOOD) ? 'D' : 'd';
    const char* rel = m_otFlags.IsMember(ZRME_RPT_UNRELIABLE) ? "Unreliable" : "OK";
    if (glonass)
        zrutl_log->Printf(code, "LowTransitionCount sv%02d %cLL.%c %s %d/%d/%d 0x%08X:%08X:%08X\n", m_usSvId,
                          f, d, rel, (int)t, (int)m_ucNumBits, (int)expected, m_aulBits[0], m_aulBits[1],
                          m_aulBits[2]);
    else
        zrutl_log->Printf(code, "LowTransitionCount sv%02d %cLL.%c %s %d/%d/%d 0x%08X:%08X\n", m_usSvId, f, d,
                          rel, (int)t, (int)m_ucNumBits, (int)expected, m_aulBits[0], m_aulBits[1]);
}

void ZrMeChanStart::Reset() {
    m_ucSvId = 0;
    m_usAlgo = 0;
    m_fDoppler = 0;
    m_fDopplerUnc = 1e-4f;
    m_fTimeSec = 0;
    m_fCodeUncSec = 0.001f;
}

void zrme_time_add(double& t, double x) {
    t += x;
}

// Whole units of t toward zero.
static double zrme_whole(double t, double unit) {
    s64 n = (s64)(t / unit);
    return (double)n;
}

// The result is in seconds: for 0.0257 it is 25 ms minus one 20 ms bit, that is 0.005.
double zrme_time_ms_in_bit(double t) {
    return zrme_whole(t, 0.001) * 0.001 - zrme_whole(t, 0.02) * 0.02;
}

double zrme_time_mod_bit(double t, bool positive) {
    double r = t - zrme_whole(t, 0.02) * 0.02;
    // Truncation toward zero leaves a negative remainder for negative times: -0.0257 gives
    // -0.0057, and adding one bit length turns it into 0.0143.
    if (positive && r < 0) r += 0.02;
    return r;
}

double zrme_time_mod_ms(double t, bool positive) {
    double r = t - zrme_whole(t, 0.001) * 0.001;
    if (positive && r < 0) r += 0.001;
    return r;
}
