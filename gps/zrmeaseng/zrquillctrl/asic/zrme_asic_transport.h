// Where the chip link writes: the packet sender and the message interface hand finished
// bytes to this, fire and forget. In the engine it is the position-engine object (see
// zrme_pe_transport.h), which forwards them to the host's chip-write function.
#pragma once

#include "zr_types.h"

class ZrMeAsicTransport {
  public:
    virtual ~ZrMeAsicTransport() {}
    virtual void SendToAsic(const u8* data, s16 length) = 0;
};
