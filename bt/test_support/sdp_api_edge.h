// SDP's interface as the layers over it call it to publish their records and to search a
// peer's, for their unit tests and fuzz targets when they link the layer without SDP: what
// a record is given is kept in `bt_edge::sdp_api` (attributes by id, service classes,
// profile, the RFCOMM channel of each protocol list, and each record's attributes as SDP
// keeps them), the record calls answer as the test sets, and a search starts only when the
// test lets it: its callback is kept for the test to run, and what it finds are the records
// the test hands in (with the RFCOMM channel it gives each). The local Device ID record is
// the test's too.
#pragma once

#include <map>
#include <string>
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
    int attr_adds = 0;                           // SDP_AddAttribute calls
    // the records created and not deleted: each attribute as SDP stores it, its type byte
    // then its value (the UUID lists and the language base as data element sequences)
    std::map<UINT32, std::map<UINT16, std::vector<UINT8>>> records;
    UINT32 next_record = 0x10000;  // the handle the next record gets
    // each record's calls, one line each in order ("protocols 0100 0003:1", "classes 111f
    // 1203", "profile 111e 0105", "attr 0100 type 4:<text>", "attr 0311 type 1:<hex>",
    // "uuids 0005 1002"), until it is deleted
    std::map<UINT32, std::vector<std::string>> lines;
    // searches
    int searches = 0;                          // searches asked
    bool search_ok = false;                    // whether a search starts (and the database is set up)
    std::vector<UINT16> search_attrs;          // the attributes the last database was set up for
    std::vector<UINT16> search_uuids;          // and its services (16-bit UUIDs)
    tSDP_DISC_CMPL_CB* search_cb = nullptr;    // the last started search's end, for the test to run
    std::vector<tSDP_DISC_REC*> db;            // the records a search finds in the database, in order
    bool cancel_ok = true;                     // what SDP_CancelServiceSearch answers
    int cancels = 0;                           // and how often it was asked
    std::map<tSDP_DISC_REC*, UINT8> rfcomm;    // a record's RFCOMM channel (none: no RFCOMM in its list)
    std::map<tSDP_DISC_REC*, UINT16> version;  // a record's profile version (none: no profile descriptor)
    // a record's service class: where one is given, the record is found for that service only
    std::map<tSDP_DISC_REC*, UINT16> service;
    // the local Device ID record
    bool di_exists = false;
    tSDP_DI_RECORD di{};
    UINT32 di_handle = 0x10005;
    int di_sets = 0;
    bool di_set_ok = true;
};
extern SdpApiRecord sdp_api;

// A fresh record.
void sdp_api_reset();

}  // namespace bt_edge
