// SBAS messages from the decoded 250-bit/s stream of one SBAS satellite.
//
// Fed one report of 250 decoded bits a second, it slides a 250-bit candidate over the
// stream, looks for the preamble that follows another in the 0x53, 0x9A, 0xC6 order
// (upright or inverted), checks the CRC-24Q and sends each message found to its sink.
// Main thread only; nothing allocates.
#pragma once

#include "zr_types.h"
#include "zrme_meas.h"
#include "zrme_mepeif.h"
#include "zrutl_patch_base.h"

enum { ZRME_SLOG_SBAS = 17, ZRME_SBAS_BITS = 250 };

class ZrMeWaasFrameMgr : public ZrUtlPatchBase {
  public:
    ZrMeWaasFrameMgr();

    virtual void SetSink(ZrMePeIf* sink) { m_pSink = sink; }
    // True when a message of type 9 was found; reports of any other length change nothing.
    virtual bool AddBits(const ZrMeChanMeasRpt& report);
    virtual void Search();
    virtual bool CheckCrc(bool inverted) const;

    u32 m_aulMessage[8];
    u32 m_aulWindow[17];
    u8 m_ucPrn;
    u8 m_ucType;
    u8 m_bFound;
    ZrMePeIf* m_pSink;
};

// CRC-24Q of the SBAS standard over n bits, most significant bit of words[0] first.
u32 zrme_crc24q_bits(const u32* words, u32 n, bool inverted);
