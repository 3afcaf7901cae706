// The printing client's enable handling, its state table and its choice of service, in one
// stack task without a printer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bta_pr_int.h"
#include "bta_sys_int.h"
#include "stack_test.h"

namespace {

// These tests drive the client through its API and play the stack task themselves: the calls post
// messages, pump delivers them from the mailbox, and cback records what the client reports in
// g_ev. States that would need a printer are reached by writing bta_pr_cb directly after enable.
// Other tests call the table lookup, bta_pr_init_print, bta_pr_bi_desc and the capability helpers
// without any message. The control block and g_ev are global, so the fixture clears them for each
// test.
struct Ev {
    UINT8 evt;
    UINT8 status;
};
std::vector<Ev> g_ev;
// The enable event comes with a NULL pointer and is recorded with status 0xFF, meaning no data.
void cback(UINT8 evt, tBTA_PR* p) {
    g_ev.push_back({evt, (UINT8)(p ? p->status : 0xFF)});
}

const BD_ADDR kPrinter = {0x00, 0x1b, 0xdc, 0x0f, 0x33, 0x44};

class PrClient : public BtmStack {
  protected:
    // The task id is set after bta_sys_init so that messages land in the BTU_TASK mailbox, the one
    // pump reads. Clearing the control block removes the enabled flag of an earlier test;
    // otherwise the next enable would skip its setup.
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_init();
        bta_sys_cb.task_id = BTU_TASK;
        memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
        g_ev.clear();
    }
    void TearDown() override {
        // Messages a test left undelivered are freed without being handled, before the base
        // fixture takes the stack down.
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox)) != nullptr) GKI_freebuf(p);
        memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
        BtmStack::TearDown();
    }
    // Returns how many messages were handled, including those posted during handling, so a result
    // of 1 proves that the request led to no further message. The limit of 100 turns an endless
    // chain of messages into a failure instead of a hang.
    int pump() {
        int n = 0;
        for (; n < 100; n++) {
            BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox);
            if (p == nullptr) return n;
            bta_sys_event(p);
        }
        ADD_FAILURE() << "the mailbox never drained";
        return n;
    }
    // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well. It empties g_ev, which leaves later checks with only the events of their
    // own step.
    void enable() {
        BTA_PrEnable(0, cback, 0);
        pump();
        ASSERT_EQ(1u, g_ev.size());
        ASSERT_EQ(BTA_PR_ENABLE_EVT, g_ev[0].evt);
        g_ev.clear();
    }
};

// Needs no fixture, since the lookup reads a constant table. The expected states are written out
// here, so an intended change to one of these cells must be made in both places.
TEST(PrTable, RowsOfTheStateTable) {
    struct {
        UINT8 state;
        UINT16 event;
        UINT8 next;
    } rows[] = {
        {BTA_PR_IDLE_ST, BTA_PR_API_GETCAPS_EVT, BTA_PR_W4_CONN_ST},
        {BTA_PR_W4_CONN_ST, BTA_PR_API_GETCAPS_EVT, BTA_PR_CLOSING_ST},
        {BTA_PR_CONN_ST, BTA_PR_API_PRINT_EVT, BTA_PR_CONN_ST},
        {BTA_PR_W4_CONN_ST, BTA_PR_API_PRINT_EVT, BTA_PR_W4_CONN_ST},
        {BTA_PR_W4_CONN_ST, BTA_PR_OBX_CONN_RSP_EVT, BTA_PR_CONN_ST},
        {BTA_PR_CLOSING_ST, BTA_PR_OBX_CONN_RSP_EVT, BTA_PR_CLOSING_ST},
        {BTA_PR_CLOSING_ST, BTA_PR_SDP_OK_EVT, BTA_PR_IDLE_ST},
        {BTA_PR_CLOSING_ST, BTA_PR_SDP_NEXT_EVT, BTA_PR_IDLE_ST},
        {BTA_PR_CONN_ST, BTA_PR_OBX_CMPL_EVT, BTA_PR_CLOSING_ST},
        {BTA_PR_CLOSING_ST, BTA_PR_CLOSE_CMPL_EVT, BTA_PR_IDLE_ST},
        {BTA_PR_IDLE_ST, BTA_PR_BP_ACTIVE_EVT, BTA_PR_CONN_ST},
        {BTA_PR_CLOSING_ST, BTA_PR_BP_INACTIVE_EVT, BTA_PR_IDLE_ST},
        {BTA_PR_CONN_ST, BTA_PR_API_DISABLE_EVT, BTA_PR_CLOSING_ST},
        {BTA_PR_IDLE_ST, BTA_PR_API_DISABLE_EVT, BTA_PR_IDLE_ST},
        {BTA_PR_CONN_ST, BTA_PR_DISABLE_CMPL_EVT, BTA_PR_IDLE_ST},
        {BTA_PR_W4_CONN_ST, BTA_PR_OBX_CLOSE_EVT, BTA_PR_CLOSING_ST},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.next, bta_pr_next_state(r.state, r.event))
            << bta_pr_state_code(r.state) << " " << bta_pr_evt_code(r.event);
    // 0x0C40 is 64 past the first event, beyond the 22 names, and 9 is beyond the four states.
    EXPECT_STREQ("unknown PR event code", bta_pr_evt_code(0x0C40));
    EXPECT_STREQ("unknown OPC state code", bta_pr_state_code(9));
}

