// Host bytes into two controllers on one air (with a host-less peer): the H4 receiver and
// every command handler, pages, accepts, pairings and ACL relay (through the loss
// switch) between them, in chunks whose sizes and targets come from the input itself
// (low 6 bits: length - 1, bit 6: which controller).
#include <cstddef>
#include <cstdint>

#include "emu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    btemu::Emulator emu;
    btemu::LinkConfig link;
    btemu::Personality p;
    p.gps_echo = true;
    p.acl_num = 4;
    emu.ctrls.push_back(std::make_unique<btemu::Controller>(&emu, 0, p, link));
    p.bdaddr[5] = 1;
    emu.ctrls.push_back(std::make_unique<btemu::Controller>(&emu, 1, p, link));
    emu.ctrls[1]->scan_enable = 3;
    emu.ctrls[0]->control({"acl-loss", "drop", "20", "corrupt", "50", "nth", "3"});
    int f, l;
    emu.add_peers("addr=00:11:22:33:44:55,uuids=110a", &f, &l);
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + data[i] % 64;
        size_t target = (data[i] >> 6) & 1;
        i++;
        if (n > size - i) n = size - i;
        emu.ctrls[target]->feed(data + i, n);
        i += n;
        // A window, not "everything": a periodic inquiry schedules itself again.
        emu.run_timers(btemu::now_ms() + 100000);
        emu.ctrls[0]->out.clear();
        emu.ctrls[1]->out.clear();
    }
    return 0;
}
