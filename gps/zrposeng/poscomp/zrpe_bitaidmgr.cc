/*
 * Stores TOW-assist entries for satellite ids 1 to 32 in arrays the object owns and answers field
 * queries from them. Setting an entry overwrites the one held for that id or inserts a new one.
 * The getters share one range-checked lookup and give a fixed answer when it returns null.
 */
#include "poscomp/zrpe_bitaidmgr.h"

ZrPeBitAidMgr::ZrPeBitAidMgr() : m_pAsst(nullptr), m_pTime(nullptr), m_aTow(), m_aTowMap(), m_aTowOrder() {
    m_towAssist.Init(m_aTow, sizeof(ZrPeTowAssist), 1, m_aTowMap, 32, m_aTowOrder, 16);
}

void ZrPeBitAidMgr::SetTowAssist(int svId, const ZrPeTowAssist& entry) {
    if (svId < 1 || svId > 32) return;
    ZrPeTowAssist* e = (ZrPeTowAssist*)m_towAssist.Find((u32)svId);
    if (e == nullptr) e = (ZrPeTowAssist*)m_towAssist.Insert((u32)svId);
    // Ids run to 32 but the table has 16 places; a null from Insert drops the entry silently.
    if (e != nullptr) *e = entry;
}

void ZrPeBitAidMgr::ClearTowAssist(int svId) {
    if (svId >= 1 && svId <= 32 && m_towAssist.Find((u32)svId)) m_towAssist.Remove((u32)svId);
}

const ZrPeTowAssist* ZrPeBitAidMgr::Find(int svId) const {
    return svId >= 1 && svId <= 32 ? (const ZrPeTowAssist*)m_towAssist.Find((u32)svId) : nullptr;
}

u16 ZrPeBitAidMgr::GetTlmMessage(int svId) const {
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->tlmMessage : (u16)0x4000;
}

u8 ZrPeBitAidMgr::GetAlertFlag(int svId) const {
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->alert : (u8)2;
}

u8 ZrPeBitAidMgr::GetAntiSpoofFlag(int svId) const {
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->antiSpoof : (u8)2;
}

u8 ZrPeBitAidMgr::GetTlmReserved(int svId) const {
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->tlmReserved : (u8)4;
}
