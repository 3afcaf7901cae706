// The FM adaptation's pieces that need no client: the RDS call-out's cutting of the data
// into application-task messages, and the radiotext throttle of the decoder's callback.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bta_fm_co.h"
#include "bta_rds_api.h"
#include "btapp_fm.h"
#include "btapp_fm_msg.h"
#include "gki_int.h"
#include "gki_test_env.h"

namespace {

// These tests drive the FM adaptation without a client and read back what it posts to the
// application task. SetUp initialises GKI and marks that task ready, a test then calls the
// call-out or the decoder callback directly, and taken() empties the mailbox into pairs it can
// compare. TearDown drains leftover messages before it marks the task dead and initialises GKI
// again.
class FmAdaptation : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        gki_cb.task[APPL_TASK].state = TASK_READY;
    }
    void TearDown() override {
        taken();
        gki_cb.task[APPL_TASK].state = TASK_DEAD;
        GKI_init();
    }
    // the application task's messages: (code, first u16 of the parameters)
    std::vector<std::pair<UINT16, UINT16>> taken() {
        std::vector<std::pair<UINT16, UINT16>> r;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(APPL_TASK, TASK_MBOX_0)) != nullptr) {
            EXPECT_EQ(p->event, BTAPP_FM_APPL_MAIL_EVT);
            UINT8* q = (UINT8*)(p + 1);
            // The parameters start right after the BT_HDR, low byte first, so 0x18 0x00 reads as
            // 24.
            r.push_back({p->layer_specific, (UINT16)(q[0] | q[1] << 8)});
            GKI_freebuf(p);
        }
        return r;
    }
};

TEST_F(FmAdaptation, RdsDataGoesInPiecesOfTwentyFourBytes) {
    struct {
        UINT16 size;
        // A remainder gets its own shorter message, 50 being 24 + 24 + 2, and empty data posts
        // none.
        std::vector<UINT16> pieces;
    } cases[] = {{48, {24, 24}}, {50, {24, 24, 2}}, {10, {10}}, {0, {}}};
    for (auto& c : cases) {
        std::vector<UINT8> d(c.size, 0x11);
        EXPECT_EQ(bta_fm_co_rds_data(d.data(), c.size), 0);
        auto t = taken();
        ASSERT_EQ(t.size(), c.pieces.size()) << c.size;
        for (size_t i = 0; i < t.size(); i++) {
            EXPECT_EQ(t[i].first, BTUI_FM_RDS_DATA_EVT);
            EXPECT_EQ(t[i].second, c.pieces[i]) << c.size;
        }
    }
}

TEST_F(FmAdaptation, OnlyEveryTenthRadiotextIsForwarded) {
    char text[65];
    memset(text, 'x', 64);
    text[64] = 0;
    tBTA_RDS_RT rt = {text, 0x2A, 0};
    std::vector<int> forwarded;
    for (int i = 1; i <= 25; i++) {
        btapp_fm_rdsp_cback(BTA_RDS_RT_EVT, &rt, 1);
        auto t = taken();
        if (!t.empty()) {
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].first, BTUI_FM_RDS_UPDATE_EVT);
            forwarded.push_back(i);
        }
    }
    // Call numbers start at 1, so 25 calls give 10 and 20, provided the throttle's count stands at
    // a multiple of ten beforehand.
    EXPECT_EQ(forwarded, (std::vector<int>{10, 20}));
    // the programme name is never throttled
    char ps[9] = "TESTFM  ";
    btapp_fm_rdsp_cback(BTA_RDS_PS_EVT, ps, 1);
    EXPECT_EQ(taken().size(), 1u);
}

}  // namespace
