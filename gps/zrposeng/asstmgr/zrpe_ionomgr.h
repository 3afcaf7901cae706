/*
 * Ionosphere model manager: the one Klobuchar model of the engine, from the broadcast
 * (subframe 4 page 18 of a satellite whose subframe 1 was healthy), from assistance
 * and from NVRAM (record type 33). No default model: users fall back to their own
 * while it is invalid.
 */
#pragma once

#include "zr_types.h"
#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

class ZrUtlNvSink;
class ZrUtlSlogCodec;

struct ZrPeIonoModel {
    double alpha[4];  // s, s/semicircle, s/semicircle^2, s/semicircle^3
    int32_t beta[4];  // s, s/semicircle, s/semicircle^2, s/semicircle^3
    uint8_t valid;    // kept by the filter's own copy
    void Clear();
};

enum { ZRPE_IONO_NV_TYPE = 33, ZRPE_IONO_NV_VERSION = 1 };

class ZrPeIonoMgr : public ZrUtlPatchBase {
  public:
    ZrPeIonoMgr();
    void SetAsstIono(const s8 bytes[8]);
    int GetAsstIono(s8 bytes[8]) const;
    // Words 3-5 of page 18: data in bits 29-6, parity bits 0.
    int GetSubframeWord(u32* out, int word) const;
    // Subframes 1, 4 and 5 only.
    virtual void SetDataSubFrmMeas(const ZrMeGpsSubframe* meas);
    void Invalidate();
    void Serialize(ZrUtlNvSink* sink) const;
    bool Deserialize(ZrUtlSlogCodec* record);

    bool IsValid() const { return m_bValid != 0; }
    const ZrPeIonoModel& Model() const { return m_model; }

    ZrPeIonoModel m_model;
    ZrUtlSet96 m_healthySf1;
    u8 m_bValid;
    u8 m_bChanged;

  private:
    void SetFromBytes(const s8 b[8]);
};
