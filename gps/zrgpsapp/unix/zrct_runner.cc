// The job runner (module 0 of the job, event mask 1): the configured job's tasks run one
// engine run each, in order, repeated as the job and each task ask; and the result dumps of
// the test requests (required assistance, GPS data) in the HAL log.
#include <stdio.h>
#include <string.h>

#include "zrct_engine_cmd.h"
#include "zrct_irm.h"
#include "zrengine.h"

namespace {

// Runs the configured job as a state machine and writes the results of test requests to the HAL
// log as XML-like text. ZrctRunnerInit hands out the job record as the module's context, and
// ZrArpNmeaTkmEvents moves it on with incoming events, posting a task's records, applying its
// aiding, starting its requests and then waiting for the engine to go idle. Requests start through
// ZrctTkmStartRequest, which gives the slot a listener for its NMEA text and a result hook chosen
// by kind. The dump functions share the last item kind between calls, so the items of one dump
// must arrive in order.
ZrctJobRecord g_job;
GpsHal* g_dumpHal;  // where the dumps go: the HAL object, set by the interpreter or a query

// The usual path is kReady, kTaskStart, kStartup, kAiding, kRequests, kWaitStop, where kStartup
// and kAiding are skipped if the task has nothing for them. kWaitStop leads back to kTaskStart for
// another run, or to kDone.
enum {
    kIdle = 0,
    kReady = 1,
    kTaskStart = 2,
    kStartup = 3,
    kAiding = 4,
    kRequests = 5,
    kWaitStop = 6,
    kDone = 7,
};

// An all-zero record means that the task has no start-up change. The record is compared word by
// word through a copy, so its size must stay a multiple of four: a remainder would make the copy
// overrun the array.
bool startup_pending(const ZrctStartupRec& r) {
    u32 words[sizeof r / 4];
    memcpy(words, &r, sizeof r);
    for (u32 w : words)
        if (w) return true;
    return false;
}

GpsHal* dump_hal(void) {
    return g_dumpHal ? g_dumpHal : GpsHalInstance();
}

void on_nothing(ZrctReqSlot*, const void*) {}

ZrctListener* listener_of(ZrctReqSlot* s) {
    return (ZrctListener*)s->owner[2];
}
void on_open(ZrctReqSlot* s) {
    if (listener_of(s)) ZrctListenerOnOpen(listener_of(s));
}
void on_nmea(ZrctReqSlot* s, const char* text, u32 n) {
    if (listener_of(s)) ZrctListenerOnWrite(listener_of(s), (const u8*)text, n);
}
// A listener that has a slot number is closed properly; one still at -1 is given back by clearing
// its name. The owner pointer is cleared last, so a second call for the same slot does nothing.
void on_close(ZrctReqSlot* s) {
    ZrctListener* l = listener_of(s);
    if (!l) return;
    if (l->slot != -1)
        ZrctListenerOnClose(l);
    else
        l->name[0] = '\0';
    s->owner[2] = nullptr;
}

void runner_key(void*, const char*, const char*) {}

// What the item writer remembers between calls.
u32 g_lastKind;

// Null means that the kind is not an almanac, which element_name uses to choose between its two
// ways of naming.
const char* alm_constellation(u32 kind) {
    switch (kind) {
        case 2:
            return "GPS";
        case 128:
            return "GLONASS";
        case 256:
            return "QZSS";
        default:
            return nullptr;
    }
}

void element_name(u32 kind, char* out, u32 size) {
    const char* c = alm_constellation(kind);
    if (c) {
        GpsHalSnprintf(out, size, "Alm_%s_Data", c);
        return;
    }
    const char* n = "";
    switch (kind) {
        case 1:
            n = "Eph_GPS_Data";
            break;
        case 4:
            n = "TimeData";
            break;
        case 8:
            n = "PosQual";
            break;
        case 16:
            n = "IonoData";
            break;
        case 32:
            n = "UtcData";
            break;
        case 64:
            n = "Alm_SBAS_Data";
            break;
    }
    GpsHalStrCpy(out, size, n);
}

// A change of kind opens an element, and a null item closes it. Two ephemerides followed by a
// null, all of kind 1, give the opening Eph_GPS_Data tag, two eph lines and the closing tag; a
// null as the first call of a kind gives one empty element. A caller that moves to another kind
// without the null leaves the element open.
void write_item(GpsHal* hal, u32 kind, const void* item) {
    if (kind != 0 && kind != 0x8000) {
        char name[32];
        element_name(kind, name, sizeof name);
        if (kind != g_lastKind)
            GpsHalLog(hal, item ? "  <%s>\n" : "  <%s/>\n", name);
        else if (!item)
            GpsHalLog(hal, "  </%s>\n", name);
    }
    // Stored for the marker kinds 0 and 0x8000 too, so a new dump opens its first element even if
    // the previous dump ended with the same kind.
    g_lastKind = kind;
    if (!item || kind == 0 || kind == 0x8000) return;
    switch (kind) {
        case 1: {
            const ZrctDataEph* e = (const ZrctDataEph*)item;
            GpsHalLog(hal, "    <eph id=\"%d\" URA=\"%d\" health=\"%d\" />\n", (int)e->satellite, (int)e->ura,
                      (int)e->health);
            break;
        }
        case 2:
        case 128:
        case 256: {
            const ZrctDataAlm* a = (const ZrctDataAlm*)item;
            GpsHalLog(hal, "    <%s id=\"%d\"  toa=\"%d\" health=\"%hu\"/>\n", alm_constellation(kind),
                      (int)a->satellite, (int)a->toa, (unsigned short)a->health);
            break;
        }
        case 4: {
            const ZrctDataTime* t = (const ZrctDataTime*)item;
            GpsHalLog(hal, "    <gps_time WeekNum=\"%hu\" TowMs=\"%lu\" UncUsec=\"%lu\" />\n",
                      (unsigned short)t->week, (unsigned long)t->towMs, (unsigned long)t->uncUs);
            break;
        }
        case 8: {
            const ZrctDataPos* p = (const ZrctDataPos*)item;
            GpsHalLog(hal, "    <pos_qual lat=\"%.6f\" lon=\"%.6f\" alt=\"%.1f\" he=\"%.1f\" ve=\"%.1f\"/>\n",
                      p->lat, p->lon, p->alt, p->horErr, p->verErr);
            break;
        }
        case 16:
            GpsHalLog(hal, "    <iono alfa0=\"%d\"/>\n", (int)((const ZrctDataIono*)item)->alfa0);
            break;
        case 32: {
            const ZrctDataUtc* u = (const ZrctDataUtc*)item;
            GpsHalLog(hal, "    <utc utcTot=\"%d\" utcWNt=\"%d\" />\n", (int)u->tot, (int)u->wnt);
            break;
        }
        case 64: {
            const ZrctDataSbas* s = (const ZrctDataSbas*)item;
            GpsHalLog(hal, "    <SBAS prn=\"%d\" lon=\"%.1f\" health=\"%hu\"/>\n", (int)s->prn, s->lon,
                      (unsigned short)s->health);
            break;
        }
    }
}

}  // namespace

