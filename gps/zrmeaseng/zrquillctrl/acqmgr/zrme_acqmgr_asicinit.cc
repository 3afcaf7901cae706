// Chip versions and patches: ASIC id table, channel tail, ROM checksum table, packet
// patches with their checksum, message-interface version records.
#include "zrme_acqmgr_asicinit.h"

#include <math.h>
#include <string.h>

#include "zrme_cmd_pckts.h"
#include "zrme_crc8.h"
#include "zrme_meif.h"
#include "zrme_pkt_rtr.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

namespace {

// Brings the chip from reset to a running engine, driven by timer signals and chip packets. Off
// resets the chip, or hands over to the interface states that patch it and switch it to ECPU mode;
// On then sends the startup frames and OnPacket acts on the replies. The ASIC id fills the shared
// configuration, an internal radio is calibrated next, and the register load ends by asking for
// the ROM checksum, which selects a patch. Once the heartbeat runs and nothing is still awaited,
// Complete reports to the owner. The states share one startup timer for deadlines and for delayed
// steps.
enum { LOG_INIT = 31, LOG_VERSION = 6, PATCH_CHUNK = 100 };

// Flags an ASIC id row sets.
enum : u32 {
    F_R = 1u << 0,  // m_bLowPowerExtOk
    F_P = 1u << 1,  // m_bLowPowerExt
    F_X = 1u << 2,  // m_bChanSetsFromMasks
    F_Y = 1u << 3,  // m_bCapY
    F_G = 1u << 4,  // m_bGlonassCapable
    F_H = 1u << 5,  // m_bCapH
    // Unlike the other flags this one clears its field: m_bCapD becomes false, while a row without
    // the flag leaves the configured value alone.
    F_CLR_D = 1u << 6,
    F_ALT = 1u << 7,    // m_bAltAddrBase
    F_RADIO = 1u << 8,  // m_bIntRadio
    F_HB250 = 1u << 9,  // heartbeat divider 250 ms
};

enum MaskSet { M_QOVS7, M_R9K2, M_FFF, M_3FFFF };

// The text is used directly as a log format with the id as its only argument, so each row needs
// exactly one conversion, for an unsigned long.
struct IdRow {
    u32 id;
    const char* text;
    bool fpga;
    u32 flags;
    bool features;
    MaskSet masks;
};

// An id without a row is refused and the bring-up does not go on. Ids must stay distinct, because
// the lookup does not stop at a match and the last equal row would win.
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
// The version is both an index into kVersionNames and the value LoadPatch switches on, so the
// numbering must agree in all three places.
const RomRow kRomRows[] = {
    {0x153FDA8A, 0}, {0x4240C4C1, 1}, {0xD041CC64, 2}, {0x8B434CE8, 3}, {0x4E42BAE3, 4}};

// Indexed by chip version. The last name must sit at ZRME_CHIPVER_UNKNOWN, since
// GetChipVersionName falls back to that entry for larger numbers.
const char* const kVersionNames[] = {"WENDLOW", "R8J0A0", "R8J0A1", "R9K2_FPGA_8051_ECPU",
                                     "R7M0A0",  "UNKNOWN"};

// The patch bytes are the chip's ECPU firmware and come with the chip; these stand-ins
// keep the sizes and the one chip-type byte, which is all the host side depends on.
void FillFirmware(u8* out, u32 n, u32 seed) {
    // A linear congruential sequence modulo 2^32, of which bits 16 to 23 make each byte. The seed
    // alone decides the result, so equal seeds give equal bytes and equal checksums in each run.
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

// Sets the fields without starting the state machine, so the id, checksum and patch methods can be
// called directly. A null timerOwner turns timers and posts off. A reference count of -1 stands
// for no capture yet, and 6 and 12 are the calibration values that remain if the radio read-backs
// give none.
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
      m_cRcal(6),
      m_cRcCal(12),
      m_usRadioRb1(0),
      m_usRadioRb2(0),
      m_dRefTimeCnt(-1.0),
      m_dRefTimeMs(0.0),
      m_ulChecksumsSeen(0),
      m_ulDroppedInput(0),
      m_pHost(nullptr) {
    m_trace.Init("mesmAsicInit", -1, 0);
    m_aulMeifFlagWords[0] = 0;
    m_otMeifFlags.Init(m_aulMeifFlagWords, 1);
}

const char* ZrMeAcqMgrAsicInit::GetChipVersionName(u32 version) {
    return version <= ZRME_CHIPVER_UNKNOWN ? kVersionNames[version] : kVersionNames[ZRME_CHIPVER_UNKNOWN];
}

// The id is stored before the checks, because AsicIdFitsChipType takes no argument and can only
// judge what is stored. A row's flags add to the configuration: apart from m_bFpga and m_bCapD a
// capability is raised or left as it was. A refused id returns before the capabilities are
// touched.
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
        // Chip input: counted and dropped; the bring-up deadline reports the chip.
        ZR_LOG(LOG_INIT, "ASIC mismatch = (0x%08lX)\n", (unsigned long)id);
        ++m_ulDroppedInput;
        return ZRME_ASICID_UNKNOWN;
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
    // Zero means the chip brings no divider of its own, and OnPacket then leaves the host's
    // divider unchanged.
    m_ulHbDividerMs = (f & F_HB250) ? 250 : 0;
    m_bSendEcpuFeatures = row->features;
    u32* m = cfg.m_aulChanMask;
    // The words form pairs, one pair per satellite system in the order ChannelTail reads them. The
    // first set writes only words 0 to 3; words 4 to 7 keep what the configuration holds and still
    // count in the channel total.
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
    // Must follow the masks, from which it derives the satellite ranges and the channel count.
    ChannelTail();
    return ZRME_ASICID_OK;
}

// Lists the ranges of the systems that have a nonzero mask, then counts channels. With the M_R9K2
// masks the last pair is 0, so the GLONASS range is left out and the list reads 1, 32, 33, 51, 66,
// 70, 0, 0. Both halves combine to 0xFFF, which gives 12 channels.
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
    // A pair of zeros ends the list, which is passed without a length. With all four systems
    // present it fills the last two places of the array.
    pairs[n++] = 0;
    pairs[n++] = 0;
    // The masks are combined before counting, so a channel shared by several systems counts once:
    // 0x1FF with 0x100 gives 9 channels, not 10.
    const u32 orA = m[0] | m[2] | m[4] | m[6], orB = m[1] | m[3] | m[5] | m[7];
    const u8 nA = (u8)__builtin_popcount(orA), nB = (u8)__builtin_popcount(orB);
    const u8 count = nA > nB ? nA : nB;
    cfg.m_usNumChannels = count;
    if (m_pMePeIf) {
        m_pMePeIf->SetSvIdRanges(pairs);
        m_pMePeIf->SetChanCounts(count, nB);
    }
}

// Turns the checksum into a chip version, adjusts the capabilities that depend on it and sends the
// patch for it. For a value outside the table m_bRomCksumRcvd stays false, so heartbeats are
// ignored and the deadline armed by On keeps running.
void ZrMeAcqMgrAsicInit::OnRomChecksum(u32 cksum) {
    ZrMeAsicCfg& cfg = m_pAsicLink->m_rCfg;
    // A count above zero makes OnPacket take the next 0x2F15 reply for the patch checksum.
    ++m_ulChecksumsSeen;
    const RomRow* row = nullptr;
    for (const RomRow& r : kRomRows) {
        if (r.cksum == cksum) row = &r;
    }
    if (!row) {
        ZR_LOG(LOG_INIT, "INIT_STAGE H: Received ECPU code ROM checksum = INVALID!\n");
        ++m_ulDroppedInput;
        --m_ulChecksumsSeen;  // the next reply is still taken as the ROM checksum
        return;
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

// Returns true for the first reply only, which keeps OnPacket from arming the heartbeat start
// twice. SendPatchChecked clears the flag, so a newly sent patch has its own reply accepted.
bool ZrMeAcqMgrAsicInit::OnPatchChecksum(u32 cksum) {
    ZR_LOG(LOG_INIT, "INIT_STAGE M: Received Patch checksum = (%08x)\n", (unsigned)cksum);
    if (m_bPatchCksumRcvd) {
        // A repeated reply changes nothing: counted and dropped.
        ++m_ulDroppedInput;
        return false;
    }
    ZR_ASSERT(cksum == m_ulPatchCksum);
    m_bPatchCksumRcvd = true;
    return true;
}

u16 ZrMeAcqMgrAsicInit::PatchCksumRequestLen() const {
    // For R8J0A1 the host's checksum covers 771 of the 772 patch bytes, and the request then names
    // 771 + 1 = 772. For the other versions the two lengths are equal.
    return (u16)(m_usPatchCksumLen + (m_eChipVersion == ZRME_CHIPVER_R8J0A1 ? 1 : 0));
}

// Both values must match, as A1 and A2 share 6 in the first and differ only in the second. A
// record holding 0 in both places is a valid match for R9K2T A0, which is why MeifVersionRecord
// checks the length before it reads them.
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
        // The 32-bit value is logged as its upper and lower halves, so 0x00010002 appears as 1 and
        // 2.
        ZR_LOG(LOG_VERSION, "R9K2 version number unknown (%u %u %u)!\n", (unsigned)v16, (unsigned)(v32 >> 16),
               (unsigned)(v32 & 0xFFFF));
    }
    return chip;
}

