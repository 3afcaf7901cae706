// The FM receiver module in one stack task: its register commands come out of the HCI
// layer, a small register model here answers them, and time is the 10 ms timer list.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "bta_fm_int.h"
#include "bta_sys_int.h"
#include "stack_test.h"

namespace {

// One callback as the client saw it. Tests judge both the order in g_cb and the copied data, so a
// new callback must append and never overwrite.
struct Cb {
    UINT8 evt;
    tBTA_FM_EVT_DATA d;
};
std::vector<Cb> g_cb;
void fm_cback(UINT8 evt, void* p) {
    Cb c{evt, {}};
    // The whole union is copied whichever member the event uses, so p must point to a complete
    // tBTA_FM_EVT_DATA.
    memcpy(&c.d, p, sizeof c.d);
    g_cb.push_back(c);
}

// One decoded 0xFC15 command. out() builds it, answer() replies to it, and writes() prints it.
struct Reg {
    UINT8 reg;
    bool read;
    std::vector<UINT8> data;  // the value written, or {count} of a read
};

// A request goes into a BTU_TASK mailbox, pump() runs it through bta_sys_event(), the resulting
// register command shows up in out(), and answer() feeds the reply back, which lets the module
// send its next command. serve() repeats this until the module is quiet. Tunes and searches then
// wait for interrupt(), and timers move only in wait_ms(), so the usual test order is request,
// serve, interrupt, serve.
class Fm : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_init();
        // pump() reads BTU_TASK's mailbox, so the module's own messages have to be addressed to
        // that task.
        bta_sys_cb.task_id = BTU_TASK;
        bta_sys_cb.hw_state = BTA_SYS_HW_ON;
        bta_sys_cb.active_modules = 1u << BTA_SYS_HW_BLUETOOTH;
        btm_cb.devcb.local_version.lmp_subversion = 0x1234;
        gki_cb.task[APPL_TASK].state = TASK_READY;  // the RDS pieces' mailbox
        btu_cb.cmd_ctrl[0].credits = 8;
        credits_ = 8;  // the HCI layer would let several out: the ring must not
        g_cb.clear();
        regs_.clear();
        // 0x80 | 40 is 0xA8, or 168, and the level is 256 - 168 = 88. A larger level means a
        // weaker signal: 0x80 | 30 gives 98.
        regs_[0x0F] = {0x80 | 40};  // level 88
        regs_[0x4D] = {0x00};
    }
    void TearDown() override {
        bta_fm_clear_cb(&bta_fm_cb);
        // Messages a test left unread still own GKI buffers. They are freed while the base fixture
        // is up, so that none leaks or reaches the next test.
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != nullptr) GKI_freebuf(p);
        while ((p = (BT_HDR*)gki_take_from_mbox(APPL_TASK, TASK_MBOX_0)) != nullptr) GKI_freebuf(p);
        gki_cb.task[APPL_TASK].state = TASK_DEAD;
        BtmStack::TearDown();
    }
    // Runs the frame's mailbox until it is empty.
    void pump() {
        // The bound turns a handler that keeps posting to itself into a test failure instead of a
        // hang.
        for (int i = 0; i < 1000; i++) {
            BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2);
            if (p == nullptr) {
                // timer starts posted from elsewhere
                while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != nullptr) GKI_freebuf(p);
                return;
            }
            // Ownership of the buffer passes to bta_sys_event() here, unlike the timer-start
            // messages above, which are freed unprocessed.
            bta_sys_event(p);
        }
        FAIL() << "the mailbox never drained";
    }
    // The register commands that reached the transport.
    std::vector<Reg> out() {
        // serve() relies on each command showing up here once, so calling out() consumes what it
        // returns. A test that calls it directly must answer the command itself, or the module
        // stays waiting.
        std::vector<Reg> r;
        for (auto& c : sent()) {
            if (c.op != 0xFC15) continue;
            // Parameter 0 is the register, parameter 1 is 1 for a read, and the rest is the value
            // or the byte count.
            Reg g{c.params[0], c.params[1] == 1, std::vector<UINT8>(c.params.begin() + 2, c.params.end())};
            r.push_back(g);
        }
        return r;
    }
    // Answers one command as the model does (status, echo, read data).
    void answer(const Reg& g, UINT8 status = 0, int echo = -1) {
        // An echo of -1 means the true register number. Any other value fakes an answer that
        // belongs to a different register.
        std::vector<UINT8> a = {status, (UINT8)(echo < 0 ? g.reg : echo), (UINT8)(g.read ? 1 : 0)};
        if (g.read) {
            // A read always gets the full count it asked for: missing bytes, or a register never
            // set, come back as zero.
            auto it = regs_.find(g.reg);
            for (int i = 0; i < g.data[0]; i++)
                a.push_back(it != regs_.end() && i < (int)it->second.size() ? it->second[i] : 0);
            // the controller clears its interrupt flags when they are read
            if (g.reg == 0x12 && clear_flags_) regs_.erase(0x12);
        } else {
            // Written values are kept, so a later read returns them: wF8=0001 followed by rF8
            // gives volume 256. This also means that a w0A from the module replaces a frequency
            // the test had put there, so tests set 0x0A just before the interrupt.
            regs_[g.reg] = g.data;
        }
        cc(0xFC15, a);
        pump();
    }
    // Answers every command until none is left, one at a time, recording them.
    void serve(int max = 100) {
        // The request itself is still in the mailbox at this point. Without this pump() the first
        // out() would be empty and the loop would end at once.
        pump();
        for (int i = 0; i < max; i++) {
            auto o = out();
            if (o.empty()) return;
            // The assertion leaves only serve(). The test body goes on and fails on its later
            // checks as well.
            ASSERT_EQ(o.size(), 1u) << "more than one register command in flight";
            // Only commands answered through serve() are logged. A test that calls answer() itself
            // keeps that command out of writes().
            log_.push_back(o[0]);
            answer(o[0]);
        }
    }
    // Lets ms pass on the 10 ms list, serving what comes.
    void wait_ms(int ms) {
        // One pass stands for 10 ms and a remainder is dropped, so 15 ms is one tick. Serving
        // after each tick answers a command before time moves on, which makes register traffic
        // take no time.
        for (int t = 0; t < ms / 10; t++) {
            btu_process_timer_list(TRUE);
            serve();
        }
    }
    // Puts the flags in register 0x12, low byte first (0x0200 becomes 00 02), then raises the
    // vendor event. It only pumps: the module's flag read stays unanswered until the next serve().
    void interrupt(UINT16 flags) {
        regs_[0x12] = {(UINT8)flags, (UINT8)(flags >> 8)};
        event({0xFF, 1, 0x08});
        pump();
    }
    std::vector<Cb> cbs(UINT8 evt) {
        std::vector<Cb> r;
        for (auto& c : g_cb)
            if (c.evt == evt) r.push_back(c);
        return r;
    }
    // The 60 ms carry the module past its 50 ms power-up wait. The log and the callbacks are
    // emptied at the end, so a test sees just its own traffic.
    void enable(UINT8 mask) {
        BTA_FmEnable(mask, fm_cback, 1);
        serve();
        wait_ms(60);
        ASSERT_EQ(cbs(BTA_FM_ENABLE_EVT).size(), 1u);
        ASSERT_EQ(cbs(BTA_FM_ENABLE_EVT)[0].d.status, 0);
        log_.clear();
        g_cb.clear();
    }
    // Flag 0x0001 is the completion the module waits for after w09=01. Nothing is cleared here, so
    // the tune's commands and its event stay visible to the caller.
    void tune(UINT16 f) {
        BTA_FmTuneFreq(f);
        serve();
        interrupt(0x0001);
        serve();
    }
    // Renders the log as "rXX " or "wXX=bytes ", each with a trailing space. Bytes are in the
    // order sent, so 16-bit values appear low byte first: w10=0300 is the mask 0x0003.
    std::string writes() {
        std::string s;
        char b[16];
        for (auto& g : log_) {
            snprintf(b, sizeof b, "%s%02X", g.read ? "r" : "w", g.reg);
            s += b;
            if (!g.read) {
                s += "=";
                for (size_t i = 0; i < g.data.size(); i++) {
                    snprintf(b, sizeof b, "%02X", g.data[i]);
                    s += b;
                }
            }
            s += " ";
        }
        return s;
    }
    // Tuned to 98.10 with AF following on for the list (programme 0xC201).
    void follow(const std::vector<UINT16>& afs) {
        // Frequencies are in units of 10 kHz, so 9810 is 98.10 MHz. The list is not checked
        // against the array size, so it must fit af_freq.
        tBTA_FM_AF_PARAM af;
        memset(&af, 0, sizeof af);
        af.pi_code = 0xC201;
        af.num_af = (UINT16)afs.size();
        for (size_t i = 0; i < afs.size(); i++) {
            af.af_type[i] = 1;
            af.af_freq[i] = afs[i];
        }
        BTA_FmSetRDSMode(0, 1, &af);
        serve();
    }
    std::map<UINT8, std::vector<UINT8>> regs_;
    std::vector<Reg> log_;
    // While this is off, flags from interrupt() stay readable until the next interrupt() replaces
    // them. The tests that run whole AF sequences switch it on before enabling, so that a flag
    // already read is not seen again on a later read.
    bool clear_flags_ = false;
};

