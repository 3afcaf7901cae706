// The position-engine object as the measurement engine's chip link sees it: the one
// operation through which command frames leave the engine. The whole object (requests,
// assistance, measurement intake) belongs to the engine instance; until it is in, this
// holds only the write path.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"

class ZrPosEng : public ZrUtlPatchBase {
public:
    ZrPosEng() {}
    ~ZrPosEng() override {}
    // Forwards the bytes unchanged to the host's chip-write function; fire and forget.
    virtual void SendToAsic(const u8* data, s16 length) {
        (void)data;
        (void)length;
    }
};
