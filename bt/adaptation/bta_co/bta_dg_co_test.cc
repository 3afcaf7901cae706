// The data gateway's call-outs against a recorded RFCOMM port and adaptation: one buffer
// toward the peer per call, refused writes cost only their buffer, reads stop while the
// application does not take data.
#include "bta_dg_co.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "port_api.h"

namespace {
std::vector<int> write_rc;  // per write, PORT_SUCCESS when missing
std::vector<std::string> written, to_app;
std::vector<int> reads;
int clear_errors = 0, dequeued = 0;
std::vector<std::pair<UINT8, UINT8>> ci_controls;

std::string text(BT_HDR* p) {
    return std::string((const char*)(p + 1) + p->offset, p->len);
}
BT_HDR* buf(const std::string& s) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + s.size()));
    memset(p, 0, sizeof(BT_HDR));
    p->offset = 20;
    p->len = (UINT16)s.size();
    memcpy((UINT8*)(p + 1) + 20, s.data(), s.size());
    return p;
}
}  // namespace

int PORT_Write(UINT16, BT_HDR* p) {
    size_t i = written.size();
    written.push_back(text(p));
    GKI_freebuf(p);
    return i < write_rc.size() ? write_rc[i] : PORT_SUCCESS;
}
int PORT_ClearError(UINT16, UINT16* e, tPORT_STATUS*) {
    *e = 0;
    clear_errors++;
    return PORT_SUCCESS;
}
int PORT_Read(UINT16, BT_HDR** pp) {
    *pp = nullptr;
    if (reads.empty()) return PORT_SUCCESS;
    int rc = reads.front();
    reads.erase(reads.begin());
    if (rc == PORT_SUCCESS) *pp = buf("from peer");
    return rc;
}
void bta_dg_ci_control(UINT16, UINT8 s, UINT8 v) {
    ci_controls.push_back({s, v});
}
void btapp_dg_spp_tx_dequeued(UINT8, BT_HDR*, UINT16) {
    dequeued++;
}
void btapp_dg_dun_tx_dequeued(UINT8, BT_HDR*) {
    dequeued++;
}
void btapp_dg_spp_tx_data(UINT8, BT_HDR* p) {
    to_app.push_back("spp:" + text(p));
}
void btapp_dg_dun_rx_data(UINT8, BT_HDR* p) {
    to_app.push_back("dun:" + text(p));
}
// no kernel serial port here (its own test has them)
int BTPORT_IsEnabled(void) {
    return 0;
}
int get_btport_fd_by_app_id(UINT8) {
    return 0xFFFF;
}

namespace {

class DgCo : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        memset(btui_dg_cb, 0, sizeof(btui_dg_cb));
        write_rc.clear();
        written.clear();
        to_app.clear();
        reads.clear();
        clear_errors = dequeued = 0;
        ci_controls.clear();
    }
};

TEST_F(DgCo, OpenPullsBothWaysAndRaisesTheLines) {
    EXPECT_EQ(0x22, bta_dg_co_init(4, 6));
    EXPECT_EQ(4, btui_dg_cb[6].port_handle);
    GKI_enqueue(&btui_dg_cb[6].rx_q, buf("stale"));
    bta_dg_co_open(4, 6, BTA_DG_SERVICE_DUN, 900);
    EXPECT_EQ(0, btui_dg_cb[6].rx_q.count);
    EXPECT_EQ(1, btui_dg_cb[6].tx_enabled);
    EXPECT_EQ(900, btui_dg_cb[6].mtu);
    EXPECT_EQ(BTA_DG_SERVICE_DUN, btui_dg_cb[6].service);
    EXPECT_EQ((std::vector<std::pair<UINT8, UINT8>>{{3, 3}}), ci_controls);
}

TEST_F(DgCo, ARefusedWriteDoesNotStallTheNextBuffers) {
    bta_dg_co_open(2, 1, BTA_DG_SERVICE_SPP, 500);
    for (const char* s : {"a", "b", "c"}) GKI_enqueue(&btui_dg_cb[1].rx_q, buf(s));
    write_rc = {PORT_TX_FULL, PORT_LINE_ERR, PORT_SUCCESS};
    bta_dg_co_rx_path(2, 1, 500);
    EXPECT_EQ(std::vector<std::string>{"a"}, written);  // one per call
    bta_dg_co_rx_path(2, 1, 500);
    bta_dg_co_rx_path(2, 1, 500);
    bta_dg_co_rx_path(2, 1, 500);  // empty: nothing
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), written);
    EXPECT_EQ(1, clear_errors);
    EXPECT_EQ(3, dequeued);
}

TEST_F(DgCo, ReadsGoToTheServicesApplicationWhileItTakesThem) {
    bta_dg_co_open(2, 1, BTA_DG_SERVICE_SPP, 500);
    bta_dg_co_open(3, 5, BTA_DG_SERVICE_DUN, 500);
    reads = {PORT_SUCCESS, PORT_SUCCESS, PORT_LINE_ERR};
    bta_dg_co_tx_path(2, 1);
    bta_dg_co_tx_path(3, 5);
    EXPECT_EQ((std::vector<std::string>{"spp:from peer", "dun:from peer"}), to_app);
    bta_dg_co_tx_path(2, 1);
    EXPECT_EQ(1, clear_errors);
    // the application takes nothing: the data stay in RFCOMM
    btui_dg_cb[1].tx_enabled = 0;
    reads = {PORT_SUCCESS};
    bta_dg_co_tx_path(2, 1);
    EXPECT_EQ(1u, reads.size());
    bta_dg_co_tx_path(2, 9);  // no such application
    EXPECT_EQ(1u, reads.size());
}

}  // namespace
