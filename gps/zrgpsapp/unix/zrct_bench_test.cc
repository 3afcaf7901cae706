// The CPU benchmark request's two reports on the scaled clock: Dhrystone's short-run
// refusal and its full report, Whetstone's calibration, its eight loops and MWIPS.
#include "zrct_bench.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "zrct_job.h"

namespace {

struct Setup {
    Setup() {
        std::string tmpl = ::testing::TempDir() + "zrbenchXXXXXX";
        setenv("PLATFORM_ROOT", mkdtemp(tmpl.data()), 1);
        // The Whetstone run lasts about 100 s of this clock.
        setenv("PLATFORM_TIME_SCALE", "50", 1);
    }
} g_setup;

GpsHal* Hal() {
    GpsHal* h = GpsHalInstance();
    h->bPrintToConsole = 1;
    h->logSuppressed = 0;
    return h;
}

size_t CountOf(const std::string& all, const std::string& text) {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

TEST(Bench, DhrystoneUnderTwoSecondsOnlySaysSo) {
    testing::internal::CaptureStdout();
    ZrctBenchDhrystone(Hal(), 1000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "Runtime < 2 sec. Abort run. Please re-run and enter\n"), 1u) << out;
    EXPECT_EQ(CountOf(out, "                 larger number of loops.\n"), 1u) << out;
    EXPECT_EQ(out.find("Dhrystone("), std::string::npos) << out;
}

TEST(Bench, DhrystoneFullReport) {
    testing::internal::CaptureStdout();
    ZrctBenchDhrystone(Hal(), 10000000);
    std::string out = testing::internal::GetCapturedStdout();
    const char* lines[] = {"Dhrystone( 1.1) time for 10000000 passes = ",
                           "Register option selected?  NO\n",
                           "This machine benchmarks at ",
                           "ARM MIPS rating = ",
                           "Dhrystone Benchmark, Version 1.1 (Language: C)\n",
                           "Register option not selected.\n",
                           "Number of loops: 10000000\n",
                           "Runtime (sec): ",
                           "Dhrystones/sec: ",
                           "ARM MIPS rating: "};
    size_t at = 0;
    for (const char* l : lines) {
        size_t f = out.find(l, at);
        ASSERT_NE(f, std::string::npos) << l << "\n" << out;
        at = f + 1;
    }
    // The rating is the rate over 1757.
    double runtime = std::stod(out.substr(out.find("Runtime (sec): ") + 15));
    double rate = std::stod(out.substr(out.find("Dhrystones/sec: ") + 16));
    double mips = std::stod(out.substr(out.find("ARM MIPS rating: ") + 17));
    EXPECT_GE(runtime, 2.0);
    EXPECT_NEAR(rate, 10000000.0 / runtime, rate * 0.06);
    EXPECT_NEAR(mips, rate / 1757.0, 0.01);
}

TEST(Bench, WhetstoneCalibratesRunsEightLoopsAndGivesMwips) {
    testing::internal::CaptureStdout();
    double mwips = ZrctBenchWhetstone(Hal());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(mwips, 0.0);
    EXPECT_NE(out.find("Double Precision C/C++ Whetstone Benchmark\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Calibrate\n"), std::string::npos) << out;
    size_t rounds = CountOf(out, "Passes (x 100)\n");
    EXPECT_GE(rounds, 2u) << out;
    EXPECT_LE(rounds, 11u) << out;  // at most ten rounds, then the "Use" line
    size_t use = out.find("\nUse ");
    ASSERT_NE(use, std::string::npos) << out;
    long passes = std::stol(out.substr(use + 5));
    EXPECT_GE(passes, 1);
    for (const char* name :
         {"N1 floating point", "N2 floating point", "N3 if then else  ", "N4 fixed point   ",
          "N5 sin,cos etc.  ", "N6 floating point", "N7 assignments   ", "N8 exp,sqrt etc. "})
        EXPECT_EQ(CountOf(out, name), 1u) << name;
    size_t m = out.find("MWIPS             ");
    ASSERT_NE(m, std::string::npos) << out;
    std::istringstream in(out.substr(m + 18));
    double shown, total;
    in >> shown >> total;
    EXPECT_NEAR(shown, mwips, 0.001);
    // The passes are those that make the last calibration round's time a hundred seconds
    // (its seconds are logged to two places); the run's own time depends on the machine's
    // load beside it, so only MWIPS is held to it.
    size_t last = out.rfind(" Seconds ", use);
    ASSERT_NE(last, std::string::npos) << out;
    // The number before " Seconds" (the console's lines start with the time of day).
    size_t num = out.find_last_of(' ', out.find_last_not_of(' ', last)) + 1;
    double calSec = 0, calPasses = 0;
    ASSERT_EQ(sscanf(out.c_str() + num, "%lf Seconds %lf", &calSec, &calPasses), 2) << out.substr(num, 40);
    ASSERT_GT(calSec, 2.0) << out;
    EXPECT_NEAR((double)passes, 100.0 * calPasses / calSec,
                100.0 * calPasses / calSec * 0.005 / calSec + 1.0);
    EXPECT_GT(total, 0.0);
    EXPECT_NEAR(mwips, passes * 100.0 / (10.0 * total), mwips * 0.01);
    EXPECT_NE(out.find("Results  to  load  to  spreadsheet                  MWIPS   Mflops1"),
              std::string::npos);
    EXPECT_EQ(out.find("Wrong answer"), std::string::npos);
}

// The benchmark request through the job: both benchmarks run at once, inside the start,
// which returns 0 with no request and no slot held.
TEST(Bench, RequestRunsBothAtOnceAndHoldsNoSlot) {
    static const char kConfig[] = R"(<?xml version="1.0"?>
<zrgps><hal acPortName="null" ctrlPipe=""/></zrgps>
)";
    ZrEngine* engine = ZrctJobBuild(kConfig, "", 0, nullptr);
    ASSERT_NE(engine, nullptr);
    ZrctJobContext* ctx = ZrctJobContextGet();
    auto held = [ctx] {
        int n = 0;
        for (ZrctReqSlot& s : ctx->slots) n += s.request != nullptr;
        return n;
    };
    ZrctReqSlot* b = ZrctReqCreate(ZRCT_REQ_BENCH, engine);
    ASSERT_NE(b, nullptr);
    const u32 before = GpsHalGetTimeMs();
    EXPECT_EQ(ZrctReqStart(engine, b), 0);
    EXPECT_EQ(b->request, nullptr);
    EXPECT_EQ(held(), 0);
    // Whetstone's last calibration round (over 2 s) and its run passed inside.
    EXPECT_GT(GpsHalGetTimeMs() - before, 4000u);
    ZrctJobEnd(engine);
}

}  // namespace
