#!/usr/bin/env python3
"""Journeys: the installed Kestrel Notes used as a person uses it, under Xvfb,
through real X input only, checked through window titles, screenshots and the
daemon's documents.

    journeys.py install PREFIX BUILD          cmake --install into PREFIX
    journeys.py run NAME PREFIX OUT SEED      one journey; screenshots in OUT
    journeys.py tour SHOTS DEST               copies the tour's pictures from the
                                              journeys' screenshots (SHOTS/NAME/)

Exit 0 passed, 1 failed (one line "FAIL journey NAME, step STEP: why"),
77 skipped (one line "SKIP: why").
"""

import os
import shutil
import subprocess
import sys
import time

from desktop import Desktop, JourneyFailed, Skip, crop, wait_for

JOURNEYS = {}


def journey(function):
    JOURNEYS[function.__name__] = function
    return function


# ---- what every journey shares -------------------------------------------------------


def note_with(d, words):
    """The daemon's note whose text contains `words`, or None."""
    for note in d.notes():
        if words in note.get("text", ""):
            return note
    return None


def title_of(text):
    """The first line of a note's text that is not blank: its card's name and,
    after "Kestrel Notes — ", the window's title while it is on the pad."""
    for line in text.split("\n"):
        if line.strip(" \t"):
            return line.strip(" \t")
    return "Blank Page"


def status(d):
    """The status line, as a screen reader reads it."""
    found = [o["name"] for o in d.accessible() if o["role"] == "label"
             and (" note" in o["name"] or "Offline" in o["name"] or "Edited" in o["name"])]
    return found[0] if found else ""


def wait_status(d, test, what, timeout=30):
    last = [""]

    def check():
        last[0] = status(d)
        return test(last[0])

    try:
        wait_for(what, check, timeout, every=0.2)
    except JourneyFailed:
        raise JourneyFailed(f'{what}: the status line reads "{last[0]}" ({d.a11y_said})')
    return last[0]


def start_with_address(d):
    """X, a seeded daemon and the program on a profile that already knows the
    daemon's address (as after the first start): the main window, live."""
    d.start_x()
    d.start_arkd()
    d.step = "the program starts"
    d.launch("--default", f"ArkURL={d.ark_url}")
    window = d.window("^Kestrel Notes")
    wait_status(d, lambda t: t.endswith("Live"), "the program is live")
    return window


def show_board(d):
    """Clicks the toolbar's Corkboard button unless the board shows."""
    if not [o for o in d.accessible() if o["role"] == "list" and o["name"]]:
        d.click_on(d.find("push button", "Corkboard"))
    return d.find("list", lambda n: True)


def card(d, title, timeout=15):
    return d.find("list item", title, timeout)


def open_card(d, window, title):
    """Clicks the card of that title; waits for its page (the window's title)."""
    d.step = f'clicking the card "{title}" opens its page'
    show_board(d)
    d.click_on(card(d, title))
    d.wait_title(window, "Kestrel Notes \u2014 " + title)


def type_line(d, window, words):
    """Types a new line at the end of the note on the pad."""
    d.focus(window)
    d.key("ctrl+End", "Return")
    d.type(words)


def wait_arrives(d, words, timeout=20):
    d.step = f'"{words}" reaches the daemon'
    return wait_for(f'"{words}" in the daemon\'s notes', lambda: note_with(d, words), timeout,
                    every=0.2)


def choose(d, menu, item):
    """Opens a menu of the menu bar with a click and clicks one of its items."""
    d.click_on(d.find("menu item", menu))
    d.click_on(d.find("menu item", item))


# ---- the journeys of a person -------------------------------------------------------


