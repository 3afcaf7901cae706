/* The HCI hardware tunnel over TCP, used in place of the UART for bench work. Its
 * messages go to standard output, as the bench tools expect. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "userial.h"

static int listenfd = -1;
static int s_clnt = -1;

int wsock_connect(const char* host, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        puts("socket error");
        return -1;
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, host, &a.sin_addr);
    for (;;) {
        printf("Connecting to [%s:%d]\n", host, port);
        if (connect(s, (struct sockaddr*)&a, sizeof a) == 0) break;
        perror("connect");
        platform_sleep_ms(1000);
    }
    printf("Connected (%d)\n", s);
    return s;
}

int wsock_listen(int port) {
    puts("Starting listener");
    if (listenfd == -1) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) {
            printf("Listener not created: listen fd %d\n", s);
            return -1;
        }
        int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) perror("setsockopt");
        int size = 0;
        socklen_t size_n = sizeof size;
        int res = getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &size_n);
        printf("listen sock %d: SO_RCVBUF: %d, res: %d, size_n: %d\n", s, size, res, (int)size_n);
        size = 16384;
        printf("setsockopt(SOL_SOCKET,SO_RCVBUF): %d\n", size);
        if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0)
            perror("setsockopt(SOL_SOCKET,SO_RCVBUF)");
        size_n = sizeof size;
        res = getsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, &size_n);
        if (res < 0) perror("getsockopt::SOL_SOCKET::SO_SNDBUF:");
        printf("listen sock %d: SO_SNDBUF: %d, res: %d, size_n: %d\n", s, size, res, (int)size_n);
        size = 2048;
        printf("setsockopt(SOL_SOCKET,SO_SNDBUF): %d\n", size);
        if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0)
            perror("setsockopt(SOL_SOCKET,SO_SNDBUF)");
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(s, (struct sockaddr*)&a, sizeof a) < 0) {
            perror("bind");
            close(s);
            return -1;
        }
        if (listen(s, 1) < 0) {
            perror("listen");
            close(s);
            return -1;
        }
        listenfd = s;
    } else {
        puts("Listener already created");
    }
    int c = accept(listenfd, NULL, NULL);
    if (c < 0) {
        perror("accept");
        return -1;
    }
    printf("Connected (%d)\n", c);
    return c;
}

static void write_n(int s, const UINT8* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(s, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            if ((size_t)w < n) printf("write_n segmentation ");
            p += w;
            n -= (size_t)w;
        } else if (w == 0) {
            fprintf(stderr, "ERR: write_n() 000000\n");
            printf("write_n 000000 ");
            return;
        } else if (errno == EINTR || errno == EAGAIN) {
            perror("write::");
        } else {
            return;
        }
    }
}

int bthw_client_open(const char* host, int port, UINT32 baud) {
    printf("bthw_client_open :: (%s:%d) @ %d baud\n", host, port, (int)baud);
    int s = strcmp(host, "0.0.0.0") == 0 ? wsock_listen(port) : wsock_connect(host, port);
    if (s < 0) return s;
    UINT8 w[4] = {(UINT8)baud, (UINT8)(baud >> 8), (UINT8)(baud >> 16), (UINT8)(baud >> 24)};
    write_n(s, w, 4);
    s_clnt = s;
    return s;
}

/* connect() without its minutes-long wait on an unanswered peer: the HCI task must go on
 * serving its mailbox meanwhile */
#define BTHW_CONNECT_WAIT_MS 1000

static int wsock_try_connect(const char* host, int port, BOOLEAN verbose) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        if (verbose) puts("socket error");
        return -1;
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, host, &a.sin_addr);
    if (verbose) printf("Connecting to [%s:%d]\n", host, port);
    int fl = fcntl(s, F_GETFL);
    fcntl(s, F_SETFL, fl | O_NONBLOCK);
    int r = connect(s, (struct sockaddr*)&a, sizeof a);
    if (r < 0 && errno == EINPROGRESS) {
        struct pollfd pf = {s, POLLOUT, 0};
        int err = ETIMEDOUT;
        socklen_t el = sizeof err;
        if (poll(&pf, 1, BTHW_CONNECT_WAIT_MS) == 1) getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el);
        errno = err;
        r = err == 0 ? 0 : -1;
    }
    if (r < 0) {
        if (verbose) perror("connect");
        close(s);
        return -1;
    }
    fcntl(s, F_SETFL, fl);
    printf("Connected (%d)\n", s);
    return s;
}

static int wsock_try_accept(int port, BOOLEAN verbose) {
    if (listenfd == -1) {
        /* the listener outlives its clients, as in wsock_listen */
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(s, (struct sockaddr*)&a, sizeof a) < 0 || listen(s, 1) < 0) {
            if (verbose) perror("listen");
            close(s);
            return -1;
        }
        if (verbose) puts("Starting listener");
        listenfd = s;
    }
    struct pollfd pf = {listenfd, POLLIN, 0};
    if (poll(&pf, 1, BTHW_CONNECT_WAIT_MS) != 1) return -1;
    int c = accept4(listenfd, NULL, NULL, SOCK_CLOEXEC);
    if (c < 0) {
        if (verbose) perror("accept");
        return -1;
    }
    printf("Connected (%d)\n", c);
    return c;
}

int bthw_client_try_open(const char* host, int port, UINT32 baud, BOOLEAN verbose) {
    if (verbose) printf("bthw_client_open :: (%s:%d) @ %d baud\n", host, port, (int)baud);
    int s = strcmp(host, "0.0.0.0") == 0 ? wsock_try_accept(port, verbose)
                                         : wsock_try_connect(host, port, verbose);
    if (s < 0) return s;
    UINT8 w[4] = {(UINT8)baud, (UINT8)(baud >> 8), (UINT8)(baud >> 16), (UINT8)(baud >> 24)};
    write_n(s, w, 4);
    s_clnt = s;
    return s;
}
