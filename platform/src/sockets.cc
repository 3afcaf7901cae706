// Android local sockets stand-in.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "internal.h"

namespace {

// Creates, binds and connects Unix-domain sockets by name, and finds a descriptor announced in the
// environment. Server and client calls share make_address, which turns a name and a namespace into
// a socket address and its length before bind or connect. The calls that open their own socket
// build on the ones that take an existing descriptor, and close it again if a later step fails.
const char kReservedDir[] = "/dev/socket";

// Fills addr for a name in a namespace; returns the address length or -1.
int make_address(const char* name, int ns, struct sockaddr_un* addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_LOCAL;
    if (name == nullptr || *name == '\0') {
        errno = EINVAL;
        return -1;
    }
    size_t max = sizeof(addr->sun_path);
    switch (ns) {
        case ANDROID_SOCKET_NAMESPACE_ABSTRACT: {
            // Scoped by the root so that programs under different roots never meet.
            const std::string& root = platform_internal::settings().root;
            std::string full = root.empty() ? std::string(name) : root + ":" + name;
            // The extra byte is the leading zero that marks an abstract name; such a name needs no
            // terminator.
            if (full.size() + 1 > max) {
                errno = ENAMETOOLONG;
                return -1;
            }
            addr->sun_path[0] = '\0';
            memcpy(addr->sun_path + 1, full.data(), full.size());
            // The length, not a zero byte, ends an abstract name, so it must count exactly the
            // bytes used. With no root, "demo" gives the offset of sun_path + 1 + 4.
            return (int)(offsetof(struct sockaddr_un, sun_path) + 1 + full.size());
        }
        case ANDROID_SOCKET_NAMESPACE_RESERVED: {
            // A reserved name is a single entry directly under the socket directory, so a slash is
            // refused.
            if (strchr(name, '/') != nullptr) {
                errno = EINVAL;
                return -1;
            }
            std::string p = platform_internal::rooted(kReservedDir) + "/" + name;
            if (p.size() + 1 > max) {
                errno = ENAMETOOLONG;
                return -1;
            }
            memcpy(addr->sun_path, p.c_str(), p.size() + 1);
            return (int)(offsetof(struct sockaddr_un, sun_path) + p.size() + 1);
        }
        case ANDROID_SOCKET_NAMESPACE_FILESYSTEM: {
            std::string p = platform_internal::rooted(name);
            if (p.empty() || p.size() + 1 > max) {
                errno = ENAMETOOLONG;
                return -1;
            }
            memcpy(addr->sun_path, p.c_str(), p.size() + 1);
            return (int)(offsetof(struct sockaddr_un, sun_path) + p.size() + 1);
        }
        default:
            errno = EINVAL;
            return -1;
    }
}

}  // namespace

extern "C" int socket_local_server_bind(int s, const char* name, int ns) {
    struct sockaddr_un addr;
    int len = make_address(name, ns, &addr);
    if (len < 0) return -1;
    if (ns != ANDROID_SOCKET_NAMESPACE_ABSTRACT) {
        if (ns == ANDROID_SOCKET_NAMESPACE_RESERVED) platform_mkdirs(kReservedDir, 0755);
        // A socket file left from an earlier run would make bind fail with EADDRINUSE. Abstract
        // names have no file to remove.
        unlink(addr.sun_path);
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, (struct sockaddr*)&addr, (socklen_t)len) < 0) return -1;
    return s;
}

extern "C" int socket_local_server(const char* name, int ns, int type) {
    int s = socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (socket_local_server_bind(s, name, ns) < 0) {
        // close may overwrite errno, so the cause of the failure is put back for the caller.
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    // The mask drops flags, so SOCK_STREAM with SOCK_NONBLOCK still counts as a stream. Datagram
    // sockets take no listen call.
    if ((type & 0xff) == SOCK_STREAM || (type & 0xff) == SOCK_SEQPACKET) {
        if (listen(s, 4) < 0) {
            int e = errno;
            close(s);
            errno = e;
            return -1;
        }
    }
    return s;
}

// On failure fd stays open and remains the caller's to close.
extern "C" int socket_local_client_connect(int fd, const char* name, int ns, int type) {
    struct sockaddr_un addr;
    int len = make_address(name, ns, &addr);
    if (len < 0) return -1;
    if (connect(fd, (struct sockaddr*)&addr, (socklen_t)len) < 0) return -1;
    return fd;
}

extern "C" int socket_local_client(const char* name, int ns, int type) {
    int s = socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (socket_local_client_connect(s, name, ns, type) < 0) {
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    return s;
}

extern "C" int android_get_control_socket(const char* name) {
    if (name == nullptr) return -1;
    std::string key = std::string(ANDROID_SOCKET_ENV_PREFIX) + name;
    const char* v = getenv(key.c_str());
    // An empty value must be refused here, because strtol would turn it into descriptor 0.
    if (v == nullptr || *v == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    long fd = strtol(v, &end, 10);
    // The whole text must be a number: "12" gives 12, while "12x" stops at the x and gives -1, as
    // does "65536".
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535) return -1;
    return (int)fd;
}
