/*
 * Checks the frame codec against literal byte sequences, both for what it builds and for what it
 * accepts or refuses. Received frames go through parse, which lays them out in a buffer behind a
 * BT_HDR as rfc_parse_data expects, while control messages go straight to rfc_parse_mx_message.
 * Refusals are table-driven, and with_fcs gives most of the bad frames a correct FCS so that the
 * field under test is what gets them refused. The cases share no state, since multiplexer blocks
 * are built afresh from a role and a flow mode.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "rfc_int.h"

namespace {

typedef std::vector<UINT8> Bytes;

// The codec reads just the role and the flow mode, so zero will do for the rest of the block.
tRFC_MCB mk_mcb(BOOLEAN initiator, UINT8 flow) {
    tRFC_MCB m;
    memset(&m, 0, sizeof(m));
    m.is_initiator = initiator;
    m.flow = flow;
    return m;
}

/* Parses a frame as received on a multiplexer; the event, and the information left. */
UINT8 parse(const Bytes& f, BOOLEAN initiator, UINT8 flow, tRFC_FRAME* fr, Bytes* info = NULL) {
    // Room for the header, four bytes of headroom and the frame itself. The non-zero offset makes
    // a parser that ignored p_buf->offset read the wrong bytes.
    std::vector<UINT8> mem(sizeof(BT_HDR) + 4 + f.size());
    BT_HDR* p = (BT_HDR*)mem.data();
    p->offset = 4;
    p->len = (UINT16)f.size();
    if (!f.empty()) memcpy((UINT8*)(p + 1) + 4, f.data(), f.size());
    tRFC_MCB mcb = mk_mcb(initiator, flow);
    UINT8 ev = rfc_parse_data(&mcb, fr, p);
    // After a bad frame the buffer still holds the whole frame, so info is left as the caller had
    // it.
    if (info && ev != RFC_EVENT_BAD_FRAME) {
        const UINT8* d = (const UINT8*)(p + 1) + p->offset;
        info->assign(d, d + p->len);
    }
    return ev;
}

// covered is 3 for SABME, UA, DM and DISC and 2 for UIH, whatever else f holds; the FCS goes after
// all of it.
Bytes with_fcs(Bytes f, int covered) {
    f.push_back(rfc_calc_fcs((UINT16)covered, f.data()));
    return f;
}

// Ties the table, the check and the builder to fixed bytes; a round trip alone would miss an error
// that both directions share.
TEST(RfcFrames, FcsOfKnownFrames) {
    const Bytes sabm = {0x03, 0x3F, 0x01};
    const Bytes ua = {0x03, 0x73, 0x01};
    EXPECT_EQ(rfc_calc_fcs(3, sabm.data()), 0x1C);
    EXPECT_EQ(rfc_calc_fcs(3, ua.data()), 0xD7);
    EXPECT_TRUE(rfc_check_fcs(3, sabm.data(), 0x1C));
    EXPECT_FALSE(rfc_check_fcs(3, sabm.data(), 0x1D));
    tRFC_MCB init = mk_mcb(TRUE, RFC_MCB_FLOW_CREDIT);
    UINT8 out[4];
    ASSERT_EQ(rfc_build_ctrl_frame(&init, out, 0, RFCOMM_SABME | RFCOMM_PF, TRUE), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x03, 0x3F, 0x01, 0x1C}));
    // The responder's UA starts with 0x03 just as the initiator's SABME does, because a response
    // carries the inverse of its sender's command C/R.
    tRFC_MCB resp = mk_mcb(FALSE, RFC_MCB_FLOW_CREDIT);
    ASSERT_EQ(rfc_build_ctrl_frame(&resp, out, 0, RFCOMM_UA | RFCOMM_PF, FALSE), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x03, 0x73, 0x01, 0xD7}));
}