void ZrMeAcqMgrAsicInit::SendEcpuResetPatch() {
    // Reception stays off from here until Off handles AI2AI_WAIT_FOR_ECPU_RESET, so what the chip
    // sends while it restarts is not taken in.
    m_pAsicLink->m_rRouter.m_bRxEnabled = false;
    ZR_LOG(LOG_INIT, "Sending 8051 ECPU memory initialization and reset patch\n");
    zrme_send_ecpu_mem_init_patch(*m_pAsicLink);
}

// Sends a clear command, the patch in a single message at offset 0 and the command to apply it, in
// that order. The sequence counters are reset last, so the frames that follow start a new
// numbering.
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

// Reached from OnRomChecksum after a match in the table, so m_eChipVersion is already set. Each
// loader builds its bytes on the stack and sends them before it returns.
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
    // The last byte is sent but left out of the checksum; PatchCksumRequestLen allows for this.
    SendPatchChecked(bytes, 772, 771);
}

void ZrMeAcqMgrAsicInit::LoadR9K2FpgaPatch() {
    static const u8 kBytes[3] = {0x02, 0x96, 0x00};
    SendPatch(kBytes, 3);
}

void ZrMeAcqMgrAsicInit::LoadR7M0A0Patch() {
    u8 bytes[303];
    FillFirmware(bytes, sizeof bytes, 303);
    // This byte depends on the chip type and has to be set after the fill, which would overwrite
    // it, and before SendPatch, whose checksum covers it.
    bytes[301] = m_pAsicLink->m_rCfg.m_eChipType == 8 ? 0x98 : 0x92;
    SendPatch(bytes, sizeof bytes);
}

void ZrMeAcqMgrAsicInit::SendPatch(const u8* bytes, u32 n) {
    SendPatchChecked(bytes, n, n);
}

// Computes the expected checksum over the first m bytes, sends all n bytes in chunks of at most
// 100, then the command to apply them. An 815-byte patch goes out as nine messages at offsets 0 to
// 800, the last with 15 bytes. The expected value is stored before the first message, ready for
// the chip's reply.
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
    // The byte sum takes the low 24 bits and the CRC the top 8. For the three bytes 0x02, 0x96,
    // 0x00 the low part is 0x000098.
    m_ulPatchCksum = (sum & 0x00FFFFFFu) | ((u32)crc.Get() << 24);
    for (u32 offset = 0; offset < n; offset += PATCH_CHUNK) {
        const u32 c = n - offset < PATCH_CHUNK ? n - offset : (u32)PATCH_CHUNK;
        ZrMeCmdMsg23 chunk(offset, bytes + offset, c, *m_pAsicLink);
        chunk.Send(0);
    }
    ZrMeCmdMsg22 apply(true, *m_pAsicLink);
    apply.Send(0);
    // After 10 ms the state On answers this signal by requesting the patch checksum. In Off the
    // same signal means sending the reset patch, so its meaning depends on the current state.
    if (m_pTimerOwner) m_otPatchTmr.FireIn(m_pTimerOwner, AI2AI_PATCHLOADTIMER, 0, 10);
}

// ---- The bring-up machine ------------------------------------------------------------

namespace {

enum { LOG_RADIO = 151, LOG_RTC = 47, LOG_MODE = 71, LOG_IDLE = 143 };

// Search-slot sub-records per chip family: three table words per slot id 1, 2, 4, 5, 10,
// 19, 40, 80. The words are the correlator's programming for each dwell and belong to the
// chip; these follow the CW-test slot's form.
const u32 kSlotIds[8] = {1, 2, 4, 5, 10, 19, 40, 80};
const u16 kSlotPairs[8][2] = {{80, 600}, {80, 600}, {134, 720}, {70, 363},
                              {70, 360}, {67, 360}, {58, 908},  {12, 638}};
const u32 kSlotsT3[8][3] = {{0x01054718, 0x01054718, 0x000F0C05}, {0x01054718, 0x01054718, 0x000F0C05},
                            {0x01054718, 0x01054718, 0x000F0C05}, {0x01054718, 0x01054718, 0x000F0C05},
                            {0x01054718, 0x01054718, 0x000F0C05}, {0x01054718, 0x01054718, 0x000F0C05},
                            {0x01054718, 0x01054718, 0x000F0C05}, {0x01054718, 0x01054718, 0x000F0C05}};
const u32 kSlotsA[8][3] = {{0x01070E05, 0x01070E05, 0x000B0C05}, {0x01070E05, 0x01070E05, 0x000B0C05},
                           {0x01070E05, 0x01070E05, 0x000B0C05}, {0x01070E05, 0x01070E05, 0x000B0C05},
                           {0x01070E05, 0x01070E05, 0x000B0C05}, {0x01070E05, 0x01070E05, 0x000B0C05},
                           {0x01070E05, 0x01070E05, 0x000B0C05}, {0x01070E05, 0x01070E05, 0x000B0C05}};

// Types 1, 2 and 4 share register values and a slot table. Type 3 belongs neither here nor to
// RadioType and is tested on its own wherever it matters.
bool GroupA(u32 t) {
    return t == 1 || t == 2 || t == 4;
}
bool RadioType(u32 t) {
    return t >= 5 && t <= 10;
}

// Splits each table word into a 5-bit field and three bytes, which go to separate groups of the
// parameter array. 0x01054718 as the first word puts 1 in word 1, 0x05 in word 5, 0x47 in word 11
// and 0x18 in word 8. Word 4 stays 0 from the memset, as a and b have fields of their own.
void SendSlot(ZrMeAsicLink& link, u32 slotId, const u32 words[3], u16 a, u16 b, bool bit31) {
    ZrMeCmdMsg14Params p;
    memset(&p, 0, sizeof p);
    p.m_aulW[0] = slotId;
    for (u32 i = 1; i <= 3; ++i) {
        const u32 w = words[i - 1];
        p.m_aulW[i] = (w >> 24) & 0x1F;
        p.m_aulW[4 + i] = (w >> 16) & 0xFF;
        p.m_aulW[10 + i] = (w >> 8) & 0xFF;
        p.m_aulW[7 + i] = w & 0xFF;
        p.m_aucB29[i - 1] = 1;
    }
    p.m_ulW4Lo = a;
    p.m_ulW4Hi = b;
    ZrMeCmdMsg14 cmd(p, link);
    if (bit31) cmd.SetW0Bit31();
    cmd.Send(0);
}

void RegWrite1(ZrMeAsicLink& link, u8 reg, u32 v) {
    ZrMeCmdRegWrite w(reg, 1, link);
    w.StoreWord(0, v);
    w.Send(0);
}

void RadioWrite(ZrMeAsicLink& link, u8 reg, const u32* v, u16 n) {
    ZrMeCmdUnit38Write w(reg, n, link);
    for (u32 i = 0; i < n; ++i) w.StoreWord(i, v[i]);
    w.Send(0);
}

void RadioWrite1(ZrMeAsicLink& link, u8 reg, u32 v) {
    RadioWrite(link, reg, &v, 1);
}

// Sends only the header, without data, to read two words from register 46. That is 0x2E, the low
// byte of the key 0x522E under which OnPacket expects the answer.
void RadioReadback(ZrMeAsicLink& link) {
    ZrMeCmdUnit38Write r(46, 2, link);
    r.SendShort(0);
}

// Blocks the calling thread for the given time, and returns at once when there is no log object to
// provide the wait.
void BusyWait(u32 ms) {
    if (zrutl_log) zrutl_log->BusyWaitMs(ms);
}

// Shared by every instance: which of the two read-backs comes next.
u8 g_radioToggle;

ZrMeAcqMgrAsicInit* Me(ZrHsm* me) {
    return static_cast<ZrMeAcqMgrAsicInit*>(me);
}

}  // namespace

