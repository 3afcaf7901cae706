/*
 * Keeps one model of the receiver clock: the oscillator's offset and the time bias against GPS and
 * GLNS, each with an uncertainty, and flags for what is known. The four SetClkModFrom methods
 * filter or adjust an input and pass it to Update, which moves the state to the input's time,
 * takes over what qualifies and tells the listener what changed. Propagate does the moving and is
 * shared with GetClockAid, which works on a copy. Offsets are fractions, so 1e-9 is one ppb;
 * biases are in seconds and model times in milliseconds.
 */
#include "zrme_clkmodmgr.h"

#include <float.h>
#include <math.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrme_clkmodmgr_hook(void) {}

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/windmgr/zrme_clkmodmgr";

namespace {

// Seconds, milliseconds, microseconds and nanoseconds of a time offset.
void split(double t, int out[4]) {
    double a = fabs(t);
    // The negated test also catches NaN; both NaN and huge values become 0 before the casts to
    // int, which could not hold them. -1.25 gives -1, 250, 0, 0.
    if (!(a < 2e9)) a = 0;
    double w = floor(a);
    out[0] = (int)w * (t < 0 ? -1 : 1);
    double f = a - w;
    for (int i = 1; i < 4; ++i) {
        f *= 1000;
        out[i] = (int)f;
        f -= out[i];
    }
}

double shown(double v, double scale) {
    return v >= DBL_MAX / scale ? 9999999.0 : v * scale;
}

// An infinite bias uncertainty passes and behaves as unknown, but the oscillator's must be finite
// because Propagate multiplies it by the elapsed time, and zero times infinity is not a number.
bool finite_record(const ZrMeClkModel& m) {
    return isfinite(m.m_dOscOff) && isfinite(m.m_dOscUnc) && isfinite(m.m_dGpsBiasSec) &&
           !isnan(m.m_dGpsBiasUncSec) && isfinite(m.m_dGlnsBiasSec) && !isnan(m.m_dGlnsBiasUncSec) &&
           m.m_dOscUnc >= 0 && m.m_dGpsBiasUncSec >= 0 && m.m_dGlnsBiasUncSec >= 0;
}

double mod_pos(double t, double m) {
    double r = fmod(t, m);
    return r < 0 ? r + m : r;
}

// Distance of a sub-millisecond change from the nearest whole millisecond.
double ms_distance(double a, double b) {
    // The nested fabs fold the remainder at half a millisecond: 0.0002 stays 0.0002 and 0.0009
    // becomes 0.0001, so the result is at most 0.0005.
    double d = fmod(a - b, 0.001);
    return fabs(fabs(fabs(d) - 0.0005) - 0.0005);
}

}  // namespace

ZrMeClkModel::ZrMeClkModel()
    : m_ulLms(0),
      m_dOscOff(0),
      m_dOscUnc(5e-6),
      m_dGpsBiasSec(0),
      m_dGpsBiasUncSec(DBL_MAX),
      m_dGlnsBiasSec(0),
      m_dGlnsBiasUncSec(DBL_MAX),
      m_dFull(5e-6) {}

void ZrMeClkModel::Log(const char* name, double cap) const {
    if (!zrutl_log_enabled(78)) return;
    int b[4];
    split(m_dGpsBiasSec, b);
    zrutl_log->Printf(
        78,
        "<DCmGps><%s><LTMms=%lu.0,%0.5f><OSCoff(ppb)=%6.2f,%6.2f CAP=%6.2f><RSTbias(sec)=%i.%03i.%03i.%03i>"
        "<FLG=%s|%s|%s><CAL=%6.2f,FULL=%6.2f>\n",
        name, (unsigned long)m_ulLms, shown(m_dGpsBiasUncSec, 1e3), m_dOscOff * 1e9, m_dOscUnc * 1e9,
        cap * 1e9, b[0], b[1], b[2], b[3], m_otFlags.IsMember(ZRME_CLK_GPS_BIT) ? "BIT" : "bit",
        m_otFlags.IsMember(ZRME_CLK_GPS_MS) ? "SEP" : "sep", m_otFlags.IsMember(ZRME_CLK_OSC) ? "OSC" : "osc",
        m_dOscUnc * 1e9, m_dFull * 1e9);
    split(m_dGlnsBiasSec, b);
    zrutl_log->Printf(
        78,
        "<DCmGlns><%s><LTMms=%lu.0,%0.5f><OSCoff(ppb)=%6.2f,%6.2f CAP=%6.2f><RSTbias(sec)=%i.%03i.%03i.%03i>"
        "<FLG=%s|%s|%s><CAL=%6.2f,FULL=%6.2f>\n",
        name, (unsigned long)m_ulLms, shown(m_dGlnsBiasUncSec, 1e3), m_dOscOff * 1e9, m_dOscUnc * 1e9,
        cap * 1e9, b[0], b[1], b[2], b[3], m_otFlags.IsMember(ZRME_CLK_GLNS_BIT) ? "BIT" : "bit",
        m_otFlags.IsMember(ZRME_CLK_GLNS_MS) ? "SEP" : "sep",
        m_otFlags.IsMember(ZRME_CLK_OSC) ? "OSC" : "osc", m_dOscUnc * 1e9, m_dFull * 1e9);
}

