// GPS and QZSS frame managers (with the shared frame aid) over arbitrary data-bit reports.
#include <setjmp.h>

#include "zrme_frames_fuzz_input.h"
#include "zrme_framemgr.h"
#include "zrutl_fuzz_common.h"

namespace {
struct TimeAid : ZrMeTimeAid {
    void GetGpsTimeAid(double& tow, double& unc, u32& lms) const override {
        // The aid never varies: time of week 345610 s holds at 110000 ms, with an uncertainty
        // small enough for a manager's own count to be judged against it.
        tow = 345610;
        unc = 1.0;
        lms = 110000;
    }
};
struct Sink : ZrMePeIf {
    void SetSIGMeasuement(const ZrMeas&) override {}
    void SetGpsSubframe(const ZrMeGpsSubframe& s) override { n += s.m_ucSubframeId; }
    void SetSbasFrame(const ZrMeSbasFrame&) override {}
    void SetGlnsString(const ZrMeGlnsString&) override {}
    void SetDataBits(const ZrMeDataBits&) override {}
    u32 n = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrFuzzSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0xFF);
    record.SetFacMask(0xFFFFFFFF);
    zrutl_log = &record;
    Sink pe;
    TimeAid time;
    ZrMeFrameAidMgr aid(&pe);
    // Both managers share one frame aid, so boundaries found for one satellite can steer the
    // other's sync.
    ZrMeFrameMgr gps(5, &aid, &time, nullptr, false);
    ZrMeFrameMgr qzss(67, &aid, &time, nullptr, true);
    // The sink is static but its jump buffer is valid only within this call, so it is set anew
    // before the first report.
    if (setjmp(sink.jump) == 0) {
        ZrMeFuzzReports in(data, size, 20);
        ZrMeChanMeasRpt r;
        u32 k = 0;
        // Satellites alternate in pairs: k = 0, 1 ask for 5, and k = 2, 3 for 67. The report's own
        // number then picks the manager, because another satellite's report is fatal.
        while (in.Next((k & 2) ? 67 : 5, 50, r)) {
            (r.m_usSvId == 5 ? gps : qzss).Update(r);
            ZrMeTowMeas tm;
            (r.m_usSvId == 5 ? gps : qzss).GetTowMeas(tm);
            ++k;
        }
    } else {
        __builtin_trap();  // outside input must never end in an assertion
    }
    zrutl_log = nullptr;
    return 0;
}
