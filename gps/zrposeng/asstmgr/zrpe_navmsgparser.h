/*
 * Navigation-message parser: every GPS or QZSS subframe the measurement side has
 * decoded passes here. The TLM, HOW and word 10 are checked (a failing word is marked
 * bad, bit 31) and the subframe is routed by its id: 1 to the ionosphere and UTC
 * managers and to the ephemeris manager, 2 and 3 to the ephemeris manager of its
 * constellation, 4 and 5 to the ionosphere, UTC and almanac managers. Engine thread
 * only; the managers honour the bad marks themselves.
 */
#pragma once

#include "zr_types.h"
#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"

class ZrPeEphMgr;
class ZrPeAlmMgr;
class ZrPeIonoMgr;
class ZrPeUtcMgr;

class ZrPeNavMsgParser : public ZrUtlPatchBase {
  public:
    ZrPeNavMsgParser(ZrPeEphMgr* gps, ZrPeEphMgr* qzss, ZrPeAlmMgr* alm, ZrPeIonoMgr* iono, ZrPeUtcMgr* utc);

    void SetSubFrameMeas(const ZrMeGpsSubframe* meas);

  private:
    ZrPeEphMgr* m_pGpsEph;
    ZrPeEphMgr* m_pQzssEph;
    ZrPeAlmMgr* m_pAlm;
    ZrPeIonoMgr* m_pIono;
    ZrPeUtcMgr* m_pUtc;
};