// 0xFFFFFFFF stands for no bit sync yet, which Propagate asserts on. m_usLastUncStep starts at a
// step the default limits cannot produce, so the first input that passes Update's opening tests
// announces the uncertainty.
ZrMeClkModMgr::ZrMeClkModMgr(void* context, ZrMeTestSignalIf* testSignal)
    : m_dMaxOscOffUnc(5e-6),
      m_dOscUncThresh(5e-6),
      m_dOscUncCap(5e-6),
      m_usLastUncStep(0xFFFF),
      m_bTrustPe(0),
      m_lTrustPeTime(-1),
      m_ulLastMkfLms(0xFFFFFFFF),
      m_ulGpsBitSyncSec(0xFFFFFFFF),
      m_ulGlnsBitSyncSec(0xFFFFFFFF),
      m_pContext(context),
      m_pListener(nullptr),
      m_pTestSignal(testSignal) {
    CheckPatch(zrme_clkmodmgr_hook);
}

void ZrMeClkModMgr::SetOscUncLimits(s32 ppbLimit, s32 ppbThresh) {
    // The half ppb keeps a value of exactly the whole limit inside it despite rounding: 5000
    // becomes 5.0005e-6. This also undoes any tightening of the cap.
    m_dMaxOscOffUnc = m_dOscUncCap = m_otState.m_dFull = (ppbLimit + 0.5) * 1e-9;
    m_dOscUncThresh = (ppbThresh + 0.5) * 1e-9;
}

void ZrMeClkModMgr::Propagate(ZrMeClkModel& m, u32 lms, bool testMode) {
    if (m.m_otFlags.IsEmpty()) {
        m.m_ulLms = lms;
        return;
    }
    if (!testMode) {
        if (m.m_otFlags.IsMember(ZRME_CLK_GPS_BIT)) {
            if (m_ulGpsBitSyncSec == 0xFFFFFFFF) zrutl_assert_failed(kUnit, 88);
            // The signed difference leaves the flag alone for times before the sync. Synced at
            // second 1000, it drops at second 1180.
            if ((s32)(lms / 1000 - m_ulGpsBitSyncSec) >= 180) {
                m.m_otFlags.Remove(ZRME_CLK_GPS_BIT);
                ZR_LOG(78, "<DCM><GPS Bit Lock LOST=%i>\n", (int)(lms / 1000));
            }
        }
        if (m.m_otFlags.IsMember(ZRME_CLK_GLNS_BIT)) {
            if (m_ulGlnsBitSyncSec == 0xFFFFFFFF) zrutl_assert_failed(kUnit, 102);
            if ((s32)(lms / 1000 - m_ulGlnsBitSyncSec) >= 180) {
                m.m_otFlags.Remove(ZRME_CLK_GLNS_BIT);
                ZR_LOG(78, "<DCM><GLNS Bit Lock LOST=%i>\n", (int)(lms / 1000));
            }
        }
    }
    // Signed, so it stays right when the millisecond counter wraps and is negative for an earlier
    // time; uncertainties grow with its size either way. Over 10 s an offset of 1e-7 takes 1e-6 s
    // off both biases.
    double dt = (s32)(lms - m.m_ulLms) / 1000.0;
    m.m_ulLms = lms;
    m.m_dGpsBiasSec -= dt * m.m_dOscOff;
    m.m_dGlnsBiasSec -= dt * m.m_dOscOff;
    // An unknown offset stays unknown rather than overflowing.
    if (m.m_dGpsBiasUncSec < DBL_MAX)
        m.m_dGpsBiasUncSec = fmin(DBL_MAX, m.m_dGpsBiasUncSec + fabs(dt) * m.m_dOscUnc);
    if (m.m_dGlnsBiasUncSec < DBL_MAX)
        m.m_dGlnsBiasUncSec = fmin(DBL_MAX, m.m_dGlnsBiasUncSec + fabs(dt) * m.m_dOscUnc);
    if (!testMode) {
        ZR_LOG(78, "Prop clk unc from %f ppb ", m.m_dOscUnc * 1e9);
        // Half a ppb per second, or 30 ppb a minute. The bias uncertainties above were grown with
        // the value from before this step.
        m.m_dOscUnc += fabs(dt) * 5e-10;
        ZR_LOG(78, "to %f ppb, %f\n", m.m_dOscUnc * 1e9, dt);
    } else {
        ZR_LOG(78, "FactoryTest: Clock Propagation Disabled!\n");
    }
    if (m.m_dOscUnc > m_dOscUncCap) m.m_dOscUnc = m_dOscUncCap;
    // From here the flags follow the uncertainties, so they must be set after the growth and the
    // cap. With a cap under 5e-6 the oscillator flag can no longer drop out by ageing.
    if (m.m_dOscUnc < 5e-6)
        m.m_otFlags.Insert(ZRME_CLK_OSC);
    else
        m.m_otFlags.Remove(ZRME_CLK_OSC);
    if (m.m_dGpsBiasUncSec < kZrMeGpsCodeLimitSec)
        m.m_otFlags.Insert(ZRME_CLK_GPS_MS);
    else
        m.m_otFlags.Remove(ZRME_CLK_GPS_MS);
    if (m.m_dGlnsBiasUncSec < kZrMeGlnsCodeLimitSec)
        m.m_otFlags.Insert(ZRME_CLK_GLNS_MS);
    else
        m.m_otFlags.Remove(ZRME_CLK_GLNS_MS);
    if (m.m_dGpsBiasUncSec > 0.001) m.m_otFlags.Remove(ZRME_CLK_GPS_BIT);
    if (m.m_dGlnsBiasUncSec > 0.001) m.m_otFlags.Remove(ZRME_CLK_GLNS_BIT);
}