void ZrctDumpSetContext(GpsHal* hal) {
    g_dumpHal = hal;
}

// Kind 0 starts a dump and kind 0x8000 ends it; they write only the outer tag, chosen by alm.
// Kinds in between go to write_item.
void ZrctDumpData(bool alm, u32 kind, const void* item) {
    GpsHal* hal = dump_hal();
    if (kind == 0) GpsHalLogText(hal, alm ? "<zrlAlm>\n" : "<zrlData>\n");
    write_item(hal, kind, item);
    if (kind == 0x8000) GpsHalLogText(hal, alm ? "</zrlAlm>\n" : "</zrlData>\n");
}

void ZrctDumpDataCb(ZrctReqSlot*, const void* value) {
    const ZrctGpsDataItem* d = (const ZrctGpsDataItem*)value;
    if (d) ZrctDumpData(false, d->kind, d->item);
}

void ZrctDumpAlmCb(ZrctReqSlot*, const void* value) {
    const ZrctGpsDataItem* d = (const ZrctGpsDataItem*)value;
    if (d) ZrctDumpData(true, d->kind, d->item);
}

// Logs one heading per group, then its entries with the constellation named only where it changes:
// entries (0,3), (0,7), (2,1) become "GPS,3,7  GLONASS,1". A null report returns early and so
// never reaches the abort at the end.
void ZrTkmAsstResponse(ZrctReqSlot* slot, const void* report) {
    GpsHal* hal = dump_hal();
    GpsHalLogText(hal, "ZrTkmAsstResponse()\n");
    const ZrctRqdAsstReport* r = (const ZrctRqdAsstReport*)report;
    if (!r) return;
    static const char* const kGroup[] = {"BE", "ALM", "XEV", "CBEE"};
    static const char* const kConst[] = {"GPS", "SBAS", "GLONASS", "QZSS"};
    for (const ZrctRqdAsstGroup& g : r->group) {
        GpsHalLog(hal, "%s[%d]\n", kGroup[g.type & 3], (int)g.count);
        char line[101];
        line[0] = '\0';
        int last = -1;
        // The heading above shows the full count, but no more than 32 entries are listed.
        u32 n = g.count < 32 ? g.count : 32;
        for (u32 i = 0; i < n; ++i) {
            int c = g.entry[i][0] & 3;
            char part[24];
            if (c != last) {
                GpsHalSnprintf(part, sizeof part, "  %s", kConst[c]);
                GpsHalStrCat(line, sizeof line, part);
                last = c;
            }
            GpsHalSnprintf(part, sizeof part, ",%d", (int)g.entry[i][1]);
            GpsHalStrCat(line, sizeof line, part);
            // Flushing beyond 80 characters leaves room in the 101 bytes for the next name and
            // number. The last constellation is remembered across the break, so a continued line
            // may begin with a bare number.
            if (strlen(line) > 80) {
                GpsHalLog(hal, "%s\n", line);
                line[0] = '\0';
            }
        }
        if (line[0]) GpsHalLog(hal, "%s\n", line);
    }
    GpsHal* h = ZrctJobContextGet()->hal;
    // With NVRAM writes suppressed the job ends as soon as the report is logged. The flag is read
    // from the job's own HAL, which need not be the one the dump went to.
    if (h && h->cSuppressNvmemWrite && slot) ZrctJobAbort(slot->engine, 0);
}

