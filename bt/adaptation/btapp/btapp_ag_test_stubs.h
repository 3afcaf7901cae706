// What the gateway adaptation's tests see around it: the framework server's calls and the
// gateway's API, recorded in order.
#pragma once

#include <string>
#include <vector>

#include "btapp_ag.h"

struct AgAdaptFake {
    std::vector<std::string> out;   // framework messages and gateway calls, as text
    std::vector<std::string> sent;  // bytes sent on data channels
    std::vector<std::string> ci;    // text handed to the gateway for the peer
    int next_fd = 40;
    void reset() { *this = AgAdaptFake(); }
    int find(const std::string& prefix) const {
        for (size_t i = 0; i < out.size(); i++)
            if (out[i].rfind(prefix, 0) == 0) return (int)i;
        return -1;
    }
};
extern AgAdaptFake ag_adapt;

// A framework frame as the server hands it over: the payload after its 4-byte header.
struct Frame {
    std::vector<UINT8> b;
    Frame(UINT16 id, const std::vector<UINT8>& payload) {
        UINT16 len = (UINT16)(payload.size() + 2);
        b.assign(6 + payload.size() + 16, 0);  // room for readers that go too far to show in the sanitizers
        b[0] = (UINT8)id;
        b[1] = (UINT8)(id >> 8);
        b[2] = (UINT8)len;
        b[3] = (UINT8)(len >> 8);
        for (size_t i = 0; i < payload.size(); i++) b[6 + i] = payload[i];
    }
    UINT8* payload() { return b.data() + 6; }
};