TEST_F(Fm, EnableWritesPowerThenAfterItsAnswerAndFiftyMsTheRestEndingWithAudioControl) {
    BTA_FmEnable(0x10, fm_cback, 1);
    serve();
    ASSERT_EQ(writes(), "w00=03 ");
    // nothing before the continuation timer
    wait_ms(40);
    EXPECT_EQ(writes(), "w00=03 ");
    wait_ms(20);
    // The enable event comes after the answer to w05, the last write. 0x004D is the starting value
    // that later tests see change bit by bit.
    EXPECT_EQ(writes(), "w00=03 w02=02 wFB=00000000 w01=02 r4D w05=4D00 ");
    ASSERT_EQ(cbs(BTA_FM_ENABLE_EVT).size(), 1u);
    EXPECT_EQ(cbs(BTA_FM_ENABLE_EVT)[0].d.status, 0);
}

// The low bits of the mask carry the region, and 5 is the first one refused. The refusal comes
// before any command, so the chip is not even powered and the module can be enabled again.
TEST_F(Fm, EnableForARegionWithoutBandIsRefusedAndLeavesTheModuleOff) {
    BTA_FmEnable(0x10 | 5, fm_cback, 1);
    serve();
    EXPECT_EQ(writes(), "");
    ASSERT_EQ(cbs(BTA_FM_ENABLE_EVT).size(), 1u);
    EXPECT_EQ(cbs(BTA_FM_ENABLE_EVT)[0].d.status, 5);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
    // a good enable afterwards works
    g_cb.clear();
    enable(0x10);
}

TEST_F(Fm, EnableRegionAboveTwoWritesTheBandAndRbdsSelectsItsDecoderMode) {
    BTA_FmEnable(0x20 | 3, fm_cback, 1);
    serve();
    wait_ms(60);
    // 1800 = 0x0708, 44000 = 0xABE0: high limit first
    EXPECT_EQ(writes(), "w00=03 w02=03 wFB=E0AB0807 r4D w05=4D00 ");
}

// The order matters: set the frequency, read 0x12 to drop old flags, open the mask, then start
// with w09=01. After the interrupt the module reads the flags, the level and the frequency. 0xA8
// becomes 88, and 34100 becomes (34100 + 64000) / 10 = 9810.
TEST_F(Fm, TuneWritesTheCodeAndAnswersWithLevelAndFrequency) {
    enable(0x10);
    tune(9810);
    // 9810 -> 34100 = 0x8534
    EXPECT_EQ(writes(), "w0A=3485 r12 w10=0300 w09=01 r12 r0F r0A ");
    auto t = cbs(BTA_FM_TUNE_EVT);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].d.chnl.status, 0);
    EXPECT_EQ(t[0].d.chnl.rssi, 88);
    EXPECT_EQ(t[0].d.chnl.freq, 9810);
}

TEST_F(Fm, TuneOutsideTheBandIsRefusedWithoutACommand) {
    struct {
        UINT8 mask;
        UINT16 f;
        UINT8 status;
        const char* cmds;
    } cases[] = {
        {0x10, 10810, 8, ""},
        {0x10, 8750, 0, "w0A=CC5B r12 w10=0300 w09=01 r12 r0F r0A "},
        {0x13, 6580, 0, "w0A=0807 r12 w10=0300 w09=01 r12 r0F r0A "},
        {0x13, 6399, 8, ""},
    };
    for (auto& c : cases) {
        // Each case needs a freshly enabled module, so the fixture is rebuilt by hand.
        SetUp();
        enable(c.mask);
        BTA_FmTuneFreq(c.f);
        serve();
        // A refused tune has no operation running, so there is nothing for an interrupt to end.
        if (c.status == 0) interrupt(0x0001);
        serve();
        EXPECT_EQ(writes(), c.cmds) << c.f;
        ASSERT_EQ(cbs(BTA_FM_TUNE_EVT).size(), 1u) << c.f;
        EXPECT_EQ(cbs(BTA_FM_TUNE_EVT)[0].d.status, c.status) << c.f;
        TearDown();
    }
    // gtest calls TearDown() once more after the body, so the fixture has to be up again. The
    // other table tests end the same way.
    SetUp();
}

