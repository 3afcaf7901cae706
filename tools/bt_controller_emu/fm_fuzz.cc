// The FM core's register commands (what the daemon sends in 0xFC15 and 0xFC82) and its
// RDS path: a station with groups of blocks, some damaged, tuned in and read out, with the
// group timer run in windows between the commands.
#include <cstddef>
#include <cstdint>

#include "emu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    btemu::Emulator emu;
    btemu::LinkConfig link;
    btemu::Personality p;
    p.lmp_subversion = size > 0 && (data[0] & 0x80) ? 0x2222 : 0x4203;
    emu.ctrls.push_back(std::make_unique<btemu::Controller>(&emu, 0, p, link));
    btemu::Controller& c = *emu.ctrls[0];
    c.fm.group_ms = 1000;
    btemu::FmStation st;
    st.freq = 9810;
    st.pi = 0x1234;
    for (uint16_t i = 0; i < 6; i++) {
        btemu::RdsGroup g = {btemu::rds_block(0x1234, btemu::kOffA),
                             btemu::rds_block(uint16_t(0x2400 | i), btemu::kOffB),
                             btemu::rds_block(uint16_t(0x4142 + i), i & 1 ? btemu::kOffCp : btemu::kOffC),
                             btemu::rds_block(0x4344, btemu::kOffD)};
        g[i % 4] ^= 0x5u << (i * 3);  // a burst somewhere in every group
        st.groups.push_back(g);
    }
    c.fm.add_station(st);
    // Chunks: a length byte (low 5 bits: parameter bytes; bit 5: 0xFC82; bit 6: run the
    // timers for a while after it; bit 7: decode the next 4 bytes as a block), then the bytes.
    size_t i = 1;
    uint64_t now = btemu::now_ms();
    while (i < size) {
        uint8_t h = data[i++];
        size_t n = h & 0x1F;
        if (n > size - i) n = size - i;
        if (h & 0x80) {
            uint8_t t[3];
            uint32_t b = 0;
            for (size_t k = 0; k < 4 && k < n; k++) b = b << 8 | data[i + k];
            btemu::rds_triple(b, int(h & 3), h & 4, t);
        } else if (h & 0x20) {
            c.fmtx.command(data + i, n);
        } else {
            c.fm.command(data + i, n);
        }
        i += n;
        if (h & 0x40) {
            now += 5000;
            emu.run_timers(now);
        }
        c.out.clear();
    }
    emu.run_timers(now + 5000);
    return 0;
}
