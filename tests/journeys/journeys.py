#!/usr/bin/env python3
"""Journeys: the installed Kestrel Notes used as a person uses it, under Xvfb,
through real X input only, checked through window titles, screenshots and the
daemon's documents.

    journeys.py install PREFIX BUILD          cmake --install into PREFIX
    journeys.py run NAME PREFIX OUT SEED      one journey; screenshots in OUT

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


def start_with_address(d):
    """X, a seeded daemon and the program on a profile that already knows the
    daemon's address (the first start's preferences done): the main window
    with the sample notes on the board."""
    d.start_x()
    d.start_arkd()
    d.launch("--default", f"ArkURL={d.ark_url}")
    window = d.window("^Kestrel Notes")
    wait_cards(d, window)
    return window


def board_rect(d, window):
    """The corkboard's part of the window: below the toolbar, above the status line."""
    _, _, width, height = d.geometry(window)
    return (0, 90, width, height - 120)


def wait_cards(d, window, timeout=20):
    """Waits until the board shows cards: light paper covers a good share of
    the cork."""
    def shown():
        w, h, pixels = d.grab(window)
        x0, y0, bw, bh = board_rect(d, window)
        light = 0
        total = 0
        for y in range(y0, y0 + bh, 4):
            for x in range(x0, x0 + bw, 4):
                i = (y * w + x) * 3
                total += 1
                light += pixels[i] > 200 and pixels[i + 1] > 200 and pixels[i + 2] > 150
        return light > total * 0.15
    d.step = "the board shows the sample notes"
    wait_for("cards on the board", shown, timeout, every=0.2)


def title_of(text):
    """The window shows a note as "Kestrel Notes — " and its first line that
    is not blank."""
    for line in text.split("\n"):
        if line.strip(" \t"):
            return "Kestrel Notes \u2014 " + line.strip(" \t")
    return "Kestrel Notes \u2014 Blank Page"


def first_card_note(d):
    """The note of the first board's first card: the newest made."""
    boards = {b["id"] for b in (d.document("boards") or {}).get("items", [])
              if not b.get("deleted")}
    on_first = [n for n in d.notes() if n.get("board", "") not in boards]
    return max(on_first, key=lambda n: (n.get("created", 0), n["id"]))


def card_point(d, window, index=0):
    """The middle of the board's card number `index` (a row holds as many as
    the window's width allows)."""
    return CARD_ORIGIN[0] + CARD_STEP[0] * index, CARD_ORIGIN[1]


CARD_ORIGIN = (90, 160)
CARD_STEP = (140, 130)


def open_first_card(d, window):
    """Clicks the first card; waits for its note on the pad (the title)."""
    note = first_card_note(d)
    d.step = "clicking a card opens its page"
    x, y = card_point(d, window)
    d.click(window, x, y)
    d.wait_title(window, title_of(note["text"]))
    return note


def type_line(d, window, words):
    """Types a new line at the end of the note on the pad."""
    d.focus(window)
    d.key("ctrl+End", "Return")
    d.type(words)


def wait_arrives(d, words, timeout=20):
    d.step = f'"{words}" reaches the daemon'
    return wait_for(f'"{words}" in the daemon\'s notes', lambda: note_with(d, words), timeout,
                    every=0.2)


def wait_board_changes(d, window, before, timeout=15):
    """Waits until the corkboard's pixels differ from `before` (a grab)."""
    return d.region_changes(window, board_rect(d, window), before, timeout)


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
    prefs = d.window("^(ark Desk|Preferences)$")
    d.screenshot("asks-for-the-address")
    d.step = "typing the address and Tab"
    d.focus(prefs)
    d.type(d.ark_url)
    d.key("Tab")
    wait_cards(d, main)
    d.screenshot("sample-notes")
    d.step = "the board is live"
    before = d.grab(main)
    d.kestrel("add", "--color", "pink", "Added while the program watches")
    wait_board_changes(d, main, before)
    d.screenshot("live")


