// The daemon's message store requests as the client decodes and answers them: any id of the
// subsystem with any payload, against a small store in memory.
#include <cstddef>
#include <cstdint>

#include "mse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fwc::mse::Store* store = [] {
        auto* s = new fwc::mse::Store;
        std::string err;
        if (!s->open(":memory:", &err) || !s->seed(6, 1, &err)) abort();
        return s;
    }();
    if (size < 1) return 0;
    static const uint16_t ids[] = {0x11FF, 0x1200, 0x1201, 0x1202, 0x1203, 0x1206, 0x1208, 0x1209,
                                   0x120A, 0x120B, 0x120C, 0x120D, 0x120E, 0x1195, 0x1197, 0x1198};
    uint16_t id = ids[data[0] % 16];
    fwc::Bytes p(data + 1, data + size);
    fwc::dm::Signal s;
    if (fwc::mse::decode(id, p, &s)) (void)fwc::mse::format(s);
    // A get writes a file of the store's message: the unit tests cover it, the fuzzer leaves
    // the disk alone.
    if (id == 0x120B) return 0;
    fwc::mse::Responder r(*store, "/tmp/fwc_mse_fuzz");
    fwc::mse::Responder::Out o;
    (void)r.handle(id, p, &o);
    fwc::mse::Message m;
    std::string err;
    (void)fwc::mse::read_bmsg(std::string(p.begin(), p.end()), &m, &err);
    return 0;
}
