// The chip bring-up against each personality of the GPS chip simulator over TCP: the
// bring-up machine runs as the acquisition manager runs it (packet signals and timers
// handed on), on the wall clock; the stages come in order in the log and the simulator's
// record shows what the chip was given.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrme_acqmgr_asicinit.h"
#include "zrme_link_fixture.h"
#include "zrme_signal_name.h"

namespace {

struct Info : ZrMeChipInfoSink {
    void SetSvIdRanges(const u8* p) override {
        ranges.clear();
        for (u32 i = 0; i < 10 && (p[i] || p[i + 1]); i += 2) {
            char b[16];
            snprintf(b, sizeof b, "%s%u-%u", ranges.empty() ? "" : ",", p[i], p[i + 1]);
            ranges += b;
        }
    }
    void SetChanCounts(u8 n, u8 nb) override { channels = std::to_string(n) + "/" + std::to_string(nb); }
    void SetAsicTimeRef(u32, u32, u16, u8, bool, double, double cnt, bool v) override {
        timeRef = true;
        refValid = v;
        refCnt = cnt;
    }
    std::string ranges, channels;
    bool timeRef = false, refValid = false;
    double refCnt = 0;
};

struct Host : ZrMeAsicInitHost {
    explicit Host(ZrHsmActive* o) : owner(o) {}
    ZrHsmActive* Owner() override { return owner; }
    u32 HeartbeatIntervalMs() override { return 1000; }
    u32 HeartbeatDividerMs() override { return divider; }
    void SetHeartbeatDividerMs(u32 ms) override { divider = ms; }
    bool CaptureSuppressed() override { return false; }
    void OnChanSetsFromMasks() override {}
    void OnBringupPacket() override {}
    void OnRadioDone() override {}
    ZrHsmActive* owner;
    u32 divider = 1000;
};

class BringupSim : public ZrMeLinkTest {
  protected:
    // The radio start-up's 1 ms busy waits read the clock until it moves.
    BringupSim() : host(&acq) { sink.step = 1; }
    ~BringupSim() override {
        if (sm) sm->~ZrMeAcqMgrAsicInit();
        if (fd >= 0) close(fd);
    }

    void StartSim(const std::string& personality, const std::vector<std::string>& chip = {}) {
        std::vector<std::string> argv = {
            SIM_BIN,        "--tcp-listen",           "127.0.0.1:0",   "--record", root.file("/chip.rec"),
            "--ready-file", root.file("/chip.ready"), "--personality", personality};
        for (auto& c : chip) {
            argv.push_back("--chip");
            argv.push_back(c);
        }
        sim.reset(new e2e::Process(root, argv));
        int port = 0;
        ASSERT_TRUE(e2e::wait_until(
            [&] {
                if (!root.exists("/chip.ready")) return false;
                std::istringstream in(root.read_file("/chip.ready"));
                std::string kind, h;
                while (in >> kind)
                    if (kind == "tcp-listen") in >> h >> port;
                return port != 0;
            },
            std::chrono::seconds(10)))
            << sim->output();
        fd = e2e::tcp_connect(port);
        ASSERT_GE(fd, 0);
        t0 = std::chrono::steady_clock::now();
    }

    void Boot(u32 type, u32 ref) {
        cfg.SetRefClock(ref);
        cfg.SetChipType(type, false);
        sm = new (storage) ZrMeAcqMgrAsicInit(&link, &info, &host);
        ZrHsmEvent e = {ME2AS_START_ASIC, 0};
        sm->Dispatch(&e);
    }

    // One turn: the wall clock into the log record, bytes each way, timers, and every
    // signal for the bring-up handed to it.
    void Turn() {
        sink.ms =
            (u32)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        zrutl_log->UpdateClock();
        for (; sent < transport.writes.size(); ++sent) {
            const auto& w = transport.writes[sent];
            ASSERT_EQ(write(fd, w.data(), w.size()), (ssize_t)w.size());
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            u8 buf[2048];
            ssize_t n = read(fd, buf, sizeof buf);
            // A byte at a time, so that each packet signal is handed on while the router
            // still points at its packet, as the acquisition manager's dispatch does.
            for (ssize_t i = 0; i < n; ++i) {
                rtr.ParseChipData(&buf[i], 1);
                for (; seen < acq.events.size(); ++seen) Hand(acq.events[seen].signal);
            }
        }
        acq.TickTimers();
        for (ZrHsmEvent e = acq.m_queue.Get(); e.signal; e = acq.m_queue.Get()) {
            posted.push_back(e.signal);
            Hand(e.signal);
        }
    }
    void Hand(u8 s) {
        if (s == AI2AM_COMMUNICATION_BREAKDOWN || s == AI2AM_ASIC_TYPE_MISMATCH ||
            s == AI2AM_ASIC_REFTIMECTR || s == AI2AM_ASIC_INIT_COMPLETE) {
            if (s != AI2AM_ASIC_REFTIMECTR) outcome = s;
            return;
        }
        ZrHsmEvent e = {s, 0};
        sm->Dispatch(&e);
    }
    bool RunUntilOutcome(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!outcome && std::chrono::steady_clock::now() < end) Turn();
        Turn();  // what the outcome's handling sent goes out
        return outcome != 0;
    }
    bool InOrder(const std::vector<std::string>& texts) {
        std::string all = sink.All();
        size_t at = 0;
        for (auto& t : texts) {
            size_t f = all.find(t, at);
            if (f == std::string::npos) {
                ADD_FAILURE() << "missing or out of order: " << t;
                return false;
            }
            at = f;
        }
        return true;
    }
    std::string Record() { return root.exists("/chip.rec") ? root.read_file("/chip.rec") : ""; }

    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> sim;
    int fd = -1;
    std::chrono::steady_clock::time_point t0;
    Info info;
    Host host;
    alignas(ZrMeAcqMgrAsicInit) u8 storage[sizeof(ZrMeAcqMgrAsicInit)];
    ZrMeAcqMgrAsicInit* sm = nullptr;
    size_t sent = 0, seen = 0;
    std::vector<u8> posted;
    u8 outcome = 0;
};

