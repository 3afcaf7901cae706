// Fuzz target: tracking reports of any length and content, through the report reader and
// the lock decisions, with the block count and programmed delays taken from the input.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "zrdsp_trk_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const u16 kBlocks[4] = {50, 100, 500, 200};
    u8 sel = data[0], delays = data[1];
    bool sbas = data[2] & 1, waiver = data[2] & 2;
    data += 3;
    size -= 3;
    std::vector<u32> words(size / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = (u32)data[4 * i] | ((u32)data[4 * i + 1] << 8) | ((u32)data[4 * i + 2] << 16) |
                   ((u32)data[4 * i + 3] << 24);
    if (words.size() > 0xFFFF) words.resize(0xFFFF);
    static const u32 kNone = 0;  // the router always attaches a buffer, even for no words
    ZrMeRspPacket p;
    p.Attach(0x210E, (u16)words.size(), 1, words.empty() ? &kNone : words.data());
    ZrMeAsicCfg cfg;
    cfg.m_lIDP = (sel & 4) ? -1 : 1;
    u16 blocks = kBlocks[sel & 3];
    // 500 blocks carry bits only without magnitude words: keep the chip's choice inside
    // what a program of that block count can ask for.
    if (blocks > 128 && words.size() > 2 && (words[2] & 0xA0000000u)) blocks = 100;
    ZrDspTrkPhase ph = {};
    ZrDspTrkReport r;
    if (zrdsp_trk_parse(p, cfg, blocks, delays, sbas, waiver, ph, r) != ZRDSP_TRK_OK) return 0;
    ZrDspTrkLock lock = {(s8)(sel >> 4 & 1 ? -1 : 0), 0};
    ZrDspTrkLockIn in = {-140.0f - (sel >> 5), -147.0f, -147.0f, 0.05f};
    zrdsp_trk_lock(r, in, lock);
    return 0;
}
