// The NVRAM store through the engine's storage callbacks: written, read back with the
// ignore mask and the host's adjustments, damaged stores reported and rewritten, and a
// writer cut off at every write never read back as wrong data.
#include "zrnvmem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "poscomp/zrpe_test_log.h"
#include "zrengine.h"
#include "zrpe_glntimemgr.h"
#include "zrpe_timemgr.h"
#include "zrsettings.h"

namespace {

// The host side: one store, delivered in pieces; a write replaces it when it ends.
struct Host {
    std::string store;
    std::string pending;
    bool hasStore = true;
    u32 piece = 128;
    int reads = 0;
    int writes = 0;        // completed store writes
    int calls = 0;         // write callbacks of the current pass
    int cutAfter = -1;     // the writer stops for good after this many write callbacks
    bool inPlace = false;  // writes go straight into the store (no replacement at the end)
};
Host* H = nullptr;

void nv_read(ZrEngine*, ZrNvMem* reader) {
    ++H->reads;
    if (!H->hasStore) return;
    for (size_t i = 0; i < H->store.size(); i += H->piece) {
        const size_t n = std::min<size_t>(H->piece, H->store.size() - i);
        reader->OnStorageData((const u8*)H->store.data() + i, (u32)n);
    }
}

void nv_write(ZrEngine*, u32 kind, const u8* data, u32 length) {
    if (H->cutAfter >= 0 && H->calls >= H->cutAfter) return;  // power is gone
    ++H->calls;
    if (kind == 0) {
        H->pending.clear();
        if (H->inPlace) H->store.clear();
        H->hasStore = true;
    }
    if (data && length) {
        H->pending.append((const char*)data, length);
        if (H->inPlace) H->store.append((const char*)data, length);
    }
    if (kind == 2) {
        H->store = H->pending;
        ++H->writes;
    }
}

// One engine's worth of the managers the store serves.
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

// The chip's clock running and the time assisted, as a unit has them before it writes.
void GiveTime(Unit* u) {
    u->tm.SetCurrentAsicLms(1000);
    u->tm.SetMeStartupTimeInfo(1000, 500000, 0, 1);
    ZrAsstTime t{};
    t.week = 1617;
    t.towMs = 100000000;
    u->tm.SetAsstTime(t, 2, 2);
}

const ZrAsstUtc kUtc = {0, 0, 0, 1617 & 0xFF, 15, 1617 & 0xFF, 7, 15};

class NvMemTest : public ::testing::Test {
  protected:
    void SetUp() override { H = &host; }
    void TearDown() override { H = nullptr; }

    // A unit with assisted time and a UTC model writes the store.
    std::string WriteGoodStore(u8* unitId) {
        Unit u;
        GiveTime(&u);
        u.utc.SetAsstUtc(&kUtc);
        u.glt.m_uLms = 990;
        u.glt.m_uTodMs = 43200000;
        u.glt.m_uDay = 1200;
        u.glt.m_uYear = 2008;
        u.glt.m_uUnc = 12000;
        u.glt.m_iKp = 1;
        host.hasStore = false;
        u.nv.Write();
        *unitId = u.tm.m_uUnitId;
        return host.store;
    }

    // The next start: the chip kept the unit id and slept sleepMs.
    void Start(Unit* u, u8 unitId, u32 sleepMs) {
        u->tm.SetUnitId(unitId);
        u->tm.SetCurrentAsicLms(40);
        u->tm.SetMeStartupTimeInfo(40, 500000 + sleepMs, 0, 1);
    }

