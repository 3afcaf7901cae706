// Chip versions and patches: ASIC id table, channel tail, ROM checksum table, packet
// patches with their checksum, message-interface version records.
#include "zrme_acqmgr_asicinit.h"

#include <string.h>

#include "zrme_cmd_pckts.h"
#include "zrme_crc8.h"
#include "zrme_pkt_rtr.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"

namespace {

enum { LOG_INIT = 31, LOG_VERSION = 6, PATCH_CHUNK = 100 };

// Flags an ASIC id row sets.
enum : u32 {
    F_R = 1u << 0,  // m_bLowPowerExtOk
    F_P = 1u << 1,  // m_bLowPowerExt
    F_X = 1u << 2,  // m_bChanSetsFromMasks
    F_Y = 1u << 3,  // m_bCapY
    F_G = 1u << 4,  // m_bGlonassCapable
    F_H = 1u << 5,  // m_bCapH
    F_CLR_D = 1u << 6,
    F_ALT = 1u << 7,    // m_bAltAddrBase
    F_RADIO = 1u << 8,  // m_bIntRadio
    F_HB250 = 1u << 9,  // heartbeat divider 250 ms
};

enum MaskSet { M_QOVS7, M_R9K2, M_FFF, M_3FFFF };

struct IdRow {
    u32 id;
    const char* text;
    bool fpga;
    u32 flags;
    bool features;
    MaskSet masks;
};

const IdRow kIdRows[] = {
    {0x200C87F1, "QOVS7 (0x%08lX)\n", true, 0, false, M_QOVS7},
    {0x200D87F1, "MARLINFIN (0x%08lX)\n", false, 0, false, M_QOVS7},
    {0x200E87F1, "T3VAA0 ASIC (0x%08lX)\n", false, F_HB250, true, M_QOVS7},
    {0x200E87F2, "T3VAB0 ASIC (0x%08lX)\n", false, F_R, true, M_QOVS7},
    {0x200F87F1, "T3VAA0 FPGA (0x%08lX)\n", true, F_HB250, true, M_QOVS7},
    {0x200F87F2, "T3VAB0 FPGA (0x%08lX)\n", true, F_R, true, M_QOVS7},
    {0x201087F1, "R7M0A0 ASIC (0x%08lX)\n", false, F_RADIO, true, M_QOVS7},
    {0x201187F1, "R7M0A0 FPGA (0x%08lX)\n", true, 0, true, M_QOVS7},
    {0x2012B1F1, "R9K2 ASIC (0x%08lX)\n", false, F_R | F_P | F_X | F_CLR_D, true, M_R9K2},
    {0x2013B1F1, "R9K2A0 FPGA (0x%08lX)\n", true, F_R | F_X | F_CLR_D, true, M_R9K2},
    {0x2013B1F2, "R9K2A1 FPGA (0x%08lX)\n", true, F_R | F_X | F_CLR_D, true, M_R9K2},
    {0x2014B1F1, "T3VBA0 ASIC (0x%08lX)\n", false, F_R | F_P | F_X | F_Y | F_G | F_H | F_CLR_D, true, M_FFF},
    {0x2015B1F1, "T3VBA0 FPGA (0x%08lX)\n", true, F_R | F_X | F_Y | F_G | F_CLR_D, true, M_FFF},
    {0x2016F1F1, "R9K2TA0 ASIC (0x%08lX)\n", false, F_R | F_X | F_Y | F_G | F_H | F_CLR_D | F_ALT, true,
     M_3FFFF},
    {0x2017F1F1, "R9K2TA0 FPGA (0x%08lX)\n", true, F_R | F_X | F_Y | F_G | F_CLR_D | F_ALT, true, M_3FFFF},
};

struct RomRow {
    u32 cksum;
    u32 version;
};
const RomRow kRomRows[] = {
    {0x153FDA8A, 0}, {0x4240C4C1, 1}, {0xD041CC64, 2}, {0x8B434CE8, 3}, {0x4E42BAE3, 4}};

const char* const kVersionNames[] = {"WENDLOW", "R8J0A0", "R8J0A1", "R9K2_FPGA_8051_ECPU",
                                     "R7M0A0",  "UNKNOWN"};

// The patch bytes are the chip's ECPU firmware and come with the chip; these stand-ins
// keep the sizes and the one chip-type byte, which is all the host side depends on.
void FillFirmware(u8* out, u32 n, u32 seed) {
    u32 x = seed;
    for (u32 i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (u8)(x >> 16);
    }
}

void LogPatch(const char* text) {
    ZR_LOG(LOG_INIT, "%s", text);
}

}  // namespace