@journey
def first_start(d):
    """(a) No address yet: the preferences ask; the address and Tab bring the
    sample notes, live."""
    d.start_x()
    d.start_arkd()
    d.step = "the first start asks for the address"
    d.launch()
    main = d.window("^Kestrel Notes$")
    prefs = d.window("^ark Desk$")
    d.find("label", "Enter your ark's address to begin.")
    field = d.find("text", "ark address")
    d.screenshot("asks-for-the-address")
    d.step = "typing the address and Tab"
    d.click_on(field)
    d.type(d.ark_url)
    d.key("Tab")
    d.step = "the sample notes arrive, live"
    wait_status(d, lambda t: t == "2 notes \u00b7 Live", "the first board's 2 sample notes, live")
    d.screenshot("sample-notes")
    d.step = "closing the preferences"
    d.focus(prefs)
    d.key("ctrl+w")
    wait_for("the preferences to close", lambda: not d.windows("^ark Desk$"))
    d.step = "the board of sample notes"
    show_board(d)
    for note in d.notes():
        if not note.get("board"):
            card(d, title_of(note["text"]))
    d.screenshot("board", main)


@journey
def edit(d):
    """(b) A card opens its page; a typed line reaches the daemon; a note
    added by kestrel appears on the board."""
    main = start_with_address(d)
    show_board(d)
    d.screenshot("board", main)
    welcome = note_with(d, "Welcome to Kestrel Notes")
    open_card(d, main, title_of(welcome["text"]))
    d.screenshot("page", main)
    d.step = "typing a line"
    type_line(d, main, "Typed through the keyboard.")
    arrived = wait_arrives(d, "Typed through the keyboard.")
    if arrived["id"] != welcome["id"]:
        raise JourneyFailed(f"the line went into note {arrived['id']}, not {welcome['id']}")
    wait_status(d, lambda t: t.endswith("Live"), "the edit is sent")
    d.screenshot("typed", main)
    d.step = "back to the board"
    show_board(d)
    d.step = "a note added by kestrel appears"
    d.kestrel("add", "--color", "blue", "From the terminal\nAdded by kestrel while the window is open.")
    card(d, "From the terminal")
    wait_status(d, lambda t: t == "3 notes \u00b7 Live", "three notes on the board")
    d.screenshot("added-by-kestrel", main)


@journey
def boards(d):
    """(c) A new board through the Board menu and the name sheet; a note
    moved to it through its card menu."""
    main = start_with_address(d)
    show_board(d)
    d.step = "Board, New Board…"
    choose(d, "Board", "New Board\u2026")
    sheet = d.window("^Name of the new board:$")
    d.type("Errands")
    d.screenshot("name-sheet")
    d.key("Return")
    d.step = "the board is made"
    wait_for("the board Errands at the daemon", lambda: [
        b for b in (d.document("boards") or {}).get("items", []) if b.get("name") == "Errands"])
    wait_status(d, lambda t: t.startswith("Errands"), "the new board up")
    d.screenshot("new-board", main)
    d.step = "back to the Corkboard"
    choose(d, "Board", "Corkboard")
    welcome = note_with(d, "Welcome to Kestrel Notes")
    title = title_of(welcome["text"])
    d.step = "the card menu"
    d.click_on(card(d, title), button=3)
    cards_menu = wait_for("the card menu", lambda: d.windows_of_class("kestrel-notes", "^kestrel-notes$"))
    d.screenshot("card-menu")
    # A popup menu is not among the program's accessible windows: its items
    # are chosen with the keys, in their order (the other boards, oldest first).
    beside = sorted((b for b in d.document("boards")["items"] if not b.get("deleted")),
                    key=lambda b: (b.get("created", 0), b["id"]))
    errands = [b for b in beside if b.get("name") == "Errands"][0]
    d.key(*["Down"] * (beside.index(errands) + 1), "Return")
    wait_for("the card menu to close", lambda: not d.windows_of_class("kestrel-notes", "^kestrel-notes$"))
    del cards_menu
    d.step = "the note moves"
    wait_for("the note on Errands at the daemon",
             lambda: (note_with(d, "Welcome to Kestrel Notes") or {}).get("board") == errands["id"])
    wait_for("its card to leave the Corkboard", lambda: not [
        o for o in d.accessible() if o["role"] == "list item" and o["name"] == title])
    choose(d, "Board", "Errands")
    card(d, title)
    d.screenshot("moved", main)
    del sheet


