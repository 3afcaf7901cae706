/* The framework socket server's start and stop while the server itself is not in the
 * build: only its running state is kept. Its own definitions replace these. */
#include "platform/platform.h"
#include "vmk_if_server.h"

static int vmk_if_running;

VMK_WEAK int VMK_IF_ServerInit(void) {
    if (vmk_if_running) return 6;
    vmk_if_running = 1;
    return 0;
}

VMK_WEAK int VMK_IF_ServerShutdown(void) {
    if (!vmk_if_running) {
        __android_log_print(ANDROID_LOG_ERROR, "VMK-SERVER", "VMK_IF_ServerShutdown: server not started");
        return 1;
    }
    vmk_if_running = 0;
    return 0;
}
