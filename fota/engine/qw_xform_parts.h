/*
 * The parts of the code-aware transforms: the address-range lists, the selector, the
 * transforms' state and the dispatcher over a target buffer.
 */
#ifndef FOTA_ENGINE_QW_XFORM_PARTS_H
#define FOTA_ENGINE_QW_XFORM_PARTS_H

#include <stdint.h>

#include "qw_addrmap.h"
#include "qw_plan.h"
#include "qw_xform.h"

/* An address range {start, end, displacement, key}; lists are framed by a leading entry at
 * index -1 and a closing one at index n. */
struct XRange {
    uint32_t start, end, disp, key;
};
struct XList {
    XRange* e;
    uint32_t n;
    bool grouped; /* entries in groups by key (ascending); false: one group */
};

/* Run-length coded selector bits. */
struct XSelector {
    const uint8_t* data;
    uint32_t length, position, count, bit;
    uint32_t taken, ones; /* bits given out, and how many of them were 1 */
};

struct XContext {
    MapSector* sectors; /* per target sector: mapping words 6 to 13 */
    XList candidates, targets;
    /* ranged mapping: the backward direction's lists (empty otherwise) */
    XList backCandidates, backTargets, alternative;
    bool backward; /* target back to moved source data (the IFS rebuild) */
    RangeList regions;
    AddrMap* map;
    XSelector sel;
    XSelector sel2;  /* ranged mapping only */
    uint32_t region; /* index of the region holding the scan position */
    uint32_t winStart, winEnd;
    uint8_t* buf; /* target bytes; buf[0] is target position base */
    uint32_t base;
    bool inMove;
    uint32_t moveTarget, moveLength;
    int32_t disp; /* target minus source position of the move */
    bool littleEndian;
    bool ranged; /* flags2 bit 2: the ranged mapping and the second selector */
    /* a Thumb long-branch prefix that ended the previous copy run (or the sector before), and
     * its position; pendingAt 0xFFFFFFFF: none */
    uint32_t pending, pendingAt;
};

/* Reads the forward candidate ranges (grouped list) and the forward target ranges (grouped or
 * plain) from stream 1, and with ranged mapping the backward lists (into back, when given:
 * candidates, targets, alternative). When the candidates' last key is not 0 every list is in
 * groups by key. 0, or the engine's error. */
uint32_t xform_read_lists(DeltaStream* s1, XList* candidates, XList* targets, uint32_t flags2,
                          XList* back = nullptr);
/* The selector from its saved form (sector record words 8 and 9). */
void xform_selector_load(XSelector* sel, const uint8_t* data, uint32_t length, uint32_t position,
                         uint32_t saved);
uint32_t xform_selector_next(XSelector* sel);
/* Sets the buffer and clears the window and the move for a range of target positions. */
void xform_prepare(XContext* x, uint8_t* buf, uint32_t base);
/* The entry of list l whose start is the last not above v, within the group in force at
 * position (the last group whose key is not above it); null when there is none. */
const XRange* xform_range_for(const XList& l, uint32_t position, uint32_t v);
#endif
