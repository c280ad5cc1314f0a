// Catches the signal it raises and carries on: the run is not over at the signal,
// and ends as the program ends it.
#include <csignal>
#include <cstdio>

volatile std::sig_atomic_t caught = 0;

void onAbort(int) {
    caught = 1;
}

int main() {
    std::signal(SIGABRT, onAbort);
    std::raise(SIGABRT);
    std::printf("caught %d\n", static_cast<int>(caught));
    return 3;  // trace: end exited 3; stdout caught 1; status 3
}