void ZrMeClkModMgr::GetClockAid(ZrMeClkModel& out, u32 lms) {
    out = m_otState;
    Propagate(out, lms, TestMode());
}

void ZrMeClkModMgr::Update(const ZrMeClkModel& in, bool force) {
    ZrUtlSet96 e;
    bool test = TestMode();
    // Both tests come before Propagate, so a dropped input does not even advance the model's time.
    if (!finite_record(in)) {
        // Not a number anywhere would spread into every window: the input is dropped.
        ZR_LOG(78, "ClkModMgr: input at %lu dropped: not a number\n", (unsigned long)in.m_ulLms);
        return;
    }
    if (in.m_otFlags.IsMember(ZRME_CLK_OSC) && fabs(in.m_dOscOff) > 10 * m_dMaxOscOffUnc) {
        // Outside the model; reported and dropped, the model stays as it was.
        ZR_LOG(78, "OscOffPpb=%f, MaxOscOffUncPpb=%f\n", in.m_dOscOff * 1e9, m_dMaxOscOffUnc * 1e9);
        return;
    }
    ZrMeClkModel& s = m_otState;
    Propagate(s, in.m_ulLms, test);
    s.Log("STATEap", m_dOscUncCap);
    // Read after Propagate, so the comparison near the end sees the change made by the input and
    // not by ageing.
    double uncBefore = s.m_dOscUnc;

    if (in.m_otFlags.IsMember(ZRME_CLK_OSC)) {
        // A model with a known oscillator takes each input that gets here, even a less certain
        // one; the branches choose just the events. An unknown one refuses uncertainties above the
        // cap.
        bool take = true;
        double dOff = fabs(s.m_dOscOff - in.m_dOscOff);
        if (s.m_otFlags.IsMember(ZRME_CLK_OSC)) {
            if (force || in.m_dOscUnc <= 3e-8) {
                if (dOff > 2e-8) {
                    e.Insert(ZRME_CEV_OSC_CTR);
                    e.Insert(ZRME_CEV_GLNS_OSC_CTR);
                }
                // Announce when the input crosses below 30 ppb or lands in another 50 ppb step:
                // 140 to 90 ppb goes from step 2 to step 1.
                if ((s.m_dOscUnc > 3e-8 && in.m_dOscUnc <= 3e-8) ||
                    (int)(s.m_dOscUnc / 5e-8) != (int)(in.m_dOscUnc / 5e-8)) {
                    e.Insert(ZRME_CEV_OSC_UNC);
                    e.Insert(ZRME_CEV_GLNS_OSC_UNC);
                }
            } else if (fabs(s.m_dOscUnc - in.m_dOscUnc) > 1e-6) {
                e.Insert(ZRME_CEV_OSC_UNC);
                e.Insert(ZRME_CEV_GLNS_OSC_UNC);
            } else if (dOff > 5e-8) {
                e.Insert(ZRME_CEV_OSC_CTR);
            }
        } else if (in.m_dOscUnc > m_dOscUncCap) {
            take = false;
        } else if (in.m_dOscUnc < 1.5e-6) {
            e.Insert(ZRME_CEV_OSC_CTR);
            e.Insert(ZRME_CEV_OSC_UNC);
            e.Insert(ZRME_CEV_GLNS_OSC_CTR);
            e.Insert(ZRME_CEV_GLNS_OSC_UNC);
        }
        if (take) {
            s.m_otFlags.Insert(ZRME_CLK_OSC);
            s.m_dOscOff = in.m_dOscOff;
            s.m_dOscUnc = in.m_dOscUnc;
        }
        // Once the uncertainty has been within the threshold, ageing stops at 300 ppb until
        // SetOscUncLimits is called. The clamp comes second so that it uses the new cap.
        if (m_dOscUncThresh >= s.m_dOscUnc) m_dOscUncCap = 3e-7;
        if (s.m_dOscUnc > m_dOscUncCap) s.m_dOscUnc = m_dOscUncCap;
    }

    // Receiver time against one system: bit level (20 ms) or millisecond level.
    struct Side {
        u32 bit, ms;
        double limit, recentre;
        double &off, &unc;
        const double inOff, inUnc;
        u32& bitSync;
        u32 evSync, evCtr, evBit;
        const char *adj1, *adj2;
    } sides[2] = {
        {ZRME_CLK_GPS_BIT, ZRME_CLK_GPS_MS, kZrMeGpsCodeLimitSec, kZrMeGpsRecentreSec, s.m_dGpsBiasSec,
         s.m_dGpsBiasUncSec, in.m_dGpsBiasSec, in.m_dGpsBiasUncSec, m_ulGpsBitSyncSec, ZRME_CEV_COR_SYNC,
         ZRME_CEV_COR_CTR, ZRME_CEV_BIT_SYNC, "CorCtr adj1:%f \n", "CorCtr adj2:%f \n"},
        {ZRME_CLK_GLNS_BIT, ZRME_CLK_GLNS_MS, kZrMeGlnsCodeLimitSec, kZrMeGlnsRecentreSec, s.m_dGlnsBiasSec,
         s.m_dGlnsBiasUncSec, in.m_dGlnsBiasSec, in.m_dGlnsBiasUncSec, m_ulGlnsBitSyncSec,
         ZRME_CEV_GLNS_COR_SYNC, ZRME_CEV_GLNS_COR_CTR, ZRME_CEV_GLNS_BIT_SYNC, "CorCtr adj3:%f \n",
         "CorCtr adj4:%f \n"},
    };
    for (Side& d : sides) {
        bool inBit = in.m_otFlags.IsMember(d.bit), inMs = in.m_otFlags.IsMember(d.ms);
        if (inBit && inMs && d.inUnc < d.limit) {
            // Compared with the old uncertainty, so it has to precede the assignments below; the
            // same holds for the distance and the bit event.
            if (d.unc >= d.limit) e.Insert(d.evSync);
            // Whole milliseconds do not count: 0.0102 against 0.0203 differs by 0.0101 and gives
            // 0.0001.
            double dist = ms_distance(d.off, d.inOff);
            if (dist > d.recentre) {
                e.Insert(d.evCtr);
                ZR_LOG(78, d.adj1, dist);
            }
            if (!s.m_otFlags.IsMember(d.bit)) e.Insert(d.evBit);
            s.m_otFlags.Insert(d.bit);
            s.m_otFlags.Insert(d.ms);
            d.off = d.inOff;
            d.unc = d.inUnc;
            d.bitSync = in.m_ulLms / 1000;
        } else if (inMs && !inBit && d.inUnc < d.limit && !s.m_otFlags.IsMember(d.bit)) {
            if (d.unc >= d.limit) e.Insert(d.evSync);
            double dist = ms_distance(d.off, d.inOff);
            if (dist > d.recentre) {
                e.Insert(d.evCtr);
                ZR_LOG(78, d.adj2, dist);
            }
            s.m_otFlags.Insert(d.ms);
            // This input cannot tell which millisecond it is, so just the fraction is kept:
            // -0.0003 becomes 0.0007. The branch is closed while the bit flag is set, or it would
            // destroy the full bias.
            d.off = mod_pos(d.inOff, 0.001);
            d.unc = d.inUnc;
        } else if (test && inBit && !inMs && !s.m_otFlags.IsMember(d.bit) && !s.m_otFlags.IsMember(d.ms)) {
            s.m_otFlags.Insert(d.bit);
            d.off = d.inOff;
            d.unc = d.inUnc;
            d.bitSync = in.m_ulLms / 1000;
        }
    }

    // Steps of 50 ppb: 149 is step 2 and 151 step 3. Ageing alone can change the step, so slow
    // growth is announced even when no input was taken.
    u16 step = (u16)((int)(s.m_dOscUnc * 1e9) / 50);
    if (step != m_usLastUncStep) {
        e.Insert(ZRME_CEV_OSC_UNC);
        e.Insert(ZRME_CEV_GLNS_OSC_UNC);
    }
    if (e.IsMember(ZRME_CEV_OSC_UNC) || e.IsMember(ZRME_CEV_GLNS_OSC_UNC)) {
        m_usLastUncStep = step;
        ZR_LOG(78, "ClkUncAdj4\n");
    }
    if (e.IsNotEmpty()) SendEvents(e);
    if (fabs(s.m_dOscUnc - uncBefore) > 1e-6 || e.IsMember(ZRME_CEV_COR_SYNC) ||
        e.IsMember(ZRME_CEV_GLNS_COR_SYNC) || test) {
        ZR_LOG(78, "Send DeferredClk Evt\n");
        SendDeferredEvent(0);
    }
    WriteSlog();
    s.Log("STATEau", m_dOscUncCap);
}