@journey
def edit(d):
    """(b) A card opens its page; a typed line reaches the daemon; a note
    added by kestrel appears on the board."""
    main = start_with_address(d)
    d.screenshot("board")
    note = open_first_card(d, main)
    d.screenshot("page")
    d.step = "typing a line"
    type_line(d, main, "Typed through the keyboard")
    arrived = wait_arrives(d, "Typed through the keyboard")
    if arrived["id"] != note["id"]:
        raise JourneyFailed(f"the line went into note {arrived['id']}, not {note['id']}")
    d.screenshot("typed")
    d.step = "back to the board"
    d.focus(main)
    d.key("ctrl+1")
    d.wait_title(main, "Kestrel Notes")
    d.step = "a note added by kestrel appears"
    before = d.grab(main)
    d.kestrel("add", "--color", "blue", "From the terminal")
    wait_board_changes(d, main, before)
    d.screenshot("added-by-kestrel")


@journey
def offline(d):
    """(d) The daemon stops while typing: the status line tells, the text
    stays; the daemon starts again: the edit arrives."""
    main = start_with_address(d)
    note = open_first_card(d, main)
    title = title_of(note["text"])
    d.step = "typing while the daemon runs"
    type_line(d, main, "Before the daemon stopped.")
    wait_arrives(d, "Before the daemon stopped.")
    x, y, w, h = d.geometry(main)
    status = (0, h - 28, w, 28)
    before = d.grab(main)
    d.step = "the daemon stops"
    d.stop_arkd()
    d.type(" Typed while it was away.")
    d.step = "the status line tells"
    d.region_changes(main, status, before, 20)
    d.screenshot("offline")
    d.step = "the text stays"
    d.wait_title(main, title)
    d.step = "the daemon starts again"
    d.start_arkd(seed=False, port=d.ark_port)
    wait_arrives(d, "Before the daemon stopped. Typed while it was away.", 30)
    d.screenshot("back")


@journey
def quit_right_after_typing(d):
    """(e) Ctrl+Q right after typing: the edit arrives before the program ends."""
    main = start_with_address(d)
    open_first_card(d, main)
    d.step = "typing, then Ctrl+Q at once"
    type_line(d, main, "Written just before quitting")
    d.screenshot("typed")
    d.key("ctrl+q")
    d.step = "the program ends"
    status = d.wait_exit(d.app, "the program to end", 15)
    if status != 0:
        raise JourneyFailed(f"the program ended with status {status}: {d.log('app.log')}")
    d.step = "the edit arrived before the end"
    if not note_with(d, "Written just before quitting"):
        raise JourneyFailed("the daemon does not have the line typed before Ctrl+Q")


@journey
def second_launch(d):
    """(f) A second launch raises the first window and ends."""
    main = start_with_address(d)
    d.step = "another window covers the program"
    cover = d._spawn(["xlogo", "-display", d.display, "-geometry", f"{d.width}x{d.height}+0+0"],
                     "xlogo.log")
    wait_for("the covering window", lambda: d.windows("^xlogo$"))
    wait_for("the program to be covered",
             lambda: d.stacking().index(main) < d.stacking().index(d.windows("^xlogo$")[0]))
    d.screenshot("covered")
    d.step = "the second launch"
    second = d.launch(log="second.log")
    status = d.wait_exit(second, "the second launch to end", 20)
    if status != 0:
        raise JourneyFailed(f"the second launch ended with {status}: {d.log('second.log')}")
    d.step = "the first window is raised"
    cover_id = d.windows("^xlogo$")[0]
    wait_for("the program above the covering window",
             lambda: d.stacking().index(main) > d.stacking().index(cover_id))
    if len(d.windows("^Kestrel Notes")) != 1:
        raise JourneyFailed("more than one main window")
    if d.app.poll() is not None:
        raise JourneyFailed("the first program ended")
    d.screenshot("raised")
    cover.terminate()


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


def main(argv):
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
