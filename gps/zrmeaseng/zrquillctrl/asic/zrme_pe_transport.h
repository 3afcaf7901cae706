// The chip link's transport over the position-engine object: the chip-control object
// keeps one of these beside the sender and hands it to the link.
#pragma once

#include "zrme_asic_transport.h"
#include "zrpe_poseng.h"

class ZrMePosEngTransport : public ZrMeAsicTransport {
  public:
    explicit ZrMePosEngTransport(ZrPosEng& pe) : m_rPe(pe) {}
    void SendToAsic(const u8* data, s16 length) override { m_rPe.SendToAsic(data, length); }

  private:
    ZrPosEng& m_rPe;
};
