// The control-FIFO command interpreter: test tools write one-line commands into the control
// FIFO to start and stop requests, hand the engine aiding, switch power save, PPS, CPU level
// and flight mode, prepare the next engine start, and quit or abort the job.
#include "zrct_irm.h"

#include <stdlib.h>
#include <string.h>

#include "zrct_engine_cmd.h"
#include "zrengine.h"
#include "zrpe_fixstatus.h"
#include "zrpe_reqhdlr_meas.h"

namespace {

// Turns one text line from the control FIFO into engine calls or request slots. ZrctIrmDispatch
// logs the line, splits a copy of it with Words, skips the first word, matches the second against
// kKeywords and leaves the remaining words, mostly name and value pairs, to a handler. Handlers
// that make a request create a slot, fill its parameters, bind a named listener where output is
// wanted, and call start(). The listener in owner[2] is also the key by which stop finds the slot.
// This variable gathers the bits of clear commands until abort uses them.
u32 g_pendingClear;

// Keywords in the order they are tried: a command word matches the first one it begins with.
const struct {
    // Compared as a prefix, so a longer keyword must stand above a shorter one that it begins
    // with: below req_pos, req_pos_single would start a periodic request. Extra letters are
    // accepted, so req_position counts as req_pos.
    const char* word;
    int command;
} kKeywords[] = {
    {"req_arm_syncin", ZRCT_IRM_ARM_SYNCIN},
    {"req_pos_single", ZRCT_IRM_POS_SINGLE},
    {"req_pos", ZRCT_IRM_POS_PERIODIC},
    {"req_meas_single", ZRCT_IRM_MEAS_SINGLE},
    {"req_meas", ZRCT_IRM_MEAS_PERIODIC},
    {"req_cntin", ZRCT_IRM_CNTIN},
    {"req_collect_eph", ZRCT_IRM_COLLECT_EPH},
    {"stop", ZRCT_IRM_STOP},
    {"quit", ZRCT_IRM_QUIT},
    {"abort", ZRCT_IRM_ABORT},
    {"clear", ZRCT_IRM_CLEAR},
    {"req_aid", ZRCT_IRM_REQ_AID},
    {"set_aid", ZRCT_IRM_SET_AID},
    {"req_gps_data", ZRCT_IRM_REQ_GPS_DATA},
    {"factory", ZRCT_IRM_FACTORY},
    {"startup", ZRCT_IRM_STARTUP},
    {"pwm", ZRCT_IRM_PWM},
    {"pps", ZRCT_IRM_PPS},
    {"cpu", ZRCT_IRM_CPU},
    {"ref_time", ZRCT_IRM_REF_TIME},
    {"fix_status", ZRCT_IRM_FIX_STATUS},
    {"xev", ZRCT_IRM_XEV},
    {"clk_unc_change", ZRCT_IRM_CLK_UNC_CHANGE},
    {"supl_ni", ZRCT_IRM_SUPL_NI},
    {"flight_mode", ZRCT_IRM_FLIGHT_MODE},
};

// The log line of each command number (1..25); null for those recognised but not served.
const char* const kCmdLog[] = {
    nullptr,
    "IRM: ZRCT_IRM_CMD_START_POS_SINGLE\n",
    "IRM: ZRCT_IRM_CMD_START_POS_PERIODIC\n",
    "IRM: ZRCT_IRM_CMD_START_MEAS_SINGLE\n",
    "IRM: ZRCT_IRM_CMD_START_MEAS_PERIODIC\n",
    "IRM: ZRCT_IRM_CMD_START_CNTIN\n",
    "IRM: ZRCT_IRM_CMD_START_COLLECT_EPH\n",
    "IRM: ZRCT_IRM_CMD_ARM_SYNCIN_CAPTURE\n",
    "IRM: ZRCT_IRM_CMD_FACTORY\n",
    "IRM: ZRCT_IRM_REQ_AID\n",
    "IRM: ZRCT_IRM_REQ_GPS_DATA\n",
    "IRM: ZRCT_IRM_CMD_STOP\n",
    "IRM: ZRCT_IRM_CMD_QUIT\n",
    "IRM: ZRCT_IRM_CMD_ABORT\n",
    "IRM: ZRCT_IRM_CMD_CLEAR\n",
    "IRM: ZRCT_IRM_STARTUP\n",
    "IRM: ZRCT_IRM_PWM\n",
    "IRM: ZRCT_IRM_PPS\n",
    "IRM: ZRCT_IRM_CPU\n",
    "IRM: ZRCT_IRM_SET_AID\n",
    "IRM: ZRCT_IRM_SET_REF_TIME\n",
    nullptr,
    "IRM: ZRCT_IRM_SET_FIX_STATUS\n",
    "IRM: ZRCT_IRM_CLOCK_UNC_CHANGE\n",
    nullptr,
    "",  // flight_mode logs its own lines
};

// Each name has a bit of its own, so that several can be joined in one mask by nv_pairs().
const struct {
    const char* name;
    u32 bit;
} kNvIgnore[] = {
    {"ignore_pos", 0x01}, {"ignore_nav", 0x02}, {"ignore_time", 0x04},    {"ignore_ram_alm", 0x08},
    {"ignore_osc", 0x10}, {"ignore_xev", 0x20}, {"ignore_rom_alm", 0x40},
};

// Names for the factory-test values; lookup() takes the plain number as well.
const struct {
    const char* name;
    u32 value;
} kFtMode[] = {{"ZR_FACT_TEST_ONCE", 0}, {"ZR_FACT_TEST_CONT", 1}}, kFtItems[] = {{"ZR_FACT_TEST_CW", 0},
                                                                                  {"ZR_FACT_TEST_CN0", 1},
                                                                                  {"ZR_FACT_TEST_FRQ", 2},
                                                                                  {"ZR_FACT_TEST_WER", 3},
                                                                                  {"ZR_FACT_TEST_ACQ", 4}};

// The words of one line: the copy is split in place, so words stay valid while it lives.
struct Words {
    char buf[ZRCT_IRM_LINE_MAX];
    char* save;
    bool started;

