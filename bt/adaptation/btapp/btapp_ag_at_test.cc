// The dual hands-free AT scanner: local answers, routing and the response kinds.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "btapp_ag.h"
#include "platform/platform.h"

namespace {

// Feeds AT lines and framework result lines to btapp_at_parse and compares the answer, the route
// mask and the state kept in btapp_ag_dualhf_cb. The parse helper owns the output buffer and
// returns what was written; the first three tests go through it, while the last calls
// get_response_type directly. Those three zero the shared control block first, because flags set
// by one line change the answers to later ones.
struct Line {
    UINT8 dev;
    const char* text;
    const char* answer;  // "" when the line goes on to the framework
};

// Size must not exceed the 128 bytes of out. The 'x' fill shows up in the comparison if the
// returned length runs past the text written, and the length must stay below size.
std::string parse(UINT8 dev, const std::string& t, UINT8* route = nullptr, UINT16 size = 128) {
    char out[128];
    memset(out, 'x', sizeof out);
    UINT8 r;
    UINT16 n = btapp_at_parse(dev, t.data(), (UINT16)t.size(), out, size, route ? route : &r);
    EXPECT_LT(n, size);
    return std::string(out, n);
}

TEST(AgAdaptAt, LinesAndAnswers) {
    memset(&btapp_ag_dualhf_cb, 0, sizeof btapp_ag_dualhf_cb);
    property_set("service.qntr.bt.3way_support", "true");
    // Order matters: AT+CMEE=1 on unit 0 is what turns its later out-of-range error into the CME
    // form, while unit 1 still gets plain ERROR.
    const Line lines[] = {
        {0, "AT+BRSF=24\r", "\r\n+BRSF: 99\r\n\r\nOK\r\n"},
        {0, "at+brsf=40000\r", "\r\nERROR\r\n"},
        {0, "AT+CMEE=1\r", "\r\nOK\r\n"},
        {0, "AT+CMEE?\r", "\r\n+CMEE: 1\r\n\r\nOK\r\n"},
        {1, "AT+CMEE?\r", "\r\n+CMEE: 0\r\n\r\nOK\r\n"},  // flags are per unit
        {0, "AT+CMEE=2\r", "\r\nCME ERROR: 4\r\n"},       // out of range, extended errors on
        {1, "AT+CLIP=2\r", "\r\nERROR\r\n"},
        {1, "AT+CLIP=1\r", "\r\nOK\r\n"},
        {1, "AT+CLIP?\r", "\r\n+CLIP: 1\r\n\r\nOK\r\n"},
        {0, "AT+CMER=3,0,0,1\r", "\r\nOK\r\n"},
        {0, "AT+CMER?\r", "\r\n+CMER: 3,0,0,1\r\n\r\nOK\r\n"},
        {1, "AT+CMER?\r", "\r\n+CMER: 3,0,0,0\r\n\r\nOK\r\n"},
        {1, "AT+CMER=3,0\r", "\r\nERROR\r\n"},
        {0, "AT+CHLD=?\r", "\r\n+CHLD: (0,1,2,3)\r\n\r\nOK\r\n"},
        {0, "AT+CKPD=200\r", "\r\nOK\r\n"},
        {1, "AT+CKPD=7\r", "\r\nERROR\r\n"},
        {1, "AT+XYZ=1\r", "\r\nERROR\r\n"},
        {0, "ATA\r", ""},
        {1, "AT+CHUP\r", ""},
        {0, "ATD5551234;\r", ""},
        {0, "AT+BLDN\r", ""},
    };
    for (const Line& l : lines) EXPECT_EQ(parse(l.dev, l.text), l.answer) << l.text;

    // No reset comes between the two queries, so the answer must follow the property's current
    // value.
    property_set("service.qntr.bt.3way_support", "false");
    EXPECT_EQ(parse(0, "AT+CHLD=?\r"), "\r\n+CHLD: (0,1,2)\r\n\r\nOK\r\n");
    property_set("service.qntr.bt.3way_support", "true");
}

TEST(AgAdaptAt, AnswerIsBoundedByTheBuffer) {
    memset(&btapp_ag_dualhf_cb, 0, sizeof btapp_ag_dualhf_cb);
    // Size 8 leaves seven characters: CR, LF and +BRSF.
    EXPECT_EQ(parse(0, "AT+BRSF=1\r", nullptr, 8), "\r\n+BRSF");
    std::string lng(300, '9');
    EXPECT_EQ(parse(0, "AT+BRSF=" + lng), "\r\nERROR\r\n");
}

TEST(AgAdaptAt, FrameworkResultsAreRoutedAndTrackTheCall) {
    memset(&btapp_ag_dualhf_cb, 0, sizeof btapp_ag_dualhf_cb);
    // Starts at 9, a value no check expects, so the 0 below must have been written by the parser.
    UINT8 route = 9;
    EXPECT_EQ(parse(0, "+CIEV: 2,1", &route), "");
    EXPECT_EQ(route, 0);  // no unit asked for indicators
    EXPECT_EQ(btapp_ag_dualhf_cb.call_active, 1);
    parse(1, "AT+CMER=3,0,0,1\r");
    // The route is a bit mask, 1 for unit 0 and 2 for unit 1. Only unit 1 has sent AT+CMER so far,
    // hence 2; once both have, the result is 3.
    parse(1, "+CIEV: 2,0", &route);
    EXPECT_EQ(route, 2);
    EXPECT_EQ(btapp_ag_dualhf_cb.call_active, 0);
    parse(0, "AT+CMER=3,0,0,1\r");
    parse(0, "+CIEV: 1,1", &route);
    EXPECT_EQ(route, 3);
    parse(1, "RING", &route);
    EXPECT_EQ(route, 2);
    parse(0, "+CCWA: \"555\",129", &route);
    EXPECT_EQ(route, 1);
    parse(0, "+UNKNOWN", &route);
    EXPECT_EQ(route, 0);
}

TEST(AgAdaptAt, ResponseType) {
    // A bare OK without its CR LF frame counts as 0, and an information line that ends in a framed
    // OK counts as 1.
    struct {
        const char* t;
        int type;
    } cases[] = {
        {"\r\n+CIND: 1,0\r\n\r\nOK\r\n", 1},
        {"\r\nERROR\r\n", 1},
        {"\r\n+CME ERROR: 3\r\n", 2},
        {"\r\n+CIEV: 2,1\r\n", 0},
        {"OK", 0},
        {"", 0},
    };
    for (auto& c : cases) EXPECT_EQ(get_response_type(c.t, (UINT16)strlen(c.t)), c.type) << c.t;
}

}  // namespace
