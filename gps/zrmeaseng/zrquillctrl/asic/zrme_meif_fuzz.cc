// Message-interface parser driven by arbitrary chip bytes in arbitrary chunks: no
// assertion (the sink aborts) and no read past the receive buffer (ASan).
#include <stdlib.h>

#include "zrme_meif.h"
#include "zrme_link_harness.h"

namespace {

// Reads the message it is told about, as the bring-up does.
struct Owner : ZrHsm {
    ZrMeMeifParser* meif = nullptr;
    u32 sum = 0;
    Owner() { SetInitial(&Initial); }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        Owner* o = static_cast<Owner*>(me);
        if (e->signal == 71) {
            const u8* m = o->meif->GetMessage();
            u32 n = o->meif->GetMessageLength();
            for (u32 i = 0; i < n; ++i) o->sum += m[i];
            o->sum += o->meif->GetClass() + o->meif->GetSerial();
            return ZR_HSM_HANDLED;
        }
        return e->signal > Q_USER_SIG ? ZR_HSM_HANDLED : ZR_HSM_SUPER(&ZrHsm::Top);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrMeAbortSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0);
    zrutl_log = &record;
    static ZrHsmEventPump pump;
    if (size < 1) return 0;
    ZrMeDiscardTransport transport;
    Owner owner;
    owner.Init(nullptr);
    ZrMeMeifParser meif(&owner, transport);
    owner.meif = &meif;
    u32 seed = data[0] | 1;
    size_t pos = 1;
    while (pos < size) {
        seed = seed * 1103515245u + 12345u;
        size_t k = 1 + (seed >> 16) % 200;
        if (k > size - pos) k = size - pos;
        meif.Parse(data + pos, (u32)k);
        pos += k;
    }
    return 0;
}
