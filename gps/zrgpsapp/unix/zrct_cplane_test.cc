// The control-plane glue in a job without a chip: a stand-in radio daemon on the
// SEQPACKET socket sends payloads, UE states, reset markers and broken records, leaves and
// comes back; the glue's sends reach it; the keep-alive requests start, move and stop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "zrct_job.h"
#include "zrgps_hal.h"
#include "zrrequest.h"

namespace {

// Drives the control-plane glue through a real SEQPACKET socket, with the test process in the part
// of the radio daemon. A static object first sets a temporary PLATFORM_ROOT and a faster clock;
// SetUp then builds a job and the socket directory for each test. The tests connect as a client,
// send records built by Record() and run the job loop with Pump() until the expected event arrives
// or the time is up. The last test leaves the socket aside and looks at the request slots
// directly.
std::string g_rootDir;
// The g_root object runs this constructor during static initialisation, before main and so before
// a job is built. g_rootDir has to stay declared above it: objects of one source file are
// constructed in order of declaration, and the constructor assigns to that string.
struct RootSetter {
    RootSetter() {
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer that
        // tmpl.data() gives.
        std::string tmpl = ::testing::TempDir() + "zrcpXXXXXX";
        g_rootDir = mkdtemp(tmpl.data());
        setenv("PLATFORM_ROOT", g_rootDir.c_str(), 1);
        // The 2 s retry and the keep-alive timers pass in tenths.
        setenv("PLATFORM_TIME_SCALE", "10", 1);
    }
} g_root;

const char kConfig[] = R"(<?xml version="1.0"?>
<zrgps>
  <hal acPortName="null" ctrlPipe="" cLogEnableInitState="true" bPrintToConsole="1"/>
</zrgps>
)";

// Builds one record: type, value and length as 32-bit little-endian words, then the payload.
// lengthDelta changes the length word alone: a 2-byte payload with +1 announces 3 bytes and still
// carries 2. Record(2, 1, {7, 0, 0, 0}) is 12 + 4 = 16 bytes long.
std::vector<u8> Record(u32 type, u32 value, const std::vector<u8>& payload, int lengthDelta = 0) {
    std::vector<u8> m(12);
    u32 len = (u32)((int)payload.size() + lengthDelta);
    u32 w[3] = {type, value, len};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) m[i * 4 + b] = (u8)(w[i] >> (8 * b));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

class CplaneTest : public testing::Test {
  protected:
    void SetUp() override {
        engine = ZrctJobBuild(kConfig, "", 0, nullptr);
        ASSERT_NE(engine, nullptr);
        mkdir((g_rootDir + "/dev").c_str(), 0755);
        mkdir((g_rootDir + "/dev/socket").c_str(), 0755);
    }
    void TearDown() override {
        for (int fd : peers) close(fd);
        GpsHalControlPlanDeInit();
        // TearDown runs even when the assertion in SetUp has failed, hence the test for null. The
        // glue is closed before this, as it was opened on this engine.
        if (engine) ZrctJobEnd(engine);
    }
    // Returns -1 when nothing listens at the path. A connected descriptor is also put in peers,
    // which TearDown closes; a test that closes one itself has to take it out of the list.
    int Connect() {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = g_rootDir + "/dev/socket/cp";
        // The address starts out as zeros and just the path's bytes are copied, so the name is
        // terminated as long as the path is shorter than sun_path.
        memcpy(a.sun_path, path.c_str(), path.size());
        if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
            close(fd);
            return -1;
        }
        peers.push_back(fd);
        return fd;
    }
    // Runs the job loop until an event of one of the kinds arrives, or ms pass.
    bool Pump(u32 kinds, GpsHalEvent* got, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            GpsHalEvent e{GPSHAL_EV_NONE, nullptr, 0};
            // An awaited event goes to the caller and is not dispatched; in the other cases, an
            // empty wait included, e goes to the job. With kinds 0 nothing can match, so Pump(0,
            // &e, 200) simply runs the loop for 200 ms.
            if (GpsHalNextEvent(ZrctJobContextGet()->hal, &e, 20) == 0 && (e.kind & kinds)) {
                *got = e;
                return true;
            }
            ZrctJobDispatch(engine, &e);
        }
        return false;
    }
    void Send(int fd, const std::vector<u8>& m) {
        // ASSERT_EQ returns from the function it stands in, so a failed send ends Send but not the
        // test that called it.
        ASSERT_EQ(send(fd, m.data(), m.size(), 0), (ssize_t)m.size());
    }
    ZrEngine* engine = nullptr;
    std::vector<int> peers;
};