TEST_F(PrClient, ASecondEnableOnlyRepeatsTheEnabledEvent) {
    ASSERT_NO_FATAL_FAILURE(enable());
    // The state and the path serve as markers: if the second enable cleared the control block
    // again, both would be lost.
    bta_pr_cb.state = BTA_PR_CONN_ST;
    snprintf(bta_pr_cb.path, sizeof bta_pr_cb.path, "/kept");
    BTA_PrEnable(0, cback, 0);
    pump();
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(BTA_PR_ENABLE_EVT, g_ev[0].evt);
    EXPECT_EQ(BTA_PR_CONN_ST, bta_pr_cb.state);
    EXPECT_STREQ("/kept", bta_pr_cb.path);
}

TEST_F(PrClient, APrintWhileConnectedIsIgnoredAndCapabilitiesInW4ConnMoveToClosing) {
    ASSERT_NO_FATAL_FAILURE(enable());
    bta_pr_cb.state = BTA_PR_CONN_ST;
    BTA_PrPrint(kPrinter, 0x1080, 5, NULL, "/other.txt", NULL, NULL);
    EXPECT_EQ(1, pump()) << "nothing else was posted";
    EXPECT_EQ(BTA_PR_CONN_ST, bta_pr_cb.state);
    // The path is still empty, so bta_pr_init_print did not run for the refused job.
    EXPECT_STREQ("", bta_pr_cb.path);
    EXPECT_TRUE(g_ev.empty());

    // This cell of the table has no action, only the move to closing, hence one message and no
    // event.
    bta_pr_cb.state = BTA_PR_W4_CONN_ST;
    BTA_PrGetCaps(kPrinter, 0x1000);
    EXPECT_EQ(1, pump());
    EXPECT_EQ(BTA_PR_CLOSING_ST, bta_pr_cb.state);
    EXPECT_TRUE(g_ev.empty());
}

TEST_F(PrClient, APartialImageAnswerOutsideAnImageJobChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(enable());
    // with imaging printing on, the answer goes to the client, which has no job to give it to
    ASSERT_EQ(1, p_bta_pr_cfg->bi_print);
    // In the idle state bta_pr_hdl_event drops the answer before the table, where it would
    // otherwise start a print job.
    BTA_PrPartialImageRsp("/sdcard/part.jpg");
    EXPECT_EQ(1, pump()) << "nothing else was posted";
    EXPECT_EQ(BTA_PR_IDLE_ST, bta_pr_cb.state);
    EXPECT_TRUE(g_ev.empty());
    // In this state the answer does pass through the table to bta_pr_snd_part, which must leave
    // the state alone and report nothing as there is no image job.
    bta_pr_cb.state = BTA_PR_W4_CONN_ST;
    BTA_PrPartialImageRsp("/sdcard/part.jpg");
    EXPECT_EQ(1, pump());
    EXPECT_EQ(BTA_PR_W4_CONN_ST, bta_pr_cb.state);
    EXPECT_TRUE(g_ev.empty());
}

TEST_F(PrClient, EventsBeforeEnableAreDropped) {
    BTA_PrEnable(0, cback, 0);
    // Holding back the enable message gives a client that is registered but not yet enabled.
    BT_HDR* en = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox);
    ASSERT_NE(nullptr, en);
    // A message on the stack works here because the handler is called directly and does not free
    // it; through bta_sys_event it would have to be a GKI buffer.
    BT_HDR m;
    memset(&m, 0, sizeof m);
    m.event = BTA_PR_API_CLOSE_EVT;
    EXPECT_TRUE(bta_pr_hdl_event(&m));
    EXPECT_TRUE(g_ev.empty());
    // Delivering the held message now yields exactly one event, so the dropped close left nothing
    // behind.
    bta_sys_event(en);
    ASSERT_EQ(1u, g_ev.size());
}

