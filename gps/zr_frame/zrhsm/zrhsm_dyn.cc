// Dynamic state transition: exits up to the source, finds the common ancestor, enters
// down to the target, then runs the target's nested initial transitions.
#include "zrhsm.h"
#include "zrutl_log.h"

void ZrHsm::TranDyn(ZrHsmState target) {
    ZR_ASSERT(target != &ZrHsm::Top);
    ZrHsmState src = m_source;
    // Exit from the current state up to (not including) the state whose handler runs.
    for (ZrHsmState x = m_state; x != src;) {
        ZR_ASSERT(x != nullptr);
        ZrHsmState r = reinterpret_cast<ZrHsmState>(Trigger(x, Q_EXIT_SIG));
        x = r ? r : Super(x);
    }
    // p[1] = target, p[2..6] its ancestors; entered from index `enter` down to 1.
    ZrHsmState p[7];
    p[0] = nullptr;
    p[1] = target;
    int enter = 1;
    ZrHsmState superT = Super(target);
    if (src == target) {
        Trigger(src, Q_EXIT_SIG);
    } else if (src == superT) {
    } else {
        ZrHsmState superS = Super(src);
        if (superS == superT) {
            Trigger(src, Q_EXIT_SIG);
        } else if (superS == target) {
            Trigger(src, Q_EXIT_SIG);
            enter = 0;
        } else {
            int filled = 1;
            bool srcIsAncestor = false;
            for (ZrHsmState t = superT; t != nullptr; t = Super(t)) {
                if (t == src) {
                    srcIsAncestor = true;
                    break;
                }
                ZR_ASSERT(filled < 6);
                p[++filled] = t;
            }
            if (srcIsAncestor) {
                enter = filled;
            } else {
                Trigger(src, Q_EXIT_SIG);
                bool found = false;
                for (ZrHsmState a = superS; a != nullptr && !found; a = Super(a)) {
                    for (int k = 1; k <= filled; ++k) {
                        if (p[k] == a) {
                            enter = k - 1;
                            found = true;
                            break;
                        }
                    }
                    if (!found) Trigger(a, Q_EXIT_SIG);
                }
                ZR_ASSERT(found);
            }
        }
    }
    ZR_ASSERT(enter <= 5);
    for (int k = enter; k >= 1; --k) Trigger(p[k], Q_ENTRY_SIG);
    m_state = target;
    NestedInit();
}
