"""A small desktop for journeys: an X server (Xvfb), the installed ark daemon
and the installed program on a fresh profile, driven only through real X input
(xdotool: keys, typing, clicks, the wheel) and checked through what a person
sees (window titles, screenshots) and the daemon's documents.

Every wait polls a condition until a deadline; a failed step raises
JourneyFailed with the step's name, and the runner prints it as one line.
"""

import json
import re
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


HERE = os.path.dirname(os.path.abspath(__file__))


class JourneyFailed(Exception):
    pass


class Skip(Exception):
    pass


def wait_for(what, condition, timeout=15.0, every=0.05):
    """Polls condition() until it returns something true and returns that;
    fails naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise JourneyFailed(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(every)


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed (scripts/deps installs it)")


class Desktop:
    """One journey's world. Use as a context manager: everything it started
    is stopped on leaving, in reverse order."""

    def __init__(self, prefix, out, name, seed):
        self.prefix = os.path.abspath(prefix)
        self.seed = seed
        self.out = os.path.abspath(out)
        self.name = name
        self.shots = 0
        self.step = "start"
        self.procs = []
        self.app = None
        self.arkd = None
        self.ark_url = None
        self.scratch = tempfile.mkdtemp(prefix=f"journey-{name}-")
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        self.display = None
        self.bus = None

    # ---- lifetime ------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if value is not None and self.display:
            try:  # the screen at the moment of failure, for the log's reader
                self.screenshot("failed")
            except Exception:
                pass
        for proc, log in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            log.close()
        if value is not None:
            for name in ("arkd.log", "app.log"):
                path = os.path.join(self.scratch, name)
                if os.path.exists(path):
                    shutil.copy(path, self.out)
        shutil.rmtree(self.scratch, ignore_errors=True)
        return False

    def _spawn(self, argv, log_name, env=None, stdout=None):
        log = open(os.path.join(self.scratch, log_name), "ab")
        proc = subprocess.Popen(argv, stdout=stdout or log, stderr=log, env=env,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append((proc, log))
        return proc

    # ---- X server ------------------------------------------------------------------

    def start_x(self, width=1024, height=700):
        """Xvfb on the first free display; it writes the number it took."""
        need("Xvfb", "xdotool", "import", "xprop", "xwininfo")
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.scratch, "xvfb.log"), "ab")
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset", "-wr"],
            pass_fds=(write_end,), stdout=log, stderr=log, start_new_session=True)
        self.procs.append((proc, log))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise JourneyFailed("Xvfb did not start")
                chunk = pipe.read(16)
                if not chunk:
                    raise JourneyFailed("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.width, self.height = width, height
        self.start_bus()

    def start_bus(self):
        """A session bus of this journey's own, on which only the
        accessibility bus can be started: screen readers' view of the program
        (AT-SPI) is read through it, and nothing else of this machine's
        session (its keyring) is reached."""
        need("dbus-daemon")
        service = None
        for base in os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":"):
            candidate = os.path.join(base, "dbus-1", "services", "org.a11y.Bus.service")
            if os.path.exists(candidate):
                service = candidate
                break
        if service is None:
            raise Skip("the accessibility bus (at-spi2-core) is not installed")
        services = os.path.join(self.scratch, "services")
        os.makedirs(services)
        shutil.copy(service, services)
        config = os.path.join(self.scratch, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<busconfig>
  <type>session</type>
  <listen>unix:dir={self.scratch}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        # The accessibility bus keeps its socket in the runtime folder (else
        # in ~/.cache): one of this journey's own, so journeys run side by side.
        runtime = os.path.join(self.scratch, "bus-runtime")
        os.makedirs(runtime, mode=0o700)
        self.bus_env = dict(os.environ, XDG_RUNTIME_DIR=runtime,
                            XDG_CACHE_HOME=os.path.join(runtime, "cache"), DISPLAY=self.display)
        bus = self._spawn(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address"],
                          "bus.log", stdout=subprocess.PIPE, env=self.bus_env)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise JourneyFailed(f"dbus-daemon did not start: {self.log('bus.log')}")
        self.bus = address
        self.python_gi = gi_python()
        # The accessibility bus runs before the program starts, so that the
        # program finds it and registers its windows.
        self.accessible(pid=0)

    def accessible(self, pid=None):
        """The program's accessible objects that are showing, as a screen
        reader reads them: dicts with role, name and the screen box x, y, w, h."""
        pid = self.app.pid if pid is None else pid
        done = subprocess.run([self.python_gi, os.path.join(HERE, "a11y.py"), str(pid)],
                              env=dict(self.bus_env, DBUS_SESSION_BUS_ADDRESS=self.bus),
                              capture_output=True, text=True, timeout=30)
        self.a11y_said = f"a11y.py exit {done.returncode} {done.stderr.strip()[-300:]}"
        return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]

    def find(self, role, name, timeout=15):
        """Waits for a showing accessible object of the program with this role
        and name (a function of the name, or the name itself)."""
        test = name if callable(name) else (lambda n: n == name)
        found = wait_for(f'a {role} named "{name if not callable(name) else "..."}"',
                         lambda: [o for o in self.accessible() if o["role"] == role
                                  and test(o["name"])], timeout, every=0.2)
        return found[0]

    def x(self, *argv, check=True):
        """Runs an X client on this display; its standard output."""
        env = dict(os.environ, DISPLAY=self.display)
        done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=20)
        if check and done.returncode != 0:
            raise JourneyFailed(f"{' '.join(argv)}: {done.stderr.strip() or done.returncode}")
        return done.stdout

    # ---- the ark daemon ---------------------------------------------------------------

    def start_arkd(self, seed=True, port=0, data=None):
        """The installed arkd on a loopback port (a free one unless given),
        with the sample notes unless seed is false."""
        self.ark_data = data or getattr(self, "ark_data", None) or os.path.join(self.scratch, "ark")
        argv = [os.path.join(self.prefix, "bin", "arkd"), "--listen", f"127.0.0.1:{port}",
                "--data", self.ark_data]
        if seed:
            argv += ["--seed", self.seed]
        self.arkd = self._spawn(argv, "arkd.log", stdout=subprocess.PIPE)
        line = self.arkd.stdout.readline().decode()
        if ":" not in line:
            raise JourneyFailed(f"arkd did not start: {self.log('arkd.log')}")
        self.ark_port = int(line.rsplit(":", 1)[1].split("/")[0])
        self.ark_url = f"http://127.0.0.1:{self.ark_port}"
        return self.ark_url

    def stop_arkd(self):
        self.arkd.terminate()
        self.arkd.wait(10)

    def document(self, name):
        """The daemon's Notes document `name` ("notes", "boards"), or None
        when it does not answer."""
        url = f"{self.ark_url}/v1/apps/Notes/data/{name}.json"
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                return json.loads(answer.read())
        except (urllib.error.URLError, ConnectionError, OSError):
            return None

    def notes(self):
        document = self.document("notes") or {}
        return [n for n in document.get("notes", []) if not n.get("deleted")]

    def kestrel(self, *args):
        """The installed terminal companion against the daemon, with a cache
        of its own (a second client)."""
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.scratch, "kestrel"),
                   XDG_CONFIG_HOME=os.path.join(self.scratch, "kestrel"))
        done = subprocess.run(
            [os.path.join(self.prefix, "bin", "kestrel"), "--ark", self.ark_url,
             "--cache", os.path.join(self.scratch, "kestrel-cache"), *args],
            env=env, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise JourneyFailed(f"kestrel {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    # ---- the program ----------------------------------------------------------------

    def profile_env(self):
        """A fresh profile: folders of its own for settings, data, cache and
        the runtime socket; the X display; no offscreen platform."""
        home = os.path.join(self.scratch, "profile")
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", HOME=home,
                   DBUS_SESSION_BUS_ADDRESS=self.bus, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for key, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            env[key] = os.path.join(home, sub)
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        env.pop("KESTREL_RESOURCES", None)
        return env

    def program(self):
        path = os.path.join(self.prefix, "bin", "kestrel-notes")
        if not os.access(path, os.X_OK):
            raise Skip("kestrel-notes is not built (not installed in the prefix)")
        return path

    def launch(self, *args, log="app.log", env=None):
        """Starts the installed program on this profile (or the environment
        given); returns its process."""
        proc = self._spawn([self.program(), *args], log, env=env or self.profile_env())
        if log == "app.log":
            self.app = proc
        return proc

    def log(self, name):
        path = os.path.join(self.scratch, name)
        try:
            with open(path, errors="replace") as f:
                return f.read().strip()
        except OSError:
            return ""

    def wait_exit(self, proc, what, timeout=15):
        wait_for(what, lambda: proc.poll() is not None, timeout)
        return proc.returncode

    # ---- windows -----------------------------------------------------------------------

    def windows(self, name):
        """Ids of visible windows whose title matches the regular expression."""
        out = self.x("xdotool", "search", "--onlyvisible", "--name", name, check=False)
        return [int(w) for w in out.split()]

    def windows_of_class(self, classname, name):
        """Visible windows of a class whose title matches (menus are titled
        after the program)."""
        out = self.x("xdotool", "search", "--onlyvisible", "--classname", classname,
                     check=False)
        return [int(w) for w in out.split() if re.search(name, self.title(int(w)))]

    def window(self, name, timeout=15):
        return wait_for(f'a window titled "{name}"', lambda: self.windows(name), timeout)[0]

    def title(self, window):
        return self.x("xdotool", "getwindowname", str(window)).strip()

    def wait_title(self, window, expected, timeout=15):
        """Waits until the window's title is `expected` (or passes the test
        when `expected` is a function)."""
        test = expected if callable(expected) else (lambda t: t == expected)
        last = [None]

        def check():
            last[0] = self.title(window)
            return test(last[0])

        try:
            wait_for("the title", check, timeout)
        except JourneyFailed:
            raise JourneyFailed(f'the window title stayed "{last[0]}"'
                                + ("" if callable(expected) else f', expected "{expected}"'))
        return last[0]

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        out = self.x("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def stacking(self):
        """Top-level windows from bottom to top (there is no window manager:
        they are the root's children, which xwininfo lists top-down)."""
        out = self.x("xwininfo", "-root", "-children")
        ids = []
        for line in out.splitlines():
            word = line.strip().split(" ", 1)[0]
            if word.startswith("0x"):
                ids.append(int(word, 16))
        return ids[::-1]

    def focus(self, window):
        """Gives the window the keyboard, as a window manager does when the
        person clicks into it."""
        self.x("xdotool", "windowfocus", "--sync", str(window))

    # ---- input ---------------------------------------------------------------------------

    def key(self, *keys):
        self.x("xdotool", "key", "--delay", "30", *keys)

    def type(self, text):
        self.x("xdotool", "type", "--delay", "20", text)

    def click(self, window, x, y, button=1, double=False):
        """A click at (x, y) inside the window."""
        self.x("xdotool", "mousemove", "--window", str(window), "--sync", str(x), str(y))
        self.x("xdotool", "click", *(["--repeat", "2"] if double else []), str(button))

    def click_on(self, thing, button=1):
        """A click in the middle of an accessible object (screen coordinates)."""
        x, y = thing["x"] + thing["w"] // 2, thing["y"] + thing["h"] // 2
        self.x("xdotool", "mousemove", "--sync", str(x), str(y))
        self.x("xdotool", "click", str(button))

    def wheel(self, window, x, y, steps):
        """Wheel steps at (x, y): positive scrolls down."""
        self.x("xdotool", "mousemove", "--window", str(window), "--sync", str(x), str(y))
        button = "5" if steps > 0 else "4"
        self.x("xdotool", "click", "--repeat", str(abs(steps)), "--delay", "20", button)

    # ---- pictures ------------------------------------------------------------------------

    def grab(self, window=None):
        """The window (or the whole screen) as a PPM image in memory:
        (width, height, bytes of RGB)."""
        target = "root" if window is None else hex(window)
        env = dict(os.environ, DISPLAY=self.display)
        data = subprocess.run(["import", "-window", target, "-depth", "8", "ppm:-"], env=env,
                              capture_output=True, timeout=20).stdout
        return parse_ppm(data)

    def screenshot(self, label, window=None):
        """Saves one window, or else every window that shows (the part of the
        screen they cover), as NN-label.png in the output folder."""
        self.shots += 1
        path = os.path.join(self.out, f"{self.shots:02d}-{label}.png")
        if window is not None:
            self.x("import", "-window", hex(window), path)
            return path
        boxes = []
        for w in self.x("xdotool", "search", "--onlyvisible", "--classname", ".",
                        check=False).split():
            try:
                x, y, width, height = self.geometry(int(w))
            except (JourneyFailed, KeyError, ValueError):
                continue  # gone meanwhile
            if width > 1 and height > 1:
                boxes.append((x, y, x + width, y + height))
        crop = []
        if boxes:
            left = max(0, min(b[0] for b in boxes))
            top = max(0, min(b[1] for b in boxes))
            right = min(self.width, max(b[2] for b in boxes))
            bottom = min(self.height, max(b[3] for b in boxes))
            crop = ["-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage"]
        self.x("import", "-window", "root", *crop, path)
        return path

    def region_changes(self, window, rect, before, timeout=10):
        """Waits until the pixels of rect (x, y, w, h in the window) differ
        from `before` (a grab); returns the new grab."""
        def changed():
            now = self.grab(window)
            return now if crop(now, rect) != crop(before, rect) else None
        return wait_for("the window to change", changed, timeout, every=0.1)


def gi_python():
    """A Python 3 that has the AT-SPI bindings: this one, else the first
    python3 on the PATH that has them."""
    candidates = [sys.executable] + [os.path.join(d, "python3")
                                     for d in os.environ.get("PATH", "").split(":") if d]
    for python in candidates:
        if os.access(python, os.X_OK) and subprocess.run(
                [python, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                capture_output=True).returncode == 0:
            return python
    raise Skip("no Python 3 with the AT-SPI bindings (python3-gi, gir1.2-atspi-2.0)")


def parse_ppm(data):
    if not data.startswith(b"P6"):
        raise JourneyFailed("import gave no picture")
    fields = []
    pos = 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    width, height, _ = fields
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def crop(image, rect):
    width, height, pixels = image
    x, y, w, h = rect
    rows = []
    for row in range(max(0, y), min(height, y + h)):
        start = (row * width + max(0, x)) * 3
        rows.append(pixels[start:start + (min(width, x + w) - max(0, x)) * 3])
    return b"".join(rows)


def pixel(image, x, y):
    width, _, pixels = image
    i = (y * width + x) * 3
    return tuple(pixels[i:i + 3])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