// The parsing side is the responder, so an address byte ending in binary 11 is a command and one
// ending in 01 a response: 0x0B and 0x09 are the two on DLCI 2.
TEST(RfcFrames, ControlFramesAcceptedAndRefused) {
    /* received by the responder: the initiator's commands carry C/R 1 */
    struct Case {
        const char* what;
        Bytes frame;
        // The expected result; RFC_EVENT_BAD_FRAME stands for every kind of refusal, so what is
        // needed to tell which case failed.
        UINT8 ev;
    } cases[] = {
        {"sabm dlci 0", {0x03, 0x3F, 0x01, 0x1C}, RFC_EVENT_SABME},
        {"sabm bad fcs", {0x03, 0x3F, 0x01, 0x1D}, RFC_EVENT_BAD_FRAME},
        {"sabm p clear", with_fcs({0x03, 0x2F, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"sabm length 1", with_fcs({0x03, 0x3F, 0x03, 0x00}, 3), RFC_EVENT_BAD_FRAME},
        {"sabm dlci 1", with_fcs({0x07, 0x3F, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"sabm dlci 62", with_fcs({0xFB, 0x3F, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"sabm dlci 2", with_fcs({0x0B, 0x3F, 0x01}, 3), RFC_EVENT_SABME},
        {"sabm as response", with_fcs({0x01, 0x3F, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"disc", with_fcs({0x0B, 0x53, 0x01}, 3), RFC_EVENT_DISC},
        {"ua", with_fcs({0x09, 0x73, 0x01}, 3), RFC_EVENT_UA},
        {"ua f clear", with_fcs({0x09, 0x63, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"dm f clear", with_fcs({0x09, 0x0F, 0x01}, 3), RFC_EVENT_DM},
        {"dm as command", with_fcs({0x0B, 0x1F, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"ea clear", with_fcs({0x02, 0x3F, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"two bytes", {0x03, 0x3F}, RFC_EVENT_BAD_FRAME},
        {"unknown control", with_fcs({0x03, 0x11, 0x01}, 3), RFC_EVENT_BAD_FRAME},
        {"length lies", with_fcs({0x0B, 0xEF, 0x09, 1, 2}, 2), RFC_EVENT_BAD_FRAME},
        {"uih dlci 63", with_fcs({0xFF, 0xEF, 0x01}, 2), RFC_EVENT_BAD_FRAME},
        {"uih bad fcs", {0x0B, 0xEF, 0x01, 0x00}, RFC_EVENT_BAD_FRAME},
        {"uih response still taken", with_fcs({0x09, 0xEF, 0x03, 0x41}, 2), RFC_EVENT_UIH},
    };
    for (const Case& c : cases) {
        tRFC_FRAME fr;
        EXPECT_EQ(parse(c.frame, FALSE, RFC_MCB_FLOW_FC, &fr), c.ev) << c.what;
    }
}

// Covers both length forms and the credit byte, whose presence depends on the flow mode, the P bit
// and the DLCI together.
TEST(RfcFrames, UihLengthsAndCredits) {
    tRFC_MCB mcb = mk_mcb(TRUE, RFC_MCB_FLOW_CREDIT);
    UINT8 hdr[5];
    // 200 does not fit in seven bits: 200 & 0x7F is 72, sent as 0x90 with EA clear, and 200 >> 7
    // is 1.
    ASSERT_EQ(rfc_build_uih_header(&mcb, hdr, 2, 200, FALSE, 0), 4);
    EXPECT_EQ(Bytes(hdr, hdr + 4), (Bytes{0x0B, 0xEF, 0x90, 0x01}));
    // The length byte 0x0B says 5, so the credit byte after it is not counted; P turns 0xEF into
    // 0xFF.
    ASSERT_EQ(rfc_build_uih_header(&mcb, hdr, 2, 5, TRUE, 7), 4);
    EXPECT_EQ(Bytes(hdr, hdr + 4), (Bytes{0x0B, 0xFF, 0x0B, 0x07}));

    /* a 200-byte frame from the initiator round-trips on the responder */
    Bytes f(hdr, hdr + rfc_build_uih_header(&mcb, hdr, 2, 200, FALSE, 0));
    Bytes data(200);
    for (size_t i = 0; i < data.size(); i++) data[i] = (UINT8)i;
    f.insert(f.end(), data.begin(), data.end());
    // Two bytes are covered although 200 bytes of data are already in place.
    f.push_back(rfc_calc_fcs(2, f.data()));
    tRFC_FRAME fr;
    Bytes info;
    ASSERT_EQ(parse(f, FALSE, RFC_MCB_FLOW_CREDIT, &fr, &info), RFC_EVENT_UIH);
    EXPECT_EQ(fr.dlci, 2);
    EXPECT_EQ(info, data);

    /* P set on DLCI 2: a credit byte on a credit-based multiplexer, a length error otherwise */
    Bytes cf = with_fcs({0x0B, 0xFF, 0x03, 0x05, 0xAA}, 2);
    ASSERT_EQ(parse(cf, FALSE, RFC_MCB_FLOW_CREDIT, &fr, &info), RFC_EVENT_UIH);
    EXPECT_EQ(fr.credit, 5);
    EXPECT_EQ(info, (Bytes{0xAA}));
    // Without credits 0x05 counts as information: two bytes lie between header and FCS, but the
    // length byte 0x03 says one.
    EXPECT_EQ(parse(cf, FALSE, RFC_MCB_FLOW_FC, &fr), RFC_EVENT_BAD_FRAME);
    /* on DLCI 0 the P bit brings no credit byte */
    EXPECT_EQ(parse(with_fcs({0x03, 0xFF, 0x03, 0xAA}, 2), FALSE, RFC_MCB_FLOW_CREDIT, &fr), RFC_EVENT_UIH);
}

// The first byte is the type shifted left by two with C/R and EA below it, the second the value
// length in the same style: 0x83 0x11 is PN with eight bytes.
TEST(RfcFrames, ControlMessages) {
    struct Case {
        const char* what;
        Bytes msg;
        UINT8 type;
    } cases[] = {
        {"pn", {0x83, 0x11, 0x0A, 0xF0, 0x07, 0x00, 0x7F, 0x00, 0x00, 0x07}, RFCOMM_MX_PN},
        {"pn n1 22", {0x83, 0x11, 0x0A, 0xF0, 0x07, 0x00, 22, 0x00, 0x00, 0x07}, 0},
        {"pn dlci 0", {0x83, 0x11, 0x00, 0xF0, 0x07, 0x00, 0x7F, 0x00, 0x00, 0x07}, 0},
        {"pn short", {0x83, 0x0F, 0x0A, 0xF0, 0x07, 0x00, 0x7F, 0x00, 0x00}, 0},
        {"msc", {0xE3, 0x05, 0x0B, 0x8D}, RFCOMM_MX_MSC},
        {"msc with break", {0xE3, 0x07, 0x0B, 0x8D, 0x33}, RFCOMM_MX_MSC},
        {"msc bad dlci byte", {0xE3, 0x05, 0x08, 0x8D}, 0},
        {"rls", {0x53, 0x05, 0x0B, 0x03}, RFCOMM_MX_RLS},
        {"rpn query", {0x93, 0x03, 0x0B}, RFCOMM_MX_RPN},
        {"rpn set", {0x93, 0x11, 0x0B, 0x03, 0x03, 0x00, 0x11, 0x13, 0xFF, 0xFF}, RFCOMM_MX_RPN},
        {"rpn 2 bytes", {0x93, 0x05, 0x0B, 0x03}, 0},
        {"test", {0x23, 0x07, 1, 2, 3}, RFCOMM_MX_TEST},
        {"fcon", {0xA3, 0x01}, RFCOMM_MX_FCON},
        {"fcoff with data", {0x63, 0x03, 0x00}, 0},
        {"length lies", {0xE3, 0x09, 0x0B, 0x8D}, 0},
        {"unknown", {0x43, 0x01}, 0},
        {"ea clear", {0x82, 0x11}, 0},
    };
    // Some refused messages have a length byte that agrees with their size, such as the seven-byte
    // PN, so they get past the general check and fail in their own case.
    for (const Case& c : cases) {
        tRFC_FRAME fr;
        UINT8 cr, tb;
        EXPECT_EQ(rfc_parse_mx_message(&fr, c.msg.data(), (UINT16)c.msg.size(), &cr, &tb), c.type) << c.what;
    }
    tRFC_FRAME fr;
    UINT8 cr, tb;
    Bytes pn = {0x83, 0x11, 0x0A, 0xF0, 0x07, 0x00, 0x7F, 0x00, 0x00, 0x07};
    ASSERT_EQ(rfc_parse_mx_message(&fr, pn.data(), (UINT16)pn.size(), &cr, &tb), RFCOMM_MX_PN);
    EXPECT_EQ(cr, 1);
    EXPECT_EQ(fr.u.pn.dlci, 10);
    EXPECT_EQ(fr.u.pn.conv_layer, 0xF0);
    EXPECT_EQ(fr.u.pn.priority, 7);
    EXPECT_EQ(fr.u.pn.mtu, 127);
    EXPECT_EQ(fr.u.pn.k, 7);
    // 0x1F sets every line-format field to a non-zero value, so a wrong shift or mask shows up.
    Bytes rpn = {0x93, 0x11, 0x0B, 0x03, 0x1F, 0x00, 0x11, 0x13, 0xFF, 0xFF};
    ASSERT_EQ(rfc_parse_mx_message(&fr, rpn.data(), (UINT16)rpn.size(), &cr, &tb), RFCOMM_MX_RPN);
    EXPECT_EQ(fr.u.rpn.byte_size, 3);
    EXPECT_EQ(fr.u.rpn.stop_bits, 1);
    EXPECT_EQ(fr.u.rpn.parity, 1);
    EXPECT_EQ(fr.u.rpn.parity_type, 1);
    // Both mask bytes are sent as 0xFF; the bits outside RFCOMM_RPN_PM_MASK must be gone.
    EXPECT_EQ(fr.u.rpn.param_mask, 0x3F7F);
    // An unknown type returns 0 yet still reports its type byte and C/R.
    Bytes unk = {0x43, 0x01};
    EXPECT_EQ(rfc_parse_mx_message(&fr, unk.data(), 2, &cr, &tb), 0);
    EXPECT_EQ(tb, 0x43);
    EXPECT_EQ(cr, 1);
}

}  // namespace
