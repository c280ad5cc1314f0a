/* Peak resident memory of one run of a program, read exactly.
 *
 * Usage: peak_rss PROGRAM [ARG...]
 *
 * Runs PROGRAM with its standard output on /dev/null and address-space
 * randomisation off, prints the peak of its resident set in KiB, and exits with
 * the program's status (128 + the signal's number if a signal ended it).
 *
 * Why not getrusage or GNU time: ru_maxrss also counts the image of the forked
 * parent before exec, comes from the kernel's approximate count of pages (for
 * one run here, 668 KiB where the pages mapped added up to 800), and moves by
 * up to a fifth from run to run with the layout that address-space
 * randomisation picks. The figure here belongs to the address space that exec
 * made, and without randomisation it repeats to the KiB.
 *
 * The figure is the kernel's high-water mark, VmHWM, read when each thread
 * stops on its way out; the last reading, taken while the address space is
 * still whole, is the largest. The kernel keeps its mark only from a fast,
 * per-CPU approximate count of the pages, and updates it only when pages are
 * given back; a thread ending on another CPU after releasing its stack left a
 * mark a few hundred KiB off, differently from run to run. So VmHWM, whose
 * reading includes the exact current count, is also read as every system call
 * begins: a page the program gives back goes through a system call, and is
 * counted just before it goes. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char* what) {
    fprintf(stderr, "peak_rss: %s: %s\n", what, strerror(errno));
    exit(125);
}

/* In the child, before exec: report and end without running the parent's
 * atexit handlers or flushing its copy of stdio. */
static void childDie(const char* what) {
    const int error = errno;
    fprintf(stderr, "peak_rss: %s: %s\n", what, strerror(error));
    _exit(error == ENOENT ? 127 : 126);
}

/* VmHWM of a thread's address space in KiB, or -1 if it has none any more. */
static long readPeakKib(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)tid);
    FILE* status = fopen(path, "re");
    if (!status) {
        if (errno == ENOENT || errno == ESRCH) return -1;  // killed and reaped meanwhile
        die(path);
    }
    long kib = -1;
    char line[256];
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    if (ferror(status)) die(path);
    fclose(status);
    return kib;
}

/* A tracee can be killed while stopped (another thread's exit_group, SIGKILL):
 * then it is simply gone, and the next waitpid says so. */
static void resume(enum __ptrace_request request, pid_t tid, int signal) {
    if (ptrace(request, tid, NULL, (void*)(long)signal) == -1 && errno != ESRCH)
        die("ptrace resume");
}

static int isStopSignal(int signal) {
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

static int atSyscallEntry(pid_t tid) {
    struct __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, (void*)sizeof info, &info) == -1) {
        if (errno == ESRCH) return 0;
        die("ptrace get syscall info");
    }
    return info.op == PTRACE_SYSCALL_INFO_ENTRY;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: peak_rss PROGRAM [ARG...]\n");
        return 125;
    }
    fflush(NULL);

    /* The child waits on this pipe until it is traced, so that exec and
     * everything after it happen under the tracer. */
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) == -1) die("pipe2");

    const pid_t child = fork();
    if (child == -1) die("fork");
    if (child == 0) {
        close(gate[1]);
        char byte;
        ssize_t got;
        do got = read(gate[0], &byte, 1);
        while (got == -1 && errno == EINTR);
        if (got != 1) _exit(125);  // the tracer gave up
        const int persona = personality(0xffffffff);
        if (persona == -1) childDie("personality");
        if (personality((unsigned long)persona | ADDR_NO_RANDOMIZE) == -1)
            childDie("personality(ADDR_NO_RANDOMIZE)");
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull == -1) childDie("/dev/null");
        if (dup2(devNull, STDOUT_FILENO) == -1) childDie("dup2");
        close(devNull);
        execvp(argv[1], argv + 1);
        childDie(argv[1]);
    }

    close(gate[0]);
    /* EXITKILL: a tracer that dies must not leave its tracee stopped for ever.
     * TRACESYSGOOD tells system-call stops from a SIGTRAP on its way. */
    const long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
                         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SEIZE, child, NULL, (void*)options) == -1) die("ptrace seize");
    if (write(gate[1], "", 1) != 1) die("write");
    close(gate[1]);

    long peakKib = -1;
    int exitCode = -1;
    int execed = 0;  // until then the address space is a copy of this one's
    while (exitCode == -1) {
        int status;
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid == -1) {
            if (errno == EINTR) continue;
            die("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // The leader is reported last, once its whole thread group is gone.
            if (tid == child)
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            continue;
        }
        if (!WIFSTOPPED(status)) continue;

        const int signal = WSTOPSIG(status);
        const int event = status >> 16;
        int deliver = 0;
        if (signal == (SIGTRAP | 0x80)) {
            if (execed && atSyscallEntry(tid)) {
                const long kib = readPeakKib(tid);
                if (kib > peakKib) peakKib = kib;
            }
        } else if (event == PTRACE_EVENT_EXIT) {
            if (execed) {
                const long kib = readPeakKib(tid);
                if (kib > peakKib) peakKib = kib;
            }
        } else if (event == PTRACE_EVENT_EXEC) {
            execed = 1;
            peakKib = -1;  // a second exec starts a new address space
        } else if (event == PTRACE_EVENT_STOP) {
            // A group-stop stays in force; any other (a new thread's first stop) is resumed.
            if (isStopSignal(signal)) {
                resume(PTRACE_LISTEN, tid, 0);
                continue;
            }
        } else if (event == 0) {
            deliver = signal;  // a signal on its way to the program
        }
        resume(PTRACE_SYSCALL, tid, deliver);
    }

    if (!execed) return exitCode;  // the child has said why
    if (peakKib < 0) {
        fprintf(stderr, "peak_rss: %s ended without a stop to read its memory at\n", argv[1]);
        return exitCode ? exitCode : 125;
    }
    printf("%ld\n", peakKib);
    if (fflush(stdout) == EOF) die("stdout");
    return exitCode;
}
