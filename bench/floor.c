/* The floor: the same two lines from plain C, the second from a joined thread. */
#include <pthread.h>
#include <unistd.h>

static const char recordLine[] = "闭包捕获变量：{Name:Closure Person Age:30}\n";
static const char taskLine[] = "协程闭包捕获：100\n";

static void* printTask(void* unused) {
    (void)unused;
    if (write(STDOUT_FILENO, taskLine, sizeof taskLine - 1) < 0) return NULL;
    return NULL;
}

int main(void) {
    pthread_t task;
    if (write(STDOUT_FILENO, recordLine, sizeof recordLine - 1) < 0) return 0;
    if (pthread_create(&task, NULL, printTask, NULL) == 0) pthread_join(task, NULL);
    return 0;
}