ZrMeAcqMgrAsicInit::ZrMeAcqMgrAsicInit(ZrMeAsicLink* link, ZrMeChipInfoSink* info, ZrHsmActive* timerOwner)
    : m_bSendEcpuFeatures(false),
      m_pTimerOwner(timerOwner),
      m_pAsicLink(link),
      m_pMePeIf(info),
      m_usMeifSeq(0),
      m_usMeifPiece(0),
      m_eChipVersion(ZRME_CHIPVER_UNKNOWN),
      m_bRomCksumRcvd(false),
      m_bAsicIdRcvd(false),
      m_bPatchCksumRcvd(false),
      m_bHeartbeatStarted(false),
      m_bWaitRefTime(false),
      m_bRefTimeCtrRcvd(false),
      m_ulPatchCksum(0),
      m_usPatchCksumLen(0),
      m_ulHbDividerMs(0),
      m_ulChecksumsSeen(0) {
    m_trace.Init("mesmAsicInit", -1, 0);
    m_aulMeifFlagWords[0] = 0;
    m_otMeifFlags.Init(m_aulMeifFlagWords, 1);
}

const char* ZrMeAcqMgrAsicInit::GetChipVersionName(u32 version) {
    return version <= ZRME_CHIPVER_UNKNOWN ? kVersionNames[version] : kVersionNames[ZRME_CHIPVER_UNKNOWN];
}

ZrMeAsicIdResult ZrMeAcqMgrAsicInit::OnAsicId(u32 id) {
    ZrMeAsicCfg& cfg = m_pAsicLink->m_rCfg;
    m_bSendEcpuFeatures = false;
    cfg.SetAsicId(id);
    if (!cfg.AsicIdFitsChipType()) {
        ZR_LOG(LOG_INIT, "Asic type mismatch between config file and device\n");
        return ZRME_ASICID_MISMATCH;
    }
    const IdRow* row = nullptr;
    for (const IdRow& r : kIdRows) {
        if (r.id == id) row = &r;
    }
    if (!row) {
        ZR_LOG(LOG_INIT, "ASIC mismatch = (0x%08lX)\n", (unsigned long)id);
        ZR_ASSERT(false);
    }
    m_bAsicIdRcvd = true;
    ZR_LOG(LOG_INIT, row->text, (unsigned long)id);
    cfg.m_bFpga = row->fpga;
    const u32 f = row->flags;
    if (f & F_R) cfg.m_bLowPowerExtOk = true;
    if (f & F_P) cfg.m_bLowPowerExt = true;
    if (f & F_X) cfg.m_bChanSetsFromMasks = true;
    if (f & F_Y) cfg.m_bCapY = true;
    if (f & F_G) cfg.m_bGlonassCapable = true;
    if (f & F_H) cfg.m_bCapH = true;
    if (f & F_CLR_D) cfg.m_bCapD = false;
    if (f & F_ALT) cfg.m_bAltAddrBase = true;
    if (f & F_RADIO) cfg.m_bIntRadio = true;
    m_ulHbDividerMs = (f & F_HB250) ? 250 : 0;
    m_bSendEcpuFeatures = row->features;
    u32* m = cfg.m_aulChanMask;
    switch (row->masks) {
        case M_QOVS7:
            m[0] = 0x1FF;
            m[1] = 0xFFF;
            m[2] = 0x100;
            m[3] = 0xFFF;
            break;
        case M_R9K2:
            m[0] = 0xFFF;
            m[1] = 0xFFF;
            m[2] = 0x100;
            m[3] = 0xFFF;
            m[4] = 0x100;
            m[5] = 0xFFF;
            m[6] = 0;
            m[7] = 0;
            break;
        case M_FFF:
            for (u32 i = 0; i < ZRME_CHAN_MASKS; ++i) m[i] = 0xFFF;
            break;
        case M_3FFFF:
            for (u32 i = 0; i < ZRME_CHAN_MASKS; ++i) m[i] = 0x3FFFF;
            break;
    }
    ChannelTail();
    return ZRME_ASICID_OK;
}