// The host must not be null, since its Owner is asked before the body runs. Init takes the machine
// into Off, where nothing is sent until ME2AS_START_ASIC arrives.
ZrMeAcqMgrAsicInit::ZrMeAcqMgrAsicInit(ZrMeAsicLink* link, ZrMeChipInfoSink* info, ZrMeAsicInitHost* host)
    : ZrMeAcqMgrAsicInit(link, info, host->Owner()) {
    m_pHost = host;
    SetInitial(&ZrMeAcqMgrAsicInit::Initial);
    Init(nullptr);
}

// The signal goes to the owner, not to this object, so the owner has to dispatch it on to this
// machine. Without an owner no timer is started and the machine moves only on events given to it
// directly.
void ZrMeAcqMgrAsicInit::Arm(ZrHsmTimer& t, u8 signal, u8 parameter, u32 ms) {
    if (m_pTimerOwner) t.FireIn(m_pTimerOwner, signal, parameter, ms);
}

void ZrMeAcqMgrAsicInit::Post(u8 signal) {
    // Queued rather than dispatched, so the owner handles it after the current event is finished.
    if (m_pTimerOwner) m_pTimerOwner->m_queue.PostFifo(signal, 0);
}

void ZrMeAcqMgrAsicInit::SoftReset() {
    ZrMeCmdPckt reset(0, 0x00, 1, *m_pAsicLink);
    reset.SendShort(0);
}

void ZrMeAcqMgrAsicInit::SyncPattern() {
    ZrMeCmdPckt sync(0, 0x00, 1, *m_pAsicLink);
    sync.SendSyncPattern();
}

ZrHsmPseudoState ZrMeAcqMgrAsicInit::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    ZrMeAcqMgrAsicInit* me = Me(hsm);
    me->m_bHeartbeatStarted = false;
    me->m_bAsicIdRcvd = false;
    me->m_bWaitRefTime = false;
    me->m_bSendEcpuFeatures = false;
    me->m_dRefTimeCnt = -1.0;
    me->m_cRcal = 6;
    me->m_cRcCal = 12;
    me->m_usRadioRb1 = 0;
    me->m_usRadioRb2 = 0;
    me->InitTran(&ZrMeAcqMgrAsicInit::Off);
    return ZR_HSM_HANDLED;
}

// Takes one of three ways at the start signal. A chip not in ECPU mode goes to EcpuVsMeif. An 8051
// type gets the reset patch after 75 ms, a soft reset 200 ms later and a check for replies after
// another 1500 ms. Other types get the soft reset at once and go on with the first 0x4100 packet.
ZrHsmPseudoState ZrMeAcqMgrAsicInit::Off(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsicInit* me = Me(hsm);
    ZrMeAsicLink& link = *me->m_pAsicLink;
    ZrMeAsicCfg& cfg = link.m_rCfg;
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case ME2AS_START_ASIC:
            ZR_LOG(LOG_INIT, "INIT_STAGE A: Soft Reset of ASIC\n");
            if (!cfg.m_bEcpuMode) {
                me->TranDyn(&ZrMeAcqMgrAsicInit::EcpuVsMeif);
                return ZR_HSM_HANDLED;
            }
            if (cfg.IsEcpu8051Type()) {
                me->Arm(me->m_otStartupTmr, AI2AI_PATCHLOADTIMER, 0, 75);
                return ZR_HSM_HANDLED;
            }
            // Reception has to be on before the reset is sent, or the chip's answer to it would be
            // lost.
            link.m_rRouter.m_bRxEnabled = true;
            if (cfg.m_eChipType == 6 || cfg.m_eChipType == 10) me->SyncPattern();
            me->SoftReset();
            // If the id does not come in time, this signal goes to the owner; none of the states
            // here has a case for it.
            me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 0, 1500);
            return ZR_HSM_HANDLED;
        case AI2AI_PATCHLOADTIMER:
            me->SyncPattern();
            me->SendEcpuResetPatch();
            me->Arm(me->m_otStartupTmr, AI2AI_WAIT_FOR_ECPU_RESET, 0, 200);
            return ZR_HSM_HANDLED;
        case AI2AI_WAIT_FOR_ECPU_RESET:
            me->SyncPattern();
            // Done before reception is turned on again, so that bytes left from before the reset
            // are not joined with new ones into one frame.
            link.m_rRouter.ResetFramer();
            link.m_rRouter.m_bRxEnabled = true;
            me->SoftReset();
            me->Arm(me->m_otStartupTmr, AI2AI_RESET_WAIT_TIMER, 0, 1500);
            return ZR_HSM_HANDLED;
        case AI2AI_RESET_WAIT_TIMER:
            // With receive off nothing can have come: not seen.
            if (!link.m_rRouter.m_bRxEnabled || !link.m_rRouter.DrainHeld()) {
                me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 0, 75);
            } else {
                me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, 0, cfg.IsEcpu8051Type() ? 200 : 0);
            }
            return ZR_HSM_HANDLED;
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
            // The packet only shows here that the chip is up; its id is not read. On resets the
            // chip once more and OnPacket takes the id from the reply to that.
            if (link.m_rRouter.GetRspPacket().GetKey() == 0x4100)
                me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, 0, cfg.IsEcpu8051Type() ? 200 : 0);
            return ZR_HSM_HANDLED;
        case AI2AM_HEARTBEAT:
            return ZR_HSM_HANDLED;
        case AI2AI_STARTUPTIMER:
            ZR_LOG(LOG_INIT, "INIT_STAGE B: Got Startup timer, ASIC is reset, continue with init.\n");
            me->TranDyn(&ZrMeAcqMgrAsicInit::On);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// The interface patches are the chip's firmware and come with the chip; these stand-ins
// keep the record layout (u16 length, then the piece) and the piece counts the bring-up
// walks through: the R9K2 A0 patch (kind 0) of three pieces and patches 1-3 of four.
namespace {

enum {
    MEIF_PIECE_BYTES = 162,
    MEIF_A0_PIECES = 3,
    MEIF_PIECES = 4,
    MEIF_A0_RECORDS = 4,
    MEIF_A0_RECORD = 12
};

u8 g_meifTables[ZRME_MEIF_PATCH_KINDS][MEIF_PIECES * MEIF_PIECE_BYTES];
u8 g_meifA0Records[MEIF_A0_RECORDS][MEIF_A0_RECORD];

// Kind 0 has 3 * 162 = 486 bytes, the others 4 * 162 = 648.
u32 MeifTableSize(u32 kind) {
    return (kind == 0 ? MEIF_A0_PIECES : MEIF_PIECES) * MEIF_PIECE_BYTES;
}

// Each piece starts with its length as a little-endian u16 that counts itself: 162 is 2 length
// bytes and 160 of content. Since the length is below 256, the second byte is 0. The fill is
// repeatable, so building the tables again for another parser gives the same content.
void BuildMeifTables() {
    for (u32 k = 0; k < ZRME_MEIF_PATCH_KINDS; ++k) {
        u8* t = g_meifTables[k];
        for (u32 off = 0; off < MeifTableSize(k); off += MEIF_PIECE_BYTES) {
            t[off] = (u8)MEIF_PIECE_BYTES;
            t[off + 1] = 0;
            FillFirmware(t + off + 2, MEIF_PIECE_BYTES - 2, 0x5EED0000u + k * 16 + off);
        }
    }
    for (u32 r = 0; r < MEIF_A0_RECORDS; ++r)
        FillFirmware(g_meifA0Records[r], MEIF_A0_RECORD, 0xA0A00000u + r);
}

enum : u16 { MEIF_TYPE_A0_RECORD = 0x8100 };
// The values 1, 2 and 7 are members of m_otMeifFlags, which also takes the chip values from
// MeifVersionChip, so the two groups must not overlap. The rest are counts and a timer parameter;
// 255 lies outside the burst numbers 0 to 10 and so cannot be taken for one.
enum : u32 {
    MEIF_ANSWERED = 1,
    MEIF_VERSION = 2,
    MEIF_FIRST_PROBE = 7,
    MEIF_AUTOBAUD_BYTES = 20,
    MEIF_AUTOBAUD_BURSTS = 10,
    MEIF_PROBE = 255,
};

}  // namespace