void ZrMeClkModMgr::WriteSlog() const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(54, 4);
    zrutl_slog_write_set(&r, m_otState.m_otFlags);
    zrutl_slog_write_u32(&r, m_otState.m_ulLms);
    zrutl_slog_write_f64(&r, m_otState.m_dOscOff);
    zrutl_slog_write_f64(&r, m_otState.m_dOscUnc);
    zrutl_slog_write_f64(&r, m_otState.m_dGpsBiasSec);
    zrutl_slog_write_f64(&r, m_otState.m_dGpsBiasUncSec);
    r.Emit(nullptr);
}

void ZrMeClkModMgr::SetClkModFromPe(s32 time, ZrMeClkModel in) {
    ZrUtlSet96& f = in.m_otFlags;
    // The input is a copy, so its flags can be removed freely. An oscillator input loses its time
    // flags and leaves both biases to the model; one without any of these flags does nothing, not
    // even advance the time.
    if (f.IsMember(ZRME_CLK_OSC)) {
        f.Remove(ZRME_CLK_GPS_BIT);
        f.Remove(ZRME_CLK_GPS_MS);
        f.Remove(ZRME_CLK_GLNS_BIT);
        f.Remove(ZRME_CLK_GLNS_MS);
        in.Log("INPUTpe", m_dOscUncCap);
        Update(in, false);
        // One input of 10 ppb or better turns trust on, and it lasts until a reset; each later
        // oscillator input renews the time, whatever its uncertainty.
        if (in.m_dOscUnc <= 1e-8) m_bTrustPe = 1;
        m_lTrustPeTime = time;
    } else if (f.IsMember(ZRME_CLK_GPS_BIT) || f.IsMember(ZRME_CLK_GPS_MS) || f.IsMember(ZRME_CLK_GLNS_BIT) ||
               f.IsMember(ZRME_CLK_GLNS_MS)) {
        in.Log("INPUTpe_cb", m_dOscUncCap);
        Update(in, false);
    }
}

