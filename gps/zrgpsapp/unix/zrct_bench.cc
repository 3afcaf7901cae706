// The CPU benchmark request (kind 12): two benchmarks, one after the other, on the
// daemon's thread, with their reports in the HAL log. The job loop waits meanwhile.
//
// The published Dhrystone 1.1 and double-precision Whetstone programs are not part of this
// tree. Their drivers are here as the daemon runs them (clock, calibration, pass counts,
// report lines); the loop bodies are small stand-ins of the same shape, each feeding a
// global or the check sum so that nothing is optimised away. Their figures measure these
// stand-ins, not the published programs.
#include "zrct_bench.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// ---- Dhrystone state ----

struct DhryRecord {
    // The record copy in dhry_pass copies this pointer too, so after the first pass the second
    // record points to itself.
    DhryRecord* next;
    int discr, enumComp, intComp;
    char strComp[31];
};

DhryRecord g_rec[2];
DhryRecord* g_ptrGlob;
int g_intGlob;
bool g_boolGlob;
char g_ch1Glob, g_ch2Glob;
int g_arr1Glob[51];
int g_arr2Glob[51][51];
char g_str1[31], g_str2[31];
char g_regOption[32];
// Set only by a run of two seconds or more; a refused run leaves the earlier figures in place.
double g_dhryPerSec, g_dhryRating;

// One pass of the stand-in loop body: integer arithmetic, a record copy, array writes,
// character compares and a string copy, as a pass of the published loop mixes them.
void dhry_pass(int run) {
    // c is 5 * 2 - 3 = 7 in each pass, so the element incremented below is g_arr2Glob[8][7], the
    // one ZrctBenchDhrystone sets to 10 beforehand.
    int a = 2, b = 3, c;
    c = 5 * a - b;
    g_arr1Glob[8] = c;
    g_arr2Glob[8][c % 51] += 1;
    g_ch1Glob = 'A';
    // Odd runs give 'B' and even runs 'A', so the compare alternates and g_intGlob grows by 7,
    // then 8. The mask keeps it within 16 bits.
    g_ch2Glob = (char)('A' + (run & 1));
    g_boolGlob = g_ch1Glob == g_ch2Glob;
    g_ptrGlob->intComp = c + run;
    *g_ptrGlob->next = *g_ptrGlob;
    memcpy(g_str2, g_str1, sizeof g_str2);
    g_intGlob = (g_intGlob + c + (g_boolGlob ? 1 : 0)) & 0xFFFF;
}

// ---- Whetstone state ----

const char kLoopNames[8][18] = {"N1 floating point", "N2 floating point", "N3 if then else  ",
                                "N4 fixed point   ", "N5 sin,cos etc.  ", "N6 floating point",
                                "N7 assignments   ", "N8 exp,sqrt etc. "};
// Which loops count floating-point operations (MFLOPS) rather than operations (MOPS).
const bool kFlops[8] = {true, true, false, false, false, true, false, false};

// Summed over the calibration rounds and the final run together; ZrctBenchWhetstone clears it once
// at its start.
double g_check;
double g_loopResult[8], g_loopTime[8], g_loopMflops[8], g_loopMops[8];
double g_timeUsed, g_mwips;