// The mask 0x1080 lacks the imaging bit 0x2000, the one service this format may use. The candidate
// list is empty, and the job closes with a status and returns to idle without a connection.
TEST_F(PrClient, AJobWithoutAnAllowedServiceClosesWithNoService) {
    ASSERT_NO_FATAL_FAILURE(enable());
    // advanced image printing without imaging: no candidate at all
    BTA_PrPrint(kPrinter, 0x1080, BTA_PR_ADV_IMAGE_FMT, NULL, "/a.jpg", NULL, NULL);
    pump();
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(BTA_PR_CLOSE_EVT, g_ev[0].evt);
    EXPECT_EQ(BTA_PR_NO_SERVICE, g_ev[0].status);
    EXPECT_EQ(BTA_PR_IDLE_ST, bta_pr_cb.state);
}

// As the cases show, bit 0x2000 stands for imaging, 0x1000 for printing and 0x80 for push, tried
// in that order. A MIME type replaces the given format: 5 with text/html becomes 11. Without one,
// format 11 loses printing and keeps push.
TEST_F(PrClient, TheCandidatesFollowTheFormatTheMimeTypeAndTheMask) {
    struct {
        const char* what;
        UINT32 mask;
        UINT8 format;
        const char* mime;
        std::vector<UINT32> cand;
        UINT8 format_after;
    } cases[] = {
        {"pdf: printing then push", 0x1080, 6, "", {0x1000, 0x80}, 6},
        {"push only", 0x0080, 6, "", {0x80}, 6},
        {"image: imaging, printing, then push", 0x3080, BTA_PR_IMAGE_FMT, "", {0x2000, 0x1000, 0x80}, 24},
        {"image without imaging allowed: printing then push",
         0x1080,
         BTA_PR_IMAGE_FMT,
         "",
         {0x1000, 0x80},
         24},
        {"image by imaging alone", 0x2000, BTA_PR_IMAGE_FMT, "", {0x2000}, 24},
        {"other format without MIME drops printing", 0x1080, BTA_PR_OTHER_FMT, "", {0x80}, 11},
        {"a MIME type makes it the other format", 0x1080, 5, "text/html", {0x1000, 0x80}, 11},
        {"advanced image printing: imaging alone", 0x3080, BTA_PR_ADV_IMAGE_FMT, "", {0x2000}, 23},
        {"advanced image printing without imaging", 0x1080, BTA_PR_ADV_IMAGE_FMT, "", {}, 23},
        {"a pdf never goes by imaging", 0x2000, 6, "", {}, 6},
        {"nothing allowed", 0x0000, 6, "", {}, 6},
    };
    for (const auto& c : cases) {
        tBTA_PR_DATA d;
        memset(&d, 0, sizeof d);
        memcpy(d.print.bd_addr, kPrinter, 6);
        d.print.services = c.mask;
        d.print.format = c.format;
        snprintf(d.print.mime, sizeof d.print.mime, "%s", c.mime);
        snprintf(d.print.path, sizeof d.print.path, "/sdcard/x");
        d.print.p_path = d.print.path;
        // Called directly, so only the choice of candidates is tested. The control block is not
        // cleared between cases; the cases that expect an empty list after a filled one also check
        // that the count is reset.
        bta_pr_init_print(&bta_pr_cb, &d);
        std::vector<UINT32> got(bta_pr_cb.cand, bta_pr_cb.cand + bta_pr_cb.num_cand);
        EXPECT_EQ(c.cand, got) << c.what;
        EXPECT_EQ(c.format_after, bta_pr_cb.format) << c.what;
        EXPECT_STREQ("/sdcard/x", bta_pr_cb.path) << c.what;
    }
}

