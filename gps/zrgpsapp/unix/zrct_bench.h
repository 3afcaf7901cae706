// The CPU benchmark request: Dhrystone then Whetstone, synchronously on the daemon's
// thread, their reports in the HAL log; times on the platform's (scalable) clock.
#pragma once

#include <stdarg.h>

#include "zrgps_hal.h"

double ZrctBenchSeconds(void);
void ZrctBenchLog(GpsHal* hal, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ZrctBenchDhrystone(GpsHal* hal, long passes);
// The MWIPS figure.
double ZrctBenchWhetstone(GpsHal* hal);
// Both, as a request of kind 12 runs them.
void ZrctBenchRun(GpsHal* hal);
