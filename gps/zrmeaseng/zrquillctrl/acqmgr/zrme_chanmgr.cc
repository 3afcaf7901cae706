/*
 * Keeps the free hardware channels as a bit set beside one set per class. A reservation unites the
 * class sets named by its mask, intersects them with the free set and takes the lowest member; a
 * release needs no class, since reserving leaves the class sets unchanged. A new chip
 * configuration replaces the class sets and the free set together.
 */
#include "zrme_chanmgr.h"

#include "zrutl_log.h"

namespace {
enum { LOG_CHAN = 119, LOG_CHANCOUNT = 151 };
void zrme_chanmgr_hook() {}
}  // namespace

s16 zrme_last_low_channel = 8;

// Default layout: channels 0 to 7 ordinary, 8 SBAS, 9 to 11 high; the free set 0xFFF is their
// union.
ZrMeChanMgr::ZrMeChanMgr()
    : m_ucSbasOnly(0), m_otFree(0xFFFu), m_otSbas(1u << 8), m_otHigh(0xE00u), m_otOrdinary(0xFFu) {
    CheckPatch(zrme_chanmgr_hook);
}

ZrMeChanMgr::~ZrMeChanMgr() {}

void ZrMeChanMgr::Release(s32 channel) {
    ZR_LOG(LOG_CHAN, " ch %d released\n", (int)channel);
    if (channel >= 0 && channel < 96) m_otFree.Insert((u32)channel);
}

s32 ZrMeChanMgr::Reserve(u32 classMask) {
    ZrUtlSet96 candidates;
    if (classMask & CLASS_SBAS) candidates.UnionWith(m_otSbas);
    if (classMask & CLASS_ORDINARY) candidates.UnionWith(m_otOrdinary);
    if (classMask & CLASS_HIGH) candidates.UnionWith(m_otHigh);
    candidates.IntersectWith(m_otFree);
    for (u32 c = 0; c < 96; ++c) {
        if (!candidates.IsMember(c)) continue;
        m_otFree.Remove(c);
        ZR_LOG(LOG_CHAN, "ch %d reserved\n", (int)c);
        return (s32)c;
    }
    return -1;
}

s32 ZrMeChanMgr::ReserveSbas() {
    m_ucSbasOnly = 0;
    ZR_LOG(LOG_CHAN, "SBAS only ch %d reserved! Not supporterd yet!\n", (int)m_ucSbasOnly);
    return 0;
}

void ZrMeChanMgr::UpdateNumChannels(const ZrMeAsicCfg& cfg) {
    ZR_LOG(LOG_CHANCOUNT, "ZrMeChanMgr::UpdateNumChannels() - Update to %d full channels\n",
           (int)cfg.m_usNumChannels);
    m_otHigh.Clear();
    // Masks: GPS A, GPS B, SBAS A, SBAS B, ...
    m_otSbas = ZrUtlSet96(cfg.m_aulChanMask[2]);
    m_otOrdinary = ZrUtlSet96(cfg.m_aulChanMask[0]);
    // Rebuilt from the masks, not merged, so earlier reservations are forgotten.
    m_otFree = m_otSbas | m_otOrdinary;
    zrme_last_low_channel = (s16)(cfg.m_usNumChannels - 1);
}
