// The configuration reader on arbitrary text: it must never read or write past its token
// and word buffers or the job record, whatever the counts and lengths in the text.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "zrct_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = false;
    if (!quiet) {
        // The reader reports on standard output; the fuzzer needs none of it.
        if (!freopen("/dev/null", "w", stdout)) return 0;
        quiet = true;
    }
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    static ZrctJobRecord job;
    ZrctJobContext* ctx = ZrctJobContextGet();
    memset(ctx, 0, sizeof *ctx);
    ctx->hal = GpsHalInstance();
    GpsHalSetDefaults(ctx->hal);
    ZrctEngCfgDefaults(&ctx->cfg);
    ZrctFeatureDefaults(&ctx->features);
    ZrctFarStartDefaults(&ctx->farStart);
    ZrctXmlInit(ctx, size && (data[0] & 1) ? 0 : -1);
    ctx->xml.text = text.data();
    strcpy(ctx->xml.label, "XML CFG");
    strcpy(ctx->xml.jobName, "J");
    memset(&job, 0, sizeof job);
    job.state = 1;
    ctx->xml.job = &job;
    ZrctXmlParse(ctx);
    if (job.taskCount > ZRCT_TASKS || ctx->cfg.remapCount > 16) __builtin_trap();
    for (int i = 0; i < job.taskCount; ++i)
        if (job.tasks[i].reqCount > ZRCT_REQS || job.tasks[i].asstCount > ZRCT_ASST) __builtin_trap();
    return 0;
}
