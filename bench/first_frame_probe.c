/* Time from process start to the first frame on screen: starts a program and watches
 * one screen pixel until it shows the expected colour.
 *
 *   first_frame_probe X Y RRGGBB TIMEOUT_MS -- PROGRAM ARGS...
 *
 * Prints the milliseconds from just before exec to the first sighting, or fails. The
 * pixel is read from the root window (no compositor), so "on screen" means what a user
 * would see. The program is then ended with SIGTERM. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 7 || strcmp(argv[5], "--") != 0) {
        fprintf(stderr, "usage: %s X Y RRGGBB TIMEOUT_MS -- PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    int x = atoi(argv[1]), y = atoi(argv[2]);
    unsigned long want = strtoul(argv[3], NULL, 16);
    double timeout = atof(argv[4]);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    Window root = DefaultRootWindow(d);

    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    if (pid < 0) return 2;

    int rc = 1;
    while (now_ms() - start < timeout) {
        XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (img) {
            unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
            XDestroyImage(img);
            if (p == want) {
                printf("%.1f\n", now_ms() - start);
                rc = 0;
                break;
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "the program ended first\n");
            pid = 0;
            break;
        }
        usleep(500);
    }
    if (rc != 0 && pid) fprintf(stderr, "no frame within %.0f ms\n", timeout);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, NULL, 0);
    }
    XCloseDisplay(d);
    return rc;
}
