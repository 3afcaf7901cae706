// GOEP's service registration as the OBEX profiles call it, for their unit tests and fuzz
// targets when they link the profile without GOEP: every registration and security level
// is recorded in `bt_edge::goep` and granted; a registration's record gets `sdp_handle`.
#pragma once

#include <string>
#include <vector>

#include "goep_api.h"

namespace bt_edge {

struct GoepRecord {
    UINT32 sdp_handle = 0x10000;      // the record every registration gets
    std::vector<std::string> names;   // services registered
    std::vector<UINT8> sec_services;  // services given a security level
};
extern GoepRecord goep;

// A fresh record.
void goep_reset();

}  // namespace bt_edge