// One pass of the eight stand-in loops, each n times; its results go to the check sum.
void whet_loops(GpsHal* hal, long passes, long sub, int calibrate) {
    static const double kOps[8] = {4, 4, 3, 6, 2, 4, 3, 2};  // operations per inner step
    for (int l = 0; l < 8; ++l) {
        long n = passes * sub;
        double t0 = ZrctBenchSeconds();
        // Starting values are set again for each loop, so a loop's result does not depend on the
        // ones before it.
        double x = 1.0, y = 1.0, z = -1.0, t = 0.499975;
        long j = 1, k = 2;
        for (long i = 0; i < n; ++i) {
            switch (l) {
                case 0:
                case 1:
                case 5:
                    x = (x + y + z) * t;
                    y = (x + y - z) * t;
                    z = (x - y + z) * t;
                    break;
                case 2:
                    // j goes 1, 2, 1, 0 in the first step and 0, 3, 0, 1 in the second. It
                    // therefore ends at 1 for an even n, which a sub of 100 guarantees.
                    j = j == 1 ? 2 : 3;
                    j = j > 2 ? 0 : 1;
                    j = j < 1 ? 1 : 0;
                    break;
                case 3:
                    // The masks keep j and k small enough that the products cannot overflow. From
                    // j = 1, k = 2 the first step gives 8, then k = 6, then j = 14.
                    j = (j * (k + 3) + (2 * k - j)) & 0xFFF;
                    k = (3 * k + 7 * (j & 3)) & 0xFFF;
                    j = (j + k) & 0xFF;
                    break;
                case 4:
                    x = t * atan(2.0 * sin(x) * cos(x) / (cos(x + y) + cos(x - y) - 1.0));
                    break;
                case 6:
                    // x alternates between 1 and -1, ending at -1 when n is even.
                    x = y;
                    y = z;
                    z = x;
                    break;
                case 7:
                    x = sqrt(exp(log(x + 1.0) / t));
                    break;
            }
        }
        double used = ZrctBenchSeconds() - t0;
        // Loops 2 and 3 work on integers and leave x untouched, so they report j.
        g_loopResult[l] = l == 2 || l == 3 ? (double)j : x;
        g_check += g_loopResult[l] + (double)k * 1e-12;
        g_timeUsed += used;
        if (calibrate) continue;
        g_loopTime[l] = used;
        // Millions of operations: 500 passes of 100 make n = 50000, and at 4 per step that is 0.2.
        // Done in 0.1 s, it rates 2.
        double ops = kOps[l] * (double)n / 1000000.0;
        if (kFlops[l]) {
            // The clock counts milliseconds, so a short loop can measure 0; the rate is then 0
            // instead of a division by zero.
            g_loopMflops[l] = used > 0 ? ops / used : 0;
            ZrctBenchLog(hal, "%s %24.17f    ", kLoopNames[l], g_loopResult[l]);
            ZrctBenchLog(hal, "%s %9.3f          %9.3f\n", "", g_loopMflops[l], used);
        } else {
            g_loopMops[l] = used > 0 ? ops / used : 0;
            // The two calls build one report row. The wider gap in the second moves the rate from
            // the MFLOPS column to the MOPS column.
            ZrctBenchLog(hal, "%s %24.17f    ", kLoopNames[l], g_loopResult[l]);
            ZrctBenchLog(hal, "%s           %9.3f%9.3f\n", "", g_loopMops[l], used);
        }
    }
}

}  // namespace

double ZrctBenchSeconds(void) {
    return GpsHalGetTimeMs() / 1000.0;
}

// Formats with the C library, not the engine's formatter, and cuts the text at 511 characters.
void ZrctBenchLog(GpsHal* hal, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    GpsHalLogText(hal, text);
}

void ZrctBenchDhrystone(GpsHal* hal, long passes) {
    double a = ZrctBenchSeconds();
    // Two back-to-back readings give the cost of reading the clock, which is taken off the run
    // time below.
    double overhead = ZrctBenchSeconds() - a;
    memset(g_rec, 0, sizeof g_rec);
    // dhry_pass writes through g_ptrGlob->next, so both links must be set before the first pass.
    g_rec[0].next = &g_rec[1];
    g_ptrGlob = &g_rec[0];
    g_ptrGlob->discr = 0;
    g_ptrGlob->enumComp = 2;
    g_ptrGlob->intComp = 40;
    GpsHalStrCpy(g_ptrGlob->strComp, sizeof g_ptrGlob->strComp, "DHRYSTONE PROGRAM, SOME STRING");
    GpsHalStrCpy(g_str1, sizeof g_str1, "DHRYSTONE PROGRAM, 1'ST STRING");
    GpsHalStrCpy(g_str2, sizeof g_str2, "DHRYSTONE PROGRAM, 2'ND STRING");
    GpsHalStrCpy(g_regOption, sizeof g_regOption, "Register option selected.");
    g_arr2Glob[8][7] = 10;
    double start = ZrctBenchSeconds();
    for (long run = 1; run <= passes; ++run) dhry_pass((int)run);
    double end = ZrctBenchSeconds();
    double runTime = end - start - overhead;
    // This return also keeps the division below away from a zero or negative time.
    if (runTime < 2.0) {
        ZrctBenchLog(hal, "Runtime < 2 sec. Abort run. Please re-run and enter\n");
        ZrctBenchLog(hal, "                 larger number of loops.\n");
        return;
    }
    g_dhryPerSec = (double)passes / runTime;
    // For example, 10000000 passes in 4 s are 2500000 per second, a rating of about 1422.88.
    g_dhryRating = g_dhryPerSec / 1757.0;
    GpsHalStrCpy(g_regOption, sizeof g_regOption, "Register option not selected.");
    ZrctBenchLog(hal, "Dhrystone( %s) time for %ld passes = %7.1lf\n", "1.1", passes, runTime);
    ZrctBenchLog(hal, "Register option selected?  NO\n");
    ZrctBenchLog(hal, "This machine benchmarks at %10.1lf dhrystones/second\n", g_dhryPerSec);
    ZrctBenchLog(hal, "ARM MIPS rating = %10.3lf\n\n", g_dhryRating);
    ZrctBenchLog(hal, "\n");
    ZrctBenchLog(hal, "Dhrystone Benchmark, Version 1.1 (Language: C)\n");
    ZrctBenchLog(hal, "%s\n", g_regOption);
    ZrctBenchLog(hal, "Number of loops: %ld\n", passes);
    ZrctBenchLog(hal, "Runtime (sec): %8.1lf\n", runTime);
    ZrctBenchLog(hal, "Dhrystones/sec: %10.1lf\n", g_dhryPerSec);
    ZrctBenchLog(hal, "ARM MIPS rating: %10.3lf\n", g_dhryRating);
}