TEST_F(Fm, NoInterruptWithinFifteenSecondsEndsTheTuneWithSeven) {
    enable(0x10);
    BTA_FmTuneFreq(9810);
    serve();
    // 14.9 s must stay silent, and the next 200 ms cross the 15 s limit.
    wait_ms(14900);
    EXPECT_TRUE(cbs(BTA_FM_TUNE_EVT).empty());
    wait_ms(200);
    ASSERT_EQ(cbs(BTA_FM_TUNE_EVT).size(), 1u);
    EXPECT_EQ(cbs(BTA_FM_TUNE_EVT)[0].d.status, 7);
    EXPECT_EQ(cbs(BTA_FM_TUNE_EVT)[0].d.chnl.freq, 9810);
}

TEST_F(Fm, TuneRightAfterEnableIsHeldAndAnsweredAfterTheEnable) {
    BTA_FmEnable(0x10, fm_cback, 1);
    BTA_FmTuneFreq(9810);
    serve();
    // The wait also serves the held tune once the enable is through, so its start command is out
    // before the interrupt arrives.
    wait_ms(60);
    interrupt(0x0001);
    serve();
    ASSERT_EQ(g_cb.size(), 2u);
    EXPECT_EQ(g_cb[0].evt, BTA_FM_ENABLE_EVT);
    EXPECT_EQ(g_cb[1].evt, BTA_FM_TUNE_EVT);
    EXPECT_EQ(g_cb[1].d.status, 0);
}

// One request can be held while an operation runs. The region change takes that place, so the
// volume request is refused at once, before the tune has ended, and the region change runs after
// it.
TEST_F(Fm, OfTwoRequestsDuringAnOperationTheSecondIsRefusedWithTen) {
    enable(0x10);
    BTA_FmTuneFreq(9810);
    BTA_FmSetRegion(1);
    BTA_FmVolumeControl(100);
    serve();
    ASSERT_EQ(cbs(BTA_FM_VOLUME_EVT).size(), 1u);
    EXPECT_EQ(cbs(BTA_FM_VOLUME_EVT)[0].d.status, 10);
    interrupt(0x0001);
    serve();
    ASSERT_EQ(cbs(BTA_FM_TUNE_EVT).size(), 1u);
    ASSERT_EQ(cbs(BTA_FM_SET_REGION_EVT).size(), 1u);
    EXPECT_EQ(cbs(BTA_FM_SET_REGION_EVT)[0].d.status, 0);
}

TEST_F(Fm, ARegisterFaultEndsTheOperationWithNineAndNothingMoreIsSent) {
    struct {
        const char* name;
        UINT8 status;
        int echo;
    } cases[] = {{"error status", 0x12, -1}, {"time-out", 0x1F, -1}, {"wrong echo", 0, 0x33}};
    for (auto& c : cases) {
        SetUp();
        enable(0x10);
        BTA_FmTuneFreq(9810);
        // pump() and not serve(): the first command has to stay unanswered so that the test can
        // reply with the fault itself. As that reply bypasses the log, log_ stays empty unless the
        // module sends something more.
        pump();
        auto o = out();
        ASSERT_EQ(o.size(), 1u);
        answer(o[0], c.status, c.echo);
        serve();
        EXPECT_TRUE(out().empty()) << c.name;
        EXPECT_TRUE(log_.empty()) << c.name << ": " << writes();
        ASSERT_EQ(cbs(BTA_FM_TUNE_EVT).size(), 1u) << c.name;
        EXPECT_EQ(cbs(BTA_FM_TUNE_EVT)[0].d.status, 9) << c.name;
        TearDown();
    }
    SetUp();
}

TEST_F(Fm, AFailedSearchMethodAnswerIsIgnored) {
    enable(0x10);
    // The event and the busy state are set by hand so that raw register commands can be queued as
    // if a request had started them. The command marked BTA_FM_LAST then reports this event.
    bta_fm_cb.pending_evt = BTA_FM_SCAN_STEP_EVT;
    bta_fm_cb.state = BTA_FM_BUSY_ST;
    bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_METHOD, 1, BTA_FM_CHECKED);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCAN_STEP, 1, BTA_FM_LAST);
    pump();
    auto o = out();
    ASSERT_EQ(o.size(), 1u);
    answer(o[0], 0x12);
    serve();
    // The first command was answered directly and is not logged. The single entry is the scan
    // step, sent in spite of the error status before it.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].reg, I2C_FM_REG_SCAN_STEP);
    EXPECT_EQ(cbs(BTA_FM_SCAN_STEP_EVT)[0].d.status, 0);
}

TEST_F(Fm, TheRingHoldsFifteenCommandsAndSendsThemOneByOneInOrder) {
    enable(0x10);
    bta_fm_cb.pending_evt = BTA_FM_SCAN_STEP_EVT;
    bta_fm_cb.state = BTA_FM_BUSY_ST;
    // Nothing is pumped between these calls, so all fifteen commands are queued before the first
    // answer. Only the last one carries BTA_FM_LAST, hence a single event.
    for (int i = 0; i < 14; i++) bta_fm_vnd_cmd_write_1b((UINT8)(0x20 + i), (UINT8)i, BTA_FM_PLAIN);
    bta_fm_vnd_cmd_write_1b(0x2E, 14, BTA_FM_LAST);
    serve();
    ASSERT_EQ(log_.size(), 15u);
    for (int i = 0; i < 15; i++) EXPECT_EQ(log_[i].reg, 0x20 + i);
    EXPECT_EQ(cbs(BTA_FM_SCAN_STEP_EVT).size(), 1u);
}

TEST_F(Fm, BlendWriteCarriesItsEightBytesAlsoWhenQueued) {
    enable(0x10);
    // Negative entries go out as two's complement bytes: -56 is C8 and -85 is AB. 255 in the fifth
    // place asks for soft mute off and is sent as 00.
    UINT8 p[8] = {50, 35, (UINT8)-56, (UINT8)-85, 255, 30, 9, (UINT8)-81};
    BTA_FmConfigBlendSoftMuteParams(p);
    serve();
    // soft mute off: 0x05 loses bit 0 first, then the parameters with start mute 0
    EXPECT_EQ(writes(), "w05=4C00 wF9=3223C8AB001E09AF ");
    EXPECT_EQ(cbs(BTA_FM_BLEND_MUTE_EVT)[0].d.status, 0);
    ASSERT_EQ(BTA_FmConfigBlendSoftMuteParams(nullptr), 0);
}

