// H4 framing: the receiver fed through the UART driver's input queue, and the sender's
// fragmentation written to a socket.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "gki_test_env.h"
#include "hci_edge.h"
#include "userial.h"

namespace {

// Exercises H4 framing in both directions. Received bytes are queued in the UART driver, the
// receiver runs once, and drain() copies what reached the stack's queue into Msg values the
// assertions can keep. The send test points the driver at one end of a socket pair and reads the
// wire bytes at the other. The fixture resets the receiver before and after each test, so a
// half-read packet cannot carry over into the next one.
struct Msg {
    UINT16 event, len, offset, ls;
    std::vector<UINT8> data;
};

class H4 : public ::testing::Test {
  protected:
    void SetUp() override {
        bt_edge::adopt_hci_task();
        bt_edge::fresh_btu();
        gki_cb.task[BTU_TASK].sync_made = 0;
        hcisu_h4_reset_for_test(BTU_TASK);
    }
    // Unread input is dropped before the receiver is reset, and leftover messages are drained
    // before GKI_init() runs.
    void TearDown() override {
        userial_drop_input_for_test();
        hcisu_h4_reset_for_test(BTU_TASK);
        drain();
        gki_cb.task[HCI_TASK].state = TASK_DEAD;
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        GKI_init();
    }
    std::vector<Msg> drain() {
        std::vector<Msg> out;
        bt_edge::take_stack_in([&](BT_HDR* p) {
            // The payload starts offset bytes after the header, not directly behind it.
            UINT8* d = (UINT8*)(p + 1) + p->offset;
            out.push_back(
                {p->event, p->len, p->offset, p->layer_specific, std::vector<UINT8>(d, d + p->len)});
        });
        return out;
    }
    // Runs the receiver once per call, so each feed() is one chunk as the driver would deliver it.
    // The size must fit 16 bits; the largest chunk here is 5 + 1701 + 7 = 1713 bytes.
    void feed(std::vector<UINT8> b) {
        userial_inject_for_test(b.data(), (UINT16)b.size());
        hcisu_h4_receive_bytes();
    }
};

// The type byte 0x04 is consumed by the framing, so 7 bytes in give a message of 6: event code,
// length 4 and four parameters.
TEST_F(H4, EventBecomesMessage) {
    feed({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    auto m = drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].event, 0x1000);
    EXPECT_EQ(m[0].len, 6);
    EXPECT_EQ(m[0].offset, 0);
    EXPECT_EQ(m[0].ls, 0);
    EXPECT_EQ(m[0].data, std::vector<UINT8>({0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
}

// 0x55 is no packet type and is skipped, then one event arrives across three chunks. 0x99 sits
// between two packets, where a type byte is expected.
TEST_F(H4, SplitJunkAndEmptyEvents) {
    feed({0x55, 0x04, 0x0E});
    EXPECT_TRUE(drain().empty());
    feed({0x04, 0x01, 0x03});
    EXPECT_TRUE(drain().empty());
    // Capturing starts after the first two chunks, so the log holds only what the last one causes.
    gki_test::LogCapture log;
    feed({0x0C, 0x00, 0x99, 0x04, 0x10, 0x00});
    auto m = drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].data, std::vector<UINT8>({0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(m[1].len, 2);  // an event with no parameters
    EXPECT_TRUE(log.has("[hcis] Unknown HCI message type drop this byte 0x99"));
}

TEST_F(H4, AclLengthLimit) {
    // The length is little-endian: 0xA4, 0x06 is 0x06A4 = 1700. The message is 1704 long because
    // the 4-byte ACL header stays in it.
    std::vector<UINT8> ok = {0x02, 0x01, 0x20, 0xA4, 0x06};  // 1700 bytes
    ok.resize(5 + 1700, 0x5A);
    feed(ok);
    auto m = drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].event, 0x1100);
    EXPECT_EQ(m[0].len, 1704);
    gki_test::LogCapture log;
    std::vector<UINT8> big = {0x02, 0x01, 0x20, 0xA5, 0x06};  // 1701 bytes: dropped, skipped
    // The filler is 0x04, the event type byte, so a skip that ended too early would start reading
    // false events instead of the real one behind it.
    big.resize(5 + 1701, 0x04);
    big.insert(big.end(), {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    feed(big);
    m = drain();
    ASSERT_EQ(m.size(), 1u);  // only the event after it
    EXPECT_EQ(m[0].event, 0x1000);
    EXPECT_TRUE(log.has("HCIS: Invalid length for incoming HCI message."));
}

// Pool 2 is emptied first to force the fallback, then pools 3 and 4 so that the packet has to be
// skipped.
TEST_F(H4, PoolFallbackThenSkip) {
    std::vector<void*> held;
    void* p;
    while (GKI_poolfreecount(2) > 0 && (p = GKI_getpoolbuf(2)) != nullptr) held.push_back(p);
    feed({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    auto m = drain();
    ASSERT_EQ(m.size(), 1u);  // from a larger public pool
    // the bytes wait in the driver's queue first; then no public pool has a buffer left
    std::vector<UINT8> b = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00, 0x55};
    userial_inject_for_test(b.data(), (UINT16)b.size());
    for (UINT8 pool : {3, 4})
        while (GKI_poolfreecount(pool) > 0 && (p = GKI_getpoolbuf(pool)) != nullptr) held.push_back(p);
    gki_test::LogCapture log;
    hcisu_h4_receive_bytes();
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(log.has("HCIS: Unable to allocate buffer for incoming HCI message."));
    EXPECT_TRUE(log.has("drop this byte 0x55"));  // the skip kept the stream in step
    for (void* x : held) GKI_freebuf(x);
}

TEST_F(H4, AclFragmentsOnSend) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    userial_set_fd_for_test(sv[0]);
    // The limit counts the 4-byte ACL header, leaving 672 payload bytes per fragment: 1496 = 672 +
    // 672 + 152.
    btu_cb.hcit_acl_pkt_size = 676;
    auto send = [&](UINT16 ls) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
        p->offset = 8;
        p->len = 1500;
        p->layer_specific = ls;
        p->event = HCISU_MSG_ACL_DATA;
        UINT8* d = (UINT8*)(p + 1) + p->offset;
        d[0] = 0x01;
        d[1] = 0x20;  // handle 1, first fragment
        d[2] = (UINT8)(1496 & 0xFF);
        d[3] = (UINT8)(1496 >> 8);
        // Each payload byte is the low byte of its position, which shows where a fragment resumes.
        for (int i = 4; i < 1500; i++) d[i] = (UINT8)i;
        hcisu_h4.send(p);
    };
    send(0);
    std::vector<UINT8> got(4000);
    // MSG_DONTWAIT makes a missing send fail the test instead of hanging it. The three fragments
    // are 676, 676 and 156 bytes, each with a type byte in front.
    ssize_t n = recv(sv[1], got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_EQ(n, 3 + 676 + 676 + 156);
    EXPECT_EQ(got[0], 2);
    // The flag bits 0x30 of the second handle byte move to bits 8 and 9: 0x01 | (0x20 << 4) =
    // 0x201, so the first fragment keeps its start flag.
    EXPECT_EQ(got[1] | ((got[2] & 0x30) << 4), 0x201 & 0x3FF);
    size_t f2 = 1 + 676;
    EXPECT_EQ(got[f2], 2);
    EXPECT_EQ(got[f2 + 1], 0x01);
    EXPECT_EQ(got[f2 + 2], 0x10);  // continuation
    EXPECT_EQ(got[f2 + 3] | (got[f2 + 4] << 8), 672);
    size_t f3 = f2 + 1 + 676;
    EXPECT_EQ(got[f3 + 3] | (got[f3 + 4] << 8), 152);
    // Two fragments took 1344 payload bytes, so the third starts at position 1348, whose low byte
    // is 68.
    EXPECT_EQ(got[f3 + 5], (UINT8)(4 + 672 * 2));  // the payload continues where it stopped

    send(1);  // one fragment now, the rest back to the stack task
    n = recv(sv[1], got.data(), got.size(), MSG_DONTWAIT);
    EXPECT_EQ(n, 677);
    auto m = drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].event, BTU_MSG_L2C_SEG_XMITTED);
    // What comes back is again a whole ACL packet: a 4-byte header and the 824 payload bytes not
    // yet sent.
    EXPECT_EQ(m[0].len, 1500 - 672);
    // The driver lets go of the descriptor before it is closed, as its number may be reused.
    userial_set_fd_for_test(-1);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