    // Copies the line; false when it is too long or too short to hold a command.
    bool Load(const char* text, u32 length) {
        save = nullptr;
        started = false;
        buf[0] = '\0';
        if (!text || length > ZRCT_IRM_LINE_MAX) return false;
        // A line of exactly ZRCT_IRM_LINE_MAX bytes is accepted but loses its last byte to the
        // closing zero.
        u32 n = length < ZRCT_IRM_LINE_MAX - 1 ? length : ZRCT_IRM_LINE_MAX - 1;
        memcpy(buf, text, n);
        buf[n] = '\0';
        // The copy is measured, not length, so a zero byte inside the text ends the line there. At
        // least 9 characters are needed, counting the first word and the separators: "x quit" has
        // 6 and is refused.
        return strlen(buf) > 8;
    }
    const char* Next() {
        // strtok_r wants the buffer on the first call and null afterwards, when it goes on from
        // save. A run of separators counts as one, so there are no empty words, and a comma
        // separates as well as a blank does.
        const char* w = strtok_r(started ? nullptr : buf, " \t,\n\r", &save);
        started = true;
        return w;
    }
};

int command_of(const char* word) {
    if (!word) return ZRCT_IRM_NONE;
    for (auto& k : kKeywords)
        if (strncmp(word, k.word, strlen(k.word)) == 0) return k.command;
    return ZRCT_IRM_NONE;
}

GpsHal* hal_of(ZrEngine* engine) {
    // Falls back to GpsHalInstance() so that the handlers have a HAL to log to when the engine
    // yields none.
    GpsHal* h = ZrctGetHal(engine);
    return h ? h : GpsHalInstance();
}

// Lenient reading: 12abc gives 12 and abc gives 0. Handlers that report bad values use the read_
// functions below, which refuse both.
s32 dec(const char* w) {
    return (s32)strtol(w, nullptr, 10);
}
u32 udec(const char* w) {
    return (u32)strtoul(w, nullptr, 10);
}
// Exact comparison: True, yes and 1 count as false.
bool is_true(const char* w) {
    return strcmp(w, "true") == 0;
}
u32 nv_bit(const char* name) {
    for (auto& n : kNvIgnore)
        if (strcmp(name, n.name) == 0) return n.bit;
    return 0;
}
// A name from the table wins. Otherwise the whole word must be a number, which is taken without a
// check against the table, and anything else gives the fallback. ZR_FACT_TEST_CN0 and 1 both yield
// 1, while 1x yields the fallback.
template <typename T, size_t N>
u32 lookup(const T (&table)[N], const char* w, u32 fallback) {
    for (auto& e : table)
        if (strcmp(w, e.name) == 0) return e.value;
    char* end = nullptr;
    unsigned long v = strtoul(w, &end, 10);
    return end != w && *end == '\0' ? (u32)v : fallback;
}

// A whole number or a float with nothing after it.
bool read_f64(const char* w, f64* out) {
    char* end = nullptr;
    f64 v = strtod(w, &end);
    // The first test catches a word with no number in it, the second a number with something
    // behind it, such as 12.5m.
    if (end == w || *end != '\0') return false;
    *out = v;
    return true;
}
bool read_s32(const char* w, s32* out) {
    char* end = nullptr;
    long v = strtol(w, &end, 10);
    if (end == w || *end != '\0') return false;
    *out = (s32)v;
    return true;
}
bool read_u32(const char* w, u32* out) {
    char* end = nullptr;
    // strtoul takes a minus sign and wraps the value, so that -1 would become the largest number;
    // a leading minus is therefore refused first.
    if (*w == '-') return false;
    unsigned long v = strtoul(w, &end, 10);
    if (end == w || *end != '\0') return false;
    *out = (u32)v;
    return true;
}

// ---- listener callbacks of a request slot -----------------------------------------------------

ZrctListener* listener_of(ZrctReqSlot* s) {
    // owner[2] holds what ZrctIrmBindListener put there. It is null once on_close has run, which
    // is why the callbacks test it before use.
    return (ZrctListener*)s->owner[2];
}
void on_open(ZrctReqSlot* s) {
    if (listener_of(s)) ZrctListenerOnOpen(listener_of(s));
}
void on_nmea(ZrctReqSlot* s, const char* text, u32 n) {
    if (listener_of(s)) ZrctListenerOnWrite(listener_of(s), (const u8*)text, n);
}
// Gives the listener back and clears owner[2], so a second call, from start() or as the slot's
// release callback, finds nothing left to do. A listener whose slot is -1 skips the close call and
// just has its name emptied.
void on_close(ZrctReqSlot* s) {
    ZrctListener* l = listener_of(s);
    if (!l) return;
    if (l->slot != -1) {
        ZrctListenerOnClose(l);
    } else {
        l->name[0] = '\0';
    }
    s->owner[2] = nullptr;
}

void log_meas(const char* what, const void* record) {
    const ZrPeMeasReport* r = (const ZrPeMeasReport*)record;
    if (!r) return;
    // The loop is held to the size of the entry array, while the line shows the count as the
    // report gave it.
    u32 n = r->count < (u32)ZRPE_MEASRPT_MAX ? r->count : (u32)ZRPE_MEASRPT_MAX;
    // One log line, not one per satellite.
    char line[200];
    GpsHalSnprintf(line, sizeof line, "ZrctIrmMeas(%s) %d = {", what, (int)r->count);
    for (u32 i = 0; i < n; ++i) {
        char part[16];
        // The printed number is one above the stored one, so satellite 0 shows as 1.
        GpsHalSnprintf(part, sizeof part, "%d ", (int)(r->entry[i].satellite + 1));
        GpsHalStrCat(line, sizeof line, part);
    }
    GpsHalStrCat(line, sizeof line, "}\n");
    ZrctLog("%s", line);
}
void on_meas_single(ZrctReqSlot*, const void* record) {
    log_meas("Single", record);
}
void on_meas_periodic(ZrctReqSlot*, const void* record) {
    log_meas("Periodic", record);
}
void on_nothing(ZrctReqSlot*, const void*) {}

// Starts a slot; a slot whose request could not be made gives its listener back.
void start(ZrEngine* engine, ZrctReqSlot* s) {
    ZrctReqStart(engine, s);
    // A slot without a request after ZrctReqStart is the sign of failure, except for
    // ZRCT_REQ_BENCH, where it is not taken as one. on_close does nothing for slots that have no
    // listener.
    if (!s->request && s->desc.kind != ZRCT_REQ_BENCH) {
        on_close(s);
        GpsHalLog(hal_of(engine), "IRM: request could not be started\n");
    }
}

// ---- command handlers ---------------------------------------------------------------------------

void ZrctIrmSingle(ZrEngine* engine, Words& w, int cmd) {
    bool meas = cmd == ZRCT_IRM_MEAS_SINGLE;
    ZrctReqSlot* s = ZrctReqCreate(meas ? ZRCT_REQ_MEAS_SINGLE : ZRCT_REQ_SINGLE, engine);
    if (!s) return;
    // The listener's name comes first, then the pairs. After the command word, "out acc 50 timeout
    // 30" binds listener out and sets accuracy 50 and timeout 30. Unknown names are skipped
    // together with their value. A name without a value ends the reading, and the pairs before it
    // stay in force.
    const char* name = w.Next();
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) break;
        if (strcmp(n, "acc") == 0) {
            if (meas)
                s->desc.params.measSingle.accuracy = dec(v);
            else
                s->desc.params.single.accuracy = dec(v);
        } else if (strcmp(n, "timeout") == 0) {
            s->desc.timeout = dec(v);
        }
    }
    if (!ZrctIrmBindListener(s, name)) return;
    GpsHalLog(hal_of(engine), "\tIRM:ss%s(%ds)\n", meas ? "Meas" : "", (int)s->desc.timeout);
    start(engine, s);
}