// Each case starts from the state enable(0x10) leaves: audio mode 0, de-emphasis 0x40, path 0,
// region 0 and 0x05 holding 0x004D. A request for the value already set succeeds without a
// command. The others change single bits of 0x05: mute gives 4F, path 2 gives 6D and de-emphasis 0
// gives 0D. A value out of range is answered with 5 and writes nothing.
TEST_F(Fm, SettingsTables) {
    struct {
        const char* name;
        void (*req)();
        UINT8 evt;
        UINT8 status;
        const char* cmds;
    } cases[] = {
        {"volume 257", [] { BTA_FmVolumeControl(257); }, BTA_FM_VOLUME_EVT, 5, ""},
        {"volume 256", [] { BTA_FmVolumeControl(256); }, BTA_FM_VOLUME_EVT, 0, "wF8=0001 rF8 "},
        {"same mode", [] { BTA_FmSetAudioMode(0); }, BTA_FM_AUD_MODE_EVT, 0, ""},
        {"mode 1", [] { BTA_FmSetAudioMode(1); }, BTA_FM_AUD_MODE_EVT, 0, "w01=0C "},
        {"same de-emphasis", [] { BTA_FmConfigDeemphasis(0x40); }, BTA_FM_SET_DEEMPH_EVT, 0, ""},
        {"de-emphasis 0", [] { BTA_FmConfigDeemphasis(0); }, BTA_FM_SET_DEEMPH_EVT, 0, "w05=0D00 "},
        {"same path", [] { BTA_FmConfigAudioPath(0); }, BTA_FM_AUD_PATH_EVT, 0, ""},
        {"path 2", [] { BTA_FmConfigAudioPath(2); }, BTA_FM_AUD_PATH_EVT, 0, "w05=6D00 "},
        {"path 4 (PCM)", [] { BTA_FmConfigAudioPath(4); }, BTA_FM_AUD_PATH_EVT, 0, "w4D=80 w05=6D00 "},
        {"same region", [] { BTA_FmSetRegion(0); }, BTA_FM_SET_REGION_EVT, 0, ""},
        {"region 5", [] { BTA_FmSetRegion(5); }, BTA_FM_SET_REGION_EVT, 5, ""},
        {"region 2", [] { BTA_FmSetRegion(2); }, BTA_FM_SET_REGION_EVT, 0, "wFB=00000000 w01=03 "},
        {"region 4", [] { BTA_FmSetRegion(4); }, BTA_FM_SET_REGION_EVT, 0, "wFB=E0ABE02E "},
        {"step 50 kHz", [] { BTA_FmSetScanStep(0x10); }, BTA_FM_SCAN_STEP_EVT, 0, "wFD=3200 "},
        {"step 0x20", [] { BTA_FmSetScanStep(0x20); }, BTA_FM_SCAN_STEP_EVT, 5, ""},
        {"mute", [] { BTA_FmMute(1); }, BTA_FM_MUTE_AUD_EVT, 0, "w05=4F00 "},
        {"RDS to RBDS", [] { BTA_FmSetRdsRbds(1); }, BTA_FM_RDS_TYPE_EVT, 0, "w02=03 "},
        {"start SNR 64",
         [] {
             // The first, second, fifth and seventh bytes are limited to 63. This case and the
             // next three exceed one limit each.
             UINT8 p[8] = {64, 1, 1, 1, 1, 1, 1, 1};
             BTA_FmConfigBlendSoftMuteParams(p);
         },
         BTA_FM_BLEND_MUTE_EVT, 5, ""},
        {"stop SNR 64",
         [] {
             UINT8 p[8] = {1, 64, 1, 1, 1, 1, 1, 1};
             BTA_FmConfigBlendSoftMuteParams(p);
         },
         BTA_FM_BLEND_MUTE_EVT, 5, ""},
        {"start mute 64",
         [] {
             UINT8 p[8] = {1, 1, 1, 1, 64, 1, 1, 1};
             BTA_FmConfigBlendSoftMuteParams(p);
         },
         BTA_FM_BLEND_MUTE_EVT, 5, ""},
        {"mute rate 64",
         [] {
             UINT8 p[8] = {1, 1, 1, 1, 1, 1, 64, 1};
             BTA_FmConfigBlendSoftMuteParams(p);
         },
         BTA_FM_BLEND_MUTE_EVT, 5, ""},
        {"blend 63",
         [] {
             // All four limited bytes sit at 63, the largest value taken. Soft mute is already on,
             // so 0x05 is not written again.
             UINT8 p[8] = {63, 63, 1, 1, 63, 1, 63, 1};
             BTA_FmConfigBlendSoftMuteParams(p);
         },
         BTA_FM_BLEND_MUTE_EVT, 0, "wF9=3F3F01013F013F01 "},
    };
    for (auto& c : cases) {
        SetUp();
        enable(0x10);
        c.req();
        serve();
        EXPECT_EQ(writes(), c.cmds) << c.name;
        auto e = cbs(c.evt);
        // A refused request must also be answered, and exactly once.
        ASSERT_EQ(e.size(), 1u) << c.name;
        EXPECT_EQ(e[0].d.status, c.status) << c.name;
        TearDown();
    }
    SetUp();
}

TEST_F(Fm, VolumeIsReadBack) {
    enable(0x10);
    BTA_FmVolumeControl(256);
    serve();
    EXPECT_EQ(cbs(BTA_FM_VOLUME_EVT)[0].d.vol.volume, 256);
}

TEST_F(Fm, RdsModeWithoutRdsInTheMaskIsUnsupported) {
    enable(0x00);
    BTA_FmSetRDSMode(1, 0, nullptr);
    serve();
    EXPECT_EQ(writes(), "");
    EXPECT_EQ(cbs(BTA_FM_RDS_MODE_EVT)[0].d.status, 6);
}