// Has to be called before the start signal for a chip that still speaks its message interface. A
// null parser is accepted: MeifClass then gives 0xFFFF.
void ZrMeAcqMgrAsicInit::SetMeifParser(ZrMeMeifParser* parser) {
    m_pMeif = parser;
    if (!parser) return;
    BuildMeifTables();
    for (u32 k = 0; k < ZRME_MEIF_PATCH_KINDS; ++k)
        parser->SetPatchTable(k, g_meifTables[k], MeifTableSize(k));
}

u16 ZrMeAcqMgrAsicInit::MeifClass() const {
    if (!m_pMeif || m_pMeif->GetMessageLength() < 6) return 0xFFFF;
    return m_pMeif->GetClass();
}

// Byte i of the message from its class on; 0 past what arrived.
u8 ZrMeAcqMgrAsicInit::MeifByte(u32 i) const {
    if (!m_pMeif || i >= m_pMeif->GetMessageLength() || i >= ZRME_MEIF_RX_BYTES) return 0;
    return m_pMeif->GetMessage()[i];
}

// Needs 10 bytes because it reads two 16-bit values at 6 and 8, which must be 0 and 1.
bool ZrMeAcqMgrAsicInit::MeifStateReport() const {
    if (m_pMeif->GetMessageLength() < 10) return false;
    return zr_get_le16(&m_pMeif->GetMessage()[6]) == 0 && zr_get_le16(&m_pMeif->GetMessage()[8]) == 1;
}

// The last field read ends at byte 36, hence the length check. The outputs are written only when
// the result is true.
bool ZrMeAcqMgrAsicInit::MeifVersionRecord(u16* v16, u32* v32) const {
    if (m_pMeif->GetMessageLength() < 36) return false;
    const u8* m = m_pMeif->GetMessage();
    if (zr_get_le16(m + 6) != 1 || zr_get_le16(m + 8) != 1 || zr_get_le16(m + 10) != 0x40) return false;
    *v16 = zr_get_le16(m + 30);
    *v32 = zr_get_le32(m + 32);
    return true;
}

void ZrMeAcqMgrAsicInit::Autobaud() {
    static const u8 kBurst[MEIF_AUTOBAUD_BYTES] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                   0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                   0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    ZR_LOG(LOG_MODE, "Sending autobaud\n");
    if (m_pMeif) m_pMeif->Write(kBurst, MEIF_AUTOBAUD_BYTES);
    if (zrutl_slog_is_enabled(nullptr)) {
        ZrUtlSlogCodec r;
        r.Init(ZRME_SLOG_TX_BYTES, 1);
        zrutl_slog_write_u16(&r, MEIF_AUTOBAUD_BYTES);
        zrutl_slog_write_bytes(&r, kBurst, MEIF_AUTOBAUD_BYTES);
        r.Emit(nullptr);
    }
}

void ZrMeAcqMgrAsicInit::SwitchToEcpuMode() {
    ZrMeAsicLink& link = *m_pAsicLink;
    link.m_rRouter.ResetFramer();
    link.m_rRouter.m_bRxEnabled = true;
    link.m_rSender.Enable();
    // From now on a new start signal takes the ECPU way in Off and does not try the message
    // interface again.
    link.m_rCfg.m_bEcpuMode = true;
}

// Sends the next piece of interface patch kind; m_usMeifSeq is the serial it went with.
void ZrMeAcqMgrAsicInit::SendMeifPiece(u32 kind) {
    if (m_pMeif->SendPatchMsg(kind, m_usMeifPiece)) m_usMeifSeq = m_pMeif->GetTxSerial();
}

// The chip may still speak its message interface: autobaud bursts until it answers, its
// state report and version record, then the interface patch for the version it names.
ZrHsmPseudoState ZrMeAcqMgrAsicInit::EcpuVsMeif(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsicInit* me = Me(hsm);
    me->m_trace.LogState("ecpuVSmeif", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_pAsicLink->m_rSender.Enable();
            me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, 0, 0);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->m_otStartupTmr.Disarm();
            return ZR_HSM_HANDLED;
        // The parameter tells the steps apart. 0 to 9 send ten bursts 10 ms apart, 10 sends a soft
        // reset and waits up to 1500 ms, and 255 restarts the parser. The probe value is tested
        // first because it would otherwise end in the reset branch.
        case AI2AI_STARTUPTIMER:
            if (e->parameter == MEIF_PROBE) {
                if (me->m_pMeif) me->m_pMeif->Reset();
                me->m_otMeifFlags.Insert(MEIF_FIRST_PROBE);
                me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
            } else if (e->parameter < MEIF_AUTOBAUD_BURSTS) {
                me->Autobaud();
                me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, (u8)(e->parameter + 1), 10);
            } else {
                me->SoftReset();
                me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
            }
            return ZR_HSM_HANDLED;
        case AI2AI_MEIF_MESSAGE: {
            // Each message renews the deadline before its class is looked at, so the state is left
            // for silence only 1500 ms after the last message.
            me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
            const u16 cls = me->MeifClass();
            if (cls == MEIF_NACK_MSG) {
                // The probe is scheduled only until it has run once, because running it sets the
                // flag tested here. Later refusals with the same code have no effect.
                if (me->MeifByte(6) == 3 && !me->m_otMeifFlags.IsMember(MEIF_FIRST_PROBE))
                    me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, MEIF_PROBE, 200);
            } else if (cls == MEIF_STATE_REPORT_MSG) {
                if (me->MeifStateReport()) me->m_otMeifFlags.Insert(MEIF_ANSWERED);
            } else if (cls == MEIF_CONFIG_VALUES_MSG) {
                u16 v16;
                u32 v32;
                // A version record counts only after a state report. One that comes earlier is
                // dropped without a trace in the flags.
                if (me->m_otMeifFlags.IsMember(MEIF_ANSWERED) && me->MeifVersionRecord(&v16, &v32)) {
                    me->m_otMeifFlags.Insert(MEIF_VERSION);
                    const u32 chip = MeifVersionChip(v16, v32);
                    // MeifR9K2Patch reads this flag to choose its patch, so it must be set before
                    // the transition.
                    if (chip != ZRME_MEIF_NONE) me->m_otMeifFlags.Insert(chip);
                    if (chip == ZRME_MEIF_R9K2A0) {
                        me->TranDyn(&ZrMeAcqMgrAsicInit::MeifR9K2A0Patch);
                    } else if (chip != ZRME_MEIF_NONE) {
                        me->TranDyn(&ZrMeAcqMgrAsicInit::MeifR9K2Patch);
                    }
                }
            }
            return ZR_HSM_HANDLED;
        }
        case AI2AI_ECPU_VERSION_DETECTED:
            // The chip already speaks the ECPU protocol, so no interface patch is sent.
            me->SwitchToEcpuMode();
            me->TranDyn(&ZrMeAcqMgrAsicInit::On);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Sends four records first, then waits for a state report and a version record before it sends the