void ZrMeClkModMgr::SetClkModFromMkf(ZrMeClkModel in) {
    ZrUtlSet96& f = in.m_otFlags;
    // With trust on, up to and including 120000 ms after the last oscillator input to
    // SetClkModFromPe, the three flags go, which makes usable false below and refuses the whole
    // input.
    if (m_bTrustPe && (s32)(in.m_ulLms - (u32)m_lTrustPeTime) <= 120000) {
        f.Remove(ZRME_CLK_OSC);
        f.Remove(ZRME_CLK_GPS_BIT);
        f.Remove(ZRME_CLK_GLNS_BIT);
        ZR_LOG(78, "Trust PE age %ld\n", (long)(s32)(in.m_ulLms - (u32)m_lTrustPeTime));
    }
    ZR_LOG(78, "SetClkModFromMkf:%f,%c\n", in.m_dOscUnc * 1e9, f.IsMember(ZRME_CLK_OSC) ? 'T' : 'F');
    in.Log("INPUTmk", m_dOscUncCap);
    const bool usable =
        f.IsMember(ZRME_CLK_OSC) || f.IsMember(ZRME_CLK_GPS_BIT) || f.IsMember(ZRME_CLK_GLNS_BIT);
    if (usable && in.m_dOscUnc < 16e-9) {
        Update(in, false);
        return;
    }
    // Not taken, but the epoch still passed: move the model to its time as an epoch without
    // measurements does, or its uncertainty never grows and no search hears of it while the
    // measurements stay too poor (every track lost after a frequency step, say).
    ZrMeClkModel none;
    // The default model passes the number check, since DBL_MAX is finite, and with no flag set
    // just its time has effect.
    none.m_ulLms = in.m_ulLms;
    Update(none, false);
}

