// SDP's interface as the layers over it call it to publish their records and to search a
// peer's, for their unit tests and fuzz targets when they link the layer without SDP: what
// a record is given is kept in `bt_edge::sdp_api` (attributes by id, service classes,
// profile, the RFCOMM channel of each protocol list), the record calls answer as the test
// sets, and a search never starts (nothing is found).
#pragma once

#include <map>
#include <vector>

#include "sdp_api.h"

namespace bt_edge {

struct SdpApiRecord {
    bool add_ok = true;                          // what the record calls answer
    std::map<UINT16, std::vector<UINT8>> attrs;  // attribute id, value (UUID sequences as big-endian UUIDs)
    std::vector<UINT16> classes;                 // the last service class list
    UINT16 profile = 0, profile_version = 0;     // the last profile descriptor
    std::vector<UINT8> proto_scn;                // the channel of each two-element protocol list
    std::vector<UINT32> deleted;                 // records deleted
    int searches = 0;                            // searches asked (none starts)
};
extern SdpApiRecord sdp_api;

// A fresh record.
void sdp_api_reset();

}  // namespace bt_edge
