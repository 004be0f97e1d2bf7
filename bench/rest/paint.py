#!/usr/bin/python3
"""Time from a click to the page on screen, seen from outside the program.

Runs inside the private X server and session bus of bench/rest/paint.sh, with
the tray host (tests/gui/tray_host.py) already owning its names:
  paint.py BIN HOSTLOG REPS
For each repetition it starts the program three ways and times each from the
click to the first picture of the screen that shows the page as it settles:
  cold      a start of the program, window shown
  activate  the program started with --tray, its page let go while hidden
            (the rest delay shortened through VALDRAKE_REST_AFTER_MS), then
            the tray host's left click (Activate on the item)
  second    the same rest, then a second start of the program
The screen is grabbed over and over (scaled down to an eighth each way) from
the click on until it has not changed for three seconds; the settled picture is
the page drawn. The first paint is the first grab in which the pixels that
changed from the picture before the click match the settled picture (95 % of
them within a small tolerance); "mapped" is the first grab that differs from
the one before the click (the window, blank or not). Prints one line per
measurement ("PAINT way ms mapped-ms click-time") and keeps the settled pictures as
PNG files beside HOSTLOG, and the scaled grab taken as the first paint of each
way as first-WAY.png.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, Gio, GLib  # noqa: E402

TOL = 24          # per channel, after scaling
MATCH = 0.95      # share of the changed pixels that must match the settled picture
SETTLE = 3.0      # seconds without change that count as settled
LIMIT = 20.0      # seconds before a measurement gives up

binary, hostlog, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = os.path.dirname(hostlog)
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
clock = [0.0]  # the wall clock at the click, to match with the program's log


def grab():
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    small = shot.scale_simple(width // 8, height // 8, GdkPixbuf.InterpType.BILINEAR)
    return shot, bytes(small.get_pixels()), small.get_rowstride(), small.get_n_channels()


def differs(a, b):
    return any(abs(x - y) > TOL for x, y in zip(a, b))


def watch(before, start, way):
    """Grabs from `start` on until the screen settles: the seconds to the
    first paint and to the window mapped (None if never), and the last grab."""
    _, base, stride, ch = before
    w, h = width // 8, height // 8
    frames = []
    last_change = time.monotonic()
    while True:
        now = time.monotonic()
        pic = grab()
        t = time.monotonic()
        frames.append(((now + t) / 2 - start, pic[1]))
        if len(frames) > 1 and frames[-2][1] != pic[1]:
            last_change = t
        if t - last_change >= SETTLE and differs(base, pic[1]):
            break
        if t - start > LIMIT:
            return None, None, pic[0]
        time.sleep(0.02)  # leaves the cores to the program between grabs
    final = frames[-1][1]
    changed = [y * stride + x * ch for y in range(h) for x in range(w)
               if differs(base[y * stride + x * ch:y * stride + x * ch + 3],
                          final[y * stride + x * ch:y * stride + x * ch + 3])]
    mapped = paint = None
    for at, data in frames:
        if mapped is None and data != base:
            mapped = at
        good = sum(1 for i in changed if not differs(data[i:i + 3], final[i:i + 3]))
        if changed and good >= MATCH * len(changed):
            paint = at
            first = data
            break
    if paint is not None:
        GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(first), GdkPixbuf.Colorspace.RGB, ch == 4, 8, w, h,
                                        stride).savev(f"{out}/first-{way}.png", "png", [], [])
    return paint, mapped, pic[0]


def children(pid):
    kids = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids += f.read().split()
    except OSError:
        pass
    out = []
    for k in kids:
        try:
            with open(f"/proc/{k}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def wait_for(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.05)
    return False


def item():
    name = ""
    with open(hostlog) as f:
        for line in f:
            if '"registered"' in line:
                name = line.split('"registered": "')[1].split('"')[0]
    return name


def stop(app):
    app.terminate()
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()


def measure(way, rep):
    env = dict(os.environ)
    if way == "cold":
        before = grab()
        start = time.monotonic()
        clock[0] = time.time()
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        env["VALDRAKE_REST_AFTER_MS"] = "500"
        app = subprocess.Popen([binary, "--tray"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The page loads hidden, then is let go with its web process.
        if not wait_for(lambda: any(c.startswith("WebKitWebProces") for c in children(app.pid)), 60) or \
                not wait_for(lambda: not any(c.startswith("WebKitWebProces") for c in children(app.pid)), 60) or \
                not wait_for(lambda: item() != "", 10):
            print(f"PAINT {way} - - (the page was not let go)", flush=True)
            stop(app)
            return
        time.sleep(0.5)
        before = grab()
        start = time.monotonic()
        clock[0] = time.time()
        if way == "activate":
            bus.call_sync(item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          GLib.Variant("(ii)", (0, 0)), None, Gio.DBusCallFlags.NONE, 10000, None)
        else:
            subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    paint, mapped, last = watch(before, start, way)
    last.savev(f"{out}/{way}-{rep}.png", "png", [], [])
    stop(app)
    ms = lambda s: "-" if s is None else str(round(s * 1000))  # noqa: E731
    print(f"PAINT {way} {ms(paint)} {ms(mapped)} {time.strftime('%H:%M:%S', time.localtime(clock[0]))}"
          f".{int(clock[0] * 1000) % 1000:03d}", flush=True)
    # The screen empty again before the next start.
    wait_for(lambda: not differs(grab()[1], before[1]) if way == "cold" else True, 5)


for rep in range(reps):
    for way in ("cold", "activate", "second"):
        measure(way, rep)
