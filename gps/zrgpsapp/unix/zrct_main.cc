// zrgps: command line, daemon mode with its pid file, the configuration file, one job,
// and the job's result as the exit status.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "zrct_job.h"

namespace {
char g_program[4096];
char g_pidFile[255];

// A configuration is a few kilobytes; anything near this is not one, and refusing it keeps
// the buffer arithmetic far from any wrap.
const size_t kConfigMax = 16u << 20;

// Daemon mode: the child tells the parent through this pipe that the job is built.
int g_readyFd = -1;
const char* g_daemonPidFile;

void usage() {
    fprintf(stderr, "%s [-d] [-c] [config_file] [job_name] [-p pidfile]\n", g_program);
    fprintf(stderr, "\t-d: It'll be run as a daemon\n");
    fprintf(stderr, "\t-c: It'll be run in a console\n");
    fprintf(stderr, "\t-h: This help\n");
    fprintf(stderr, "\t-s: stick in a tight loop to await attaching by GDB\n");
    fprintf(stderr, "\t-p pidfile: the pid file of the daemon (default /tmp/%s.pid)\n", g_program);
}
}  // namespace

const char* ZrctExitName(s32 code) {
    switch (code) {
        case 0:
            return "ok";
        case 1:
            return "COMMUNICATIONS_BREAKDOWN";
        case 2:
            return "ASSERT";
        case 3:
            return "BAD_TIME";
        case 4:
            return "ABORT";
        default:
            return "UNKNOWN";
    }
}

// The pid file's directory may be writable by anyone: a stale file or a planted link is
// removed and the file created anew, never followed.
int ZrctWritePidFile(pid_t pid, const char* path) {
    char rooted[512];
    const char* file = GpsHalPath(path, rooted, sizeof rooted);
    if (unlink(file) != 0 && errno != ENOENT) {
        fprintf(stderr, "%s %d The file [%s] could not be created\n", __FILE__, __LINE__, path);
        perror("unlink");
        return 1;
    }
    int fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "%s %d The file [%s] could not be created\n", __FILE__, __LINE__, path);
        perror("fopen");
        return 1;
    }
    char text[32];
    int n = snprintf(text, sizeof text, "%d\n", (int)pid);
    bool ok = write(fd, text, (size_t)n) == n;
    if (close(fd) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "%s %d The file [%s] could not be created\n", __FILE__, __LINE__, path);
        perror("write");
        unlink(file);
        return 1;
    }
    fprintf(stderr, "PID %d file [%s] created\n", (int)pid, path);
    return 0;
}

// The parent stays until the child has built its job and written its pid file, so that
// the file names a daemon that serves and is removed only after it was written. A child
// that ends before that passes its exit status on.
void ZrctDaemonize(const char* pidFile) {
    g_daemonPidFile = pidFile;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        perror("pipe");
        exit(1);
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid > 0) {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        close(ready[1]);
        char result;
        ssize_t n;
        do {
            n = read(ready[0], &result, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) exit(result ? 1 : 0);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    close(ready[0]);
    g_readyFd = ready[1];
    setsid();
}

namespace {
bool g_pidWritten;

void on_job_ready(void) {
    if (g_readyFd < 0) return;
    char result = (char)ZrctWritePidFile(getpid(), g_daemonPidFile);
    g_pidWritten = result == 0;
    if (write(g_readyFd, &result, 1) != 1) perror("write");
    close(g_readyFd);
    g_readyFd = -1;
}
}  // namespace

s32 ZrctRunConfigFile(const char* path, const char* jobName) {
    size_t capacity = 1024;
    char* buf = (char*)malloc(capacity + 4);
    if (!buf) {
        perror("malloc");
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "GPS %s ", path);
        perror("opening conf file");
        free(buf);
        return -1;
    }
    struct stat st;
    bool tooLarge = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (u64)st.st_size > kConfigMax;
    size_t held = 0;
    while (!tooLarge) {
        ssize_t n = read(fd, buf + held, capacity - held);
        if (n <= 0) break;
        held += (size_t)n;
        if (held < capacity) continue;
        // One byte of room past the limit tells a file of exactly the limit from a longer one.
        if (held > kConfigMax) {
            tooLarge = true;
            break;
        }
        capacity = capacity * 4 > kConfigMax + 1 ? kConfigMax + 1 : capacity * 4;
        char* grown = (char*)realloc(buf, capacity + 4);
        if (!grown) {
            perror("realloc");
            close(fd);
            free(buf);
            return -1;
        }
        buf = grown;
    }
    if (tooLarge) {
        fprintf(stderr, "GPS %s: configuration file larger than %zu bytes refused\n", path, kConfigMax);
        close(fd);
        free(buf);
        return -1;
    }
    buf[held] = '\0';
    ZrctSetReadyHook(on_job_ready);
    s32 code = ZrctJobRun(buf, jobName, 0, nullptr);
    free(buf);
    close(fd);
    return code;
}

int main(int argc, char** argv) {
    // From the first line on a stop request waits for the job loop, which ends the job in
    // order; before the loop runs, nothing it would have to undo exists.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    char err[256];
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "zrgps: %s\n", err);
        return 1;
    }
    GpsHalStrCpy(g_program, sizeof g_program, argc > 0 ? argv[0] : "zrgps");
    char base[4096];
    GpsHalStrCpy(base, sizeof base, basename(g_program));
    GpsHalStrCpy(g_program, sizeof g_program, base);
    // A program name too long for the path is cut with it.
    if (snprintf(g_pidFile, sizeof g_pidFile, "%s/%s.%s", "/tmp", g_program, "pid") >= (int)sizeof g_pidFile)
        g_pidFile[sizeof g_pidFile - 1] = '\0';
    bool daemon = true;
    int opt;
    while ((opt = getopt(argc, argv, "dchsp:")) != -1) {
        switch (opt) {
            case 'd':
                daemon = true;
                break;
            case 'c':
                daemon = false;
                break;
            case 'h':
                usage();
                return 0;
            case 's':
                sigprocmask(SIG_UNBLOCK, &stops, nullptr);
                printf("pid %d waiting for GDB attach\n", (int)getpid());
                fflush(stdout);
                for (;;) sleep(1);
            case 'p':
                GpsHalStrCpy(g_pidFile, sizeof g_pidFile, optarg);
                break;
            default:
                usage();
                return 1;
        }
    }
    const char* config = optind < argc ? argv[optind] : "zrconfig.xml";
    const char* job = optind + 1 < argc ? argv[optind + 1] : "";
    fprintf(stderr, "Starting Navrix to run [%s] job from [%s] file\n", job, config);
    if (daemon) ZrctDaemonize(g_pidFile);
    s32 code = ZrctRunConfigFile(config, job);
    fprintf(stderr, "Navrix exit code %d: %s\n", (int)code, ZrctExitName(code));
    if (daemon && g_pidWritten) {
        char rooted[512];
        unlink(GpsHalPath(g_pidFile, rooted, sizeof rooted));
    }
    return code;
}