void ZrctIrmPeriodic(ZrEngine* engine, Words& w, int cmd) {
    bool meas = cmd == ZRCT_IRM_MEAS_PERIODIC;
    ZrctReqSlot* s = ZrctReqCreate(meas ? ZRCT_REQ_MEAS_PERIODIC : ZRCT_REQ_PERIODIC, engine);
    if (!s) return;
    // Position and measurement requests keep these settings in separate parameter blocks, so meas
    // picks the target for each name. PeriodicTimeOutSec has a place in the position block alone
    // and is ignored for measurements.
    ZrctReqParams& p = s->desc.params;
    const char* name = w.Next();
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) break;
        // The value is read as s32 first; validfix, duration_sec and PeriodicTimeOutSec are then
        // narrowed to s16 and have to stay within 32767.
        s32 x = dec(v);
        if (strcmp(n, "period") == 0) {
            (meas ? p.measPeriodic.periodMs : p.periodic.periodMs) = (u32)x;
        } else if (strcmp(n, "fixcount") == 0) {
            (meas ? p.measPeriodic.fixCountLimit : p.periodic.fixCountLimit) = x;
        } else if (strcmp(n, "validfix") == 0) {
            (meas ? p.measPeriodic.validFixLimit : p.periodic.validFixLimit) = (s16)x;
        } else if (strcmp(n, "acc") == 0) {
            (meas ? p.measPeriodic.accuracy : p.periodic.accuracy) = x;
        } else if (strcmp(n, "duration_sec") == 0) {
            s->desc.timeout = (s16)x;
        } else if (strcmp(n, "PeriodicTimeOutSec") == 0) {
            if (!meas) p.periodic.periodicTimeout = (s16)x;
        }
    }
    if (!ZrctIrmBindListener(s, name)) return;
    start(engine, s);
    GpsHalLog(hal_of(engine), meas ? "\tIRM:perMeas\n" : "\tIRM:per\n");
}

