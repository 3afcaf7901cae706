/*
 * Defines the one SDP control block that the record functions share.
 */
#include "sdp_int.h"

tSDP_CB sdp_cb;
