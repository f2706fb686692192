"""What a screen reader reads of a program: its accessible objects over
AT-SPI, with their roles, names and places on the screen.

    a11y.py PID     prints one JSON line per visible object of the program
                    whose process is PID: {"role", "name", "x", "y", "w", "h"},
                    and for a label "text", the text it shows

Run by the journeys with a Python that has the GObject bindings of AT-SPI
(Debian: python3-gi, gir1.2-atspi-2.0); exit 3 when it has none.
"""

import json
import sys

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    sys.exit(3)


def walk(node, out, depth=0):
    if depth > 40:
        return
    try:
        states = node.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            return
        box = node.get_extents(Atspi.CoordType.SCREEN)
        role = node.get_role_name()
        item = {"role": role, "name": node.get_name() or "",
                "x": box.x, "y": box.y, "w": box.width, "h": box.height}
        if role == "label":  # what it shows, which its name may not say
            text = node.get_text_iface()
            if text is not None:
                item["text"] = text.get_text(0, text.get_character_count())
        out.append(item)
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, out, depth + 1)
    except gi.repository.GLib.Error:
        return  # gone while being read


def main(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except gi.repository.GLib.Error:
            continue
        out = []
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None:
                walk(window, out)
        for item in out:
            print(json.dumps(item, ensure_ascii=False))
        return 0
    return 4


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1])))