TEST_F(CplaneTest, PayloadsStatesAndMarkersBecomeEventsAndBrokenRecordsAreDropped) {
    ASSERT_EQ(GpsHalControlPlanInit(engine, "/dev/socket/cp"), 1);
    EXPECT_EQ(GpsHalControlPlanUeState(), 4u);
    struct stat st;
    ASSERT_EQ(stat((g_rootDir + "/dev/socket/cp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(GpsHalControlPlanInit(engine, "/dev/socket/cp"), 1);  // already open
    EXPECT_EQ(GpsHalRrlpDataSend((const u8*)"x", 1), 0);            // no radio daemon yet
    int fd = Connect();
    ASSERT_GE(fd, 0);
    struct {
        std::vector<u8> message;
        u32 kind;  // 0: nothing is posted
        std::vector<u8> data;
    } cases[] = {
        {Record(1, 0, {0x10, 0x20, 0x30}), GPSHAL_EV_RRLP, {0x10, 0x20, 0x30}},
        {Record(1, 1, {0xAA, 0xBB}), GPSHAL_EV_RRC, {0xAA, 0xBB}},
        {Record(3, 1, {}), GPSHAL_EV_RRC, {1, 2, 3, 4, 5}},
        {Record(3, 0, {}), GPSHAL_EV_RRLP, {1, 2, 3, 4, 5}},
        {Record(1, 7, {0x01}), 0, {}},                    // unknown protocol
        {Record(1, 0, {0x01, 0x02}, +1), 0, {}},          // length beyond the message
        {Record(1, 0, {0x01, 0x02}, -1), 0, {}},          // bytes after the record
        {Record(9, 0, {}), 0, {}},                        // unknown type
        {Record(2, 0, {1, 2}), 0, {}},                    // UE state of the wrong size
        {std::vector<u8>{1, 0, 0}, 0, {}},                // shorter than a header
        {Record(1, 0, std::vector<u8>(1500, 7)), 0, {}},  // longer than any record
    };
    for (auto& c : cases) {
        Send(fd, c.message);
        GpsHalEvent e{};
        // A case that should post nothing has to wait out its whole time, so it gets 300 ms
        // instead of 3000.
        bool got = Pump(GPSHAL_EV_RRLP | GPSHAL_EV_RRC, &e, c.kind ? 3000 : 300);
        ASSERT_EQ(got, c.kind != 0) << c.message.size();
        if (!got) continue;
        EXPECT_EQ(e.kind, c.kind);
        ASSERT_EQ((size_t)e.length, c.data.size());
        EXPECT_EQ(std::vector<u8>((u8*)e.data, (u8*)e.data + e.length), c.data);
    }
    // The UE state is kept from the last report.
    Send(fd, Record(2, 1, {7, 0, 0, 0}));
    GpsHalEvent e{};
    // No event is expected from a state report, so the result is ignored; the loop just gets time
    // to take the record in before the state is read.
    Pump(GPSHAL_EV_RRLP | GPSHAL_EV_RRC, &e, 300);
    EXPECT_EQ(GpsHalControlPlanUeState(), 7u);
    // A callback with another handle is only logged.
    GpsHalControlPlanReceiveDataFromRILD((void*)&e, 0, (const u8*)"zz", 2);
    GpsHalControlPlanSetUeState((void*)&e, 0, 9);
    EXPECT_FALSE(Pump(GPSHAL_EV_RRLP | GPSHAL_EV_RRC, &e, 200));
    EXPECT_EQ(GpsHalControlPlanUeState(), 7u);

    // The other way: payloads from the modules reach the radio daemon as records.
    const u8 out[] = {0xC1, 0xC2, 0xC3, 0xC4};
    EXPECT_EQ(GpsHalRrlpDataSend(out, 4), 1);
    EXPECT_EQ(GpsHalRrcDataSend(out, 2), 1);
    u8 buf[64];
    // SEQPACKET keeps message boundaries, so each recv yields one whole record: 12 + 4 = 16 bytes
    // here, then 12 + 2 = 14.
    ASSERT_EQ(recv(fd, buf, sizeof buf, 0), 16);
    EXPECT_EQ(std::vector<u8>(buf, buf + 16), Record(1, 0, {0xC1, 0xC2, 0xC3, 0xC4}));
    ASSERT_EQ(recv(fd, buf, sizeof buf, 0), 14);
    EXPECT_EQ(std::vector<u8>(buf, buf + 14), Record(1, 1, {0xC1, 0xC2}));
    // 1025 bytes must be refused with 0 although a daemon is connected and the small payloads went
    // through.
    std::vector<u8> big(1025, 1);
    EXPECT_EQ(GpsHalRrlpDataSend(big.data(), (u32)big.size()), 0);
}

TEST_F(CplaneTest, ARadioDaemonThatLeavesIsReplacedAndASecondOneRefused) {
    ASSERT_EQ(GpsHalControlPlanInit(engine, "/dev/socket/cp"), 1);
    int first = Connect();
    ASSERT_GE(first, 0);
    GpsHalEvent e{};
    Send(first, Record(1, 0, {1}));
    ASSERT_TRUE(Pump(GPSHAL_EV_RRLP, &e));
    // A second client while the first is there: accepted and closed at once.
    int second = Connect();
    ASSERT_GE(second, 0);
    Pump(GPSHAL_EV_RRLP, &e, 300);
    u8 b;
    // A result of 0 is the end of the connection, which shows that the glue has closed its side.
    EXPECT_EQ(recv(second, &b, 1, 0), 0);
    close(first);
    // The first client is at the front of the list. If it stayed there, TearDown would close its
    // number a second time, and the third client may have been given that same number.
    peers.erase(peers.begin());
    Pump(GPSHAL_EV_RRLP, &e, 300);
    EXPECT_EQ(GpsHalRrlpDataSend(&b, 1), 0);
    int third = Connect();
    ASSERT_GE(third, 0);
    Send(third, Record(1, 1, {5, 6}));
    ASSERT_TRUE(Pump(GPSHAL_EV_RRC, &e));
    EXPECT_EQ(e.length, 2);
    EXPECT_EQ(GpsHalRrcDataSend(&b, 1), 1);
}

TEST_F(CplaneTest, OpenIsRetriedEveryTwoSecondsUntilItSucceeds) {
    // With the directory gone the bind cannot succeed, so the first open fails and the retry has
    // to do the work. The directory comes back only after a connect has been tried in vain.
    rmdir((g_rootDir + "/dev/socket").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(GpsHalControlPlanInit(engine, "/dev/socket/cp"), 0);
    EXPECT_EQ(Connect(), -1);
    mkdir((g_rootDir + "/dev/socket").c_str(), 0755);
    GpsHalEvent e{};
    int fd = -1;
    // These 5 s are real time, while the 2 s retry at time scale 10 is due after about 0.2 s.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fd < 0 && std::chrono::steady_clock::now() < end) {
        Pump(GPSHAL_EV_RRLP, &e, 50);
        fd = Connect();
    }
    // The capture ends before the next ASSERT, so that a failure can print the log and no capture
    // stays open for a later test.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(fd, 0) << out;
    EXPECT_NE(out.find("Error binding unix socket to /dev/socket/cp"), std::string::npos) << out;
    EXPECT_NE(out.find("C-Plan: GpsHalControlPlanTimeoutCallback\n"), std::string::npos) << out;
    EXPECT_NE(out.find("C-Plan: IPC status(1)\n"), std::string::npos) << out;
    Send(fd, Record(1, 0, {9}));
    EXPECT_TRUE(Pump(GPSHAL_EV_RRLP, &e));
}

// Returns the first slot with a live request of this kind, or null. Slots marked stopped are
// passed over, so a request counts as gone from the moment its stop is noted.
ZrctReqSlot* SlotOfKind(s32 kind) {
    for (ZrctReqSlot& s : ZrctJobContextGet()->slots)
        if (s.request && s.desc.kind == kind && !s.stopped) return &s;
    return nullptr;
}

TEST_F(CplaneTest, KeepAliveStartsMovesAndStopsItsRequests) {
    testing::internal::CaptureStdout();
    GpsHalReqPeriodicKeepAlive(engine, 60000);
    ZrctReqSlot* periodic = SlotOfKind(ZRCT_REQ_PERIODIC);
    ZrctReqSlot* timer = SlotOfKind(ZRCT_REQ_TIMER);
    ASSERT_NE(periodic, nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(periodic->desc.params.periodic.periodMs, 1000u);
    EXPECT_EQ(periodic->desc.params.periodic.accuracy, 100);
    EXPECT_EQ(timer->desc.params.timer.periodMs, 60000u);
    EXPECT_EQ(timer->desc.params.timer.repeat, 1u);
    // Kept to prove below that the second call left this very request running and did not make an
    // equal one.
    ZrRequest* periodicRequest = periodic->request;

    // A new time replaces the timer; the periodic request goes on.
    GpsHalReqPeriodicKeepAlive(engine, 30000);
    GpsHalEvent e{};
    Pump(0, &e, 200);
    timer = SlotOfKind(ZRCT_REQ_TIMER);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->desc.params.timer.periodMs, 30000u);
    ASSERT_NE(SlotOfKind(ZRCT_REQ_PERIODIC), nullptr);
    EXPECT_EQ(SlotOfKind(ZRCT_REQ_PERIODIC)->request, periodicRequest);

    // -1: no timer, the periodic request runs until it is stopped; 0 stops it.
    GpsHalReqPeriodicKeepAlive(engine, -1);
    Pump(0, &e, 200);
    EXPECT_EQ(SlotOfKind(ZRCT_REQ_TIMER), nullptr);
    ASSERT_NE(SlotOfKind(ZRCT_REQ_PERIODIC), nullptr);
    GpsHalReqPeriodicKeepAlive(engine, 0);
    Pump(0, &e, 200);
    EXPECT_EQ(SlotOfKind(ZRCT_REQ_PERIODIC), nullptr);

    // A short keep-alive ends by its own timer.
    GpsHalReqPeriodicKeepAlive(engine, 3000);
    // Without this check the loop below would end at once, and the test would pass, if the request
    // had never started.
    ASSERT_NE(SlotOfKind(ZRCT_REQ_PERIODIC), nullptr);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (SlotOfKind(ZRCT_REQ_PERIODIC) && std::chrono::steady_clock::now() < end) Pump(0, &e, 50);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(SlotOfKind(ZRCT_REQ_PERIODIC), nullptr) << out;
    EXPECT_NE(out.find("C-Plan: GpsHalReqPeriodicKeepAlive, Stop Timer \n"), std::string::npos) << out;
    // The function name in the line tells the two stops apart: this one comes from the call with
    // 0, the next from the timer's callback.
    EXPECT_NE(out.find("C-Plan: GpsHalReqPeriodicKeepAlive, Periodic stop (Timer cb) \n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("C-Plan: GpsHalReqPeriodicDestroy, Periodic stop (Timer cb) \n"), std::string::npos)
        << out;
}

}  // namespace
