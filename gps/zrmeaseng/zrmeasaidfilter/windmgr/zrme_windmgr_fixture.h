// Test stand-ins for the measurement manager and the aid listener, and a satellite-aid
// set builder.
#pragma once

#include <map>
#include <vector>

#include "zrme_aidlistener.h"
#include "zrme_msmtsource.h"
#include "zrmepeif_types.h"

// Holds one measurement per satellite and hands it out whatever target time or mode is asked for,
// so nothing is propagated. Tests set now, speed and accel directly and fill meas through Set.
struct FakeMsmt : ZrMeMsmtSource {
    u32 GetLatestMeasTimeMs() override { return now; }
    void GetUserDynamicLimits(u16& v, float& a) override {
        v = speed;
        a = accel;
    }
    const ZrMeSigMeas& GetSigMeasForClockModel(u16 sv, u32) override {
        auto it = meas.find(sv);
        if (it == meas.end()) {
            // One object serves every miss, so a reference to it changes when another satellite is
            // missed.
            empty.Reset(sv);
            return empty;
        }
        return it->second;
    }
    const ZrMeSigMeas& GetSigMeas(u8 sv, double t, bool, bool, bool, bool) override {
        return GetSigMeasForClockModel(sv, (u32)t);
    }
    const ZrMeSigMeas& GetDupSigMeas(u8 sv, u32 t) override { return GetSigMeasForClockModel(sv, t); }
    // Only the presence of the key counts; its bool is not read.
    bool IsBitSyncedWithNav(u8 sv) override { return navSynced.count(sv) != 0; }
    // A code-locked measurement (bit lock too when bit is set).
    void Set(u16 sv, double rst, double rstUnc, double dop, double dopErr, bool bit) {
        // Finds or creates the entry, and Reset then restarts it, so each Set describes the
        // measurement anew.
        ZrMeSigMeas& m = meas[sv];
        m.Reset(sv);
        m.m_otFlags.Insert(ZRME_SIG_CL);
        if (bit) m.m_otFlags.Insert(ZRME_SIG_BL);
        m.m_dRstBiasSec = rst;
        m.m_dRstUncSec = rstUnc;
        m.m_dDoppler = dop;
        m.m_dDopplerErr = dopErr;
    }
    u32 now = 0;
    u16 speed = 0;
    float accel = 0;
    std::map<u16, ZrMeSigMeas> meas;
    std::map<u16, bool> navSynced;
    ZrMeSigMeas empty;
};

struct RecListener : ZrMeAidListener {
    void ClockEvents(u32 kind, const ZrUtlSet96& ev) override { events.push_back({kind, ZrUtlSet96(ev)}); }
    // Packs both numbers into one: kind 1 with value 1 is stored as 17.
    void UserDynamicsChange(u32 kind, u32 value) override { dyn.push_back(kind * 16 + value); }
    void WordStats(bool, u32) override {}
    void SsUpdate(float, u8, u16) override {}
    struct Ev {
        u32 kind;
        ZrUtlSet96 set;
    };
    // Whether any kind-1 report since index from holds the event.
    bool Saw(u32 ev, size_t from = 0) const {
        // A test can note events.size() before a step and pass it as from, to look only at later
        // reports.
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == 1 && events[i].set.IsMember(ev)) return true;
        return false;
    }
    std::vector<Ev> events;
    std::vector<u32> dyn;
};

// One entry with range and Doppler aid (flags C and D; R with a rate).
inline void AidEntry(ZrSatAidSet& set, u32 i, u16 sv, double range, double rangeUnc, double dop,
                     double dopUnc, double rate = 0, bool withRate = false) {
    // i is not checked and must be below ZRME_SAT_AID_ENTRIES.
    ZrSatAidEntry& e = set.m_pEntries[i];
    e.Reset();
    e.m_usSvId = sv;
    e.m_otFlags.Insert(1);
    e.m_otFlags.Insert(4);
    if (withRate) e.m_otFlags.Insert(5);
    e.m_dRangeSec = range;
    e.m_dRangeUncSec = rangeUnc;
    e.m_dDoppler = dop;
    e.m_dDopplerUnc = dopUnc;
    // Stored even without the rate flag, in which case GetSatAid leaves it out of the propagation.
    e.m_dAux = rate;
}

// The default GPS uncertainty of 604800 s is far above the 0.001 s below which SetSatAiding sets
// the GPS bit flag.
inline ZrSatAidSet EmptyAidSet(u32 lms, double gpsTime = 0, double gpsUnc = 604800.0) {
    ZrSatAidSet set;
    set.m_ulLms = lms;
    set.m_dGpsTimeSec = gpsTime;
    set.m_dGpsTimeUncSec = gpsUnc;
    // 0x0FFF marks a slot as unused until AidEntry fills it.
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i) set.m_pEntries[i].m_usSvId = 0x0FFF;
    return set;
}