// patch piece by piece, each after the acknowledgement of the one before. A refusal with code 0
// before the state report enters the state again and so repeats the records.
ZrHsmPseudoState ZrMeAcqMgrAsicInit::MeifR9K2A0Patch(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsicInit* me = Me(hsm);
    me->m_trace.LogState("meifR9K2A0Patch", e);
    ZrMeMeifParser* meif = me->m_pMeif;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            for (u32 r = 0; r < MEIF_A0_RECORDS; ++r)
                meif->SendMessage(MEIF_TYPE_A0_RECORD, g_meifA0Records[r], MEIF_A0_RECORD);
            meif->Reset();
            // The flags still hold the answers seen in EcpuVsMeif. Clearing them makes the chip
            // report its state and version again after the records.
            me->m_otMeifFlags.Remove(MEIF_ANSWERED);
            me->m_otMeifFlags.Remove(MEIF_VERSION);
            me->m_usMeifSeq = meif->GetTxSerial();
            // Acknowledgements do not renew this deadline, unlike in MeifR9K2Patch, so the
            // records, the version answer and the three pieces share these 1500 ms.
            me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->m_otStartupTmr.Disarm();
            return ZR_HSM_HANDLED;
        case AI2AI_MEIF_MESSAGE: {
            const u16 cls = me->MeifClass();
            if (cls == MEIF_NACK_MSG) {
                if (me->MeifByte(6) == 0 && !me->m_otMeifFlags.IsMember(MEIF_ANSWERED))
                    me->TranDyn(&ZrMeAcqMgrAsicInit::MeifR9K2A0Patch);
            } else if (cls == MEIF_STATE_REPORT_MSG) {
                if (me->MeifStateReport()) me->m_otMeifFlags.Insert(MEIF_ANSWERED);
            } else if (cls == MEIF_CONFIG_VALUES_MSG) {
                u16 v16;
                u32 v32;
                if (me->m_otMeifFlags.IsMember(MEIF_ANSWERED) && me->MeifVersionRecord(&v16, &v32) &&
                    MeifVersionChip(v16, v32) == ZRME_MEIF_R9K2A0) {
                    me->m_otMeifFlags.Insert(MEIF_VERSION);
                    me->m_usMeifPiece = 0;
                    me->SendMeifPiece(0);
                }
            } else if (cls == MEIF_ACK_MSG && me->m_otMeifFlags.IsMember(MEIF_VERSION) &&
                       me->MeifByte(5) == (u8)me->m_usMeifSeq && me->m_usMeifSeq != 0) {
                // Piece 0 went out with the version answer. The first two acknowledgements send
                // pieces 1 and 2; the third brings the index to 3, past the end, and starts the
                // 200 ms wait before the switch.
                ++me->m_usMeifPiece;
                me->SendMeifPiece(0);
                if (me->m_usMeifPiece >= MEIF_A0_PIECES) {
                    // Zero stands for no piece outstanding, so a late acknowledgement matches
                    // nothing.
                    me->m_usMeifSeq = 0;
                    me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, 0, 200);
                }
            }
            return ZR_HSM_HANDLED;
        }
        case AI2AI_STARTUPTIMER:
            me->SwitchToEcpuMode();
            ZR_LOG(LOG_MODE, "Switching to ECPU mode\n");
            me->TranDyn(&ZrMeAcqMgrAsicInit::On);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMeAcqMgrAsicInit::MeifR9K2Patch(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsicInit* me = Me(hsm);
    me->m_trace.LogState("meifR9K2Patch", e);
    // Worked out anew at each event from the flags set in EcpuVsMeif. Kind 3 serves R9K2T A0, the
    // only other version that leads to this state.
    const u32 kind = me->m_otMeifFlags.IsMember(ZRME_MEIF_R9K2A1)   ? 1
                     : me->m_otMeifFlags.IsMember(ZRME_MEIF_R9K2A2) ? 2
                                                                    : 3;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_usMeifPiece = 0;
            me->m_usMeifSeq = 0;
            me->SendMeifPiece(kind);
            me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->m_otStartupTmr.Disarm();
            return ZR_HSM_HANDLED;
        case AI2AI_MEIF_MESSAGE: {
            const u16 cls = me->MeifClass();
            if (cls == MEIF_ACK_MSG && me->m_usMeifSeq != 0 && me->MeifByte(5) == (u8)me->m_usMeifSeq) {
                ++me->m_usMeifPiece;
                // A false result means that there is no further piece, which ends the patch
                // without a piece count kept here. Only the low byte of the serial is compared, as
                // the acknowledgement carries one byte of it.
                if (me->m_pMeif->SendPatchMsg(kind, me->m_usMeifPiece)) {
                    me->m_usMeifSeq = me->m_pMeif->GetTxSerial();
                    me->Arm(me->m_otStartupTmr, AI2AM_COMMUNICATION_BREAKDOWN, 1, 1500);
                } else {
                    me->m_usMeifSeq = 0;
                    me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, 0, 200);
                }
            } else if (cls == MEIF_NACK_MSG && me->MeifByte(6) == 0) {
                // The index has not moved, so the same piece goes out again, under a new serial
                // that the next acknowledgement has to name.
                me->SendMeifPiece(kind);
            }
            return ZR_HSM_HANDLED;
        }
        case AI2AI_STARTUPTIMER:
            me->SwitchToEcpuMode();
            ZR_LOG(LOG_MODE, "Switching to ECPU mode\n");
            me->TranDyn(&ZrMeAcqMgrAsicInit::On);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// The 8051 types need the sync pattern ahead of the reset and take command 254 as a bare header
// with another second byte. 254 is 0xFE, and the ECPU version comes back under the key 0x2FFE.
void ZrMeAcqMgrAsicInit::SendStartupFrames() {
    ZrMeAsicLink& link = *m_pAsicLink;
    const bool e8051 = link.m_rCfg.IsEcpu8051Type();
    if (e8051) SyncPattern();
    SoftReset();
    if (e8051) {
        ZrMeCmdPckt v(254, 0x00, 1, link);
        v.SendShort(0);
    } else {
        ZrMeCmdPckt v(254, 0x2F, 1, link);
        v.Send(0);
    }
    ZrMeCmdMsg58 changes(link);
    changes.Send(0);
}