// With RDS on, the module unmasks flag 0x0200. When that flag comes it reads register 0x80 and
// posts the useful part to APPL_TASK, so no update event reaches the client callback here.
TEST_F(Fm, WaterLineReadHandsTheTriplesBeforeTheEndMarkToTheDecoderPath) {
    enable(0x10);
    tune(9810);
    BTA_FmSetRDSMode(1, 0, nullptr);
    serve();
    EXPECT_EQ(writes(), "w0A=3485 r12 w10=0300 w09=01 r12 r0F r0A w14=08 r80 r12 w10=0002 ");
    ASSERT_EQ(cbs(BTA_FM_RDS_MODE_EVT).size(), 1u);
    EXPECT_EQ(cbs(BTA_FM_RDS_MODE_EVT)[0].d.v.value, 1);
    // Switching RDS on has already read 0x80 once. Anything that read posted is thrown away, so
    // the message checked below comes from the interrupt.
    BT_HDR* p;
    while ((p = (BT_HDR*)gki_take_from_mbox(APPL_TASK, TASK_MBOX_0)) != nullptr) GKI_freebuf(p);
    log_.clear();
    // 240 bytes whose fourth triple is the end marker
    std::vector<UINT8> rds(240, 0x11);
    // Triple four occupies bytes 9 to 11. The marker 7C FF FF there leaves three triples, 9 bytes,
    // and the 0x11 bytes behind it must not be passed on.
    rds[9] = 0x7C;
    rds[10] = rds[11] = 0xFF;
    regs_[0x80] = rds;
    interrupt(0x0200);
    serve();
    EXPECT_EQ(writes(), "r12 r80 r12 w10=0002 ");
    p = (BT_HDR*)gki_take_from_mbox(APPL_TASK, TASK_MBOX_0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->event, 0x021F);
    EXPECT_EQ(p->layer_specific, 32);
    // The payload follows the header directly and begins with its length, low byte first.
    UINT8* q = (UINT8*)(p + 1);
    EXPECT_EQ(q[0] | q[1] << 8, 9);
    GKI_freebuf(p);
    EXPECT_EQ(gki_take_from_mbox(APPL_TASK, TASK_MBOX_0), nullptr);
    EXPECT_TRUE(cbs(BTA_FM_RDS_UPD_EVT).empty());
}

TEST_F(Fm, TheFirstFlagReadAfterAMaskChangeNeverPostsAnEvent) {
    enable(0x10);
    BTA_FmTuneFreq(9810);
    // Only w0A is out and unanswered when the flag is planted, so the r12 that follows, ahead of
    // w10 and w09, meets it. Taken as a result, it would report the tune before it had started. No
    // interrupt is raised, so no tune event may appear at all.
    pump();
    // the stale tune flag in the first read is discarded
    regs_[0x12] = {0x01, 0x00};
    serve();
    EXPECT_TRUE(cbs(BTA_FM_TUNE_EVT).empty());
}

TEST_F(Fm, DisableEndsWithPowerOffAndReports) {
    enable(0x10);
    BTA_FmDisable();
    serve();
    // 0x05 keeps just the mute bit, 0x0002, before the power goes off.
    EXPECT_EQ(writes(), "w05=0200 w00=00 ");
    ASSERT_EQ(cbs(BTA_FM_DISABLE_EVT).size(), 1u);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
}

TEST_F(Fm, TheHardwareErrorRecoveryDisablesAndEnablesForTheSameClient) {
    enable(0x10);
    // what the frame's recovery posts, back to back
    BTA_FmDisable();
    // Zero and null arguments reuse the earlier client: the commands match those of an enable with
    // 0x10, and the event reaches fm_cback again.
    BTA_FmEnable(0, nullptr, 0);
    serve();
    wait_ms(60);
    EXPECT_EQ(writes(), "w05=0200 w00=00 w00=03 w02=02 wFB=00000000 w01=02 r4D w05=4D00 ");
    ASSERT_EQ(g_cb.size(), 2u);
    EXPECT_EQ(g_cb[0].evt, BTA_FM_DISABLE_EVT);
    EXPECT_EQ(g_cb[1].evt, BTA_FM_ENABLE_EVT);
    EXPECT_EQ(g_cb[1].d.status, 0);
}

TEST_F(Fm, AnEnableBehindAHeldDisableRunsAfterIt) {
    enable(0x10);
    BTA_FmMute(1);  // an operation runs: the disable is held, the enable comes behind it
    BTA_FmDisable();
    // This is a second request behind a running operation, yet it is not refused with 10, because
    // what it follows is a held disable.
    BTA_FmEnable(0, nullptr, 0);
    serve();
    wait_ms(60);
    ASSERT_EQ(g_cb.size(), 3u);
    EXPECT_EQ(g_cb[0].evt, BTA_FM_MUTE_AUD_EVT);
    EXPECT_EQ(g_cb[1].evt, BTA_FM_DISABLE_EVT);
    EXPECT_EQ(g_cb[2].evt, BTA_FM_ENABLE_EVT);
    EXPECT_EQ(g_cb[2].d.status, 0);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

TEST_F(Fm, HeldEventsRunAfterWhatTheClientPostedMeanwhile) {
    enable(0x10);
    BTA_FmHoldEvents(TRUE);
    BTA_FmSetAudioMode(1);
    // This pump() makes the module take the audio mode request while events are held. The region
    // request below is still in the mailbox when the hold is released.
    pump();
    EXPECT_TRUE(out().empty());
    BTA_FmSetRegion(2);  // what the holder posts before the release comes first
    BTA_FmHoldEvents(FALSE);
    serve();
    ASSERT_EQ(g_cb.size(), 2u);
    EXPECT_EQ(g_cb[0].evt, BTA_FM_SET_REGION_EVT);
    EXPECT_EQ(g_cb[1].evt, BTA_FM_AUD_MODE_EVT);
}

TEST_F(Fm, SynchronousSetters) {
    INT8 v31 = 31, v32 = 32;
    // Criterion 1 accepts up to 31 and criterion 2 also takes 32. An unknown criterion or a null
    // value returns 5. The answer is the return value, and no enable is needed.
    EXPECT_EQ(BTA_FmSetSchCriteria(1, &v32), 5);
    EXPECT_EQ(BTA_FmSetSchCriteria(1, &v31), 0);
    EXPECT_EQ(BTA_FmSetSchCriteria(2, &v32), 0);
    EXPECT_EQ(BTA_FmSetSchCriteria(3, &v31), 5);
    EXPECT_EQ(BTA_FmSetSchCriteria(1, nullptr), 5);
    // The configuration is shared by all tests, so the old value is put back. The AF tests count
    // polls by the second and would break with 500 ms.
    INT32 keep = p_bta_fm_cfg->poll_interval;
    EXPECT_EQ(BTA_FmSetSignalNotifSetting(0), 5);
    EXPECT_EQ(p_bta_fm_cfg->poll_interval, keep);
    EXPECT_EQ(BTA_FmSetSignalNotifSetting(500), 0);
    EXPECT_EQ(p_bta_fm_cfg->poll_interval, 500);
    p_bta_fm_cfg->poll_interval = keep;
}

// ---- searches ----

UINT16 code(UINT16 f) {
    // The register holds the frequency in kHz minus 64000. Adding 1536 gives the same after the
    // cut to 16 bits, as 65536 - 64000 = 1536: 9810 gives 99636, which wraps to 34100.
    return (UINT16)(f * 10 + 1536);
}
std::vector<UINT8> le(UINT16 v) {
    return {(UINT8)v, (UINT8)(v >> 8)};
}

TEST(FmSearch, ThresholdFromTheRequestOrTheNoiseFloor) {
    struct {
        UINT8 req, nfloor, mode, want;
    } cases[] = {{0, 93, 1, 74}, {0, 93, 0, 83}, {70, 93, 1, 70}, {70, 50, 0, 70}, {0, 100, 2, 90}};
    // A request other than 0 wins over any noise floor. Otherwise the floor is lowered by 19 in
    // mode 1 (93 to 74) and by 10 in modes 0 and 2 (93 to 83, 100 to 90).
    for (auto& c : cases) EXPECT_EQ(bta_fm_cal_thresh(c.req, c.nfloor, c.mode), c.want) << (int)c.req;
}

// The controller stops at each station; the scan reports every one and ends at the top.
TEST_F(Fm, ScanReportsEveryStationThenOneCompletion) {
    enable(0x10);
    // In the mode byte, 0x80 means upward and the low bits select seek (0), preset (1) or scan
    // (2). The w07 value below is 0x80 | 83 = 0xD3.
    BTA_FmSearchFreq(0x82, 0, nullptr);
    serve();
    // muted, normal method, threshold 83 upward, from the band's low limit
    EXPECT_EQ(writes(), "w05=4F00 wFC=00 w05=4F00 wFE=00 w07=D3 w0A=CC5B r12 w10=0300 w09=02 ");
    const UINT16 st[] = {8910, 9810, 10450};
    for (UINT16 f : st) {
        log_.clear();
        // Each step writes its own start frequency to 0x0A, so the station has to be put back
        // before every interrupt.
        regs_[0x0A] = le(code(f));
        interrupt(0x0001);
        serve();
        // the next step starts 100 kHz above the station
        std::string w = writes();
        EXPECT_NE(w.find("w09=02"), std::string::npos) << f << " " << w;
    }
    regs_[0x0A] = le(code(10800));
    // Flag 0x0002 says that the controller ran to its end without a station, so 108.00 is not
    // reported as one.
    interrupt(0x0002);
    serve();
    auto s = cbs(BTA_FM_SEARCH_EVT);
    ASSERT_EQ(s.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(s[i].d.scan.freq, st[i]);
    auto c = cbs(BTA_FM_SEARCH_CMPL_EVT);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].d.status, 0);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
    EXPECT_EQ(bta_fm_cb.sch_mode, 0xFF);
}

