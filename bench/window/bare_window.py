#!/usr/bin/env python3
"""A bare WebKitGTK 4.1 window showing one URL, for the window benchmark's reference side:
no settings of ours, no bridge, only the engine the app's window uses.

Usage: bare_window.py URL [WIDTH HEIGHT] (the window's size; 1280x800 when not given)."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402


def main() -> int:
    window = Gtk.Window(title="bare")
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (1280, 800)
    window.set_default_size(width, height)
    view = WebKit2.WebView()
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    view.load_uri(sys.argv[1])
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