ZrHsmPseudoState ZrMeAcqMgrAsicInit::On(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsicInit* me = Me(hsm);
    ZrMeAsicLink& link = *me->m_pAsicLink;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Replies counted in an earlier bring-up must not satisfy the conditions for
            // completion in this one.
            me->m_bRomCksumRcvd = false;
            me->m_bPatchCksumRcvd = false;
            me->m_bRefTimeCtrRcvd = false;
            me->m_ulChecksumsSeen = 0;
            link.m_rRouter.ResetFramer();
            me->SendStartupFrames();
            // Covers the whole bring-up and not just the first reply: it ends when Complete
            // disarms the timer, or is replaced when OnPacket starts a time capture.
            me->Arm(me->m_otStartupTmr, AI2AI_STARTUPTIMER, 0, 2000);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2AI_STARTUPTIMER:
            ZR_LOG(LOG_INIT, "INIT_STAGE Error .. timed out waiting for response from ASIC\n");
            me->Post(AI2AM_COMMUNICATION_BREAKDOWN);
            return ZR_HSM_HANDLED;
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
        case AI2AM_HEARTBEAT:
            me->OnPacket();
            return ZR_HSM_HANDLED;
        case AI2AI_PATCHLOADTIMER: {
            ZR_LOG(LOG_INIT, "INIT_STAGE I: Requesting ECPU Patch Checksum\n");
            ZrMeCmdMsg24 req(0, me->PatchCksumRequestLen(), link);
            req.Send(0);
            ZR_LOG(LOG_INIT, "INIT_STAGE I: Disabling ECPU burst control\n");
            ZrMeCmdMsg49 burst(0, 0, 0, link);
            burst.Send(0);
            return ZR_HSM_HANDLED;
        }
        case AI2AI_HEARTBEAT_START_TIMER: {
            ZR_LOG(LOG_INIT, "INIT_STAGE G: Starting Heartbeat\n");
            u32 div = me->m_pHost ? me->m_pHost->HeartbeatDividerMs() : 1000;
            u32 interval = me->m_pHost ? me->m_pHost->HeartbeatIntervalMs() : 1000;
            // Guards the division below.
            if (div == 0) div = 1000;
            // The command takes the interval as a multiple of the divider in five bits: 1000 ms
            // with a divider of 250 ms gives 4. An interval shorter than the divider gives 0, and
            // so does a multiple of 32.
            ZrMeCmdMsg2 hb((interval / div) & 0x1F, link);
            hb.Send(0);
            me->m_bHeartbeatStarted = true;
            return ZR_HSM_HANDLED;
        }
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Steps the bring-up forward by the key of the current packet. Keys without a case are ignored,
// and a packet too short for its key changes nothing and leaves the deadline running.
void ZrMeAcqMgrAsicInit::OnPacket() {
    ZrMeAsicLink& link = *m_pAsicLink;
    ZrMeAsicCfg& cfg = link.m_rCfg;
    const ZrMeRspPacket& pkt = link.m_rRouter.GetRspPacket();
    const u32 key = pkt.GetKey();
    const u32 n = pkt.GetNumWords();
    // Chip input: a packet too short for what its key carries is dropped, not trusted.
    auto w = [&](u32 i) { return i < n ? pkt.GetWord(i) : 0u; };
    // Four consecutive keys carry the parts of the NVRAM record, passed on as parts 0 to 3 with at
    // most four words each. Complete uses the record later.
    if (key >= 0x2F17 && key <= 0x2F1A) {
        u32 words[4];
        u32 k = n < 4 ? n : 4;
        for (u32 i = 0; i < k; ++i) words[i] = pkt.GetWord(i);
        cfg.ReadNvRam(key - 0x2F17, words, k);
        return;
    }
    switch (key) {
        case 0x4100: {
            if (n < 1) return;
            ZrMeAsicIdResult r = OnAsicId(w(0));
            if (r == ZRME_ASICID_MISMATCH) {
                Post(AI2AM_ASIC_TYPE_MISMATCH);
                return;
            }
            if (r == ZRME_ASICID_UNKNOWN) return;
            if (m_pHost && m_ulHbDividerMs && m_pHost->HeartbeatDividerMs() != m_ulHbDividerMs)
                m_pHost->SetHeartbeatDividerMs(m_ulHbDividerMs);
            if (m_pHost && cfg.m_bChanSetsFromMasks) m_pHost->OnChanSetsFromMasks();
            // With an internal radio the register load has to wait for the calibration;
            // OnRadioReadback calls ContinueStartupPackets after the second read-back.
            if (cfg.m_bIntRadio)
                RadioInit();
            else
                ContinueStartupPackets();
            return;
        }
        case 0x2F15:
            if (n < 1) return;
            // ROM and patch checksums arrive under the same key, so only their order tells them
            // apart.
            if (m_ulChecksumsSeen == 0) {
                OnRomChecksum(w(0));
                ZR_LOG(LOG_INIT, "INIT_STAGE H: Disabling ECPU burst control\n");
                ZrMeCmdMsg49 burst(0, 0, 0, link);
                burst.Send(0);
            } else {
                ++m_ulChecksumsSeen;
                if (OnPatchChecksum(w(0))) Arm(m_otPatchTmr, AI2AI_HEARTBEAT_START_TIMER, 0, 10);
            }
            return;
        case 0x2FFE:
            if (n < 1) return;
            ZR_LOG(LOG_INIT, "got ECPU_VERSION (0x%08lX)\n", (unsigned long)w(0));
            cfg.m_ulEcpuVersion = w(0);
            cfg.UpdateEcpuVer2();
            return;
        case 0x2F1F:
            if (n < 1) return;
            if (w(0) == 0xFFFFFFFFu) {
                ZR_LOG(LOG_INIT, "ECPU CHANGELIST <uncontrolled>\n");
            } else {
                ZR_LOG(LOG_INIT, "ECPU CHANGELIST %d\n", (int)w(0));
            }
            return;
        case 0x522E:
            if (n < 2) return;
            OnRadioReadback();
            return;
        case 0x3400:
        case 0x7000:
            if (m_pHost) m_pHost->OnBringupPacket();
            return;
        case 0x410C:
            if (n < 1) return;
            Post(AI2AM_ASIC_REFTIMECTR);
            // Until this is set, a 0x450C capture is ignored, so one that was requested earlier
            // cannot be taken for this one.
            m_bRefTimeCtrRcvd = true;
            if (w(0) & (1u << 24)) {
                ZR_LOG(LOG_RTC, "ZrAcqMgrInit:  RTC is off, no High Speed RTC available\n");
                SetClockCtrlRegister();
            } else if (!m_pHost || !m_pHost->CaptureSuppressed()) {
                ZR_LOG(LOG_RTC, "ZrAcqMgrInit:  RTC is on, capturing RTC\n");
                ZrMeCmdMsg43 cap(16, link);
                cap.Send(0);
                // Holds back Complete until a valid capture arrives. When the RTC is off or the
                // host suppresses captures this stays false, and the bring-up finishes without a
                // reference time.
                m_bWaitRefTime = true;
                // Gives the capture its own 2000 ms on the timer that held the deadline from On.
                Arm(m_otStartupTmr, AI2AI_STARTUPTIMER, 0, 2000);
            }
            return;
        case 0x450C:
            // w0 chip ms, w1 its fraction in 2^-32, w3 the RTC count in 1/32768 s, w4 bit 0
            // the capture is valid.
            if (!m_bRefTimeCtrRcvd || n < 5 || !(w(4) & 1u)) return;
            // The fraction counts in 2^-32, so 0x80000000 adds 0.5 ms, and an RTC count of 49152
            // becomes 1.5 s. An invalid capture returned above, and the wait goes on.
            m_dRefTimeMs = w(0) + w(1) * ldexp(1.0, -32);
            m_dRefTimeCnt = w(3) / 32768.0;
            m_bWaitRefTime = false;
            ZR_LOG(LOG_INIT, "INIT_STAGE K: Got RefTimeCapture @ %.10f ASIC ms RefTimeCnt=%f secs\n",
                   m_dRefTimeMs, m_dRefTimeCnt);
            return;
        case 0x2F0B:
            // All conditions have to hold at one heartbeat; otherwise this one is logged and the
            // next is tried.
            if (!m_bWaitRefTime && m_bAsicIdRcvd && m_bHeartbeatStarted && m_bRomCksumRcvd) {
                Complete();
            } else {
                ZR_LOG(LOG_RTC, "Ignore HB : T=%c V=%c R=%c ROM=%c\n", m_bWaitRefTime ? 'T' : 'F',
                       m_bAsicIdRcvd ? 'F' : 'T', m_bHeartbeatStarted ? 'F' : 'T',
                       m_bRomCksumRcvd ? 'F' : 'T');
            }
            return;
        default:
            return;
    }
}

// Loads the core registers, the ECPU parameters, the search slots and the channel registers. The
// type decides which blocks apply. It relies on the channel count and the capabilities already set
// by OnAsicId.
void ZrMeAcqMgrAsicInit::ContinueStartupPackets() {
    ZrMeAsicLink& link = *m_pAsicLink;
    ZrMeAsicCfg& cfg = link.m_rCfg;
    const u32 t = cfg.m_eChipType;
    {
        ZrMeCmdPckt r12(12, 0x00, 1, link);
        r12.SendShort(0);
    }
    ZR_LOG(LOG_INIT, "INIT_STAGE C: Loading GPS core system registers\n");
    if (GroupA(t)) {
        // Only 10 MHz and 26 MHz reference clocks have a value here; with another frequency the
        // register is written as 0.
        RegWrite1(link, 3,
                  cfg.m_ulRefClkHz == 10000000   ? 0x3CFC2E66u
                  : cfg.m_ulRefClkHz == 26000000 ? 0x3CFC7E66u
                                                 : 0u);
    }
    {
        ZrMeCmdRegWrite r4(4, 5, link);
        const u32 w1 = cfg.m_ulClkWord;
        r4.StoreWord(0, cfg.m_aulCoreRegs[0]);
        r4.StoreWord(1, w1);
        r4.StoreWord(3, w1);
        // Word 2 starts from the configuration for type 3 only. Type 1 therefore sends 0x800 here
        // and 0x2040 in word 4, while type 7 sends 0x200 and 0x40.
        u32 w2 = t == 3 ? cfg.m_aulCoreRegs[2] : 0;
        if (GroupA(t)) w2 |= 1u << 11;
        if (RadioType(t)) w2 |= 1u << 9;
        r4.StoreWord(2, w2);
        r4.StoreWord(4, (RadioType(t) ? 0u : 1u << 13) | (1u << 6));
        r4.Send(0);
    }
    if (t == 3) {
        ZrMeCmdRegWrite r30(30, 7, link);
        r30.StoreWord(0, cfg.m_aulCoreRegs[1]);
        r30.StoreWord(1, cfg.m_aulCoreRegs[3] & 0xFFFF);
        r30.StoreWord(2, cfg.m_aulCoreRegs[4]);
        r30.StoreWord(3, cfg.m_aulCoreRegs[5]);
        r30.StoreWord(4, 0);
        r30.StoreWord(5, cfg.m_aulCoreRegs[6]);
        r30.StoreWord(6, cfg.m_aulCoreRegs[7]);
        r30.Send(0);
        RegWrite1(link, 17, cfg.m_aulCoreRegs[8]);
    } else if (GroupA(t)) {
        RegWrite1(link, 17, 0x80000000u);
    }
    ZR_LOG(LOG_INIT, "INIT_STAGE D: Loading ECPU system parameters\n");
    // Gives 0x2044, or 0x204C on an R9K2T.
    RegWrite1(link, 8, (1u << 13) | (1u << 6) | (1u << 2) | (cfg.IsR9K2T() ? 1u << 3 : 0u));
    {
        ZrMeCmdMsg42 m42(0, 4, link);
        m42.Send(0);
        ZrMeCmdMsg8 m8(link);
        m8.Send(0);
    }
    if (t == 7 || t == 10) {
        // Fourteen commands, one for each GLONASS frequency channel from -7 to 6, for the two
        // types that ProgramSearchSlots also treats as GLONASS capable.
        for (s32 k = -7; k <= 6; ++k) {
            ZrMeCmdMsg54 g(k, link);
            g.Send(0);
        }
    }
    ProgramSearchSlots();
    if (t == 3) {
        for (u32 c = 0; c < 12; ++c) {
            ZR_LOG(LOG_IDLE,
                   "ZrMeAcqMgrAsicInit::ContinueStartupPackets(): Sending idle packet for chan0 = %u\n",
                   (unsigned)c);
            ZrMeCmdKillChan kill(link);
            kill.Send((u8)c);
        }
    }
    ZR_LOG(LOG_INIT, "INIT_STAGE E: Switching to high speed ECPU clock (freq plan must match h/w!)\n");
    if (t >= 4 && t <= 10) {
        ZR_LOG(LOG_INIT, "**** ECPU clock switch not applicable to this ASIC ****\n");
    } else {
        ZrMeCmdMsg26 clk(true, link);
        clk.Send(0);
    }
    ZR_LOG(LOG_INIT, "INIT_STAGE F: Requesting ECPU ROM Checksum\n");
    if (cfg.IsEcpu8051Type()) {
        ZrMeCmdMsg24 rom(link);
        rom.Send(0);
    } else {
        // Without a patch there is no checksum reply to wait for, so the flag is set here and the
        // heartbeat start is armed directly. Otherwise the heartbeat condition in OnPacket could
        // not be met.
        ZR_LOG(LOG_INIT, "**** ECPU Patch not required for this ASIC ****\n");
        m_bRomCksumRcvd = true;
        Arm(m_otPatchTmr, AI2AI_HEARTBEAT_START_TIMER, 0, 10);
    }
    for (u32 c = 0; c < cfg.m_usNumChannels; ++c) {
        // Register 1 is written twice on purpose: 12 first, then register 32 is cleared, then
        // register 1 goes back to 0. The rows must keep this order.
        const u32 vals[3][2] = {{1, 12}, {32, 0}, {1, 0}};
        for (auto& v : vals) {
            ZrMeCmdChanRegWrite w((u8)v[0], 1, link);
            w.StoreWord(0, v[1]);
            w.Send((u8)c);
        }
    }
    ZrMeCmdMsg28 m28(0, link);
    m28.Send(0);
}

// Sends the eight slots from the table for the chip type, and nothing for a type that has no
// table. On types 7 and 10 each slot carries bit 31 and one more command follows.
void ZrMeAcqMgrAsicInit::ProgramSearchSlots() {
    ZrMeAsicLink& link = *m_pAsicLink;
    const u32 t = link.m_rCfg.m_eChipType;
    const u32(*table)[3] = nullptr;
    if (t == 3 || RadioType(t))
        table = kSlotsT3;
    else if (GroupA(t))
        table = kSlotsA;
    if (!table) return;
    const bool glonass = t == 7 || t == 10;
    for (u32 i = 0; i < 8; ++i)
        SendSlot(link, kSlotIds[i], table[i], kSlotPairs[i][0], kSlotPairs[i][1], glonass);
    if (glonass) {
        const u32 w[4] = {0x00704051 | 1u, 0x00B04031 | 1u, 0x00A04041 | 1u, 0x00FA4021 | 1u};
        ZrMeCmdMsg56 m(w, link);
        m.Send(0);
    }
}

// Rewrites slot 1 alone, with bit 31 clear even on types 7 and 10, whose additional command gets
// other values in its first two words than for normal searching.
void ZrMeAcqMgrAsicInit::ProgramCwTestSearchSlot() {
    ZrMeAsicLink& link = *m_pAsicLink;
    const u32 t = link.m_rCfg.m_eChipType;
    static const u32 kT3[3] = {0x01054718, 0x01054718, 0x000F0C05};
    static const u32 kA[3] = {0x01070E05, 0x01070E05, 0x000B0C05};
    if (t == 3 || RadioType(t))
        SendSlot(link, 1, kT3, 80, 600, false);
    else if (t == 1 || t == 4)
        SendSlot(link, 1, kA, 80, 600, false);
    else
        return;
    if (t == 7 || t == 10) {
        const u32 w[4] = {0x00054051, 0x00054031, 0x00A04041, 0x00FA4021};
        ZrMeCmdMsg56 m(w, link);
        m.Send(0);
    }
}

// Two writes, of which the second drops bit 11 and sets bit 12 while bit 13 stays set. For type 3
// they are 0x13002800 and 0x13003000, for the others 0x13002980 and 0x13003180.
void ZrMeAcqMgrAsicInit::SetClockCtrlRegister() {
    ZrMeAsicLink& link = *m_pAsicLink;
    const u32 base = link.m_rCfg.m_eChipType == 3 ? 0x13002000u : 0x13002180u;
    RegWrite1(link, 12, base | 0x2800);
    RegWrite1(link, 12, base | 0x3000);
}

// Writes registers 0 to 31, one table byte in each word. It has to come before the other radio
// writes, which replace some of these values. Registers 12 and 13 get 6 and 12, the same as the
// calibration defaults set in the constructor.
void ZrMeAcqMgrAsicInit::LoadRadioTable() {
    static const u8 kTable[32] = {0x10, 0xAA, 0x00, 0x85, 0x58, 0x66, 0x66, 0x06, 0x0B, 0x1F, 0x9F,
                                  0x62, 0x06, 0x0C, 0x22, 0x24, 0x42, 0x95, 0x00, 0x64, 0x06, 0x06,
                                  0x4F, 0x81, 0x3D, 0x00, 0xAA, 0x47, 0x09, 0x64, 0x2D, 0x1E};
    u32 w[32];
    for (u32 i = 0; i < 32; ++i) w[i] = kTable[i];
    RadioWrite(*m_pAsicLink, 0, w, 32);
}

void ZrMeAcqMgrAsicInit::RadioInit() {
    ZrMeAsicLink& link = *m_pAsicLink;
    ZrMeAsicCfg& cfg = link.m_rCfg;
    ZR_LOG(LOG_RADIO, "Qntr GPS radio - radio init\n");
    {
        ZrMeCmdUnit30Write c0(0, 1, link);
        c0.StoreWord(0, 0x437);
        c0.Send(0);
        ZrMeCmdUnit30Write c9(9, 1, link);
        c9.StoreWord(0, 0x60);
        c9.Send(0);
    }
    LoadRadioTable();
    if (cfg.m_bExtLna) {
        ZR_LOG(LOG_RADIO, "Qntr radio init - set external LNA\n");
        RadioWrite1(link, 4, 0);
        RadioWrite1(link, 8, 15);
        RadioWrite1(link, 1, 10);
    }
    const u32 rw = cfg.m_ulRfAux;
    // One byte per register, lowest first: 0x11223344 puts 0x44 in register 28 and 0x11 in
    // register 31.
    const u32 r28[4] = {rw & 0xFF, (rw >> 8) & 0xFF, (rw >> 16) & 0xFF, rw >> 24};
    RadioWrite(link, 28, r28, 4);
    RadioWrite1(link, 16, cfg.GetRadioReg16());
    const u32 r23[2] = {cfg.GetRadioReg23a(), cfg.GetRadioReg23b()};
    RadioWrite(link, 23, r23, 2);
    RadioWrite1(link, 26, cfg.GetRadioReg26());
    // Starts the calibration, with a wait of 1 ms after each of the two writes before the result
    // is requested. The radio setup pauses here until the reply comes in.
    RadioWrite1(link, 14, 1);
    BusyWait(1);
    RadioWrite1(link, 11, 0x60);
    BusyWait(1);
    RadioReadback(link);
}

// Runs twice for one calibration. The first reply is stored, register 11 is changed and a second
// read is requested; the second reply yields both values, which go to registers 12 and 13.
// OnPacket has made sure of the two words read here.
void ZrMeAcqMgrAsicInit::OnRadioReadback() {
    ZrMeAsicLink& link = *m_pAsicLink;
    const ZrMeRspPacket& pkt = link.m_rRouter.GetRspPacket();
    // The second word holds the high byte, so words 0x34 and 0x12 give 0x1234.
    const u16 rb = (u16)(((pkt.GetWord(1) & 0xFF) << 8) | (pkt.GetWord(0) & 0xFF));
    if (g_radioToggle == 0) {
        ZR_LOG(LOG_RADIO, "Qntr GPS radio - readback 1\n");
        g_radioToggle = 1;
        m_usRadioRb1 = rb;
        RadioWrite1(link, 11, 99);
        BusyWait(1);
        RadioWrite1(link, 11, 97);
        BusyWait(1);
        RadioReadback(link);
        return;
    }
    ZR_LOG(LOG_RADIO, "Qntr GPS radio - readback 2\n");
    g_radioToggle = 0;
    m_usRadioRb2 = rb;
    ZR_LOG(LOG_RADIO, "Qntr GPS radio - computing Rcal/RCcal\n");
    ComputeRcal();
    ZR_LOG(LOG_RADIO, "Qntr GPS radio - Rcal=0x%.2X RCcal=0x%.2X\n", (unsigned)(u8)m_cRcal,
           (unsigned)(u8)m_cRcCal);
    const u32 r12[2] = {(u32)(u8)m_cRcal, (u32)(u8)m_cRcCal};
    RadioWrite(link, 12, r12, 2);
    RadioWrite1(link, 14, 0);
    RadioWrite1(link, 11, 100);
    BusyWait(1);
    RadioWrite1(link, 14, 8);
    BusyWait(1);
    RadioWrite1(link, 22, 15);
    ZR_LOG(LOG_RADIO, "Qntr GPS radio init complete\n");
    if (m_pHost) m_pHost->OnRadioDone();
    ContinueStartupPackets();
}

// Derives both values from the read-backs, scaled by the reference clock. At 26 MHz, read-backs of
// 3401 and 3794 give about 5.996 and 12.04, which round to 6 and 12.
void ZrMeAcqMgrAsicInit::ComputeRcal() {
    const double f = m_pAsicLink->m_rCfg.m_ulRefClkHz;
    const double b = f * 11.552;
    auto clampRound = [](double v, double hi) {
        if (!(v >= 0.0)) v = 0.0;  // also a read-back of 0, which divides to infinity
        // Limiting the value before the conversion keeps the cast to an integer within range, even
        // for infinity.
        if (v > hi) v = hi;
        s32 i = (s32)v;
        if (v - i >= 0.5) ++i;
        return (s8)i;
    };
    // A read-back of zero (or equal read-backs) gives no calibration: keep the defaults.
    if (m_usRadioRb1 != 0) {
        const float q = (float)(444000.0 / (m_usRadioRb1 / (b * 2.55e-11)));
        m_cRcal = clampRound((double)q * 36.0 - 30.0, 15.0);
    }
    if (m_usRadioRb2 != m_usRadioRb1) {
        // Works on the difference of the read-backs. If the second is lower than the first the
        // result is negative and becomes 0.
        m_cRcCal = clampRound(1.3098e-6 / (((double)m_usRadioRb2 - m_usRadioRb1) / b) * 40.0 - 28.0, 31.0);
    }
}

void ZrMeAcqMgrAsicInit::Complete() {
    ZrMeAsicLink& link = *m_pAsicLink;
    ZrMeAsicCfg& cfg = link.m_rCfg;
    const ZrMeRspPacket& pkt = link.m_rRouter.GetRspPacket();
    const u32 pktTime = pkt.GetNumWords() > 2 ? pkt.GetWord(2) : 0;
    ZR_LOG(LOG_INIT, "INIT_STAGE L: Initialization complete, starting full ME\n");
    cfg.UpdateT3VBEcpuVer();
    cfg.UpdateEcpuVer2();
    cfg.DumpToLog();
    if (m_bSendEcpuFeatures) {
        ZrMeEcpuFeaturesCtrl f(link);
        f.Send(0);
    }
    if (m_pTimerOwner) {
        ZrHsmEvent done = {AI2AM_ASIC_INIT_COMPLETE, 0};
        // Dispatched directly, so the owner has handled the completion before the time reference
        // and the last command below go out.
        m_pTimerOwner->Dispatch(&done);
    }
    m_otStartupTmr.Disarm();
    // Has to be read before the next statement replaces the -1 by 0, after which a lack of a
    // capture would look like a count of zero.
    const bool valid = m_dRefTimeCnt >= 0.0;
    if (m_dRefTimeCnt < 0.0) m_dRefTimeCnt = 0.0;
    if (!cfg.NvRamValid()) {
        if (m_pMePeIf) m_pMePeIf->SetAsicTimeRef(pktTime, 0, 0, 0, false, m_dRefTimeMs, m_dRefTimeCnt, valid);
        ZR_LOG(LOG_RTC, "ZrAcqMgrInit:  NVRAM data is INVALID: RTC is not available\n");
    } else {
        const double nvTime = cfg.GetNvRamTime();
        // The change since the NVRAM record was written. It is negative when the packet time lies
        // before the record.
        double d = ((double)pktTime - nvTime) * 1000.0;
        ZR_LOG(LOG_VERSION, "ZrAcqMgrInit: RTC Valid(%f ms, %lu, %u)\n", d, (unsigned long)cfg.m_aulNvRam[0],
               (unsigned)(cfg.m_aulNvRam[1] & 0xFFFF));
        SetClockCtrlRegister();
        u32 low = cfg.m_aulNvRam[0];
        u16 high = (u16)cfg.m_aulNvRam[1];
        const double step = 4294967296.0;
        // The recorded time is 48 bits, 32 in low and 16 in high. Whole multiples of 2^32 move
        // into high, and the rest is brought into the range of a u32 before the cast.
        while (d >= step) {
            d -= step;
            ++high;
        }
        while (d < 0.0) {
            d += step;
            --high;
        }
        const u32 add = (u32)d;
        const u32 sum = low + add;
        // An unsigned sum smaller than one of its terms has wrapped, so a carry goes into high.
        // With d = -1 and low = 10, the loop above lowers high by one and adds 4294967295; the sum
        // wraps to 9 and the carry restores high.
        if (sum < low) ++high;
        low = sum;
        if (m_pMePeIf)
            m_pMePeIf->SetAsicTimeRef(pktTime, low, high, (u8)(cfg.m_aulNvRam[2] >> 24),
                                      (double)pktTime >= nvTime, m_dRefTimeMs, m_dRefTimeCnt, valid);
    }
    ZrMeCmdMsg1 go(30000, link);
    go.Send(0);
}
