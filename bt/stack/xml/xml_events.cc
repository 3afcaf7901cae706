// Prints the parser's events for a document fed in pieces, one run per line of standard
// input: "CARRY CUT..." (the carry buffer's size, 0 for none, then the byte offsets where
// the document is cut). Each piece lies in a buffer of its own. Per run: one line per event
//   S prefix name | A prefix name value | T text | E prefix name   (fields in hex, "-" empty)
// an empty element giving S then E; then "= RESULT..." (one per call) and "--".
//   xml_events DOCUMENT < runs
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "xml_api.h"

namespace {

std::string hex(const UINT8* p, UINT16 n) {
    if (p == NULL || n == 0) return "-";
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (UINT16 i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

struct Run {
    bool last = false;
    std::vector<std::string> open;  // the start tags' "prefix name", for an empty element's end
    std::string out;
};

BOOLEAN on_event(UINT8 ev, tXML_EVENT_DATA* e, void* u) {
    Run* r = static_cast<Run*>(u);
    std::string pn = hex(e->first.p, e->first.len) + " " + hex(e->name.p, e->name.len);
    switch (ev) {
        case XML_TAG:
            r->out += "S " + pn + "\n";
            r->open.push_back(pn);
            break;
        case XML_ATTRIBUTE:
            r->out += "A " + pn + " " + hex(e->value.p, e->value.len) + "\n";
            break;
        case XML_TAG_END:
            if (e->flag && !r->open.empty()) r->out += "E " + r->open.back() + "\n";
            if (e->flag && !r->open.empty()) r->open.pop_back();
            break;
        case XML_CHARDATA:
            r->out += "T " + hex(e->first.p, e->first.len) + "\n";
            break;
        case XML_ETAG:
            r->out += "E " + pn + "\n";
            if (!r->open.empty()) r->open.pop_back();
            break;
        case XML_QUERY:
            return r->last;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: xml_events DOCUMENT < runs\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::string doc((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f.good() && !f.eof()) {
        fprintf(stderr, "xml_events: cannot read %s\n", argv[1]);
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        unsigned carry = 0;
        in >> carry;
        std::vector<size_t> cuts;
        for (size_t c; in >> c;)
            if (c > 0 && c < doc.size() && (cuts.empty() || c > cuts.back())) cuts.push_back(c);
        cuts.push_back(doc.size());
        tXML_PARSE_STATE* st = static_cast<tXML_PARSE_STATE*>(malloc(sizeof(tXML_PARSE_STATE)));
        Run run;
        XML_InitPars(st, on_event, &run);
        std::vector<UINT8> carry_bfr(carry ? carry : 1);
        if (carry) {
            st->last_bfr.p = carry_bfr.data();
            st->last_bfr.size = (UINT16)carry;
        }
        std::string results = "=";
        size_t at = 0;
        for (size_t i = 0; i < cuts.size(); i++) {
            size_t n = cuts[i] - at;
            UINT8* piece = static_cast<UINT8*>(malloc(n ? n : 1));
            memcpy(piece, doc.data() + at, n);
            run.last = i + 1 == cuts.size();
            tXML_MBUF b = {(UINT32)i, piece, piece + n};
            results += " " + std::to_string(XML_MulParse(st, &b));
            free(piece);
            at = cuts[i];
        }
        std::cout << run.out << results << " status " << (int)st->status << "\n--\n";
        free(st);
    }
    return 0;
}