double ZrctBenchWhetstone(GpsHal* hal) {
    ZrctBenchLog(hal, "\n");
    ZrctBenchLog(hal, "##########################################\n");
    ZrctBenchLog(hal, "%s Precision C/C++ Whetstone Benchmark\n\n", "Double");
    ZrctBenchLog(hal, "Calibrate\n");
    long passes = 1;
    g_check = 0;
    // The pass count grows fivefold per round: 1, 5, 25 and so on, up to 1953125 in the tenth.
    for (int round = 1; round <= 10; ++round) {
        g_timeUsed = 0;
        whet_loops(hal, passes, 100, round);
        ZrctBenchLog(hal, "%11.2f Seconds %10.0lf   Passes (x 100)\n", g_timeUsed, (double)passes);
        // Leaving before the multiplication keeps passes matched to the time just measured, which
        // the scaling below relies on.
        if (g_timeUsed > 2.0) break;
        passes *= 5;
    }
    if (g_timeUsed > 0) {
        // Scales the count to a run of about 100 s: 25 passes in 2.5 s give 1000. The floor of 1
        // covers a round slower than 100 s per pass.
        passes = (long)(100.0 * (double)passes / g_timeUsed);
        if (passes < 1) passes = 1;
    }
    ZrctBenchLog(hal, "\nUse %d  passes (x 100)\n", (int)passes);
    ZrctBenchLog(hal, "\n          %s Precision C/C++ Whetstone Benchmark", "Double");
    ZrctBenchLog(hal, "\n");
    ZrctBenchLog(hal, "Loop content                   Result                MFLOPS      MOPS   Seconds\n\n");
    // Without this reset the last calibration round's time would count in the MWIPS figure.
    g_timeUsed = 0;
    whet_loops(hal, passes, 100, 0);
    // 1000 passes in 100 s give 1000 * 100 / (10 * 100) = 100 MWIPS.
    g_mwips = g_timeUsed > 0 ? (double)passes * 100.0 / (10.0 * g_timeUsed) : 0;
    ZrctBenchLog(hal, "\n");
    ZrctBenchLog(hal, "%s%39.3f%20.3f\n\n", "MWIPS             ", g_mwips, g_timeUsed);
    if (g_check == 0) ZrctBenchLog(hal, "Wrong answer  ");
    const char* head = "Results  to  load  to  spreadsheet             ";
    ZrctBenchLog(
        hal, "%s     MWIPS   Mflops1   Mflops2   Mflops3   Cosmops   Expmops  Fixpmops    Ifmops    Eqmops\n",
        head);
    char text[300];
    // The figures follow the heading's order, not the loop order. Each loop fills just one of the
    // two rate arrays, so an index here must agree with kFlops: 0, 1 and 5 are in g_loopMflops,
    // the others in g_loopMops.
    GpsHalSnprintf(text, sizeof text,
                   "Results  to  load  to  spreadsheet              %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f",
                   g_mwips, g_loopMflops[0], g_loopMflops[1], g_loopMflops[5], g_loopMops[4], g_loopMops[7]);
    ZrctBenchLog(hal, "%s %9.3f %9.3f %9.3f\n\n", text, g_loopMops[3], g_loopMops[2], g_loopMops[6]);
    return g_mwips;
}

// A Dhrystone run refused as too short does not stop Whetstone from running.
void ZrctBenchRun(GpsHal* hal) {
    ZrctBenchDhrystone(hal, 10000000);
    ZrctBenchWhetstone(hal);
}