// the image descriptor of a job: the framework's parameters where given, the file's own
// encoding, pixel size and length for the rest
TEST_F(PrClient, AnImageJobsDescriptorIsCompletedFromTheFile) {
    // device paths: under PLATFORM_ROOT when the tests run with one
    const char* env = getenv("PLATFORM_ROOT");
    // An unset or empty variable, or a plain "/", means no prefix. The test creates files under
    // the prefix, while the client is given paths without it.
    std::string root = env && *env && strcmp(env, "/") ? env : "";
    // The result is ignored because the directory may already exist; if it cannot be used, mkdtemp
    // fails just below.
    mkdir((root + "/tmp").c_str(), 0700);
    std::string tmpl = root + "/tmp/bta_pr_bi_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back(0);
    ASSERT_NE(nullptr, mkdtemp(t.data())) << tmpl;
    std::string dir = std::string(t.data()).substr(root.size());
    std::string dev = dir + "/p.png";
    std::string host = root + dev;
    std::vector<UINT8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,    13,
                              'I',  'H', 'D', 'R', 0,    0,    0x03, 0x20, 0, 0, 0x02, 0x58};
    // Filling up to 500 bytes gives the file a known length, which the cases expect as the size
    // wherever the parameters leave it open.
    png.resize(500, 0x55);
    FILE* f = fopen(host.c_str(), "wb");
    ASSERT_NE(nullptr, f) << host;
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
    std::string txt_dev = dir + "/t.txt";
    f = fopen((root + txt_dev).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("not an image", f);
    fclose(f);
    // A zero in the parameters counts as not given: size 0 becomes the file's 500, and a 0 by 0
    // pixel size becomes 800 by 600. When everything is given, even a text file passes, since
    // nothing has to be read from its content.
    struct {
        const char* what;
        std::string path;
        bool has_bi;
        tBTA_PR_BI_DESC bi;
        bool ok;
        const char* enc;
        UINT16 w, h;
        UINT32 size;
    } cases[] = {
        {"all from the file", dev, false, {}, true, "PNG", 800, 600, 500},
        {"all from the parameters",
         txt_dev,
         true,
         {1234, 64, 48, 0, 0, "JPEG", 0, 0},
         true,
         "JPEG",
         64,
         48,
         1234},
        {"the size from the file", dev, true, {0, 400, 300, 0, 0, "PNG", 0, 0}, true, "PNG", 400, 300, 500},
        {"the pixel from the file", dev, true, {99, 0, 0, 0, 0, "PNG", 0, 0}, true, "PNG", 800, 600, 99},
        {"no image", txt_dev, false, {}, false, nullptr, 0, 0, 0},
        {"no file", dir + "/none.jpg", false, {}, false, nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
        snprintf(bta_pr_cb.path, sizeof bta_pr_cb.path, "%s", c.path.c_str());
        bta_pr_cb.has_bi = c.has_bi;
        bta_pr_cb.bi = c.bi;
        tBIP_IMAGE_DESC d;
        EXPECT_EQ(c.ok, (bool)bta_pr_bi_desc(&bta_pr_cb, &d)) << c.what;
        // After a failure the descriptor may hold nothing useful, as it starts uninitialised, so
        // its fields are compared only on success.
        if (!c.ok) continue;
        EXPECT_STREQ(c.enc, d.encoding) << c.what;
        EXPECT_EQ(c.w, d.pixel.w1) << c.what;
        EXPECT_EQ(c.h, d.pixel.h1) << c.what;
        EXPECT_EQ(c.size, d.size) << c.what;
    }
    // The files go first because rmdir removes only an empty directory.
    unlink(host.c_str());
    unlink((root + txt_dev).c_str());
    rmdir((root + dir).c_str());
}

// Counting starts at 0x10, so 0x40 is the third value and the low four bits give 0. Types match by
// their beginning, which lets a charset suffix through. Index 10 is the first one beyond the
// BTA_PR_NUM_TYPES entries.
TEST(PrCapsRecords, ParameterBitsAndDocumentTypes) {
    EXPECT_EQ(1, bta_pr_bit_index(0x10));
    EXPECT_EQ(2, bta_pr_bit_index(0x20));
    EXPECT_EQ(3, bta_pr_bit_index(0x40));
    EXPECT_EQ(0, bta_pr_bit_index(0));
    EXPECT_EQ(0, bta_pr_bit_index(0x0F));
    EXPECT_EQ(6, bta_pr_type_bit("application/pdf"));
    EXPECT_EQ(5, bta_pr_type_bit("text/plain; charset=utf-8"));
    EXPECT_EQ(0xFF, bta_pr_type_bit("image/jpeg"));
    EXPECT_EQ(0xFF, bta_pr_type_bit(NULL));
    EXPECT_EQ(nullptr, bta_pr_type_name(10));
}

}  // namespace