TEST_F(Fm, SeekUpFromTheTopWrapsToTheLowLimitAndDownFromTheBottomToTheTop) {
    struct {
        UINT16 from;
        UINT8 mode;
        UINT16 start;
    } cases[] = {{10800, 0x80, 8750}, {8750, 0x00, 10800}, {9810, 0x80, 9820}, {9810, 0x00, 9800}};
    for (auto& c : cases) {
        SetUp();
        enable(0x10);
        tune(c.from);
        // The tune just made also wrote 0x0A. Without this clear its command could be found in
        // place of the search's start.
        log_.clear();
        g_cb.clear();
        BTA_FmSearchFreq(c.mode, 0, nullptr);
        serve();
        std::string w = writes();
        char want[32];
        UINT16 k = code(c.start);
        // Low byte first: 8750 gives 23500, 0x5BCC, and so w0A=CC5B. Away from the edges the seek
        // starts 10 units, 100 kHz, from the current station, so that it does not find the same
        // one again.
        snprintf(want, sizeof want, "w0A=%02X%02X", k & 0xFF, k >> 8);
        EXPECT_NE(w.find(want), std::string::npos) << c.from << " " << w;
        regs_[0x0A] = le(code(9810));
        interrupt(0x0001);
        serve();
        auto r = cbs(BTA_FM_SEARCH_CMPL_EVT);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].d.status, 0);
        EXPECT_EQ(r[0].d.chnl.freq, 9810);
        TearDown();
    }
    SetUp();
}

TEST_F(Fm, PresetScanOfSixtyProgramsFortyEightAndLowersTheConfiguration) {
    UINT8 keep = p_bta_fm_cfg->max_preset;
    p_bta_fm_cfg->max_preset = 60;
    enable(0x10);
    BTA_FmSearchFreq(0x81, 0, nullptr);
    serve();
    // 0x30 is 48, the most a preset scan asks for. The reduced number is also written back to the
    // shared configuration, which is why the test restores it.
    EXPECT_NE(writes().find("wFE=30 "), std::string::npos) << writes();
    EXPECT_EQ(p_bta_fm_cfg->max_preset, 48);
    // the controller's list: 4-byte records (it refused method 3), an all-zero record ends it
    regs_[0xFC] = {1};
    std::vector<UINT8> list;
    for (UINT16 f : {8910, 9810, 10450}) {
        auto c = le(code(f));
        list.insert(list.end(), {c[0], c[1], (UINT8)(128 - 40), 0});
    }
    // The record behind the all-zero one looks like a station, so a decoder that read past the end
    // would report four.
    list.insert(list.end(), {0, 0, 0, 0, 0x11, 0x22, 0x33, 0});
    regs_[0xFF] = list;
    // Set by hand so that the decoder steps by 4 bytes. With method 3 it would take records of 5
    // and misread this list.
    bta_fm_cb.sch_method = 1;
    regs_[0x0A] = le(code(10800));
    interrupt(0x0002);
    serve();
    auto s = cbs(BTA_FM_SEARCH_EVT);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].d.scan.freq, 9810);
    EXPECT_EQ(s[1].d.scan.rssi, 40);
    ASSERT_EQ(cbs(BTA_FM_SEARCH_CMPL_EVT).size(), 1u);
    p_bta_fm_cfg->max_preset = keep;
}

TEST_F(Fm, AbortDuringASearchEndsWithThree) {
    enable(0x10);
    BTA_FmSearchFreq(0x82, 0, nullptr);
    serve();
    log_.clear();
    BTA_FmSearchAbort();
    serve();
    EXPECT_EQ(writes(), "w09=00 ");
    regs_[0x0A] = le(code(9000));
    // The stop itself arrives as flag 0x0002. The completion has to wait for the tune that
    // follows, which the second interrupt ends.
    interrupt(0x0002);
    serve();
    // stopped between stations: it tunes back to the band edge of its direction
    EXPECT_TRUE(cbs(BTA_FM_SEARCH_CMPL_EVT).empty());
    regs_[0x0A] = le(code(10800));
    interrupt(0x0001);
    serve();
    auto c = cbs(BTA_FM_SEARCH_CMPL_EVT);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].d.status, 3);
    EXPECT_TRUE(cbs(BTA_FM_SEARCH_EVT).empty());
}