void ZrctReqOnPosResult(ZrctReqSlot* slot, const void*) {
    // The link counters are the HAL's own; the position record carries none.
    static const GpsHalLinkStats kNone = {};
    if (slot && slot->owner[2]) GpsHalSerialErrorsLog(ZrctJobContextGet()->hal, &kNone);
}

// Returns 1 when the item's kind was known and passed on, 0 when it was ignored; the engine's own
// answer is not reported. The time and frequency records are zeroed first, so fields the item does
// not carry go out as 0.
int ZrctTaskAsst(ZrEngine* engine, const ZrctAsstItem* item) {
    switch (item->kind) {
        case 1: {
            ZrctLog("XML: <gps_time WeekNum=\"%d\", TowMs=\"%d\"/>\n", (int)item->week, (int)item->towMs);
            ZrAsstTime t;
            memset(&t, 0, sizeof t);
            t.week = item->week;
            t.towMs = item->towMs;
            ZrctZrEngSetAsstTimeCoarse(engine, &t);
            return 1;
        }
        case 2: {
            ZrAsstPos p{item->lat, item->lon, item->alt, item->horAcc, item->verAcc};
            ZrctZrEngSetAsstPosEx(engine, &p, item->ageSec);
            return 1;
        }
        case 4: {
            ZrRefFreqStatus s;
            memset(&s, 0, sizeof s);
            s.offset = item->offsetPpb;
            s.uncertainty = item->uncPpb;
            s.state = item->freqValid;
            s.value = (s32)item->freqAgeSec;
            ZrctZrEngRefFreqStatus(engine, &s);
            return 1;
        }
        default:
            return 0;
    }
}

