/*
 * Ionosphere model manager: its subframe entry, as the navigation-message parser
 * calls it. It keeps the last page-18 subframe of a satellite for the decoder of the
 * model, which belongs to the manager proper.
 */
#pragma once

#include "zr_types.h"
#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"

class ZrPeIonoMgr : public ZrUtlPatchBase {
  public:
    ZrPeIonoMgr();
    // Subframes 1, 4 and 5 only.
    void SetDataSubFrmMeas(const ZrMeGpsSubframe* meas);

    u32 m_uSubframes;        // subframes received
    ZrMeGpsSubframe m_last;  // the last one
};
