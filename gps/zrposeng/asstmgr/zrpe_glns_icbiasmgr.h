// GLONASS inter-channel biases as the navigation filter estimates them, kept across restarts.
#pragma once

#include "zr_types.h"

enum { ZRPE_GLN_ICB_NV_TYPE = 31, ZRPE_GLN_ICB_NV_VERSION = 1 };

class ZrUtlNvSink;
class ZrUtlSlogCodec;

// Per channel index (0-13) the filter's inter-channel bias, its variance and time tag, in
// the filter's own units; a time tag of 0 means none.
class ZrPeGlnsIcBiasMgr {
  public:
    ZrPeGlnsIcBiasMgr();
    void SetBias(u32 c, u32 timeTag, f64 bias, f64 variance);
    bool HasBias(u32 c) const;
    // The outputs are filled whether or not a bias is held.
    bool GetBias(u32 c, u32* timeTag, f64* bias, f64* variance) const;
    void Serialize(ZrUtlNvSink* sink);
    bool Deserialize(ZrUtlSlogCodec* record);

    struct Entry {
        u32 timeTag;
        f64 bias;
        f64 variance;
    } m_aEntry[14];
};
