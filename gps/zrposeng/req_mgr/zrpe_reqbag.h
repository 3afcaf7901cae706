// The request bag: the active requests of the position engine, one slot each. The request
// handlers are not in yet; until then a request in the bag ends when its time-out or its
// maximum duration has passed, or when it is stopped.
#pragma once

#include "zr_types.h"

class ZrRequest;

enum { ZRREQBAG_SLOTS = 6 };

class ZrPeReqBag {
  public:
    ZrPeReqBag();
    ~ZrPeReqBag();

    // false when no slot is free.
    bool AddNewRequest(ZrRequest* r);
    // The request of the first occupied slot, taken out without completing it; null when empty.
    ZrRequest* DetachFirst();
    // Ends that request (done callback, release).
    void TerminateRequest(ZrRequest* r);
    void TerminateAll();
    // Ends every request whose time-out or maximum duration has passed (log clock).
    void ExpireDue();
    bool IsEmpty() const;
    u32 Count() const;
    ZrRequest* Slot(int i) const { return (i >= 0 && i < ZRREQBAG_SLOTS) ? m_slots[i] : nullptr; }

  private:
    void Finish(int i);
    ZrRequest* m_slots[ZRREQBAG_SLOTS];
};
