#!/usr/bin/env python3
"""Start-up, memory and typing of kestrel-notes on Xvfb, against the floor of
a bare Qt window (bench_app_floor), in one run.

    bench_app.py BUILD [--runs N] [--presses N]

Start: milliseconds from exec to the first painted board (the cards seen on
the X server, by bench_app_xprobe through the Damage extension) with 1,000
notes in the cache and arkd on loopback; cold (page cache dropped, when this
machine allows it) and warm (median of N later starts, each after a warm start
of the floor, so that both sides meet the machine alike). The program opens on
the pad; KPBoardBench turns to the board once the notes are loaded, and
the turn's zoom, an animation of 0.24 s by design (KPZoomSeconds), is set to
a millisecond for these starts: the figure is the start's work, not the
animation's length. A second figure is what a person sees at a plain start:
exec to the first paint of the pad showing the newest note (its title on the
window and lines of its text on the page). Memory: resident set one second
after the board is painted, at 1,000 and 10,000 notes. Typing: key presses
(XTEST) into a 100 KB note on the pad, milliseconds from the press to the
window's next damage, median and 99th percentile.
"""

import json
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "journeys"))
from desktop import Desktop, JourneyFailed, wait_for  # noqa: E402

BIG_TITLE = "A long note"
STARTED = []  # processes the probe started (not this one's children)