void ZrctIrmCntinResult(ZrctReqSlot*, const void* record) {
    const ZrctCntinRec* r = (const ZrctCntinRec*)record;
    // The offset is a plain fraction, scaled to parts per billion for the log: 0.0000005 prints as
    // 500.0. The uncertainty is printed as stored.
    if (r) ZrctLog("\aIRM CNTIN %d %.1f %.1f\n", (int)r->status, r->offset * 1000000000.0, r->uncertainty);
}

// The platform's sync-in time hook: where the latch time comes from lies outside the
// daemon; this build reports success and leaves both records as they are.
bool sync_in_time(GpsHal*, ZrPulseTimeGps*, ZrPulseTimeGps*) {
    return true;
}

void OnSyncInLatched(ZrctReqSlot* s, const void*) {
    ZrPulseTimeGps freq, second;
    memset(&freq, 0, sizeof freq);
    memset(&second, 0, sizeof second);
    if (sync_in_time(hal_of(s->engine), &freq, &second)) {
        ZrctZrEngSetAsstFreq(s->engine, &freq, 1);
        return;
    }
    char msg[120];
    GpsHalSnprintf(msg, sizeof msg, "OnSyncInLatched::NTP Failed maybe NTP Server not Ready!\n");
    GpsHalLogText(hal_of(s->engine), msg);
}

void ZrctIrmStartFactory(ZrEngine* engine, Words& w) {
    GpsHal* hal = hal_of(engine);
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_FTEST, engine);
    if (!s) {
        GpsHalLog(hal, "IRM: request not avaliable\n");
        return;
    }
    GpsHalLog(hal, "IRM: ZrctIrmStartFactory\n");
    ZrctReqFtestParams& f = s->desc.params.ftest;
    const char* name = w.Next();
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) break;
        if (strcmp(n, "prn") == 0)
            f.prn = (s16)dec(v);
        else if (strcmp(n, "duration_sec") == 0)
            s->desc.timeout = dec(v);
        else if (strcmp(n, "avg_int_sec") == 0)
            f.avgIntervalSec = (s16)dec(v);
        else if (strcmp(n, "ZR_FACT_TEST_MODE") == 0)
            f.mode = lookup(kFtMode, v, f.mode);
        else if (strcmp(n, "ZR_FACT_TEST_ITEMS") == 0)
            f.items = lookup(kFtItems, v, f.items);
    }
    // Logged before the listener is bound, so the values as understood can be seen even if the
    // command goes no further.
    GpsHalLog(hal, "IRM: prn=%d,duration_sec=%d,avg_int_sec=%d,mode=%d,items=%d\n", (int)f.prn,
              (int)s->desc.timeout, (int)f.avgIntervalSec, (int)f.mode, (int)f.items);
    if (ZrctIrmBindListener(s, name)) start(engine, s);
}

void ZrctIrmReqGpsData(ZrEngine* engine, Words& w) {
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_GPS_DATA, engine);
    if (!s) return;
    // Set before start(), so that the dump callbacks have their HAL by the time a result comes in.
    ZrctDumpSetContext(hal_of(engine));
    const char* v = w.Next();
    // The default callback; the word alm swaps it for ZrctDumpAlmCb with a fixed mask. Another
    // word is read as a decimal mask, and with no word at all the mask stays as ZrctReqCreate left
    // it.
    s->result = ZrctDumpDataCb;
    if (v && strcmp(v, "alm") == 0) {
        s->desc.params.gpsData.dataMask = 450;
        s->result = ZrctDumpAlmCb;
    } else if (v) {
        s->desc.params.gpsData.dataMask = udec(v);
    }
    start(engine, s);
}

void ZrctIrmStop(ZrEngine* engine, Words& w) {
    const char* v = w.Next();
    if (!v) return;
    if (strcmp(v, "all") == 0) {
        ZrctReqStopAll(engine);
        return;
    }
    // A request is addressed by its listener's name, since the listener pointer is the key for
    // ZrctFindReqSlot. Requests started without a listener, such as req_cntin, have no name to
    // give here and are reached with all.
    ZrctListener* l = ZrctListenerFind(v);
    ZrctReqSlot* s = l ? ZrctFindReqSlot(l, engine) : nullptr;
    if (!s) {
        GpsHalLog(hal_of(engine), "IRM: req not found\n");
        return;
    }
    ZrctReqStop(engine, s);
}

