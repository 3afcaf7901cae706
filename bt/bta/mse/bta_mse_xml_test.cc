// The message access XML objects: listing elements, event reports and folder lines, and
// that xmllint accepts what they make.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bta_mse_xml.h"
#include "gki.h"
#include "gki_test_env.h"

namespace {

tBTA_MSE_CO_MSG_LIST_ENTRY entry(UINT32 mask) {
    tBTA_MSE_CO_MSG_LIST_ENTRY e;
    memset(&e, 0, sizeof e);
    e.parameter_mask = mask;
    e.org_msg_size = 120;
    e.attachment_size = 0;
    e.text = 1;
    e.read = 0;
    e.sent = 1;
    UINT8 h[8] = {0, 0, 0, 0, 0x20, 0, 0, 0x01};
    memcpy(e.msg_handle, h, 8);
    e.type = BTA_MA_MSG_TYPE_SMS_GSM;
    e.reception_status = BTA_MA_RS_COMPLETE;
    snprintf(e.subject, sizeof e.subject, "Hi \"you\" & me");
    snprintf(e.date_time, sizeof e.date_time, "20111229T040000");
    snprintf(e.sender_name, sizeof e.sender_name, "Jane");
    snprintf(e.sender_addressing, sizeof e.sender_addressing, "+15550100");
    snprintf(e.recipient_name, sizeof e.recipient_name, "Rick");
    snprintf(e.recipient_addressing, sizeof e.recipient_addressing, "+15550111");
    snprintf(e.replyto_addressing, sizeof e.replyto_addressing, "r@x");
    return e;
}

std::string element(const tBTA_MSE_CO_MSG_LIST_ENTRY& e, UINT16 size = BTA_MSE_ML_ENTRY_MAX) {
    std::vector<UINT8> buf(size);
    UINT16 n = bta_mse_build_msg_listing_obj(&e, buf.data(), size);
    return std::string((char*)buf.data(), n);
}

std::string report(UINT8 evt, const char* folder, const char* old_folder, UINT8 type) {
    UINT8 h[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x0A};
    UINT8 buf[BTA_MSE_EVT_RPT_SIZE];
    UINT16 n = bta_mse_build_map_event_rpt_obj(evt, h, folder, old_folder, type, buf, sizeof buf);
    return std::string((char*)buf, n);
}

// xmllint --noout on the text; true when it accepts it
bool xmllint_ok(const std::string& xml) {
    std::string path = gki_test::root() + "/x.xml";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    fwrite(xml.data(), 1, xml.size(), f);
    fclose(f);
    int rc = system(("xmllint --noout " + path + " 2>/dev/null").c_str());
    return rc == 0;
}

TEST(MseXml, ListingElementsByTable) {
    struct {
        UINT32 mask;
        const char* want;
    } cases[] = {
        {0, "<msg handle = \"20000001\"/> "},
        {BTA_MA_ML_MASK_SUBJECT, "<msg handle = \"20000001\" subject = \"Hi &quot;you&quot; &amp; me\"/> "},
        {BTA_MA_ML_MASK_TYPE | BTA_MA_ML_MASK_SIZE | BTA_MA_ML_MASK_READ,
         "<msg handle = \"20000001\" type = \"SMS_GSM\" size = \"120\" read = \"no\"/> "},
        {BTA_MA_ML_MASK_REPLYTO_ADDR | BTA_MA_ML_MASK_SENDER_ADDR | BTA_MA_ML_MASK_RECIPIENT_NAME,
         "<msg handle = \"20000001\" sender_addressing = \"+15550100\" replyto_addressing = \"r@x\" "
         "recipient_name = \"Rick\"/> "},
        {BTA_MA_ML_MASK_TEXT | BTA_MA_ML_MASK_RECEPTION_STATUS | BTA_MA_ML_MASK_ATTACHMENT_SIZE |
             BTA_MA_ML_MASK_PRIORITY | BTA_MA_ML_MASK_SENT | BTA_MA_ML_MASK_PROTECTED,
         "<msg handle = \"20000001\" text = \"yes\" reception_status = \"complete\" attachment_size = \"0\" "
         "priority = \"no\" sent = \"yes\" protected = \"no\"/> "},
    };
    for (auto& c : cases) EXPECT_EQ(c.want, element(entry(c.mask))) << c.mask;
    // every attribute, in the listing's order, and xmllint takes a listing of it
    std::string all = element(entry(0xFFFF));
    const char* order[] = {"subject",
                           "datetime",
                           "sender_name",
                           "sender_addressing",
                           "replyto_addressing",
                           "recipient_name",
                           "recipient_addressing",
                           "type",
                           "size",
                           "text",
                           "reception_status",
                           "attachment_size",
                           "priority",
                           "read",
                           "sent",
                           "protected"};
    size_t at = 0;
    for (const char* a : order) {
        size_t p = all.find(std::string(" ") + a + " = \"");
        ASSERT_NE(std::string::npos, p) << a;
        EXPECT_GT(p, at) << a;
        at = p;
    }
    EXPECT_TRUE(xmllint_ok(BTA_MSE_MSG_LIST_HEAD + all + BTA_MSE_MSG_LIST_END));
}

TEST(MseXml, ElementsWithoutNamesOrRoomFail) {
    tBTA_MSE_CO_MSG_LIST_ENTRY e = entry(BTA_MA_ML_MASK_TYPE);
    e.type = 3;
    EXPECT_EQ("", element(e));
    e = entry(BTA_MA_ML_MASK_RECEPTION_STATUS);
    e.reception_status = 3;
    EXPECT_EQ("", element(e));
    // an unnamed type that is not asked for is not written, so it does not matter
    e = entry(0);
    e.type = 3;
    EXPECT_NE("", element(e));
    EXPECT_EQ("", element(entry(BTA_MA_ML_MASK_SUBJECT), 20));
}

TEST(MseXml, EscapingCannotOverflowTheElement) {
    tBTA_MSE_CO_MSG_LIST_ENTRY e = entry(0xFFFF);
    memset(e.subject, '&', sizeof e.subject - 1);
    memset(e.sender_name, '&', sizeof e.sender_name - 1);
    std::string el = element(e);
    EXPECT_GT(el.size(), 2550u);
    EXPECT_NE(std::string::npos, el.find("sender_name = \"&amp;"));
    // the worst case: every text at its longest, all apostrophes
    for (char* t : {e.subject, e.sender_name, e.sender_addressing, e.recipient_name, e.recipient_addressing,
                    e.replyto_addressing})
        memset(t, '\'', BTA_MSE_MAX_NAME_LEN - 1);
    memset(e.date_time, '\'', BTA_MSE_DATETIME_SIZE - 1);
    el = element(e);
    ASSERT_NE("", el);
    EXPECT_LE(el.size(), (size_t)BTA_MSE_ML_ENTRY_MAX);
    EXPECT_TRUE(xmllint_ok(BTA_MSE_MSG_LIST_HEAD + el + BTA_MSE_MSG_LIST_END));
    // texts that fill their arrays without a terminator are cut, not overrun
    memset(e.subject, 'x', sizeof e.subject);
    el = element(e);
    EXPECT_NE(std::string::npos, el.find("subject = \"" + std::string(255, 'x') + "\""));
}

TEST(MseXml, EventReportsByTable) {
    struct {
        UINT8 evt;
        const char* folder;
        const char* old;
        UINT8 type;
        const char* want;
    } cases[] = {
        {BTA_MA_EVT_NEW_MSG, "TELECOM/MSG/INBOX", "x", BTA_MA_MSG_TYPE_SMS_GSM,
         "<MAP-event-report version=\"1.0\">\n<event type = \"NewMessage\" handle = \"010a\" folder = "
         "\"TELECOM/MSG/INBOX\" msg_type = \"SMS_GSM\" />\n</MAP-event-report>"},
        {BTA_MA_EVT_MEMORY_FULL, "f", "o", BTA_MA_MSG_TYPE_EMAIL,
         "<MAP-event-report version=\"1.0\">\n<event type = \"MemoryFull\" />\n</MAP-event-report>"},
        {BTA_MA_EVT_MSG_SHIFT, "a", "", BTA_MA_MSG_TYPE_MMS,
         "<MAP-event-report version=\"1.0\">\n<event type = \"MessageShift\" handle = \"010a\" folder = "
         "\"a\" "
         "msg_type = \"MMS\" />\n</MAP-event-report>"},
        {BTA_MA_EVT_MSG_SHIFT, "a", "b&c", BTA_MA_MSG_TYPE_MMS,
         "<MAP-event-report version=\"1.0\">\n<event type = \"MessageShift\" handle = \"010a\" folder = "
         "\"a\" "
         "old_folder = \"b&amp;c\" msg_type = \"MMS\" />\n</MAP-event-report>"},
        {20, "", NULL, 3,
         "<MAP-event-report version=\"1.0\">\n<event type = \"\" handle = \"010a\" msg_type = \"\" />\n"
         "</MAP-event-report>"},
    };
    for (auto& c : cases) {
        std::string r = report(c.evt, c.folder, c.old, c.type);
        EXPECT_EQ(c.want, r) << (int)c.evt;
        EXPECT_TRUE(xmllint_ok(r)) << r;
    }
    std::string big(1600, 'f');
    EXPECT_EQ("", report(BTA_MA_EVT_NEW_MSG, big.c_str(), NULL, 1));
}

TEST(MseXml, FolderLinesAndListing) {
    char buf[BTA_MSE_MAX_NAME_LEN * 6 + 32];
    struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"inbox", " <folder name=\"inbox\"/>\n"},
        {"a<b>", " <folder name=\"a&lt;b&gt;\"/>\n"},
        {".", ""},
        {"..", ""},
        {"", ""},
    };
    for (auto& c : cases) {
        UINT16 n = bta_mse_build_folder_line(c.name, buf, sizeof buf);
        EXPECT_EQ(c.want, std::string(buf, n)) << c.name;
    }
    EXPECT_EQ(0, bta_mse_build_folder_line("inbox", buf, 10));
    EXPECT_EQ(112u, strlen(BTA_MSE_FOLDER_LIST_HEAD));
    EXPECT_EQ(18u, strlen(BTA_MSE_FOLDER_LIST_PARENT));
    EXPECT_EQ(32u, strlen(BTA_MSE_MSG_LIST_HEAD));
    UINT16 n = bta_mse_build_folder_line("sent", buf, sizeof buf);
    EXPECT_TRUE(xmllint_ok(std::string(BTA_MSE_FOLDER_LIST_HEAD) + BTA_MSE_FOLDER_LIST_PARENT +
                           std::string(buf, n) + BTA_MSE_FOLDER_LIST_END));
}

}  // namespace