    Host host;
    ZrPeTestLog log_;
};

TEST_F(NvMemTest, WrittenStoreIsReadBackAtStart) {
    u8 id;
    const std::string store = WriteGoodStore(&id);
    EXPECT_EQ(host.writes, 1);
    ASSERT_GE(store.size(), 10u);
    EXPECT_EQ(store.compare(0, 5, "@^@tr"), 0);

    Unit u;
    Start(&u, id, 60000);
    host.reads = 0;
    u.nv.Read();
    EXPECT_EQ(host.reads, 1);
    EXPECT_EQ(host.writes, 1);  // nothing rewritten
    EXPECT_EQ(u.nv.m_bIntegrity, 1);
    EXPECT_EQ(u.nv.m_bUnitIdOk, 1);
    EXPECT_FALSE(log_.Has("NVRAM integrity error"));
    ASSERT_TRUE(u.tm.HasTime());
    ZrPeGpsTime g;
    u.tm.LmsToGps(40, &g);
    EXPECT_EQ(g.week, 1617);
    EXPECT_EQ(g.msOfWeek, 100000000u + 60000u);
    EXPECT_TRUE(u.utc.IsValid());
    EXPECT_EQ(u.tm.m_state.utcOffsetMs, 15000);
    // The GLONASS time record comes back without its evidence.
    EXPECT_EQ(u.glt.m_uLms, 990u);
    EXPECT_EQ(u.glt.m_uTodMs, 43200000u);
    EXPECT_EQ(u.glt.m_uDay, 1200u);
    EXPECT_EQ(u.glt.m_uYear, 2008u);
    EXPECT_EQ(u.glt.m_uUnc, 12000u);
    EXPECT_EQ(u.glt.m_iKp, 1);
}

// The assistance container's records: assisted ephemerides (not XEV ones), the reference
// position, an almanac,
// the ionosphere model and the clock calibration come back at the next start; a
// damaged store drops the ephemerides, the almanac and the model with the rest of what
// was learnt.
TEST_F(NvMemTest, AssistanceRecordsComeBackAndADamagedStoreDropsThem) {
    ZrAsstEph e;
    memset(&e, 0, sizeof e);
    e.ura = 2;
    e.iodc = 0x40;
    e.toe = e.toc = 100000 / 16;
    e.sqrtA = 2702822000u;
    e.af0 = 77;
    const s8 iono[8] = {3, 2, 1, 0, -1, -2, -3, -4};
    std::string store;
    u8 id = 0;
    {
        Unit u;
        GiveTime(&u);
        e.svIndex = 3;
        ASSERT_EQ(1, u.asst.m_gpsEph.SetAsstEph(&e, 2));
        ASSERT_EQ(0, u.asst.m_gpsEph.GetEphState(4, 1000, nullptr, nullptr));
        e.svIndex = 8;
        e.xevFlag = 1;
        ASSERT_EQ(1, u.asst.m_gpsEph.SetAsstEph(&e, 3));
        ASSERT_EQ(0, u.asst.m_gpsEph.GetEphState(9, 1000, nullptr, nullptr));
        u.asst.m_ionoMgr.SetAsstIono(iono);
        ZrAsstAlm alm{};
        alm.satellite = 6;
        alm.toa = 24;
        alm.sqrtA = 10554900;
        alm.m0 = 4242;
        alm.week = 1617 % 256;
        ASSERT_TRUE(u.asst.m_alm.SetAsstAlmanac(alm));
        u.asst.m_asstPos.SetPosition({47.5, 8.25, 400, 10, 20}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
        u.asst.m_clkCal.XEVCalibrate(0, 11, {5, 6, 99000, 1617});
        host.hasStore = false;
        u.nv.Write();
        id = u.tm.m_uUnitId;
        store = host.store;
    }
    for (bool damaged : {false, true}) {
        host.store = store;
        if (damaged) host.store[host.store.size() / 2] ^= 1;
        Unit u;
        Start(&u, id, 60000);
        u.nv.Read();
        EXPECT_EQ(!damaged, u.nv.m_bIntegrity == 1);
        EXPECT_EQ(!damaged, u.asst.m_gpsEph.IsPresent(4)) << damaged;
        EXPECT_FALSE(u.asst.m_gpsEph.IsPresent(9)) << damaged;
        EXPECT_EQ(!damaged, u.asst.m_ionoMgr.IsValid()) << damaged;
        EXPECT_EQ(!damaged, u.asst.m_alm.GetAlmanac(0, 7, nullptr, true)) << damaged;
        ZrAsstPos pos;
        EXPECT_EQ(!damaged, u.asst.m_asstPos.GetPosition(&pos)) << damaged;
        if (damaged) {
            EXPECT_TRUE(log_.Has("NVRAM integrity error"));
            continue;
        }
        s8 got[8];
        ASSERT_EQ(1, u.asst.m_ionoMgr.GetAsstIono(got));
        EXPECT_EQ(0, memcmp(got, iono, 8));
        EXPECT_EQ(47.5, pos.lat);
        // Read back, the position is the store's.
        EXPECT_EQ(u32(ZRPE_POS_FROM_NVRAM), u.asst.m_asstPos.Source());
        ZrAsstAlm back;
        ASSERT_TRUE(u.asst.m_alm.GetPackedAlmanac(6, &back));
        EXPECT_EQ(4242, back.m0);
        const ZrPeClkCalibrateEntry* c = u.asst.m_clkCal.GetValidEntry(0, 11);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(5, c->af0);
        EXPECT_EQ(99000u, c->toc);
    }
}

// Whatever gave the position (the network, or the filter's own last fix), it comes back from
// the store as the store's: a fix of the filter's own would never seed the next start's filter.
TEST_F(NvMemTest, AStoredPositionComesBackAsTheStores) {
    for (u32 source : {u32(ZRPE_POS_FROM_KF), u32(ZRPE_POS_FROM_AGPS), u32(ZRPE_POS_FROM_NVRAM)}) {
        SCOPED_TRACE(source);
        std::string store;
        u8 id = 0;
        {
            Unit u;
            GiveTime(&u);
            u.asst.m_asstPos.SetPosition({37.4, 11.5, 250, 5, 100}, source, nullptr, nullptr);
            ASSERT_EQ(source, u.asst.m_asstPos.Source());
            host.hasStore = false;
            u.nv.Write();
            id = u.tm.m_uUnitId;
            store = host.store;
        }
        host.store = store;
        const size_t before = log_.Text().size();
        Unit u;
        Start(&u, id, 60000);
        u.nv.Read();
        ZrAsstPos pos;
        ASSERT_TRUE(u.asst.m_asstPos.GetPosition(&pos));
        EXPECT_EQ(37.4, pos.lat);
        EXPECT_EQ(5.0, pos.horAcc);
        EXPECT_EQ(u32(ZRPE_POS_FROM_NVRAM), u.asst.m_asstPos.Source());
        EXPECT_NE(std::string::npos, log_.Text().find("Src:FROM_NVRAM, AgeS:", before)) << log_.Text();
    }
}

TEST_F(NvMemTest, PiecesOfAnySizeAndCrLfLineEnds) {
    u8 id;
    std::string store = WriteGoodStore(&id);
    std::string crlf;
    for (char c : store) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    for (u32 piece : {1u, 7u, 128u}) {
        for (const std::string* s : {&store, &crlf}) {
            host.store = *s;
            host.piece = piece;
            Unit u;
            Start(&u, id, 1000);
            u.nv.Read();
            EXPECT_EQ(u.nv.m_bIntegrity, 1) << piece;
            EXPECT_TRUE(u.tm.HasTime());
        }
    }
}

// Damaged stores: each is reported, rewritten clean, and keeps what the managers held
// from elsewhere; a store of another unit keeps its data but not the time it gave.
TEST_F(NvMemTest, DamagedStores) {
    u8 id;
    const std::string good = WriteGoodStore(&id);
    const size_t lastLine = good.rfind("@^@md");
    ASSERT_NE(lastLine, std::string::npos);
    struct Case {
        const char* what;
        std::string store;
        u8 unitId;
        bool integrityError;
        bool utcKept;
        bool timeFromStore;
    };
    std::string badDigest = good;
    badDigest[lastLine + 12] = badDigest[lastLine + 12] == 'A' ? 'B' : 'A';
    std::string badRecord = good;
    badRecord[12] = badRecord[12] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        {"intact", good, id, false, true, true},
        {"bad digest", badDigest, id, true, false, false},
        {"record changed", badRecord, id, true, false, false},
        {"cut before the digest", good.substr(0, lastLine), id, true, false, false},
        {"cut inside a line", good.substr(0, lastLine / 2), id, true, false, false},
        {"cut inside the digest line", good.substr(0, lastLine + 9), id, true, false, false},
        {"garbage", std::string("\x01\xff garbage\n###\n", 15), id, true, false, false},
        {"a line too long", std::string(400, 'A') + "\n" + good, id, true, false, false},
        {"garbage line inserted", "@^@tr04BBAQ==\n" + good, id, true, false, false},
        {"another unit", good, u8(id + 1), false, true, false},
        {"lines after the digest", good + "@^@ut04BBAQ==\n", id, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeTestLog log;
        host.store = c.store;
        host.hasStore = true;
        const int writesBefore = host.writes;
        Unit u;
        Start(&u, c.unitId, 5000);
        u.nv.Read();
        EXPECT_EQ(log.Has(" NVRAM integrity error detected\n"), c.integrityError);
        EXPECT_EQ(host.writes - writesBefore, c.integrityError ? 1 : 0);
        EXPECT_EQ(u.utc.IsValid(), c.utcKept);
        EXPECT_EQ(u.tm.HasTime(), c.timeFromStore);
        if (c.unitId != id) {
            EXPECT_TRUE(log.Has("NVRAM UnitId mismatch detected"));
        }
        if (c.store.size() > good.size() && c.store.compare(0, good.size(), good) == 0) {
            EXPECT_TRUE(log.Has("NVRAM err @^@ut04BBAQ=="));
        }

        // What is in the store now reads back without an error.
        ZrPeTestLog again;
        Unit v;
        Start(&v, u.tm.m_uUnitId, 5000);
        v.nv.Read();
        EXPECT_FALSE(again.Has("NVRAM integrity error"));
        EXPECT_EQ(v.nv.m_bIntegrity, 1);
    }
}

TEST_F(NvMemTest, TimeLearntElsewhereSurvivesADamagedStore) {
    u8 id;
    std::string store = WriteGoodStore(&id);
    store[12] = store[12] == 'A' ? 'B' : 'A';
    host.store = store;
    Unit u;
    u.tm.SetCurrentAsicLms(70000);
    ZrAsstTime t{};
    t.week = 1700;
    t.towMs = 5000000;
    u.tm.SetAsstTime(t, 1, 2);
    u.nv.Read();
    EXPECT_TRUE(log_.Has(" NVRAM integrity error detected\n"));
    ASSERT_TRUE(u.tm.HasTime());
    // The rewritten store carries it.
    Unit v;
    Start(&v, u.tm.m_uUnitId, 1000);
    v.tm.m_state.extLow = 0;
    v.nv.Read();
    ASSERT_TRUE(v.tm.HasTime());
    ZrPeGpsTime g;
    v.tm.LmsToGps(40, &g);
    EXPECT_EQ(g.week, 1700);
}

TEST_F(NvMemTest, MissingOrEmptyStoreIsNoError) {
    for (bool has : {false, true}) {
        ZrPeTestLog log;
        host.hasStore = has;
        host.store.clear();
        host.writes = 0;
        Unit u;
        u.nv.Read();
        EXPECT_FALSE(log.Has("integrity error"));
        EXPECT_EQ(host.writes, 0);
    }
}

TEST_F(NvMemTest, IgnoreMaskAndHostAdjustments) {
    u8 id;
    const std::string good = WriteGoodStore(&id);
    struct Case {
        u32 mask;
        bool utc, time;
        const char* line;
    } cases[] = {
        {0, true, true, nullptr},
        {ZRNV_IGNORE_UTC, false, true, " Skip reading utc\n"},
        {ZRNV_IGNORE_TIME, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        ZrPeTestLog log;
        host.store = good;
        Unit u;
        Start(&u, id, 1000);
        u.nv.SetDataToIgnore(c.mask, 0);
        u.nv.Read();
        EXPECT_EQ(u.utc.IsValid(), c.utc);
        EXPECT_EQ(u.tm.HasTime(), c.time);
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line));
        }
    }
    // The write half keeps a kind out of the store.
    {
        host.store = good;
        Unit u;
        Start(&u, id, 1000);
        u.nv.Read();
        ASSERT_TRUE(u.utc.IsValid());
        u.nv.SetDataToIgnore(ZRNV_IGNORE_UTC << 16, 0);
        u.nv.Write();
        EXPECT_EQ(host.store.find("@^@ut"), std::string::npos);
        EXPECT_NE(host.store.find("@^@tr"), std::string::npos);
        EXPECT_TRUE(log_.Has(" NVRAM write complete (Clear 0x1000000)\n"));
    }
    // Set then clear leaves the mask as it was.
    Unit u;
    u.nv.SetDataToIgnore(0x10, 0);
    u.nv.SetDataToIgnore(0x10, 1);
    EXPECT_EQ(u.nv.m_uIgnoreMask, 0u);
    EXPECT_TRUE(log_.Has("NVRAM SetDataToIgnore(0x10[0x0])\n"));
    EXPECT_TRUE(log_.Has("NVRAM SetDataToIgnore(0x0[0x10])\n"));