// NV-ignore pairs: every known name whose value is "true" adds its bit.
u32 nv_pairs(Words& w, ZrctStartupRec* rec) {
    // rec is null for clear, which then skips names other than the ignore bits, and is set for
    // startup, which fills the record from them. "ignore_pos true ignore_osc true pos_age_sec 60"
    // returns 0x01 | 0x10 = 0x11 and sets posAgeSec to 60. A pair such as "ignore_pos false" adds
    // nothing.
    u32 mask = 0;
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) break;
        u32 bit = nv_bit(n);
        if (bit) {
            if (is_true(v)) mask |= bit;
        } else if (!rec) {
            continue;
        } else if (strcmp(n, "rtc_error_ms") == 0) {
            rec->rtcErrorMs = udec(v);
        } else if (strcmp(n, "pos_error") == 0) {
            if (is_true(v)) rec->posError = 1;
        } else if (strcmp(n, "pos_age_sec") == 0) {
            rec->posAgeSec = udec(v);
        } else if (strcmp(n, "osc_age_sec") == 0) {
            rec->oscAgeSec = udec(v);
        } else if (strcmp(n, "osc_unc_ppb") == 0) {
            rec->oscUncPpb = udec(v);
        }
    }
    return mask;
}

void ZrctIrmCpu(ZrEngine* engine, Words& w) {
    const char* v = w.Next();
    if (!v) return;
    s32 level;
    if (strcmp(v, "low") == 0) {
        level = 0;
    } else if (strcmp(v, "normal") == 0) {
        level = 10;
    } else if (strncmp(v, "medium", 6) == 0) {
        // The rest of the word is the level: medium7 gives 7 and medium10 gives 10, the same as
        // normal. Plain medium and tails outside 1 to 10, such as medium0 or medium11, give 1.
        const char* d = v + 6;
        if (strcmp(d, "10") == 0)
            level = 10;
        else if (d[0] >= '1' && d[0] <= '9' && d[1] == '\0')
            level = d[0] - '0';
        else
            level = 1;
    } else {
        // An unknown word makes no engine call, so the level stays as it is.
        return;
    }
    ZrctZrEngSetCpuUsage(engine, level);
}

void ZrctIrmPps(ZrEngine* engine, Words& w) {
    const char* state = w.Next();
    if (!state) return;
    const char* offset = w.Next();
    // The width is looked for only after an offset. Switching on takes both, and with one missing
    // nothing is sent or logged; switching off takes neither.
    const char* width = offset ? w.Next() : nullptr;
    s32 st = dec(state);
    if (st == 0) {
        ZrctZrEngSetPpsSettings(engine, 0, 0, 0);
        GpsHalLog(hal_of(engine), "\aPPS OFF\n");
    } else if (st == 1 && offset && width) {
        ZrctZrEngSetPpsSettings(engine, 1, dec(offset), udec(width));
        GpsHalLog(hal_of(engine), "\aPPS ON\n");
    }
}

// A bad pair of set_aid: "illegal" value, a "missing" one, or an "unknown" name.
void aid_error(GpsHal* hal, const char* form, const char* what, const char* name, const char* value) {
    GpsHalLog(hal, "IRM: %s %s parameter \"%s\" = \"%s\"\n", form, what, name, value);
}

void ZrctIrmSetAid_pos(ZrEngine* engine, Words& w) {
    GpsHal* hal = hal_of(engine);
    // No name is required: whatever the line leaves out is sent with the value given here.
    f64 lat = 0, lon = 0, alt = 50.0, hor = 10000.0, ver = 3000.0;
    u32 age = 0;
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) {
            aid_error(hal, "ZrctIrmSetAid_pos", "illegal", n, "missing");
            return;
        }
        // The float names resolve to the variable to fill. A null target leaves AgeSec, an
        // integer, as the one other name that is known.
        f64* target = strcmp(n, "Lat") == 0      ? &lat
                      : strcmp(n, "Lon") == 0    ? &lon
                      : strcmp(n, "Alt") == 0    ? &alt
                      : strcmp(n, "HorAcc") == 0 ? &hor
                      : strcmp(n, "VerAcc") == 0 ? &ver
                                                 : nullptr;
        bool ok;
        if (target)
            ok = read_f64(v, target);
        else if (strcmp(n, "AgeSec") == 0)
            ok = read_u32(v, &age);
        else {
            aid_error(hal, "ZrctIrmSetAid_pos", "unknown", n, v);
            return;
        }
        // Unlike the request commands, a single bad pair ends this command, so the engine gets a
        // position only when the whole line could be read.
        if (!ok) {
            aid_error(hal, "ZrctIrmSetAid_pos", "illegal", n, v);
            return;
        }
    }
    ZrAsstPos p;
    memset(&p, 0, sizeof p);
    p.lat = lat;
    p.lon = lon;
    p.alt = alt;
    p.horAcc = hor;
    p.verAcc = ver;
    int r = ZrctZrEngSetAsstPosEx(engine, &p, age) ? 1 : 0;
    GpsHalLog(hal, "IRM: ZrctIrmSetAid_pos %0.6f,%0.6f,%0.1f [%0.1f,%0.1f] %d = %d\n", lat, lon, alt, hor,
              ver, (int)age, r);
}

