// The parser fed a document cut at random points (the first bytes choose the carry buffer's
// size, the pieces and which events the callback refuses): no read outside the pieces, the
// carry buffer or the state, whatever the input; a stopped call goes on with the same piece.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "xml_api.h"

namespace {

struct Ctl {
    const uint8_t* refuse;
    size_t n, at;
    size_t seen;
};

BOOLEAN on_event(UINT8 ev, tXML_EVENT_DATA* e, void* u) {
    Ctl* c = static_cast<Ctl*>(u);
    // touch every byte the event points at
    volatile UINT8 sink = 0;
    for (const tXML_STR* s : {&e->first, &e->name, &e->value})
        if (s->p && ev != XML_PARTIAL && ev != XML_COPY && ev != XML_TOP)
            for (UINT16 i = 0; i < s->len; i++) sink = sink + s->p[i];
    (void)sink;
    c->seen++;
    if (ev == XML_QUERY) return FALSE;
    if (ev >= XML_TAG && ev <= XML_ETAG && c->n) return (c->refuse[c->at++ % c->n] & 7) != 0;
    return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    UINT16 carry = (UINT16)(data[0] % 3 == 0 ? 0 : data[0] % 3 == 1 ? 100 : 200);
    uint8_t seed = data[1];
    Ctl ctl = {data + 2, 2, 0, 0};
    data += 4;
    size -= 4;
    tXML_PARSE_STATE* st = static_cast<tXML_PARSE_STATE*>(malloc(sizeof(tXML_PARSE_STATE)));
    XML_InitPars(st, on_event, &ctl);
    std::vector<UINT8> cb(carry ? carry : 1);
    if (carry) {
        st->last_bfr.p = cb.data();
        st->last_bfr.size = carry;
    }
    uint32_t rnd = seed * 2654435761u + 1;
    size_t at = 0;
    while (at < size) {
        rnd = rnd * 1103515245u + 12345u;
        size_t n = 1 + (rnd >> 16) % 97;
        if (n > size - at) n = size - at;
        UINT8* piece = static_cast<UINT8*>(malloc(n));
        memcpy(piece, data + at, n);
        tXML_MBUF b = {(UINT32)at, piece, piece + n};
        UINT16 r = XML_MulParse(st, &b);
        for (int tries = 0; r == XML_STOPPED && tries < 64; tries++) r = XML_MulParse(st, &b);
        free(piece);
        if (r == XML_STOPPED) break;
        at += n;
    }
    free(st);
    return 0;
}
