#!/usr/bin/python3
"""A tiny drag source for the drop tests: a 120 × 120 window at the screen's top left that drags the
files named on the command line as a text/uri-list, like a file manager does.

Prints "ready" once it is on screen; exits after the drag ends (or after 60 s).
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URIS = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]


def on_drag_data_get(_widget, _context, data, _info, _time):
    data.set_uris(URIS)


def main():
    window = Gtk.Window(title="tavro-drag-source")
    window.set_decorated(False)
    window.set_default_size(120, 120)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()
    box.connect("drag-data-get", on_drag_data_get)
    box.connect("drag-end", lambda *_: GLib.timeout_add(200, Gtk.main_quit))
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
    GLib.timeout_add_seconds(60, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