// A search held behind the enable and aborted before it starts: answered as aborted, never
// started on the chip (the abort was ignored while held, and the whole scan then ran).
TEST_F(Fm, AbortOfASearchStillHeldAnswersThreeAndNothingIsSearched) {
    BTA_FmEnable(0x10, fm_cback, 1);
    BTA_FmSearchFreq(0x82, 0, nullptr);
    BTA_FmSearchAbort();
    serve();
    wait_ms(60);
    // No search may be running here, so this interrupt must not produce a second completion.
    interrupt(0x0001);
    serve();
    ASSERT_EQ(cbs(BTA_FM_ENABLE_EVT).size(), 1u);
    auto c = cbs(BTA_FM_SEARCH_CMPL_EVT);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].d.status, 3);
    EXPECT_EQ(writes().find("w09="), std::string::npos) << writes();
    // the module is free again: a new search starts on the chip
    BTA_FmSearchFreq(0x82, 0, nullptr);
    serve();
    EXPECT_NE(writes().find("w09=02"), std::string::npos) << writes();
}

TEST_F(Fm, ProgrammeTypeSearchWaitsForTheBlockBMatchAndSkipsAStationWithout) {
    enable(0x10);
    // Condition type 1 with value 10: 10 << 5 is 0x0140, sent as 4001, and the mask 0x03E0 is sent
    // as E003.
    UINT8 cond[2] = {1, 10};
    BTA_FmSearchFreq(0x80, 0, cond);
    serve();
    // programme type 10 in bits 9-5 of block B, masked by 0x3E0
    EXPECT_EQ(writes().substr(0, 21), "w16=4001 w18=E003 w05");
    log_.clear();
    regs_[0x0A] = le(code(8910));
    interrupt(0x0001);
    serve();
    // A stop at a station is not yet a result. The module changes the mask to 0x0800, the block B
    // match, and waits for that flag.
    EXPECT_EQ(writes(), "r12 w00=03 r0A r12 w10=0008 ");
    // no match within 700 ms: the search goes on past this station without reporting it
    log_.clear();
    wait_ms(750);
    EXPECT_NE(writes().find("w09=02"), std::string::npos) << writes();
    EXPECT_TRUE(cbs(BTA_FM_SEARCH_CMPL_EVT).empty());
    regs_[0x0A] = le(code(9810));
    interrupt(0x0001);
    serve();
    interrupt(0x0800);
    serve();
    auto c = cbs(BTA_FM_SEARCH_CMPL_EVT);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].d.chnl.freq, 9810);
}

// ---- noise floor and AF following ----

std::vector<UINT8> levels(const std::vector<int>& l) {
    // Search data holds 128 minus the level, so 40 is stored as 88.
    std::vector<UINT8> b;
    for (int v : l) b.push_back((UINT8)(128 - v));
    return b;
}

TEST(FmNoiseFloor, StationsOverFlatNoiseGiveTheNoise) {
    for (int noise : {93, 100, 86}) {
        std::vector<int> l;
        for (int i = 0; i < 200; i++) {
            // Every 25 samples hold two at 45 and one at 60, the stations. The rest lie within 1
            // of the noise, and the estimate must not be pulled down by the stations.
            int k = i % 25;
            l.push_back(k == 5 || k == 6 ? 45 : (k == 15 ? 60 : noise + (i % 3) - 1));
        }
        auto b = levels(l);
        int nf = bta_fm_start_nfe(b.data(), (UINT16)b.size());
        EXPECT_LE(abs(nf - noise), 1) << noise << " gave " << nf;
    }
    // Levels of 70 and 50 are all too strong to be noise, so the estimate falls back to 93.
    std::vector<int> strong(200, 70);
    for (int i = 0; i < 200; i += 7) strong[i] = 50;
    auto b = levels(strong);
    EXPECT_EQ(bta_fm_start_nfe(b.data(), (UINT16)b.size()), 93);
}

TEST_F(Fm, NoiseFloorScanStoresTheEstimateAndItsThreshold) {
    enable(0x10);
    BTA_FmEstNoiseFloor(0);
    serve();
    // 5 MHz below the top
    EXPECT_EQ(writes(), "wFC=02 wFE=00 w07=B2 w0A=ECA9 r12 w10=0300 w09=02 ");
    std::vector<int> l(200, 101);
    for (int i = 0; i < 200; i += 20) l[i] = 50;
    regs_[0xFF] = levels(l);
    interrupt(0x0001);
    serve();
    auto n = cbs(BTA_FM_NFL_EVT);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].d.v.value, 101);
    // No threshold was requested, so it follows from the new floor: 101 - 10 = 91.
    EXPECT_EQ(bta_fm_cb.sch_rssi_thresh, 91);
    // samples that end within the first 50 bytes change nothing
    g_cb.clear();
    BTA_FmEstNoiseFloor(2);
    serve();
    std::vector<UINT8> shortl(200, 128 - 95);
    // A zero byte ends the samples. Only 30 remain, too few for an estimate, so the earlier 101
    // stands and not the 95 they would suggest.
    shortl[30] = 0;
    regs_[0xFF] = shortl;
    interrupt(0x0001);
    serve();
    ASSERT_EQ(cbs(BTA_FM_NFL_EVT).size(), 1u);
    EXPECT_EQ(cbs(BTA_FM_NFL_EVT)[0].d.v.value, 101);
}

TEST(FmAf, BlockErrorsPassTheThresholdAtTheThirtySixthTriple) {
    tBTA_FM_CB cb;
    memset(&cb, 0, sizeof cb);
    cb.af_cb.filtered_ber = 2457600;
    // The margin state lives outside the control block, so it has to be reset apart from the
    // memset.
    BTA_FMclearMargin();
    UINT8 bad[3] = {0x2C, 0, 0};
    for (int i = 1; i <= 36; i++) {
        // The filter carries over in cb.af_cb from call to call. One triple per call shows exactly
        // which one crosses the threshold.
        BOOLEAN j = bta_fm_af_ber_jump(&cb, bad, 3);
        EXPECT_EQ(j, i == 36) << i;
    }
    // clean blocks bring it back under
    UINT8 good[30] = {};
    for (int i = 0; i < 30; i += 3) good[i] = 0x20;
    EXPECT_FALSE(bta_fm_af_ber_jump(&cb, good, 30));
}

