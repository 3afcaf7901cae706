// The strategy classes of the search object's acquisition states: each fixes the
// parameters of its correlation or binning parent and adds nothing else.
#pragma once

#include "zrdsp_ccrnmm.h"
#include "zrdsp_bat.h"
#include "zrdsp_binwmm.h"
#include "zrdsp_bitsync.h"
#include "zrdsp_pm.h"

// Correlation strategies: coherent time code, total time (ms), creator flags, mode,
// option flag.
#define ZRME_CCR_STRATEGY(Name, coh, total, creator, mode, option)                                       \
    class Name : public ZrDspCcrnmm {                                                                    \
      public:                                                                                            \
        Name(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,              \
             ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96&, bool)                           \
            : ZrDspCcrnmm(svId, chan, soIdx, router, srchObj, aidFilter, ctx, creator, (s8)(coh), total, \
                          mode, option, false) {}                                                        \
        ~Name() override {}                                                                              \
    }

// The coherent code is narrowed to s8 on its way to the parent, so 255 arrives as -1 and 254 as
// -2, while 1 and 2 stay positive. The set and the flag that end the constructor's list are
// dropped; they are there so that the list matches that of the binning strategies.
ZRME_CCR_STRATEGY(ZrDspCcrnmmLacq, 255, 30000, 0, 11, false);
ZRME_CCR_STRATEGY(ZrDspCcrnmmMacq, 254, 5000, 0, 10, false);
// Creator flag 1 goes with the positive coherent codes, here and in the 100 ms strategy below; the
// strategies with negative codes pass 0.
ZRME_CCR_STRATEGY(ZrDspCcrnmmHacq, 2, 1000, 1, 9, false);
// Same coherent code as the 5000 ms strategy above, told apart by its mode, a total of 4000 ms and
// the option flag, which no other strategy built from this macro sets.
ZRME_CCR_STRATEGY(ZrDspCcrnmmMchacq, 254, 4000, 0, 12, true);
ZRME_CCR_STRATEGY(ZrDspCcrnmmSacq, 1, 100, 1, 18, false);

// Micro-binning: a tightly known frequency takes the shorter coherent code; bit 7 of
// the platform flags halves the total time when the frequency is not tightly known.
class ZrDspCcrnmmMicroBin : public ZrDspCcrnmm {
  public:
    // With freqTight the code 252 becomes -4 as s8 and the total stays 30000 ms whatever the flags
    // say. Without it the code 253 becomes -3, and platformFlags 0x80 gives 15000 ms, 0x00 gives
    // 30000 ms. Both totals fit the u16 cast.
    ZrDspCcrnmmMicroBin(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                        ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96&, bool, bool freqTight,
                        u32 platformFlags)
        : ZrDspCcrnmm(svId, chan, soIdx, router, srchObj, aidFilter, ctx, 0, (s8)(freqTight ? 252 : 253),
                      (u16)(((platformFlags >> 7) & 1) && !freqTight ? 15000 : 30000), 14, true, false) {}
    ~ZrDspCcrnmmMicroBin() override {}
};

// Binning strategies: the binning mode.
#define ZRME_BIN_STRATEGY(Name, mode)                                                              \
    class Name : public ZrDspBinwmm {                                                              \
      public:                                                                                      \
        Name(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,        \
             ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, bool toAcqMgr)        \
            : ZrDspBinwmm(svId, chan, soIdx, router, aidFilter, srchObj, ctx, svs, mode, toAcqMgr, \
                          nullptr) {}                                                              \
        ~Name() override {}                                                                        \
    }

// The mode is not the algorithm number found later in m_ucAlgo: the tests expect 29 for mode 10, 6
// for mode 9 and 2 for mode 2. These strategies pass a null window pointer to the parent.
ZRME_BIN_STRATEGY(ZrDspBinwmmScanFar, 10);
ZRME_BIN_STRATEGY(ZrDspBinwmmBlndScan, 6);
ZRME_BIN_STRATEGY(ZrDspBinwmmSlow5000, 5);
ZRME_BIN_STRATEGY(ZrDspBinwmmFast5000, 4);
ZRME_BIN_STRATEGY(ZrDspBinwmmSlow500, 1);
ZRME_BIN_STRATEGY(ZrDspBinwmmSlow2000, 2);
ZRME_BIN_STRATEGY(ZrDspBinwmmScan2000, 9);

// Leaves the mode to its caller as a last argument, so that the two classes below differ only in
// the number they pass up.
class ZrDspBinwmmBlnd : public ZrDspBinwmm {
  public:
    ZrDspBinwmmBlnd(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                    ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, bool toAcqMgr, u32 mode)
        : ZrDspBinwmm(svId, chan, soIdx, router, aidFilter, srchObj, ctx, svs, mode, toAcqMgr, nullptr) {}
    ~ZrDspBinwmmBlnd() override {}
};

// Fixes mode 8 and forwards the rest unchanged, which keeps the constructor's list the same as
// that of the macro-built strategies.
class ZrDspBinwmmBlndSlow3500 : public ZrDspBinwmmBlnd {
  public:
    ZrDspBinwmmBlndSlow3500(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                            ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, bool toAcqMgr)
        : ZrDspBinwmmBlnd(svId, chan, soIdx, router, aidFilter, srchObj, ctx, svs, toAcqMgr, 8) {}
    ~ZrDspBinwmmBlndSlow3500() override {}
};

// As above, with mode 7.
class ZrDspBinwmmBlndSlow2500 : public ZrDspBinwmmBlnd {
  public:
    ZrDspBinwmmBlndSlow2500(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                            ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, bool toAcqMgr)
        : ZrDspBinwmmBlnd(svId, chan, soIdx, router, aidFilter, srchObj, ctx, svs, toAcqMgr, 7) {}
    ~ZrDspBinwmmBlndSlow2500() override {}
};

// Least-squares binning writes the window's aided time through the search object's
// bin-window member.
class ZrDspBinwmmLss : public ZrDspBinwmm {
  public:
    // The one strategy here that hands its parent a real window pointer. This class neither copies
    // nor frees what binWindow points to, so the storage stays the caller's.
    ZrDspBinwmmLss(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                   ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, bool toAcqMgr,
                   double* binWindow)
        : ZrDspBinwmm(svId, chan, soIdx, router, aidFilter, srchObj, ctx, svs, 3, toAcqMgr, binWindow) {
        // Set in the body because a base class member cannot stand in this initialiser list; it
        // therefore replaces whatever number the parent's constructor left for mode 3.
        m_ucAlgo = 3;
    }
    ~ZrDspBinwmmLss() override {}
};