// Null means that no listener or no slot was to be had, and the runner ends the job on it. A
// non-null slot may already be free again, when the engine refused the request or it was a
// benchmark, so check its request pointer before relying on it.
ZrctReqSlot* ZrctTkmStartRequest(ZrEngine* engine, const ZrctReqDesc* d) {
    ZrctListener* l = ZrctListenerCreate("req_tkm");
    if (!l) return nullptr;
    ZrctReqSlot* s = ZrctReqSlotAlloc(d, engine);
    if (!s) {
        // No slot took over the listener, so it is given back here; otherwise it would stay in use
        // with nobody to close it.
        l->name[0] = '\0';
        return nullptr;
    }
    // The hooks are set after the allocation, which wipes the slot, and before the start, which
    // calls the open hook and may already deliver a status.
    s->owner[2] = l;
    s->open = on_open;
    s->release = on_close;
    s->nmea = on_nmea;
    switch (d->kind) {
        case ZRCT_REQ_PERIODIC:
        case ZRCT_REQ_SINGLE:
        case ZRCT_REQ_MEAS_SINGLE:
        case ZRCT_REQ_MEAS_PERIODIC:
            s->result = ZrctReqOnPosResult;
            break;
        case ZRCT_REQ_FTEST:
            s->result = on_nothing;
            break;
        case ZRCT_REQ_RQD_ASST:
            s->result = ZrTkmAsstResponse;
            break;
        case ZRCT_REQ_GPS_DATA:
            s->result = ZrctDumpDataCb;
            break;
        default:
            break;
    }
    ZrctReqStart(engine, s);
    // A request the engine never took (or a benchmark, which holds none) frees its listener.
    if (!s->request) on_close(s);
    return s;
}

void* ZrctRunnerInit(void) {
    memset(&g_job, 0, sizeof g_job);
    // The pass counter is raised before it is compared, so -1 means one pass, just as 0 and 1 do.
    g_job.repeat = -1;
    g_job.state = kReady;
    g_lastKind = 0;
    return &g_job;
}

