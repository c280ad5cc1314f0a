// A loop that never ends: the run is cut short at its step limit, and the trace
// so far is kept.
// trace-options: --max-steps 300
int main() {
    long n = 0;
    while (true) {
        ++n;  // trace: end cut short max-steps; status 124
    }
}
