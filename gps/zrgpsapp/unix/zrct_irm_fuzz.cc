// The control-FIFO interpreter on arbitrary lines: the parser, then every handler's
// argument reading through a job without a chip. Nothing may read past the line or its
// copy, and a line may not leave the job unable to take the next one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "zrct_irm.h"

namespace {
const char kConfig[] =
    "<?xml version=\"1.0\"?>\n<zrgps>\n"
    "  <hal acPortName=\"null\" ctrlPipe=\"\" bPrintToConsole=\"1\"/>\n</zrgps>\n";
ZrEngine* g_engine;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_engine) {
        // The log goes to standard output; the fuzzer needs none of it.
        if (!freopen("/dev/null", "w", stdout)) return 0;
        // A root of its own under the harness's temporary directory.
        const char* tmp = getenv("TMPDIR");
        if (!tmp || !*tmp) tmp = ".";
        std::vector<char> dir(strlen(tmp) + 16);
        snprintf(dir.data(), dir.size(), "%s/zrirmXXXXXX", tmp);
        if (!mkdtemp(dir.data())) abort();
        setenv("PLATFORM_ROOT", dir.data(), 1);
        g_engine = ZrctJobBuild(kConfig, "", 0, nullptr);
        if (!g_engine) abort();
    }
    if (size > 300) return 0;
    std::vector<char> text(data, data + size);
    int first = ZrctIrmParse(text.data(), (u32)size);
    // The same input twice gives the same answer: the parser keeps nothing.
    if (ZrctIrmParse(text.data(), (u32)size) != first) abort();
    GpsHalEvent e{GPSHAL_EV_CTRL_FIFO, text.data(), (s16)size};
    ZrctIrmDispatch(nullptr, g_engine, &e);
    // Undo what a command left for the next input: requests, and a quit or abort.
    ZrctReqStopAll(g_engine);
    ZrctJobContext* ctx = ZrctJobContextGet();
    ctx->stopRequested = ctx->quitting = ctx->aborted = false;
    ctx->running = true;
    return 0;
}
