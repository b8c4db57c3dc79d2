// Start-up probe: runs a command and reports how long it takes until one of its windows
// shows the start page's dark canvas. Every browser is measured the same way, from the
// outside, by sampling screen pixels; nothing in the programs themselves is changed.
//
//   vk-paint-probe TIMEOUT_S -- COMMAND [ARGS…]
// Prints "PID MILLISECONDS" and leaves the command running (in a session of its own, so
// the caller can end its whole process group); exits 1 on timeout.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// slate-950 (#020618) and the nearby shades of the start page: dark and clearly blue.
// The toolkit's light window background and the black root window both fail this.
bool is_page_canvas(unsigned long pixel) {
  const unsigned r = (pixel >> 16) & 0xFF;
  const unsigned g = (pixel >> 8) & 0xFF;
  const unsigned b = pixel & 0xFF;
  return r <= 20 && g <= 45 && b >= 16 && b <= 60 && b >= r + 12;
}

bool shows_page(Display* display, Window root, const XWindowAttributes& window) {
  static constexpr std::array<std::array<double, 2>, 5> kPoints{
      {{0.05, 0.5}, {0.95, 0.5}, {0.5, 0.95}, {0.05, 0.95}, {0.95, 0.95}}};
  int hits = 0;
  for (const auto& [fx, fy] : kPoints) {
    const int x = window.x + static_cast<int>(fx * window.width);
    const int y = window.y + static_cast<int>(fy * window.height);
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    if (is_page_canvas(XGetPixel(image, 0, 0))) ++hits;
    XDestroyImage(image);
  }
  return hits >= 4;
}

bool any_window_shows_page(Display* display) {
  const Window root = DefaultRootWindow(display);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.width < 300 || attributes.height < 300) {
      continue;
    }
    found = shows_page(display, root, attributes);
  }
  if (children != nullptr) XFree(children);
  return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: vk-paint-probe TIMEOUT_S -- COMMAND [ARGS…]\n");
    return 2;
  }
  const double timeout_ms = std::atof(argv[1]) * 1000.0;
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "vk-paint-probe: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);

  const double start = now_ms();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    setsid();
    // The caller reads the probe's output until it closes; the command must not hold it.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      close(null);
    }
    execvp(argv[3], argv + 3);
    std::perror("vk-paint-probe: exec");
    _exit(127);
  }
  while (now_ms() - start < timeout_ms) {
    if (any_window_shows_page(display.get())) {
      std::printf("%d %.1f\n", child, now_ms() - start);
      return 0;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "vk-paint-probe: the command ended before painting\n");
      return 1;
    }
    usleep(2000);
  }
  std::fprintf(stderr, "vk-paint-probe: no painted page within %s s\n", argv[1]);
  kill(-child, SIGTERM);
  return 1;
}