    // The RTC error of the start-up settings moves the recovered time.
    host.store = good;
    Unit r;
    Start(&r, id, 60000);
    r.nv.SetRtcError(-20000);
    r.nv.Read();
    ZrPeGpsTime g;
    ASSERT_TRUE(r.tm.HasTime());
    r.tm.LmsToGps(40, &g);
    EXPECT_EQ(g.msOfWeek, 100000000u + 40000u);
    EXPECT_TRUE(log_.Has("RTC ERROR introduced -20000 ms\n"));
    r.nv.AlterOscValues(12, -3);
    EXPECT_TRUE(log_.Has("ZrNvMem::AlterOscValues(12,-3)\n"));
}

// The writer loses power after its k-th write, for every k: the chip then still has the
// unit id of the last complete store. A store that replaces the old one only when
// complete is read back as the old or the new content; one written in place may be lost
// (reported and cleared) but is never read back as wrong data.
TEST_F(NvMemTest, PowerCutAtEveryWrite) {
    u8 id;
    const std::string old = WriteGoodStore(&id);
    // The new content is written a day later.
    auto writeNew = [&](int cut, bool inPlace, u8* newId) {
        host.store = old;
        host.calls = 0;
        host.cutAfter = cut;
        host.inPlace = inPlace;
        Unit u;
        Start(&u, id, 86400000);
        u.nv.Read();
        EXPECT_TRUE(u.tm.HasTime());
        u.nv.Write();
        host.cutAfter = -1;
        *newId = u.tm.m_uUnitId;
        return host.calls;
    };
    u8 newId;
    const int total = writeNew(-1, false, &newId);
    const std::string fresh = host.store;
    ASSERT_NE(fresh, old);
    ASSERT_GE(total, 3);
    for (bool inPlace : {false, true}) {
        for (int k = 0; k <= total; ++k) {
            SCOPED_TRACE(testing::Message() << (inPlace ? "in place " : "replaced ") << k);
            u8 ignored;
            writeNew(k, inPlace, &ignored);
            const u8 chipId = k >= total ? newId : id;
            ZrPeTestLog log;
            Unit u;
            Start(&u, chipId, 0);
            u.tm.SetMeStartupTimeInfo(40, 500000 + 86400000 + 1000, 0, 1);
            u.nv.Read();
            if (!inPlace) {
                EXPECT_TRUE(host.store == (k >= total ? fresh : old));
                EXPECT_FALSE(log.Has("integrity error"));
                EXPECT_TRUE(u.tm.HasTime());
            }
            if (inPlace && k == 0) {
                EXPECT_EQ(host.store, old);
            }
            if (u.tm.HasTime()) {
                // Old or new, the store gives the same instant one second after this start.
                ZrPeGpsTime g;
                u.tm.LmsToGps(40, &g);
                EXPECT_EQ(g.week, 1617);
                EXPECT_EQ(g.msOfWeek, 100000000u + 86400000u + 1000u);
            }
        }
    }
}

TEST_F(NvMemTest, WriteDoesNotRecoverFromTheStoreItReadsBack) {
    u8 id;
    const std::string good = WriteGoodStore(&id);  // offset 15000 ms in the store
    Unit u;
    u.tm.SetUnitId(id);
    u.tm.SetCurrentAsicLms(5000);
    ZrAsstTime t{};
    t.week = 1617;
    t.towMs = 100000000 + 3600000;
    u.tm.SetAsstTime(t, 2, 2);
    u.tm.SetUtcOffsetMs(16000);
    // Without the UTC model's say, only the time record could change the offset.
    u.nv.SetDataToIgnore(ZRNV_IGNORE_UTC, 0);
    host.store = good;
    u.nv.Write();
    EXPECT_EQ(u.tm.m_state.utcOffsetMs, 16000);
    EXPECT_EQ(u.tm.m_bSleepHandled, 0);
    ZrPeGpsTime g;
    u.tm.LmsToGps(5000, &g);
    EXPECT_EQ(g.msOfWeek, 100000000u + 3600000u);
}

}  // namespace
