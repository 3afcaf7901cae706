// zrgps: command line, daemon mode with its pid file, the configuration file, one job,
// and the job's result as the exit status.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"
#include "zrct_job.h"

namespace {
char g_program[4096];
char g_pidFile[255];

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
        case 0: return "ok";
        case 1: return "COMMUNICATIONS_BREAKDOWN";
        case 2: return "ASSERT";
        case 3: return "BAD_TIME";
        case 4: return "ABORT";
        default: return "UNKNOWN";
    }
}

int ZrctWritePidFile(pid_t pid, const char* path) {
    char rooted[512];
    FILE* f = fopen(GpsHalPath(path, rooted, sizeof rooted), "we");
    if (!f) {
        fprintf(stderr, "%s %d The file [%s] could not be created\n", __FILE__, __LINE__, path);
        perror("fopen");
        return 1;
    }
    fprintf(f, "%d\n", (int)pid);
    fclose(f);
    fprintf(stderr, "PID %d file [%s] created\n", (int)pid, path);
    return 0;
}

void ZrctDaemonize(const char* pidFile) {
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid > 0) exit(ZrctWritePidFile(pid, pidFile) ? 1 : 0);
    setsid();
}

s32 ZrctRunConfigFile(const char* path, const char* jobName) {
    u32 capacity = 1024;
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
    u32 held = 0;
    for (;;) {
        ssize_t n = read(fd, buf + held, capacity - held);
        if (n <= 0) break;
        held += (u32)n;
        if (held >= capacity) {
            capacity *= 4;
            char* grown = (char*)realloc(buf, capacity + 4);
            if (!grown) {
                perror("realloc");
                close(fd);
                free(buf);
                return -1;
            }
            buf = grown;
        }
    }
    buf[held] = '\0';
    s32 code = ZrctJobRun(buf, jobName, 0, nullptr);
    free(buf);
    close(fd);
    return code;
}

int main(int argc, char** argv) {
    char err[256];
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "zrgps: %s\n", err);
        return 1;
    }
    GpsHalStrCpy(g_program, sizeof g_program, argc > 0 ? argv[0] : "zrgps");
    char base[4096];
    GpsHalStrCpy(base, sizeof base, basename(g_program));
    GpsHalStrCpy(g_program, sizeof g_program, base);
    snprintf(g_pidFile, sizeof g_pidFile, "%s/%.240s.%s", "/tmp", g_program, "pid");
    bool daemon = true;
    int opt;
    while ((opt = getopt(argc, argv, "dchsp:")) != -1) {
        switch (opt) {
            case 'd': daemon = true; break;
            case 'c': daemon = false; break;
            case 'h': usage(); return 0;
            case 's':
                printf("pid %d waiting for GDB attach\n", (int)getpid());
                fflush(stdout);
                for (;;) sleep(1);
            case 'p': GpsHalStrCpy(g_pidFile, sizeof g_pidFile, optarg); break;
            default: usage(); return 1;
        }
    }
    const char* config = optind < argc ? argv[optind] : "zrconfig.xml";
    const char* job = optind + 1 < argc ? argv[optind + 1] : "";
    fprintf(stderr, "Starting Navrix to run [%s] job from [%s] file\n", job, config);
    if (daemon) ZrctDaemonize(g_pidFile);
    s32 code = ZrctRunConfigFile(config, job);
    fprintf(stderr, "Navrix exit code %d: %s\n", (int)code, ZrctExitName(code));
    if (daemon) {
        char rooted[512];
        unlink(GpsHalPath(g_pidFile, rooted, sizeof rooted));
    }
    return code;
}