def notes_seed(build, folder, count, big=False):
    """A seed folder for arkd holding `count` notes of the benchmarks'
    document; with big, a 100 KB note on top (the newest). Returns the
    document's size in bytes."""
    os.makedirs(os.path.join(folder, "Notes"), exist_ok=True)
    text = subprocess.run([os.path.join(build, "bin", "bench_app_notesdoc"), str(count)],
                          check=True, capture_output=True).stdout
    document = json.loads(text)
    if big:
        line = "The quick brown fox jumps over the lazy dog, and types on. "
        body = BIG_TITLE + "\n\n" + (line * (100_000 // len(line) + 1))[:100_000]
        newest = max(n.get("updated", 0) for n in document["notes"]) + 1000
        document["notes"].append({"id": "zzzzbig00000", "text": body, "created": newest,
                                  "updated": newest, "color": "yellow"})
    data = json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode()
    with open(os.path.join(folder, "Notes", "notes.json"), "wb") as f:
        f.write(data)
    return len(data)


def probe_start(d, title, argv, env, board=False, text=False):
    """Runs bench_app_xprobe start (waiting for the board's cork with board,
    for lines of text with text); returns (painted ms, rss kB, pid)."""
    probe = os.path.join(d.prefix, "bin", "bench_app_xprobe")
    wait = ["--board"] if board else ["--text"] if text else []
    done = subprocess.run([probe, "start", *wait, title, "--", *argv],
                          env=env, capture_output=True, text=True, timeout=120)
    values = dict(line.split(" ", 1) for line in done.stdout.split("\n") if " " in line)
    if "pid" in values:
        STARTED.append((int(values["pid"]), argv[0]))
    if done.returncode != 0 or "painted_ms" not in values:
        raise JourneyFailed(f"{argv[0]}: {done.stderr.strip()}")
    return float(values["painted_ms"]), int(values["rss_kb"]), int(values["pid"])


def end(d, pid, title):
    """Quits the program as a person does (Ctrl+Q in its window), else ends it."""
    windows = d.windows(title)
    if windows:
        d.focus(windows[0])
        d.key("ctrl+q")
    try:
        wait_gone(pid)
    except JourneyFailed:
        os.kill(pid, 9)
        wait_gone(pid)


def wait_gone(pid):
    """The probe started the program, so it is not this process's child: its
    end is seen in /proc."""
    def gone():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True
    wait_for(f"process {pid} to end", gone, 15, every=0.05)


def drop_caches():
    """Empties the page cache; False where this machine does not allow it."""
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def app_env(d, profile):
    """A profile of its own; no accessibility bridge (a screen reader's cost
    is not the program's)."""
    env = d.profile_env()
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
    home = os.path.join(d.scratch, profile)
    for key, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        env[key] = os.path.join(home, sub)
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    env["HOME"] = home
    return env


def starts(d, env, runs, cold, pad=False, floor=None):
    """Painted times and resident sizes of the program: the first start (which
    fills the cache), a cold one (when caches can be dropped) and `runs` warm
    ones; with pad, also `runs` warm starts to the pad showing the newest note.
    With a floor list, a warm start of the floor goes before each warm start
    to the board, so that both meet the machine as it is at that moment."""
    # KPBoardBench shows the board once the notes are loaded (its scrolling
    # benchmark starts 2 seconds later, after the figures here are taken). The
    # zoom to the board is an animation of 0.24 s by design: a millisecond here.
    argv = [d.program(), "--default", f"ArkURL={d.ark_url}", "--default", "KPBoardBench=1",
            "--default", "KPZoomSeconds=0.001"]
    first = probe_start(d, "Kestrel Notes", argv, env, board=True)
    end(d, first[2], "Kestrel Notes")
    result = {"first": first[:2], "cold": None, "warm": [], "pad": []}
    if cold:
        drop_caches()
        painted = probe_start(d, "Kestrel Notes", argv, env, board=True)
        end(d, painted[2], "Kestrel Notes")
        result["cold"] = painted[:2]
    for _ in range(runs):
        if floor is not None:
            floor.append(floor_start(d))
        painted = probe_start(d, "Kestrel Notes", argv, env, board=True)
        end(d, painted[2], "Kestrel Notes")
        result["warm"].append(painted[:2])
    # A plain start: the window's title names the newest note once it is shown.
    plain = [d.program(), "--default", f"ArkURL={d.ark_url}"]
    for _ in range(runs if pad else 0):
        painted = probe_start(d, f"Kestrel Notes \u2014 {BIG_TITLE}", plain, env, text=True)
        end(d, painted[2], "Kestrel Notes")
        result["pad"].append(painted[:2])
    return result


def floor_start(d):
    """One start of the floor: its painted time and resident size."""
    argv = [os.path.join(d.prefix, "bin", "bench_app_floor")]
    env = dict(os.environ, DISPLAY=d.display, QT_QPA_PLATFORM="xcb")
    painted = probe_start(d, "Floor", argv, env)
    os.kill(painted[2], 15)
    wait_gone(painted[2])
    return painted[:2]


def typing(d, env, presses):
    """Presses keys into the 100 KB note, the newest, which the program shows
    on the pad at start; the delays in ms."""
    d.launch("--default", f"ArkURL={d.ark_url}", env=env)
    window = d.window(f"^Kestrel Notes \u2014 {BIG_TITLE}$", 30)
    d.focus(window)
    time.sleep(1)  # the start's own repaints and loads settle
    probe = os.path.join(d.prefix, "bin", "bench_app_xprobe")
    done = subprocess.run([probe, "type", "Kestrel Notes", str(presses)],
                          env=dict(os.environ, DISPLAY=d.display), capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        raise JourneyFailed(f"typing: {done.stderr.strip()}")
    end(d, d.app.pid, "Kestrel Notes")
    return [float(v) for v in done.stdout.split()]


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main(argv):
    build = os.path.abspath(argv[0]) if argv else "build"
    runs = int(argv[argv.index("--runs") + 1]) if "--runs" in argv else 5
    presses = int(argv[argv.index("--presses") + 1]) if "--presses" in argv else 200
    cold = drop_caches()
    d = Desktop(build, os.path.join(build, "bench-app"), "bench", seed=None)
    with d:
        d.start_x()
        floor = {"cold": None, "warm": []}
        if cold:
            drop_caches()
            floor["cold"] = floor_start(d)

        seeds = os.path.join(d.scratch, "seeds")
        size_1k = notes_seed(build, os.path.join(seeds, "1k"), 1000, big=True)
        d.seed = os.path.join(seeds, "1k")
        d.start_arkd(data=os.path.join(d.scratch, "ark-1k"))
        app = starts(d, app_env(d, "p1k"), runs, cold, pad=True, floor=floor["warm"])
        delays = typing(d, app_env(d, "p1k"), presses)
        d.stop_arkd()

        size_10k = notes_seed(build, os.path.join(seeds, "10k"), 10000)
        d.seed = os.path.join(seeds, "10k")
        d.ark_data = None
        d.start_arkd(data=os.path.join(d.scratch, "ark-10k"))
        app10k = starts(d, app_env(d, "p10k"), 1, False)

    floor_ms = statistics.median(t for t, _ in floor["warm"])
    floor_kb = statistics.median(r for _, r in floor["warm"])
    warm_ms = statistics.median(t for t, _ in app["warm"])
    pad_ms = statistics.median(t for t, _ in app["pad"])
    rss_1k = statistics.median(r for _, r in app["warm"])
    rss_10k = statistics.median(r for _, r in app10k["warm"])
    print(f"bench_app: {runs} warm starts each, Xvfb, arkd on loopback")
    print("  board figures: exec to the board painted, its zoom set to 1 ms (KPZoomSeconds;\n"
          "  0.24 s by design, an animation, not start-up work)")
    print(f"  page cache dropped for the cold start: {'yes' if cold else 'no (not allowed here)'}")
    if cold:
        print(f"  floor (bare QMainWindow)  cold {floor['cold'][0]:7.1f} ms")
        print(f"  kestrel-notes, 1,000      cold {app['cold'][0]:7.1f} ms")
    print(f"  floor (bare QMainWindow)  warm {floor_ms:7.1f} ms   rss {floor_kb / 1024:6.1f} MB")
    print(f"  kestrel-notes, 1,000      warm {warm_ms:7.1f} ms   rss {rss_1k / 1024:6.1f} MB"
          f"   (first start, empty cache: {app['first'][0]:.1f} ms)")
    print(f"  kestrel-notes, 1,000      warm {pad_ms:7.1f} ms   to the pad showing the newest "
          f"note (a plain start)")
    print(f"  kestrel-notes, 10,000     warm {app10k['warm'][0][0]:7.1f} ms   rss {rss_10k / 1024:6.1f} MB")
    print(f"  warm start / floor: {warm_ms / floor_ms:.2f} (goal <= 1.5); "
          f"to the pad: {pad_ms / floor_ms:.2f}")
    for label, rss, size in (("1,000", rss_1k, size_1k), ("10,000", rss_10k, size_10k)):
        over = (rss - floor_kb) * 1024
        print(f"  rss over the floor at {label}: {over / 1e6:.1f} MB = {over / size:.1f} x the "
              f"{size / 1e6:.2f} MB document (goal <= 3)")
    print(f"  typing into a 100 KB note, {len(delays)} presses: median {pct(delays, 0.5):.1f} ms, "
          f"p99 {pct(delays, 0.99):.1f} ms, max {max(delays):.1f} ms")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        sys.exit(main(sys.argv[1:]))
    except JourneyFailed as why:
        print(f"bench_app: {why}", file=sys.stderr)
        sys.exit(1)
    finally:
        for pid, program in STARTED:
            try:  # only while the number is still the program's
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[0].decode() == program:
                        os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