void ZrctIrmSetAid_freq(ZrEngine* engine, Words& w) {
    GpsHal* hal = hal_of(engine);
    s32 offset = 0;
    u32 unc = 0;
    // These flags decide what is sent after the loop. Without unc_ppb no status goes out; unc_ppb
    // alone sends state 5, and together with offst_ppb it sends state 4 and the offset.
    bool haveOffset = false, haveUnc = false;
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) {
            aid_error(hal, "ZrctIrmSetAid_freq", "illegal", n, "missing");
            return;
        }
        bool ok;
        if (strcmp(n, "offst_ppb") == 0) {
            ok = haveOffset = read_s32(v, &offset);
        } else if (strcmp(n, "unc_ppb") == 0) {
            ok = haveUnc = read_u32(v, &unc);
            // The status field is a u16, so just the low 16 bits count: 70000 becomes 70000 -
            // 65536 = 4464.
            unc &= 0xFFFF;
        } else if (strcmp(n, "offst_age_sec") == 0) {
            u32 age;
            ok = read_u32(v, &age);
            if (ok) {
                // This and grow_ppb take effect inside the loop, so they stay in force even when a
                // later pair is bad and ends the command.
                ZrctSetNvAdjustA(engine, age);
                GpsHalLog(hal, "IRM: ZrctIrmSetAid_freq +%lus\n", (unsigned long)age);
            }
        } else if (strcmp(n, "grow_ppb") == 0) {
            s32 grow;
            ok = read_s32(v, &grow);
            if (ok) {
                ZrctSetNvAdjustB(engine, (u32)grow);
                GpsHalLog(hal, "IRM: ZrctIrmSetAid_freq %ldppb\n", (long)grow);
            }
        } else {
            aid_error(hal, "ZrctIrmSetAid_freq", "unknown", n, v);
            return;
        }
        if (!ok) {
            aid_error(hal, "ZrctIrmSetAid_freq", "illegal", n, v);
            return;
        }
    }
    if (!haveUnc) return;
    ZrRefFreqStatus st;
    memset(&st, 0, sizeof st);
    st.uncertainty = (u16)unc;
    if (haveOffset) {
        st.offset = offset;
        st.state = 4;
        ZrctZrEngRefFreqStatus(engine, &st);
        GpsHalLog(hal, "IRM: ZrctIrmSetAid_freq %ldppb +/- %huppb\n", (long)offset, (unsigned short)unc);
    } else {
        st.state = 5;
        ZrctZrEngRefFreqStatus(engine, &st);
        GpsHalLog(hal, "IRM: ZrctIrmSetAid_freq +/-%huppb\n", (unsigned short)unc);
    }
}

void ZrctIrmSetAid(ZrEngine* engine, Words& w) {
    const char* v = w.Next();
    if (v && strcmp(v, "pos") == 0)
        ZrctIrmSetAid_pos(engine, w);
    else if (v && strcmp(v, "freq") == 0)
        ZrctIrmSetAid_freq(engine, w);
    else
        GpsHalLog(hal_of(engine), "IRM: ZrctIrmSetAid %s aiding \"%s\"\n", v ? "unknown" : "missing",
                  v ? v : "");
}

void IRMSetRefTime(ZrEngine* engine, Words& w) {
    // flags gathers 1 for week and 2 for tow, in either order, and only the sum 3 lets the command
    // go on. unc_ms may be left out: unc then stays 1000 and the log puts <ignore> before the
    // number.
    u32 flags = 0, tow = 0, unc = 1000;
    u16 week = 0;
    bool haveUnc = false;
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) break;
        if (strcmp(n, "week") == 0) {
            week = (u16)dec(v);
            flags |= 1;
        } else if (strcmp(n, "tow") == 0) {
            tow = udec(v);
            flags |= 2;
        } else if (strcmp(n, "unc_ms") == 0) {
            unc = udec(v);
            haveUnc = true;
        }
    }
    GpsHal* hal = hal_of(engine);
    if (flags != 3) {
        GpsHalLog(hal, "IRMSetRefTime:: Incorrect formatting flagsRcvd %d\n", (int)flags);
        return;
    }
    GpsHalLog(hal, "IRMSetRefTime:: WN=%d TOW=%ld %s%lu\n", (int)week, (long)tow,
              haveUnc ? "UNC_MS=" : "<ignore>", (unsigned long)unc);
    ZrAsstTime t;
    memset(&t, 0, sizeof t);
    t.week = week;
    // Taken over unscaled, so the command gives tow in milliseconds: one hour into the week is
    // 3600000.
    t.towMs = tow;
    ZrctZrEngSetAsstTime(engine, &t, unc);
}

void ZrctIrmFixStatus(ZrEngine* engine) {
    // Static, but cleared on each call, so nothing carries over from an earlier command. The
    // values that follow are fixed; the command takes none from the line.
    static ZrPe_FixStatus f;
    memset((void*)&f, 0, sizeof f);
    f.posValid = 1;
    f.lat = 33.7;
    f.lon = -122.2;
    f.alt = 123.4;
    f.alt2 = 12345.2;
    f.hAcc = 1234.1;
    ZrctZrEngSetFixStatus(engine, &f);
}

void ZrctIrmClkUnc(ZrEngine* engine, Words& w) {
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) break;
        if (strcmp(n, "unc") != 0) continue;
        s32 unc = dec(v);
        // Values outside 1 to 2000 are passed over and the loop goes on. Each valid pair sends a
        // status of its own, so "unc 50 unc 100" sends two.
        if (unc < 1 || unc > 2000) continue;
        ZrRefFreqStatus st;
        memset(&st, 0, sizeof st);
        st.uncertainty = (u16)unc;
        st.state = 5;
        ZrctZrEngRefFreqStatus(engine, &st);
    }
}

