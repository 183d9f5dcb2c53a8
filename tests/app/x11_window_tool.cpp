// Does to a program's window what a window manager does, for the scripts that run the program
// under Xvfb, where no window manager runs:
//   x11_window_tool find TITLE-PREFIX TIMEOUT-MS   prints the id of the first shown top-level
//                                                  window whose title starts with the prefix
//   x11_window_tool close WINDOW                   sends it the close request (WM_DELETE_WINDOW)
//                                                  as the close button, Alt+F4, the window menu
//                                                  and the taskbar all have a window manager do
//   x11_window_tool shot WINDOW FILE.png           saves a picture of the window
// Exit status 0 on success, 1 on failure, 2 on wrong use.
// Qt first: Xlib's macros (Status, None, Bool) would break its headers.
#include <QImage>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string TitleOf(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && type == utf8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

bool Shown(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Top-level windows: the root's children, and theirs where a window manager reparents.
void Collect(Display* display, Window parent, int depth, std::vector<Window>& windows) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        windows.push_back(children[i]);
        if (depth > 0) {
            Collect(display, children[i], depth - 1, windows);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
}

int Find(Display* display, const std::string& prefix, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        std::vector<Window> windows;
        Collect(display, DefaultRootWindow(display), 1, windows);
        for (Window window : windows) {
            if (Shown(display, window) && TitleOf(display, window).rfind(prefix, 0) == 0) {
                std::printf("%lu\n", window);
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    std::fprintf(stderr, "no shown window whose title starts with \"%s\"\n", prefix.c_str());
    return 1;
}

int Close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return sent != 0 ? 0 : 1;
}

int Shot(Display* display, Window window, const char* file) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return 1;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 1;
    }
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const auto part = [pixel](unsigned long mask) {
                int shift = 0;
                while (mask != 0 && (mask & 1) == 0) {
                    mask >>= 1;
                    ++shift;
                }
                return static_cast<int>(((pixel >> shift) & mask) * 255 / (mask != 0 ? mask : 1));
            };
            picture.setPixel(
                x, y, qRgb(part(image->red_mask), part(image->green_mask), part(image->blue_mask)));
        }
    }
    XDestroyImage(image);
    return picture.save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s find PREFIX TIMEOUT-MS | close WINDOW | shot WINDOW FILE\n",
                     argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    const std::string command = argv[1];
    int status = 2;
    if (command == "find" && argc == 4) {
        status = Find(display, argv[2], std::atoi(argv[3]));
    } else if (command == "close" && argc == 3) {
        status = Close(display, std::strtoul(argv[2], nullptr, 0));
    } else if (command == "shot" && argc == 4) {
        status = Shot(display, std::strtoul(argv[2], nullptr, 0), argv[3]);
    }
    XCloseDisplay(display);
    return status;
}