struct Case {
    const char* personality;
    u32 type;
    bool patch;  // 8051 ECPU: reset patch, ROM checksum, patch checksum
    const char* id;
    const char* ranges;
    const char* channels;
};

const Case kCases[] = {
    {"qovs7", 1, true, "QOVS7 (0x200C87F1)", "1-32,33-51", "12/12"},
    {"qovs7-r9k2", 2, true, "R9K2A0 FPGA (0x2013B1F1)", "1-32,33-51,66-70", "12/12"},
    {"marlinfin", 3, true, "MARLINFIN (0x200D87F1)", "1-32,33-51", "12/12"},
    {"t3va-tq48", 4, false, "T3VAA0 ASIC (0x200E87F1)", "1-32,33-51", "12/12"},
    {"t3va", 5, false, "T3VAB0 ASIC (0x200E87F2)", "1-32,33-51", "12/12"},
    {"t3vb", 7, false, "T3VBA0 ASIC (0x2014B1F1)", "1-32,33-51,66-70,52-65", "12/12"},
    {"qovs7-maker", 8, true, "QOVS7 (0x200C87F1)", "1-32,33-51", "12/12"},
    {"r7m0", 9, true, "R7M0A0 ASIC (0x201087F1)", "1-32,33-51", "12/12"},
};

class BringupPersonality : public BringupSim, public ::testing::WithParamInterface<Case> {};

// Each personality on its own simulator, link and machine.
TEST_P(BringupPersonality, ComesUpInStageOrder) {
    const Case& c = GetParam();
    StartSim(c.personality);
    Boot(c.type, 26000000);
    ASSERT_TRUE(RunUntilOutcome(std::chrono::seconds(20))) << sink.All();
    ASSERT_EQ(outcome, AI2AM_ASIC_INIT_COMPLETE) << sink.All();
    std::vector<std::string> stages = {"INIT_STAGE A", "INIT_STAGE B", c.id,          "INIT_STAGE C",
                                       "INIT_STAGE D", "INIT_STAGE E", "INIT_STAGE F"};
    if (c.patch) {
        for (const char* s : {"INIT_STAGE H: Received ECPU code ROM checksum", "INIT_STAGE J", "INIT_STAGE I",
                              "INIT_STAGE M"})
            stages.push_back(s);
    }
    stages.push_back("INIT_STAGE G");
    stages.push_back("INIT_STAGE L");
    EXPECT_TRUE(InOrder(stages));
    EXPECT_EQ(info.ranges, c.ranges);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_TRUE(info.timeRef);
    EXPECT_TRUE(info.refValid);  // the reference time was captured
    // The simulator saw the same chip: its own ranges and counts from the id, the
    // registers of every channel, one heartbeat command.
    ASSERT_TRUE(e2e::wait_until([&] { return Record().find("name=ZrMeCmdMsg1 ") != std::string::npos; },
                                std::chrono::seconds(5)))
        << Record();
    std::string rec = Record();
    EXPECT_NE(rec.find(std::string("ranges=") + c.ranges + " channels=" + c.channels), std::string::npos)
        << rec;
    EXPECT_NE(rec.find("chip channel ch=11 count=12"), std::string::npos) << rec;
    EXPECT_NE(rec.find("chip heartbeat-cmd interval=1000 phase=none"), std::string::npos) << rec;
    if (c.patch) {
        EXPECT_NE(rec.find("chip cksum kind=patch"), std::string::npos) << rec;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, BringupPersonality, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.personality;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST_F(BringupSim, RefusedAsicIdReportsTheMismatch) {
    StartSim("t3vb", {"asic-id=0x200D87F1"});
    Boot(7, 26000000);
    ASSERT_TRUE(RunUntilOutcome(std::chrono::seconds(10))) << sink.All();
    EXPECT_EQ(outcome, AI2AM_ASIC_TYPE_MISMATCH);
    EXPECT_NE(sink.All().find("Asic type mismatch between config file and device"), std::string::npos);
}

TEST_F(BringupSim, LateStartFrameIsACommunicationBreakdown) {
    StartSim("t3va", {"start-delay=5000"});
    Boot(5, 26000000);
    auto t = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntilOutcome(std::chrono::seconds(10))) << sink.All();
    EXPECT_EQ(outcome, AI2AM_COMMUNICATION_BREAKDOWN);
    // The 1500 ms deadline after the soft reset, not the 5 s the chip took.
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(4000));
}

}  // namespace

namespace {

// An id the engine knows no chip for is chip input: dropped, and the bring-up's own
// deadline reports the chip as not answering.
TEST_F(BringupSim, UnknownAsicIdEndsInTheDeadline) {
    StartSim("t3va", {"asic-id=0x12345678"});
    Boot(5, 26000000);
    ASSERT_TRUE(RunUntilOutcome(std::chrono::seconds(10))) << sink.All();
    EXPECT_EQ(outcome, AI2AM_COMMUNICATION_BREAKDOWN);
    EXPECT_EQ(sm->DroppedInput(), 1u);
    EXPECT_NE(sink.All().find("INIT_STAGE Error .. timed out waiting for response from ASIC"),
              std::string::npos);
}

}  // namespace