void ZrctIrmFlightMode(ZrEngine* engine, Words& w) {
    GpsHal* hal = hal_of(engine);
    const char* v = w.Next();
    if (v) GpsHalLog(hal, "IRM: ZRCT_IRM_FLIGHT_MODE\n");
    // A missing word counts as off, so flight_mode alone switches the mode off. Nonzero numbers
    // switch it on, negative ones included.
    bool on = v && dec(v) != 0;
    GpsHalLog(hal, on ? "IRM: ZRCT_IRM_FLIGHT_MODE,1\n" : "IRM: ZRCT_IRM_FLIGHT_MODE,0\n");
    ZrctZrEngSetFlightMode(engine, on ? 1 : 0);
}

// For requests that take neither a listener nor parameters. result may be null, as it is for
// req_collect_eph.
void ZrctIrmSimple(ZrEngine* engine, s32 kind, ZrctSlotResultFn result) {
    ZrctReqSlot* s = ZrctReqCreate(kind, engine);
    if (!s) return;
    s->result = result;
    start(engine, s);
}

void ZrctIrmSyncin(ZrEngine* engine, Words& w) {
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_SYNCIN, engine);
    if (!s) return;
    for (const char* n; (n = w.Next());) {
        const char* v = w.Next();
        if (!v) break;
        if (strcmp(n, "timeout") == 0) s->desc.timeout = dec(v);
    }
    s->result3 = OnSyncInLatched;
    start(engine, s);
}

void ZrctIrmReqAid(ZrEngine* engine, Words& w) {
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_RQD_ASST, engine);
    if (!s) return;
    if (ZrctIrmBindListener(s, w.Next())) start(engine, s);
}

void irm_key(void*, const char*, const char*) {}

}  // namespace

// Tells which command a line holds without running it, by the same steps as ZrctIrmDispatch. The
// first word is skipped whatever it is, so "irm stop all" gives ZRCT_IRM_STOP, and a line with one
// word gives ZRCT_IRM_NONE.
int ZrctIrmParse(const char* text, u32 length) {
    Words w;
    if (!w.Load(text, length)) return ZRCT_IRM_NONE;
    if (!w.Next()) return ZRCT_IRM_NONE;
    return command_of(w.Next());
}

u32 ZrctIrmPendingClear(void) {
    return g_pendingClear;
}

// Ties the slot's open, nmea and release callbacks to the named listener and picks the result
// callback by request kind. It is called before start(), so that the callbacks are in place when
// the request runs. On false, for a missing name or a listener that could not be made, the slot is
// unchanged.
bool ZrctIrmBindListener(ZrctReqSlot* s, const char* name) {
    if (!name) return false;
    ZrctListener* l = ZrctListenerCreate(name);
    if (!l) return false;
    s->owner[2] = l;
    s->open = on_open;
    s->nmea = on_nmea;
    s->release = on_close;
    switch (s->desc.kind) {
        case ZRCT_REQ_PERIODIC:
        case ZRCT_REQ_SINGLE:
            s->result = ZrctReqOnPosResult;
            break;
        case ZRCT_REQ_MEAS_SINGLE:
            s->result = on_meas_single;
            break;
        case ZRCT_REQ_MEAS_PERIODIC:
            s->result = on_meas_periodic;
            break;
        case ZRCT_REQ_FTEST:
            s->result = on_nothing;
            break;
        case ZRCT_REQ_RQD_ASST:
            s->result = ZrTkmAsstResponse;
            break;
        default:
            // Other kinds keep the result callback they already had.
            break;
    }
    return true;
}

void ZrctCntinCalResult(GpsHal* hal, const void* record) {
    const ZrctCntinRec* r = (const ZrctCntinRec*)record;
    if (!r) return;
    if (r->status == 1) {
        GpsHalLog(hal, "\aCNTIN Calibrated %0.1fppb (+/-%0.1fppb)\n", r->offset * 1000000000.0,
                  r->uncertainty);
        return;
    }
    // Indexed by status. OK is never printed, as status 1 has returned above, but it holds its
    // place so that the later names line up: status 3 logs "No input frequency", and a status
    // above 5 logs "unknown".
    static const char* const kNames[] = {"Not used",
                                         "OK",
                                         "Frequency out of range",
                                         "No input frequency",
                                         "HAL unresponsive",
                                         "Frequency unreliable"};
    GpsHalLog(hal, "\aCNTIN Error[%d]: \"%s\"\n", (int)r->status,
              r->status <= 5 ? kNames[r->status] : "unknown");
}

void* ZrctIrmInit(void) {
    g_pendingClear = 0;
    return nullptr;
}

// The hooks that need an engine or its HAL are set here because ZrctIrmInit is called without one.
void ZrctIrmStart(void*, ZrEngine* engine) {
    ZrctListenerClearAll();
    ZrctSetRefFreqHook(engine, ZrctCntinCalResult);
    ZrctDumpSetContext(hal_of(engine));
}