void ZrMeClkModMgr::SetClkModFromNoMsmt(ZrMeClkModel in) {
    ZR_LOG(78, "SetClkModFromNoMsmt:%f,%c\n", in.m_dOscUnc * 1e9,
           in.m_otFlags.IsMember(ZRME_CLK_OSC) ? 'T' : 'F');
    in.Log("INPUTnomsmt", m_dOscUncCap);
    Update(in, false);
}

void ZrMeClkModMgr::SetClkModFromReset(ZrMeClkModel in) {
    ZrMeClkModel p = m_otState;
    Propagate(p, in.m_ulLms, TestMode());
    // A reset does not move a well-known oscillator far.
    if (p.m_dOscUnc < m_dOscUncThresh && fabs(in.m_dOscOff - p.m_dOscOff) > 2e-7) {
        in.m_dOscOff = p.m_dOscOff;
        in.m_dOscUnc = m_dOscUncThresh;
        // The input may have come without this flag, and Update would then ignore the offset and
        // uncertainty just filled in.
        in.m_otFlags.Insert(ZRME_CLK_OSC);
    }
    in.Log("INPUTrst", m_dOscUncCap);
    Update(in, true);
    // Trust and cap change after Update, so the input is still judged first by the cap in force
    // before.
    m_bTrustPe = 0;
    m_lTrustPeTime = -1;
    m_dOscUncCap = 3e-7;
}

void ZrMeClkModMgr::SendEvents(const ZrUtlSet96& ev) {
    if (ev.IsEmpty()) zrutl_assert_failed(kUnit, 862);
    if (zrutl_log_enabled(78)) {
        zrutl_log->Printf(78, "<DCM><EVT:");
        struct {
            u32 a, b;
            const char* text;
        } const names[] = {
            {ZRME_CEV_BIT_SYNC, ZRME_CEV_GLNS_BIT_SYNC, "%sBIT SYNC>\n"},
            {ZRME_CEV_BIT_DESYNC, ZRME_CEV_BIT_DESYNC, "<%sBIT DESYNC>\n"},
            {ZRME_CEV_COR_SYNC, ZRME_CEV_GLNS_COR_SYNC, "%sCOR SYNC(Z)>\n"},
            {ZRME_CEV_COR_DESYNC, ZRME_CEV_COR_DESYNC, "%sCOR DESYNC(W)>\n"},
            {ZRME_CEV_COR_CTR, ZRME_CEV_GLNS_COR_CTR, "%sCOR CTR ADJUST>\n"},
            {ZRME_CEV_OSC_CTR, ZRME_CEV_GLNS_OSC_CTR, "%sOSC CTR ADJUST>\n"},
            {ZRME_CEV_OSC_UNC, ZRME_CEV_GLNS_OSC_UNC, "%sOSC UNC ADJUST>\n"},
        };
        for (auto& n : names) {
            if (ev.IsMember(n.a)) zrutl_log->Printf(78, n.text, "");
            // Rows with a equal to b have no GLNS event of their own and would otherwise print
            // twice.
            if (n.b != n.a && ev.IsMember(n.b)) zrutl_log->Printf(78, n.text, "GLNS ");
        }
    }
    if (m_pListener) m_pListener->ClockEvents(1, ev);
}

void ZrMeClkModMgr::SendDeferredEvent(u32) {
    // Kind 2 carries no events; the kind alone tells this call from the one in SendEvents.
    ZrUtlSet96 none;
    if (m_pListener) m_pListener->ClockEvents(2, none);
}
