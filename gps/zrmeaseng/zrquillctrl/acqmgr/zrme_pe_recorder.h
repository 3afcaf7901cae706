// Test helper: the position engine as the measurement engine's chip side sees it, keeping
// what it is handed and the chip bytes in a transport.
#pragma once

#include <string>
#include <vector>

#include "zrme_link_fixture.h"
#include "zrme_peif.h"

// Events with a history go to vectors in call order; the scalars beside them, such as cntinRatio
// and syncinMs, keep just the latest value. The GPS subframe, SBAS frame, GLONASS string and
// data-bit calls are dropped.
struct ZrMePeRecorder : ZrMePosEngIf {
    void SetSIGMeasuement(const ZrMeas&) override { ++sets; }
    void SetGpsSubframe(const ZrMeGpsSubframe&) override {}
    void SetSbasFrame(const ZrMeSbasFrame&) override {}
    void SetGlnsString(const ZrMeGlnsString&) override {}
    void SetDataBits(const ZrMeDataBits&) override {}
    void SetSvIdRanges(const u8*) override { ++ranges; }
    // Keeps the first count of the latest call; the second is ignored.
    void SetChanCounts(u8 n, u8) override { channels = n; }
    void SetAsicTimeRef(u32, u32, u16, u8, bool, double, double, bool) override { ++timeRefs; }
    // Forwards the bytes unchanged while a transport is set; without one they are discarded.
    void SendToAsic(const u8* data, s16 length) override {
        if (transport) transport->SendToAsic(data, length);
    }
    void AsicStopped() override { ++stopped; }
    void CntinReport(u8 status, double ratio, u16) override {
        cntin.push_back(status);
        cntinRatio = ratio;
    }
    void PpsCaptureReport(double ms) override { pps.push_back(ms); }
    void RefTimeCaptureReport(double hs, double rtc) override { reftime.push_back({hs, rtc}); }
    void SetEpochTime(const ZrMeEpochTime& e) override { epochs.push_back(e); }
    void SyncInReport(u8 status, double ms) override {
        syncin.push_back(status);
        syncinMs = ms;
    }
    void StopCommBreakdown() override { ++breakdowns; }
    void StopAsicMismatch() override { ++mismatches; }
    struct CwReport {
        bool valid;
        u32 kind;
        float ss;
        double doppler, unc;
        bool last;
    };
    // Stored together with last, so that per-tone reports and the closing summary can be told
    // apart in cw.
    void CwTestReport(bool valid, u32 kind, float ss, double doppler, double unc, bool last) override {
        cw.push_back({valid, kind, ss, doppler, unc, last});
    }
    std::vector<CwReport> cw;

    // Not owned: the recorder does not delete it, so it must stay alive while SendToAsic can be
    // called.
    ZrTestTransport* transport = nullptr;
    u32 sets = 0, ranges = 0, channels = 0, timeRefs = 0, stopped = 0, breakdowns = 0, mismatches = 0;
    std::vector<u8> cntin, syncin;
    double cntinRatio = 0, syncinMs = 0;
    std::vector<double> pps;
    std::vector<std::pair<double, double>> reftime;
    std::vector<ZrMeEpochTime> epochs;
};