@journey
def offline(d):
    """(d) The daemon stops while typing: the status line tells, the text
    stays; the daemon starts again: the edit arrives."""
    main = start_with_address(d)
    welcome = note_with(d, "Welcome to Kestrel Notes")
    open_card(d, main, title_of(welcome["text"]))
    d.step = "typing while the daemon runs"
    type_line(d, main, "Before the daemon stopped.")
    wait_arrives(d, "Before the daemon stopped.")
    d.screenshot("typing", main)
    d.step = "the daemon stops while typing"
    d.stop_arkd()
    d.type(" Typed while it was away.")
    d.step = "the status line tells"
    offline_line = wait_status(d, lambda t: "Offline" in t, "the status line to say offline")
    d.screenshot("offline", main)
    d.step = "the text stays"
    d.wait_title(main, "Kestrel Notes \u2014 " + title_of(welcome["text"]))
    d.step = "the daemon starts again"
    d.start_arkd(seed=False, port=d.ark_port)
    wait_arrives(d, "Before the daemon stopped. Typed while it was away.", 30)
    wait_status(d, lambda t: t.endswith("Live"), "live again", 30)
    d.screenshot("back", main)
    print(f"offline: {offline_line}")


@journey
def quit_after_typing(d):
    """(e) Ctrl+Q right after typing: the edit arrives before the program ends."""
    main = start_with_address(d)
    welcome = note_with(d, "Welcome to Kestrel Notes")
    open_card(d, main, title_of(welcome["text"]))
    d.screenshot("page", main)
    d.step = "typing, then Ctrl+Q at once"
    type_line(d, main, "Written just before quitting.")
    d.key("ctrl+q")
    d.step = "the program ends"
    code = d.wait_exit(d.app, "the program to end", 15)
    if code != 0:
        raise JourneyFailed(f"the program ended with status {code}: {d.log('app.log')}")
    d.step = "the edit arrived before the end"
    if not note_with(d, "Written just before quitting."):
        raise JourneyFailed("the daemon does not have the line typed before Ctrl+Q")


@journey
def second_launch(d):
    """(f) A second launch raises the first window and ends; the window
    carries the desktop's class and icon."""
    main = start_with_address(d)
    d.step = "the window's class and icon"
    wm_class = d.x("xprop", "-id", str(main), "WM_CLASS")
    if '"kestrel-notes"' not in wm_class:
        raise JourneyFailed(f"WM_CLASS is {wm_class.strip()}")
    icon = d.x("xprop", "-id", str(main), "-notype", "32c", "_NET_WM_ICON")
    sizes = icon_sizes(icon)
    if not sizes:
        raise JourneyFailed(f"no _NET_WM_ICON: {icon[:80]}")
    d.step = "another window covers the program"
    d._spawn(["xlogo", "-display", d.display, "-geometry", f"{d.width}x{d.height}+0+0"], "xlogo.log")
    cover = d.window("^xlogo$")
    wait_for("the program to be covered",
             lambda: d.stacking().index(main) < d.stacking().index(cover))
    d.screenshot("covered")
    d.step = "the second launch"
    second = d.launch(log="second.log")
    code = d.wait_exit(second, "the second launch to end", 20)
    if code != 0:
        raise JourneyFailed(f"the second launch ended with {code}: {d.log('second.log')}")
    d.step = "the first window is raised"
    wait_for("the program above the covering window",
             lambda: d.stacking().index(main) > d.stacking().index(cover))
    if len(d.windows("^Kestrel Notes")) != 1:
        raise JourneyFailed("more than one main window")
    if d.app.poll() is not None:
        raise JourneyFailed("the first program ended")
    d.screenshot("raised")
    print(f"WM_CLASS {wm_class.split('=', 1)[1].strip()}; icons {', '.join(sizes)}")


