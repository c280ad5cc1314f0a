/* Programs with a known memory peak or a known behaviour, for the tracer's check
 * (bench/bench.py check-tracer).
 * Usage: peak_rss_fixture MODE [MIB]; see the modes in main. */
#define _GNU_SOURCE
#include <alloca.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <unistd.h>

static size_t bytes;

static void touch(volatile char* memory, size_t size) {
    for (size_t at = 0; at < size; at += 4096) memory[at] = 1;
}

static char* mapTouched(size_t size) {
    char* memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) exit(2);
    touch(memory, size);
    return memory;
}

/* glibc gives back all but the top of a thread's stack when the thread ends. */
static void* deepStack(void* unused) {
    (void)unused;
    if (bytes) touch(alloca(bytes), bytes);
    return NULL;
}

/* The state letter of a thread (R, S, T, t, Z...), or 0 if it cannot be read. */
static char stateOf(pid_t process, pid_t thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", (int)process, (int)thread);
    FILE* stat = fopen(path, "r");
    if (!stat) return 0;
    char state = 0;
    if (fscanf(stat, "%*d (%*[^)]) %c", &state) != 1) state = 0;
    fclose(stat);
    return state;
}

static pid_t leader;

/* Waits until the main thread has ended, then grows. */
static void* afterLeader(void* unused) {
    (void)unused;
    for (int tries = 0; tries < 5000 && stateOf(leader, leader) != 'Z'; ++tries) usleep(1000);
    if (bytes) mapTouched(bytes);
    return NULL;
}

static volatile sig_atomic_t handled;
static void onSignal(int signal) {
    handled = signal;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    bytes = (argc > 2 ? strtoul(argv[2], NULL, 10) : 0) << 20;
    pthread_t thread;

    if (!strcmp(mode, "thread-stack")) {  // MIB on a thread's stack, given back as it ends
        if (pthread_create(&thread, NULL, deepStack, NULL) || pthread_join(thread, NULL)) return 2;
        return 0;
    }
    if (!strcmp(mode, "unmapped")) {  // MIB mapped, touched and unmapped before the end
        if (bytes) munmap(mapTouched(bytes), bytes);
        return 0;
    }
    if (!strcmp(mode, "leader-first")) {  // the main thread ends first; MIB touched after
        leader = getpid();
        if (pthread_create(&thread, NULL, afterLeader, NULL)) return 2;
        pthread_exit(NULL);
    }
    if (!strcmp(mode, "signals")) {  // status 0 only if a handled signal and a stop both work
        if (signal(SIGUSR1, onSignal) == SIG_ERR) return 2;
        raise(SIGUSR1);
        if (handled != SIGUSR1) return 1;
        // A helper process sees this one stopped, says so, and wakes it. It
        // wakes it until it has gone: a SIGCONT that comes while the tracer
        // holds the SIGSTOP on its way is lost, and the stop comes after it.
        int seen[2];
        if (pipe(seen)) return 2;
        const pid_t self = getpid();
        const pid_t waker = fork();
        if (waker == -1) return 2;
        if (waker == 0) {
            char verdict = '0';
            for (int tries = 0; tries < 2000 && verdict == '0'; ++tries) {
                const char state = stateOf(self, self);
                if (state == 't' || state == 'T')
                    verdict = '1';
                else
                    usleep(1000);
            }
            if (write(seen[1], &verdict, 1) != 1) _exit(2);
            for (int tries = 0; tries < 2000 && getppid() == self; ++tries) {
                kill(self, SIGCONT);
                usleep(5000);
            }
            _exit(0);
        }
        raise(SIGSTOP);
        char verdict = 0;
        if (read(seen[0], &verdict, 1) != 1) return 2;
        return verdict == '1' ? 0 : 1;
    }
    if (!strcmp(mode, "randomisation")) {  // status 0 only with randomisation off
        const int persona = personality(0xffffffff);
        return persona != -1 && (persona & ADDR_NO_RANDOMIZE) ? 0 : 1;
    }
    if (!strcmp(mode, "noisy")) {  // writes on both outputs
        puts("on standard output");
        fputs("on standard error\n", stderr);
        return 0;
    }
    if (!strcmp(mode, "exit")) return atoi(argc > 2 ? argv[2] : "0");
    if (!strcmp(mode, "killed")) raise(SIGTERM);
    fprintf(stderr, "peak_rss_fixture: unknown mode '%s'\n", mode);
    return 2;
}