// The event's content is ignored: its arrival alone moves the job on. States that need not wait
// follow each other within one call; the function returns after starting a request, while the
// engine is busy, and when the job is idle or done.
void ZrArpNmeaTkmEvents(void* ctx, ZrEngine* engine, GpsHalEvent*) {
    ZrctJobRecord* j = (ZrctJobRecord*)ctx;
    GpsHal* hal = ZrctJobContextGet()->hal;
    for (;;) {
        switch (j->state) {
            case kIdle:
                return;
            case kReady:
                j->second = 0;
                j->curTask = 0;
                // A job without tasks goes straight to the quit.
                if (j->taskCount <= 0) {
                    j->state = kDone;
                    break;
                }
                j->state = kTaskStart;
                break;
            case kTaskStart: {
                ZrctTask& t = j->tasks[j->curTask];
                if (t.name[0]) {
                    GpsHalSnprintf(t.banner, sizeof t.banner, "---TASK---<%s>---TASK---|%d of %d|\n", t.name,
                                   (int)t.curRun + 1, (int)t.repeat);
                    GpsHalLogText(hal, t.banner);
                }
                if (strcmp(j->name, "ASSERT") == 0) fflush(nullptr);
                // Both records are posted before aiding and requests, because those can load the
                // engine, and the far-start record is taken over when it starts.
                ZrctPostFeatures(engine, &t.features);
                ZrctPostFarStart(engine, &t.farStart);
                if (startup_pending(t.startup)) {
                    j->state = kStartup;
                } else if (t.asstCount > 0) {
                    t.curAsst = 0;
                    j->state = kAiding;
                } else {
                    t.curReq = 0;
                    j->state = kRequests;
                }
                break;
            }
            case kStartup: {
                ZrctTask& t = j->tasks[j->curTask];
                ZrctPostStartupNv(engine, &t.startup);
                if (t.asstCount > 0) {
                    t.curAsst = 0;
                    j->state = kAiding;
                } else {
                    t.curReq = 0;
                    j->state = kRequests;
                }
                break;
            }
            case kAiding: {
                ZrctTask& t = j->tasks[j->curTask];
                // The count comes from the configuration, so the loop is also held to the size of
                // the table.
                for (; t.curAsst < t.asstCount && t.curAsst < ZRCT_ASST; ++t.curAsst)
                    ZrctTaskAsst(engine, &t.asst[t.curAsst]);
                t.curReq = 0;
                j->state = kRequests;
                break;
            }
            case kRequests: {
                ZrctTask& t = j->tasks[j->curTask];
                if (t.curReq >= t.reqCount || t.curReq >= ZRCT_REQS) {
                    j->state = kWaitStop;
                    break;
                }
                ZrctReqSlot* s = ZrctTkmStartRequest(engine, &t.req[t.curReq]);
                t.reqSlot[t.curReq] = s;
                // Without a slot the whole job is given up: neither the task's remaining requests
                // nor later tasks are started.
                if (!s) {
                    j->state = kDone;
                    break;
                }
                if (++t.curReq >= t.reqCount) j->state = kWaitStop;
                // One request per turn; and a turn must come even when nothing else will
                // (an engine left unloaded asks the loop to sleep for a day).
                GpsHalPostEvent(GPSHAL_EV_NONE, nullptr, 0);
                return;
            }
            case kWaitStop: {
                // The state stays as it is, and the next event asks again.
                if (!ZrctEngineIdle(engine)) return;
                ZrctTask& t = j->tasks[j->curTask];
                // Runs nest inside tasks and tasks inside passes. Tasks A and B with repeat 2 in a
                // job with repeat 2 run A A B B A A B B. A task's repeat of 0 still gives one run,
                // since the count is raised before the comparison.
                if (++t.curRun < t.repeat) {
                    j->state = kTaskStart;
                    break;
                }
                if (++j->curTask < j->taskCount) {
                    j->state = kTaskStart;
                    break;
                }
                if (++j->second >= j->repeat) {
                    j->state = kDone;
                    break;
                }
                // After a pass curRun stands at the repeat count or above. Left there, it would
                // give each task a single run in the next pass.
                for (s16 i = 0; i < j->taskCount; ++i) {
                    j->tasks[i].curRun = 0;
                    j->tasks[i].curAsst = 0;
                    j->tasks[i].curReq = 0;
                }
                j->curTask = 0;
                j->state = kTaskStart;
                break;
            }
            case kDone:
                // Once is enough: the quit ends the job after the engine has stopped.
                if (!ZrctJobContextGet()->stopRequested) ZrctJobQuit(engine);
                return;
            default:
                GpsHalLog(hal, "ZrArpNmeaTkmEvents: unknown state %d\n", (int)j->state);
                fflush(nullptr);
                return;
        }
    }
}

// The task's start-up, feature and far-start records go to the job context first.
void ZrctPostTaskRecords(ZrEngine* engine, const ZrctTask& t) {
    // Posted even when it is all zero, unlike in the state machine, which skips an empty start-up
    // record.
    ZrctPostStartupNv(engine, &t.startup);
    ZrctPostFeatures(engine, &t.features);
    ZrctPostFarStart(engine, &t.farStart);
}

ZrctModuleEntry ZrctIrmModule(void);

// Returns the number of entries written, 0 if there is no room for both, and then nothing is
// written. The order matters: the runner must come first to be module 0.
u32 ZrctShellModules(ZrctModuleEntry* e, u32 room) {
    if (room < 2) return 0;
    e[0] = ZrctModuleEntry{ZrctRunnerInit, nullptr, runner_key, nullptr, 0x00000001, ZrArpNmeaTkmEvents};
    e[1] = ZrctIrmModule();
    return 2;
}