def icon_sizes(xprop):
    """The sizes in an xprop listing of _NET_WM_ICON (width, height, pixels...)."""
    if "=" not in xprop:
        return []
    values = [int(v) for v in xprop.split("=", 1)[1].replace(",", " ").split()]
    sizes = []
    while len(values) >= 2 and values[0] > 0 and values[1] > 0:
        w, h = values[0], values[1]
        sizes.append(f"{w}x{h}")
        values = values[2 + w * h:]
    return sizes


# ---- the runner's own check -----------------------------------------------------------


@journey
def desk(d):
    """The runner's parts without the program: X server, input, pictures, the
    installed daemon with the sample notes and the installed companion."""
    d.step = "X server"
    d.start_x()
    d.step = "ark daemon"
    d.start_arkd()
    d.step = "sample notes"
    wait_for("the sample notes", lambda: len(d.notes()) >= 5)
    listed = d.kestrel("list", "--search", "Welcome")
    if "Welcome to Kestrel Notes" not in listed:
        raise JourneyFailed(f"kestrel list does not show the welcome note: {listed!r}")
    d.step = "screenshot"
    path = d.screenshot("screen")
    if os.path.getsize(path) == 0:
        raise JourneyFailed("the screenshot is empty")
    width, height, _ = d.grab()
    if (width, height) != (d.width, d.height):
        raise JourneyFailed(f"the screen is {width}x{height}")


# The picture tour of docs/tour: (journey, screenshot, name in the tour).
TOUR = [
    ("first_start", "01-asks-for-the-address", "01-first-start.png"),
    ("first_start", "02-sample-notes", "02-address-given.png"),
    ("edit", "01-board", "03-board.png"),
    ("edit", "03-typed", "04-typing.png"),
    ("edit", "04-added-by-kestrel", "05-added-by-kestrel.png"),
    ("boards", "01-name-sheet", "06-new-board.png"),
    ("boards", "03-card-menu", "07-card-menu.png"),
    ("boards", "04-moved", "08-moved.png"),
    ("offline", "02-offline", "09-offline.png"),
    ("offline", "03-back", "10-back.png"),
]


def tour(shots, dest):
    os.makedirs(dest, exist_ok=True)
    for name, shot, target in TOUR:
        source = os.path.join(shots, name, shot + ".png")
        if not os.path.exists(source):
            print(f"FAIL tour: no {source}: run the journeys first (ctest -L journey)")
            return 1
        shutil.copy(source, os.path.join(dest, target))
    print(f"tour: {len(TOUR)} pictures in {dest}")
    return 0


def main(argv):
    if len(argv) == 3 and argv[0] == "tour":
        return tour(argv[1], argv[2])
    if len(argv) >= 3 and argv[0] == "install":
        prefix, build = argv[1], argv[2]
        shutil.rmtree(prefix, ignore_errors=True)
        done = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(f"FAIL cmake --install: {done.stdout}{done.stderr}")
            return 1
        print(f"installed into {prefix}")
        return 0
    if len(argv) != 5 or argv[0] != "run" or argv[1] not in JOURNEYS:
        print(__doc__, file=sys.stderr)
        print("journeys: " + ", ".join(JOURNEYS), file=sys.stderr)
        return 2
    name, prefix, out, seed = argv[1:]
    started = time.monotonic()
    desktop = Desktop(prefix, out, name, seed)
    try:
        with desktop:
            JOURNEYS[name](desktop)
    except Skip as why:
        print(f"SKIP: {why}")
        return 77
    except JourneyFailed as why:
        print(f"FAIL journey {name}, step {desktop.step}: {why}")
        print(f"  screenshots and logs: {desktop.out}")
        return 1
    print(f"journey {name}: {desktop.shots} screenshots in {desktop.out}, "
          f"{time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
