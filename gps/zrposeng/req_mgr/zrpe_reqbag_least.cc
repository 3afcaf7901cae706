/*
 * Holds requests as plain pointers in fixed slots, null meaning free, and ends them itself without
 * handlers. Requests leave through Finish, which completes them, or DetachFirst, which returns
 * them unfinished to the caller.
 */
#include <string.h>

#include "zrpe_reqbag.h"
#include "zrrequest.h"
#include "zrutl_log.h"

static const u32 kLogD = 7;

ZrPeReqBag::ZrPeReqBag() {
    memset(m_slots, 0, sizeof m_slots);
}

ZrPeReqBag::~ZrPeReqBag() {
    TerminateAll();
}

bool ZrPeReqBag::AddNewRequest(ZrRequest* r) {
    for (ZrRequest*& s : m_slots) {
        if (s) continue;
        s = r;
        r->Print(kLogD);
        return true;
    }
    return false;
}

ZrRequest* ZrPeReqBag::DetachFirst() {
    for (ZrRequest*& s : m_slots) {
        if (!s) continue;
        ZrRequest* r = s;
        s = nullptr;
        return r;
    }
    return nullptr;
}

void ZrPeReqBag::Finish(int i) {
    ZrRequest* r = m_slots[i];
    // The slot is cleared first, so the bag no longer refers to the request while it is being
    // finished.
    m_slots[i] = nullptr;
    r->Print(kLogD);
    ZrRequest::Finish(r);
}

void ZrPeReqBag::TerminateRequest(ZrRequest* r) {
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i)
        if (m_slots[i] && m_slots[i] == r) Finish(i);
}

void ZrPeReqBag::TerminateAll() {
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i)
        if (m_slots[i]) Finish(i);
}

void ZrPeReqBag::ExpireDue() {
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i) {
        ZrRequest* r = m_slots[i];
        if (!r) continue;
        // A positive timeout wins over maxDuration; with neither positive the request never
        // expires. A limit of 60 ends it at 60000 ms.
        s32 limit = r->timeout > 0 ? r->timeout : r->maxDuration;
        if (limit > 0 && r->GetElapsedMs() >= (u32)limit * 1000) Finish(i);
    }
}

bool ZrPeReqBag::IsEmpty() const {
    return Count() == 0;
}

u32 ZrPeReqBag::Count() const {
    u32 n = 0;
    for (ZrRequest* r : m_slots) n += r != nullptr;
    return n;
}
