// The NVRAM reader on arbitrary stores. The first input byte picks the piece size, the
// ignore mask and whether the rest is the store itself or edits (byte flips and a cut)
// of a good store written first. Whatever the store, reading it must not stop the
// engine, and a store rewritten after damage must read back without an error.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "zrsettings.h"
#include "zrengine.h"
#include "zrnvmem.h"
#include "zrpe_glntimemgr.h"
#include "zrpe_timemgr.h"

namespace {

struct AbortSink : ZrEngineLogSink {
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char*) override {}
    void Fatal(u32, const char*, va_list) override { abort(); }
    u32 GetTimeMs() override { return 0; }
    u32 GetTimeUs() override { return 0; }
    void AssertFailed(const char*, int, const char*) override { abort(); }
};

std::string g_store, g_pending;
u32 g_piece = 128;
int g_writes = 0;

void nv_read(ZrEngine*, ZrNvMem* reader) {
    for (size_t i = 0; i < g_store.size(); i += g_piece) {
        const size_t n = g_store.size() - i < g_piece ? g_store.size() - i : g_piece;
        reader->OnStorageData((const u8*)g_store.data() + i, (u32)n);
    }
}

void nv_write(ZrEngine*, u32 kind, const u8* data, u32 length) {
    if (kind == 0) g_pending.clear();
    if (data && length) g_pending.append((const char*)data, length);
    if (kind == 2) {
        g_store = g_pending;
        ++g_writes;
    }
}

struct Unit {
    Unit()
        : cb(nullptr, nullptr, nullptr, nullptr, nullptr, nv_read, nv_write, nullptr, nullptr, nullptr,
             nullptr),
          utc(&tm),
          glt(&tm),
          nv(&cb, &tm, &glt, &utc),
          asst(&nv, &tm, &glt, nullptr, &settings, &aid) {
        tm.SetUtcMgr(&utc);
        nv.m_pAsst = &asst;
    }
    ZrEngineCallbacks cb;
    ZrPeTimeManager tm;
    ZrPeUtcMgr utc;
    ZrPeGlnTimeMgr glt;
    ZrNvMem nv;
    ZrSettings settings;
    ZrPeRangeAidGen aid;
    ZrPeAsstMgr asst;
};

std::string GoodStore(u8* id) {
    Unit u;
    u.tm.SetCurrentAsicLms(1000);
    u.tm.SetMeStartupTimeInfo(1000, 500000, 0, 1);
    ZrAsstTime t{};
    t.week = 1617;
    t.towMs = 100000000;
    u.tm.SetAsstTime(t, 2, 2);
    const ZrAsstUtc m = {0, 0, 0, 1617 & 0xFF, 15, 1617 & 0xFF, 7, 15};
    u.utc.SetAsstUtc(&m);
    // One record of each assistance kind, so that edits reach their readers.
    ZrAsstEph e{};
    e.svIndex = 3;
    e.ura = 2;
    e.toe = e.toc = 100000 / 16;
    e.sqrtA = 2702822000u;
    u.asst.m_gpsEph.SetAsstEph(&e, 2);
    u.asst.m_gpsEph.GetEphState(4, 1000, nullptr, nullptr);
    ZrAsstAlm a{};
    a.satellite = 6;
    a.toa = 24;
    a.sqrtA = 10554900;
    a.week = 1617 % 256;
    u.asst.m_alm.SetAsstAlmanac(a);
    const s8 iono[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    u.asst.m_ionoMgr.SetAsstIono(iono);
    u.asst.m_clkCal.XEVCalibrate(0, 11, {5, 6, 99000, 1617});
    g_store.clear();
    u.nv.Write();
    *id = u.tm.m_uUnitId;
    return g_store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static AbortSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0xFF);
    record.SetFacMask(0xFFFFFFFF);
    zrutl_log = &record;
    if (size < 2) return 0;
    const u8 mode = data[0];
    g_piece = 1u + (data[1] & 0x7F);
    u8 id = data[1];
    if (mode & 1) {
        // Edits of a good store: pairs (position, xor); a zero xor cuts the store there.
        g_store = GoodStore(&id);
        for (size_t i = 2; i + 1 < size; i += 2) {
            if (g_store.empty()) break;
            const size_t at = data[i] % g_store.size();
            if (data[i + 1] == 0)
                g_store.resize(at);
            else
                g_store[at] = (char)(g_store[at] ^ data[i + 1]);
        }
    } else {
        g_store.assign((const char*)data + 2, size - 2);
    }
    const int writes = g_writes;
    Unit u;
    u.tm.SetUnitId(id);
    u.tm.SetCurrentAsicLms(40);
    u.tm.SetMeStartupTimeInfo(40, 500000 + 1000u * (mode >> 4), 0, 1);
    u.nv.SetDataToIgnore(((mode >> 1) & 7u) << 1, 0);
    u.nv.Read();
    if (g_writes != writes) {
        // Rewritten: it must now read back whole.
        Unit v;
        v.tm.SetUnitId(u.tm.m_uUnitId);
        v.nv.Read();
        if (!v.nv.m_bIntegrity) abort();
    }
    return 0;
}