void ZrMeAcqMgrAsicInit::ChannelTail() {
    ZrMeAsicCfg& cfg = m_pAsicLink->m_rCfg;
    const u32* m = cfg.m_aulChanMask;
    // GPS, SBAS, QZSS, GLONASS: mask pairs 0, 1, 2, 3 of the configuration.
    static const u8 kRanges[4][2] = {{1, 32}, {33, 51}, {66, 70}, {52, 65}};
    u8 pairs[2 * 5];
    u32 n = 0;
    for (u32 c = 0; c < 4; ++c) {
        if (m[2 * c] || m[2 * c + 1]) {
            pairs[n++] = kRanges[c][0];
            pairs[n++] = kRanges[c][1];
        }
    }
    pairs[n++] = 0;
    pairs[n++] = 0;
    const u32 orA = m[0] | m[2] | m[4] | m[6], orB = m[1] | m[3] | m[5] | m[7];
    const u8 nA = (u8)__builtin_popcount(orA), nB = (u8)__builtin_popcount(orB);
    const u8 count = nA > nB ? nA : nB;
    cfg.m_usNumChannels = count;
    if (m_pMePeIf) {
        m_pMePeIf->SetSvIdRanges(pairs);
        m_pMePeIf->SetChanCounts(count, nB);
    }
}

void ZrMeAcqMgrAsicInit::OnRomChecksum(u32 cksum) {
    ZrMeAsicCfg& cfg = m_pAsicLink->m_rCfg;
    ++m_ulChecksumsSeen;
    const RomRow* row = nullptr;
    for (const RomRow& r : kRomRows) {
        if (r.cksum == cksum) row = &r;
    }
    if (!row) {
        ZR_LOG(LOG_INIT, "INIT_STAGE H: Received ECPU code ROM checksum = INVALID!\n");
        ZR_ASSERT(false);
    }
    m_eChipVersion = row->version;
    if (m_eChipVersion == ZRME_CHIPVER_R8J0A0) cfg.m_bCapB = false;
    if (m_eChipVersion == ZRME_CHIPVER_R8J0A1) cfg.m_bCapQ = true;
    if (m_eChipVersion == ZRME_CHIPVER_R9K2_FPGA_8051_ECPU) cfg.m_bCapD = false;
    m_bRomCksumRcvd = true;
    ZR_LOG(LOG_INIT, "INIT_STAGE H: Received ECPU code ROM checksum = (%08lx) CHIP=%s\n",
           (unsigned long)cksum, GetChipVersionName());
    LoadPatch();
}

void ZrMeAcqMgrAsicInit::OnPatchChecksum(u32 cksum) {
    ZR_LOG(LOG_INIT, "INIT_STAGE M: Received Patch checksum = (%08x)\n", (unsigned)cksum);
    ZR_ASSERT(!m_bPatchCksumRcvd);
    ZR_ASSERT(cksum == m_ulPatchCksum);
    m_bPatchCksumRcvd = true;
}

u16 ZrMeAcqMgrAsicInit::PatchCksumRequestLen() const {
    return (u16)(m_usPatchCksumLen + (m_eChipVersion == ZRME_CHIPVER_R8J0A1 ? 1 : 0));
}

u32 ZrMeAcqMgrAsicInit::MeifVersionChip(u16 v16, u32 v32) {
    u32 chip = ZRME_MEIF_NONE;
    const char* text = nullptr;
    if (v16 == 10 && v32 == 0x210F000D) {
        chip = ZRME_MEIF_R9K2A0;
        text = "R9K2 A0 detected!\n";
    } else if (v16 == 6 && v32 == 0x09001181) {
        chip = ZRME_MEIF_R9K2A1;
        text = "R9K2 A1 detected!\n";
    } else if (v16 == 6 && v32 == 0x0D0025FF) {
        chip = ZRME_MEIF_R9K2A2;
        text = "R9K2 A2 detected!\n";
    } else if (v16 == 0 && v32 == 0) {
        chip = ZRME_MEIF_R9K2TA0;
        text = "R9K2T A0 detected!\n";
    }
    if (text) {
        ZR_LOG(LOG_VERSION, "%s", text);
    } else {
        ZR_LOG(LOG_VERSION, "R9K2 version number unknown (%u %u %u)!\n", (unsigned)v16, (unsigned)(v32 >> 16),
               (unsigned)(v32 & 0xFFFF));
    }
    return chip;
}

void ZrMeAcqMgrAsicInit::SendEcpuResetPatch() {
    m_pAsicLink->m_rRouter.m_bRxEnabled = false;
    ZR_LOG(LOG_INIT, "Sending 8051 ECPU memory initialization and reset patch\n");
    zrme_send_ecpu_mem_init_patch(*m_pAsicLink);
}

