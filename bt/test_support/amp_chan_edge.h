// The AMP manager's channel interface as a client layer over it calls it, for that
// layer's unit tests and fuzz targets when they link the layer without the AMP manager:
// every call goes on, as on a basic-rate link without an AMP controller, to L2CAP's
// interface (the recorded one of l2ca_edge.h), and L2CAP's callbacks come back to the
// client's registration. Each call is also logged in order, one line each, in
// `bt_edge::amp_chan.log` ("connect_rsp <lcid> <result>", "config_req <lcid> <mtu>", ...).
#pragma once

#include <string>
#include <vector>

#include "amp_api.h"
#include "l2ca_edge.h"

namespace bt_edge {

struct AmpChanRecord {
    std::vector<std::string> log;
};
extern AmpChanRecord amp_chan;

// A fresh record and no client registered (call with l2ca_reset, before the layer's init).
void amp_chan_reset();

}  // namespace bt_edge
