// The control-frame reader over a stream of arbitrary bytes: frames are read until the
// stream ends, never past a frame or the receive buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "vmk_if_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    int buf_size = 1 << 17;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf_size, sizeof buf_size);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf_size, sizeof buf_size);
    if (size && write(sv[0], data, size) != (ssize_t)size) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    close(sv[0]);
    static UINT8 frame[4 + VMKIF_MAX_PAYLOAD];
    UINT16 id, sub;
    while (vmkif_read_frame(sv[1], frame, &id, &sub) >= 0) {
    }
    close(sv[1]);
    return 0;
}