void zrme_send_ecpu_mem_init_patch(ZrMeAsicLink& link) {
    u8 bytes[101];
    FillFirmware(bytes, sizeof bytes, 101);
    ZrMeCmdMsg22 clear(false, link);
    clear.Send(0);
    ZrMeCmdMsg23 chunk(0, bytes, sizeof bytes, link);
    chunk.Send(0);
    ZrMeCmdMsg22 apply(true, link);
    apply.Send(0);
    link.m_rSender.ResetSeqCounters();
}

void ZrMeAcqMgrAsicInit::LoadPatch() {
    switch (m_eChipVersion) {
        case ZRME_CHIPVER_WENDLOW:
            LogPatch("INIT_STAGE J: Loading Wendlow Patch\n");
            LoadWendlowPatch();
            break;
        case ZRME_CHIPVER_R8J0A0:
            LogPatch("INIT_STAGE J: Loading R8J0A0 Patch\n");
            LoadR8J0A0Patch();
            break;
        case ZRME_CHIPVER_R8J0A1:
            LogPatch("INIT_STAGE J: Loading R8J0A1 Patch\n");
            LoadR8J0A1Patch();
            break;
        case ZRME_CHIPVER_R9K2_FPGA_8051_ECPU:
            LogPatch("INIT_STAGE J: Loading 'R9K2 FPGA with 8051 ECPU' Patch\n");
            LoadR9K2FpgaPatch();
            break;
        case ZRME_CHIPVER_R7M0A0:
            LogPatch("INIT_STAGE J: Loading R7M0A0 Patch\n");
            LoadR7M0A0Patch();
            break;
        default:
            break;
    }
}

void ZrMeAcqMgrAsicInit::LoadWendlowPatch() {
    ZR_LOG(LOG_VERSION,
           "Error: detected obsolete version (WENDLOW) of Marlinfin chip - no longer supported.  Please "
           "upgrade to "
           "A0 or A1.\n");
    ZR_LOG(LOG_INIT,
           "INIT_STAGE J: Error: WENDLOW chip version no longer supported.  Please upgrade to A0 or A1.\n");
    ZR_ASSERT(false);
}

void ZrMeAcqMgrAsicInit::LoadR8J0A0Patch() {
    u8 bytes[815];
    FillFirmware(bytes, sizeof bytes, 815);
    SendPatch(bytes, sizeof bytes);
}

void ZrMeAcqMgrAsicInit::LoadR8J0A1Patch() {
    u8 bytes[772];
    FillFirmware(bytes, sizeof bytes, 772);
    SendPatchChecked(bytes, 772, 771);
}

void ZrMeAcqMgrAsicInit::LoadR9K2FpgaPatch() {
    static const u8 kBytes[3] = {0x02, 0x96, 0x00};
    SendPatch(kBytes, 3);
}

void ZrMeAcqMgrAsicInit::LoadR7M0A0Patch() {
    u8 bytes[303];
    FillFirmware(bytes, sizeof bytes, 303);
    bytes[301] = m_pAsicLink->m_rCfg.m_eChipType == 8 ? 0x98 : 0x92;
    SendPatch(bytes, sizeof bytes);
}

void ZrMeAcqMgrAsicInit::SendPatch(const u8* bytes, u32 n) {
    SendPatchChecked(bytes, n, n);
}

void ZrMeAcqMgrAsicInit::SendPatchChecked(const u8* bytes, u32 n, u32 m) {
    ZR_ASSERT(m <= n && m <= 0xFFFF);
    m_usPatchCksumLen = (u16)m;
    m_ulPatchCksum = 0;
    m_bPatchCksumRcvd = false;
    ZrMeCrc8 crc;
    u32 sum = 0;
    for (u32 i = 0; i < m; ++i) {
        sum += bytes[i];
        crc.Update(bytes[i]);
    }
    m_ulPatchCksum = (sum & 0x00FFFFFFu) | ((u32)crc.Get() << 24);
    for (u32 offset = 0; offset < n; offset += PATCH_CHUNK) {
        const u32 c = n - offset < PATCH_CHUNK ? n - offset : (u32)PATCH_CHUNK;
        ZrMeCmdMsg23 chunk(offset, bytes + offset, c, *m_pAsicLink);
        chunk.Send(0);
    }
    ZrMeCmdMsg22 apply(true, *m_pAsicLink);
    apply.Send(0);
    if (m_pTimerOwner) m_otPatchTmr.FireIn(m_pTimerOwner, AI2AI_PATCHLOADTIMER, 0, 10);
}