TEST(FmAf, FifthPoorSnrOrTenthPoorLevelDecides) {
    struct {
        INT8 snr;
        UINT8 rssi;
        int nth;
    } cases[] = {{2, 60, 5}, {0, 100, 10}};
    for (auto& c : cases) {
        tBTA_FM_CB cb;
        memset(&cb, 0, sizeof cb);
        cb.af_cb.snr_thresh = 8;
        cb.af_cb.snr_tolerance = 5;
        cb.af_cb.rssi_thresh = 80;
        BTA_FMclearMargin();
        int first = 0;
        for (int i = 1; i <= 12 && !first; i++)
            if (bta_fm_af_jump_decision(&cb, c.rssi, c.snr)) first = i;
        EXPECT_EQ(first, c.nth) << (int)c.snr;
    }
}

// 98.10 fades; its list holds 101.30 (same programme) and 95.00.
TEST_F(Fm, AfJumpOnFadingSignalReachesTheAlternativeWithItsProgramme) {
    clear_flags_ = true;
    enable(0x10);
    BTA_FmsetMargin(10, 10, 180);
    tune(9810);
    follow({10130, 9500});
    ASSERT_EQ(cbs(BTA_FM_RDS_MODE_EVT).size(), 1u);
    log_.clear();
    regs_[0xDF] = {2};
    regs_[0x0F] = {0x80 | 30};
    // polls once a second: the fifth poor SNR starts the attempt
    wait_ms(4500);
    EXPECT_EQ(writes().find("w1A"), std::string::npos);
    wait_ms(1000);
    std::string w = writes();
    // The expected programme 0xC201 is written first, with a full mask, so that the chip can check
    // it on arrival. The audio is muted, 101.30 is sent as 0x91B4 (101300 - 64000 = 37300), and
    // w09=03 starts the jump.
    EXPECT_NE(
        w.find("w1A=01C2 w1C=FFFF w07=55 w08=02 w04=03 r12 w10=1000 w05=4F00 w0C=B491 r12 w10=0300 w09=03 "),
        std::string::npos)
        << w;
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_JUMP_ST);
    // The chip is now on the new station with a good level again. The event must report these
    // values and not those of the station left.
    regs_[0x0A] = le(code(10130));
    regs_[0x0F] = {0x80 | 40};
    interrupt(0x0001);
    serve();
    wait_ms(50);
    auto j = cbs(BTA_FM_AF_JMP_EVT);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].d.chnl.status, 0);
    EXPECT_EQ(j[0].d.chnl.freq, 10130);
    EXPECT_EQ(j[0].d.chnl.rssi, 88);
    // the closing force-tune to the new frequency follows
    interrupt(0x0001);
    serve();
    auto t = cbs(BTA_FM_TUNE_EVT);
    ASSERT_EQ(t.size(), 2u);  // the first tune to 98.10, then the closing one
    EXPECT_EQ(t[1].d.chnl.freq, 10130);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

TEST_F(Fm, AfListOfOnlyTheCurrentFrequencyEndsAtOnceAndLengthensTheMargin) {
    clear_flags_ = true;
    enable(0x10);
    BTA_FmsetMargin(10, 10, 180);
    tune(9810);
    // The one candidate is the station already tuned, so no jump can be tried. The sequence still
    // counts as failed: it raises the failure counter and sets the margin to 10.
    follow({9810});
    regs_[0xDF] = {2};
    wait_ms(5500);
    EXPECT_TRUE(cbs(BTA_FM_AF_JMP_EVT).empty());
    // the sequence closes with a tune to where it is
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_BUSY_ST);
    interrupt(0x0001);
    serve();
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
    ASSERT_EQ(cbs(BTA_FM_TUNE_EVT).size(), 2u);
    tBTA_FM_MARGIN m = bta_fm_margin_state();
    EXPECT_EQ(m.af_fail_counter, 1);
    EXPECT_EQ(m.af_margin_counter, 10);
}

// Both alternatives fail (the first carries another programme, the second is not there):
// status 5, no jump reported, and the margin holds the next decision off for 10 polls,
// after the second failed sequence for 180.
TEST_F(Fm, EveryCandidateFailingLengthensTheMarginToTenThenOneHundredEighty) {
    clear_flags_ = true;
    enable(0x10);
    BTA_FmsetMargin(10, 10, 180);
    tune(9810);
    regs_[0xDF] = {2};
    for (int seq = 1; seq <= 2; seq++) {
        // The list is given anew for each sequence. The failure count must survive this, since the
        // second round expects 2 and a margin of 180.
        follow({10130, 9500});
        log_.clear();
        // Counts the jump starts in the log, which is cleared once per sequence. The limit of 20 s
        // below leaves room for the margin of 10 polls plus the five poor ones.
        auto jumps = [&] {
            size_t n = 0;
            std::string w = writes();
            for (size_t p = w.find("w09=03"); p != std::string::npos; p = w.find("w09=03", p + 1)) n++;
            return n;
        };
        for (size_t attempt = 0; attempt < 2; attempt++) {
            // a decision after the margin and the five poor polls; the second attempt at once
            for (int t = 0; t < 20 && jumps() <= attempt; t++) wait_ms(1000);
            ASSERT_EQ(jumps(), attempt + 1) << seq << " " << attempt << " " << writes();
            // The failure code has to be in 0x90 before the interrupt, because the module fetches
            // it after the settle wait.
            regs_[0x90] = {(UINT8)(attempt == 0 ? 0x20 : 0x10)};
            interrupt(0x0002);
            serve();
            wait_ms(150);  // the settle wait, then the failure code
        }
        // the closing tune to where it is
        interrupt(0x0001);
        serve();
        EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
        EXPECT_TRUE(cbs(BTA_FM_AF_JMP_EVT).empty());
        tBTA_FM_MARGIN m = bta_fm_margin_state();
        EXPECT_EQ(m.af_fail_counter, seq);
        EXPECT_EQ(m.af_margin_counter, seq == 1 ? 10 : 180);
        // The margin count starts again at 1 after each failed sequence, so the full wait applies
        // before the next decision.
        EXPECT_EQ(m.af_margin, 1);
    }
}

TEST(FmAf, MarginOfTenBlocksNineDecisionsAndZeroFailuresDisableTheFailureMargin) {
    // Zero as the second argument turns the failure margin off. The next call with nonzero values
    // must turn it on again, with the third argument stored as second_fail.
    BTA_FmsetMargin(10, 0, 0);
    EXPECT_EQ(bta_fm_margin_state().disable_in_failure, 1);
    BTA_FmsetMargin(10, 10, 180);
    tBTA_FM_MARGIN m = bta_fm_margin_state();
    EXPECT_EQ(m.disable_in_failure, 0);
    EXPECT_EQ(m.af_margin_counter, 10);
    EXPECT_EQ(m.second_fail, 180);
}

}  // namespace
