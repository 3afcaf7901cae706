// The dial-up modem emulator: AT lines, direct-cable clients and PPP link negotiation, with
// the voice-call property read as the daemon reads it.
#include "btapp_dg_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "vmk_cfg.h"

namespace {

std::string answers;
std::vector<int> dcd;
void on_answer(int, const UINT8* p, UINT16 len) {
    answers.append((const char*)p, len);
}
void on_dcd(int port) {
    dcd.push_back(port);
}
const tBTAPP_DG_MODEM_IO io = {on_answer, on_dcd, vmk_cfg_get_call_active_status};

int feed(const std::string& s, int port = 0) {
    answers.clear();
    dcd.clear();
    // an exact-size copy, so that a read past the data is caught
    std::vector<UINT8> b(s.begin(), s.end());
    return fake_modem(port, b.data(), (int)b.size(), &io);
}

TEST(DgModem, AtLinesGetTheModemsAnswers) {
    struct Case {
        std::string in;
        int up;
        std::string out;
        bool dcd;
    };
    const Case cases[] = {
        {"AT&F\r", 0, "\r\nOK\r\n", false},        {"ATZ\r", 0, "\r\nOK\r\n", false},
        {"ATD*99#\r", 1, "\r\nCONNECT\r\n", true}, {"atdt*99#\r", 1, "\r\nCONNECT\r\n", true},
        {"AtD", 1, "\r\nCONNECT\r\n", true},       {"AT", 0, "\r\nOK\r\n", false},
        {"CLIENT", 1, "CLIENTSERVER\r", false},    {"client\r", 1, "CLIENTSERVER\r", false},
        {"CLIEN", 0, "\r\nOK\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.up, feed(c.in, 2));
        EXPECT_EQ(c.out, answers);
        EXPECT_EQ(c.dcd ? std::vector<int>{2} : std::vector<int>{}, dcd);
    }
}

TEST(DgModem, ADialDuringAVoiceCallIsBusy) {
    ASSERT_EQ(0, property_set("service.qntr.bt.call_active", "1"));
    int up = feed("ATD*99#\r");
    property_set("service.qntr.bt.call_active", "");
    EXPECT_EQ(0, up);
    EXPECT_EQ("\r\nBUSY\r\n", answers);
    EXPECT_TRUE(dcd.empty());
    EXPECT_EQ(1, feed("ATD*99#\r"));
    EXPECT_EQ("\r\nCONNECT\r\n", answers);
}

TEST(DgModem, PppNegotiationStartsOrStopsTheLink) {
    struct Case {
        std::vector<UINT8> in;
        int up;
    };
    // LCP in the escaped form of a link with every control character escaped
    const std::vector<UINT8> conf_req = {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21,
                                         0x7D, 0x21, 0x7D, 0x21, 0x7D, 0x20};
    const std::vector<UINT8> term_req = {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21,
                                         0x7D, 0x25, 0x7D, 0x22, 0x7D, 0x20};
    const std::vector<UINT8> conf_ack = {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21,
                                         0x7D, 0x22, 0x7D, 0x21, 0x7D, 0x20};
    const std::vector<UINT8> ipcp = {0x7E, 0xFF, 0x7D, 0x23, 0x80, 0x21, 0x7D, 0x21, 0x7D, 0x21, 0x7D, 0x20};
    std::vector<UINT8> after_noise = {'x', 'y'};
    after_noise.insert(after_noise.end(), conf_req.begin(), conf_req.end());
    const Case cases[] = {
        {conf_req, 1},
        {after_noise, 1},
        {term_req, 0},
        {conf_ack, 1},
        {ipcp, 0},
        // the shortest frame read, and one byte short of it (then an AT line)
        {std::vector<UINT8>(conf_req.begin(), conf_req.begin() + 8), 1},
        {std::vector<UINT8>(conf_req.begin(), conf_req.begin() + 7), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size());
        answers.clear();
        std::vector<UINT8> b = c.in;
        EXPECT_EQ(c.up, fake_modem(0, b.data(), (int)b.size(), &io));
        if (c.in.size() < 8)
            EXPECT_EQ("\r\nOK\r\n", answers);
        else
            EXPECT_EQ("", answers);
    }
}

TEST(DgModem, NothingIsAnswered) {
    answers.clear();
    EXPECT_EQ(0, fake_modem(0, nullptr, 5, &io));
    UINT8 b[1] = {'A'};
    EXPECT_EQ(0, fake_modem(0, b, 0, &io));
    EXPECT_EQ(0, fake_modem(0, b, -3, &io));
    EXPECT_EQ("", answers);
}

}  // namespace
