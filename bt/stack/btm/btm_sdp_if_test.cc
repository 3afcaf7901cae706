// The device manager's service discovery reaches SDP only through what sdp_init
// registered: before it (btm_init clears the table) each call is traced by name and goes
// no further; after it the same calls build and find real SDP records.
#include "btm_sdp_if.h"
#include "stack_test.h"
#include "sdp_int.h"

namespace {

const UINT8 kUuid[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                         0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
int g_done;
void on_done(UINT16*) {
    g_done++;
}

class BtmSdpIf : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        g_done = 0;
    }
};

TEST_F(BtmSdpIf, BeforeSdpRegistersNothingReachesIt) {
    gki_test::LogCapture log;
    btm_discovery_db_init();
    EXPECT_TRUE(log.has("BTM: no handler registered for SDP_InitDiscoveryDb"));
    EXPECT_EQ(BTM_SDP_INVALID_HANDLE, BTM_AddSDPRecord(kUuid, "Serial", 3));
    EXPECT_TRUE(log.has("BTM: no handler registered for SDP_CreateRecord"));
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(BTM_ERR_PROCESSING, BTM_StartDiscovery(on_done, peer));
    EXPECT_TRUE(log.has("BTM: no handler registered for SDP_ServiceSearchRequest"));
    EXPECT_EQ(nullptr, BTM_FindService(UUID_SERVCLASS_SERIAL_PORT, NULL));
    EXPECT_TRUE(log.has("BTM: no handler registered for SDP_FindServiceInDb"));
    EXPECT_TRUE(ops().empty());  // no search went out
    EXPECT_EQ(0, g_done);
}

TEST_F(BtmSdpIf, OnceSdpRegisteredTheRecordsAreSdps) {
    sdp_init();
    gki_test::LogCapture log;
    btm_discovery_db_init();
    UINT32 h = BTM_AddSDPRecord(kUuid, "Serial", 3);
    ASSERT_NE(BTM_SDP_INVALID_HANDLE, h);
    // SDP's own record table holds it, with the name the device manager gave
    tSDP_ATTRIBUTE* name = NULL;
    for (int i = 0; i < sdp_cb.server_db.num_records; i++) {
        tSDP_RECORD* r = &sdp_cb.server_db.record[i];
        if (r->record_handle != h) continue;
        for (int a = 0; a < r->num_attributes; a++)
            if (r->attribute[a].id == ATTR_ID_SERVICE_NAME) name = &r->attribute[a];
    }
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(0, memcmp(name->value_ptr, "Serial", 7));
    EXPECT_TRUE(BTM_DelSDPRecord(h));
    EXPECT_FALSE(log.has("no handler registered"));
    // btm_init takes SDP's table away again: sdp_init follows it at start-up
    btm_init();
    EXPECT_EQ(BTM_SDP_INVALID_HANDLE, BTM_AddSDPRecord(kUuid, "Serial", 3));
    EXPECT_TRUE(log.has("BTM: no handler registered for SDP_CreateRecord"));
}

}  // namespace