void ZrctIrmDispatch(void*, ZrEngine* engine, GpsHalEvent* event) {
    GpsHal* hal = hal_of(engine);
    const char* text = (const char*)event->data;
    // An event without data, or with a length of 0 or less, counts as an empty line: it is logged,
    // and Load() then refuses it.
    u32 length = event->length > 0 && text ? (u32)event->length : 0;
    // The event's bytes need not end in a zero: log a bounded copy.
    char shown[ZRCT_IRM_LINE_MAX + 16];
    // The copy holds up to ZRCT_IRM_LINE_MAX + 15 characters, so a line that is too long for
    // Load() still shows in the log.
    u32 n = length < sizeof shown - 1 ? length : (u32)sizeof shown - 1;
    if (n) memcpy(shown, text, n);
    shown[n] = '\0';
    GpsHalLog(hal, "IRM: [%s] CMD\n", shown);

    Words w;
    int cmd = ZRCT_IRM_NONE;
    if (w.Load(text, length) && w.Next()) cmd = command_of(w.Next());
    // The range is tested before the table is read, whose entries run from 0 to 25. A null entry
    // marks a keyword that is recognised but not served, and it gets the same answer as an unknown
    // word.
    if (cmd < 1 || cmd > 25 || !kCmdLog[cmd]) {
        GpsHalLog(hal, "IRM: Unknown cmd\n");
        return;
    }
    if (kCmdLog[cmd][0]) GpsHalLogText(hal, kCmdLog[cmd]);
    switch (cmd) {
        case ZRCT_IRM_POS_SINGLE:
        case ZRCT_IRM_MEAS_SINGLE:
            ZrctIrmSingle(engine, w, cmd);
            break;
        case ZRCT_IRM_POS_PERIODIC:
        case ZRCT_IRM_MEAS_PERIODIC:
            ZrctIrmPeriodic(engine, w, cmd);
            break;
        case ZRCT_IRM_CNTIN:
            ZrctIrmSimple(engine, ZRCT_REQ_CNTIN, ZrctIrmCntinResult);
            break;
        case ZRCT_IRM_COLLECT_EPH:
            ZrctIrmSimple(engine, ZRCT_REQ_COLLECT_EPH, nullptr);
            break;
        case ZRCT_IRM_ARM_SYNCIN:
            ZrctIrmSyncin(engine, w);
            break;
        case ZRCT_IRM_FACTORY:
            ZrctIrmStartFactory(engine, w);
            break;
        case ZRCT_IRM_REQ_AID:
            ZrctIrmReqAid(engine, w);
            break;
        case ZRCT_IRM_REQ_GPS_DATA:
            ZrctIrmReqGpsData(engine, w);
            break;
        case ZRCT_IRM_STOP:
            ZrctIrmStop(engine, w);
            break;
        case ZRCT_IRM_QUIT:
            ZrctJobQuit(engine);
            break;
        case ZRCT_IRM_ABORT:
            // The gathered bits are passed on first and reset afterwards, so each abort uses them
            // up and the next one starts from none.
            ZrctJobAbort(engine, g_pendingClear);
            g_pendingClear = 0;
            break;
        case ZRCT_IRM_CLEAR:
            // Successive clear commands add up. The bits are kept in the upper half of the word:
            // ignore_pos and ignore_time give 0x05, stored as 0x50000.
            g_pendingClear |= nv_pairs(w, nullptr) << 16;
            break;
        case ZRCT_IRM_STARTUP: {
            ZrctStartupRec r;
            // Values the line does not name stay 0, which means no adjustment when the engine
            // reads its store.
            memset(&r, 0, sizeof r);
            u32 mask = nv_pairs(w, &r);
            ZrctSetStartupParams(engine, mask, r.rtcErrorMs, r.posError, r.posAgeSec, r.oscAgeSec,
                                 r.oscUncPpb);
            break;
        }
        case ZRCT_IRM_PWM: {
            const char* v = w.Next();
            // A word other than on or off, or none, leaves power save as it is.
            if (v && strcmp(v, "on") == 0) ZrctZrEngEnablePowerSave(engine, 1);
            if (v && strcmp(v, "off") == 0) ZrctZrEngEnablePowerSave(engine, 0);
            break;
        }
        case ZRCT_IRM_PPS:
            ZrctIrmPps(engine, w);
            break;
        case ZRCT_IRM_CPU:
            ZrctIrmCpu(engine, w);
            break;
        case ZRCT_IRM_SET_AID:
            ZrctIrmSetAid(engine, w);
            break;
        case ZRCT_IRM_REF_TIME:
            IRMSetRefTime(engine, w);
            break;
        case ZRCT_IRM_FIX_STATUS:
            ZrctIrmFixStatus(engine);
            break;
        case ZRCT_IRM_CLK_UNC_CHANGE:
            ZrctIrmClkUnc(engine, w);
            break;
        case ZRCT_IRM_FLIGHT_MODE:
            ZrctIrmFlightMode(engine, w);
            break;
        default:
            break;
    }
}

// Module entry of the interpreter: no context, no configuration keys.
ZrctModuleEntry ZrctIrmModule(void) {
    // GPSHAL_EV_CTRL_FIFO is the event kind this module asks for, so ZrctIrmDispatch can take the
    // event's data as command text.
    return ZrctModuleEntry{ZrctIrmInit, nullptr, irm_key, ZrctIrmStart, GPSHAL_EV_CTRL_FIFO, ZrctIrmDispatch};
}
