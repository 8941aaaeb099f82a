#!/usr/bin/python3
"""A GTK 3 application for the X11 tests: a window titled "Probe" with a label, a "Press me"
button, an insensitive "Not now" button, an entry, a check box, a slider, a list of 200 rows and
a double-click area.

It prints one JSON line per change on its standard output:
  {"ready": XID, "at": {NAME: [X, Y, WIDTH, HEIGHT]}}
                                           the window is mapped (XID of its X window), with the
                                           root frames of "button", "entry", "check", "double"
                                           (the double-click area) and "list"
  {"entry": TEXT}                          the entry's text changed
  {"selection": [START, END]}              the entry's selection (or caret) moved, in characters
  {"slider": VALUE}                        the slider's value changed
  {"activate": TEXT}                       Return in the entry
  {"pressed": N}                           the button was pressed, N times so far
  {"checked": BOOL}                        the check box changed
  {"click": COUNT}                         a press in the double-click area: 1, 2 (double), 3
  {"scroll": DIRECTION, "top": VALUE}      a scroll step over the list, and where its view starts
A line "clear" on its standard input empties the entry (and says {"entry": ""}). It ends when its
standard input ends or its window is closed.

The window's menu bar holds File, with "Say hello".

With "--extras" a second window, "Probe Extras", comes first and the first window in front of it:
a "Toggle me" toggle button, a password entry holding
"secret", a switch, two tabs ("First", "Second"), a progress bar at half, a link "Visit", 45
nested boxes around the label "Deep", and a tree view of 1,000 rows ("Item 0" .. "Item 999"; "Item
0" has the child "Child 0a"). It also prints:
  {"extras": XID}                          the second window is mapped
  {"menu": "hello"}                        the menu item ran
  {"toggled": BOOL}                        the toggle button changed
  {"expanded": BOOL}                       "Item 0" opened or closed
  {"tree_top": VALUE}                      the tree view's view moved, after "scroll-tree"
Lines on its standard input: "scroll-tree N" shows the tree view's rows from "Item N" on;
"close-extras" destroys the second window.
"""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def extras_window():
    window = Gtk.Window(title="Probe Extras")
    window.set_default_size(380, 640)
    window.move(40, 40)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    window.add(box)

    toggle = Gtk.ToggleButton(label="Toggle me")
    toggle.connect("toggled", lambda t: say(toggled=t.get_active()))
    box.pack_start(toggle, False, False, 0)
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("secret")
    box.pack_start(secret, False, False, 0)
    switch = Gtk.Switch()
    switch.set_halign(Gtk.Align.START)
    box.pack_start(switch, False, False, 0)
    tabs = Gtk.Notebook()
    for name in ("First", "Second"):
        tabs.append_page(Gtk.Label(label=f"{name} page"), Gtk.Label(label=name))
    box.pack_start(tabs, False, False, 0)
    progress = Gtk.ProgressBar()
    progress.set_fraction(0.5)
    box.pack_start(progress, False, False, 0)
    box.pack_start(Gtk.LinkButton.new_with_label("http://localhost/", "Visit"), False, False, 0)

    outer = inner = Gtk.Box()
    for _ in range(44):
        nested = Gtk.Box()
        inner.pack_start(nested, False, False, 0)
        inner = nested
    inner.pack_start(Gtk.Label(label="Deep"), False, False, 0)
    box.pack_start(outer, False, False, 0)

    store = Gtk.TreeStore(str)
    for n in range(1000):
        row = store.append(None, [f"Item {n}"])
        if n == 0:
            store.append(row, ["Child 0a"])
    view = Gtk.TreeView(model=store)
    view.append_column(Gtk.TreeViewColumn("Item", Gtk.CellRendererText(), text=0))
    view.connect("row-expanded", lambda *_: say(expanded=True))
    view.connect("row-collapsed", lambda *_: say(expanded=False))
    scroller = Gtk.ScrolledWindow()
    scroller.set_vexpand(True)
    scroller.add(view)
    box.pack_start(scroller, True, True, 0)
    window.connect("map-event", lambda w, e: GLib.timeout_add(
        300, lambda: say(extras=w.get_window().get_xid()) and False) and False)
    window.show_all()
    return window, view


class Probe:
    def __init__(self):
        self.extras = self.tree_view = None
        if "--extras" in sys.argv:
            self.extras, self.tree_view = extras_window()
        self.presses = 0
        self.window = Gtk.Window(title="Probe")
        self.window.set_default_size(420, 560)
        self.window.move(700, 60)
        self.window.connect("destroy", lambda *_: Gtk.main_quit())
        self.window.connect("map-event", self.mapped)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
        self.window.add(box)
        bar = Gtk.MenuBar()
        file_item = Gtk.MenuItem(label="File")
        menu = Gtk.Menu()
        hello = Gtk.MenuItem(label="Say hello")
        hello.connect("activate", lambda *_: say(menu="hello"))
        menu.append(hello)
        file_item.set_submenu(menu)
        bar.append(file_item)
        box.pack_start(bar, False, False, 0)

        self.label = Gtk.Label(label="Waiting")
        box.pack_start(self.label, False, False, 0)
        button = Gtk.Button(label="Press me")
        button.connect("clicked", self.pressed)
        box.pack_start(button, False, False, 0)
        idle = Gtk.Button(label="Not now")
        idle.set_sensitive(False)
        idle.connect("clicked", lambda b: say(idle=True))
        box.pack_start(idle, False, False, 0)
        self.entry = Gtk.Entry()
        self.entry.set_placeholder_text("Type here")
        self.entry.connect("changed", lambda e: say(entry=e.get_text()))
        self.entry.connect("activate", lambda e: say(activate=e.get_text()))
        for signal in ("notify::cursor-position", "notify::selection-bound"):
            self.entry.connect(signal, self.selected)
        box.pack_start(self.entry, False, False, 0)
        check = Gtk.CheckButton(label="Check me")
        check.connect("toggled", lambda c: say(checked=c.get_active()))
        box.pack_start(check, False, False, 0)
        slider = Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 100, 1)
        slider.connect("value-changed", lambda s: say(slider=s.get_value()))
        box.pack_start(slider, False, False, 0)

        area = Gtk.EventBox()
        area.add(Gtk.Label(label="Double-click here"))
        area.set_size_request(-1, 60)
        area.connect("button-press-event", self.clicked)
        box.pack_start(area, False, False, 0)

        self.scroller = Gtk.ScrolledWindow()
        self.scroller.set_vexpand(True)
        rows = Gtk.ListBox()
        for n in range(200):
            rows.add(Gtk.Label(label=f"Row {n}", xalign=0))
        self.scroller.add(rows)
        self.scroller.connect("scroll-event", self.scrolled)
        box.pack_start(self.scroller, True, True, 0)
        self.parts = {"button": button, "entry": self.entry, "check": check, "double": area,
                      "list": self.scroller}
        self.window.show_all()
        self.window.present()
        self.entry.grab_focus()
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.input)

    def mapped(self, window, event):
        # Once the window manager has placed the frame.
        GLib.timeout_add(300, self.announce)
        return False

    def announce(self):
        gdk_window = self.window.get_window()
        _, x, y = gdk_window.get_origin()
        at = {}
        for name, widget in self.parts.items():
            dx, dy = widget.translate_coordinates(self.window, 0, 0)
            allocation = widget.get_allocation()
            at[name] = [x + dx, y + dy, allocation.width, allocation.height]
        say(ready=gdk_window.get_xid(), at=at)
        return False

    def selected(self, entry, _):
        bounds = entry.get_selection_bounds()
        at = entry.get_position()
        say(selection=list(bounds) if bounds else [at, at])

    def pressed(self, button):
        self.presses += 1
        self.label.set_text("pressed")
        say(pressed=self.presses)

    def clicked(self, area, event):
        counts = {Gdk.EventType.BUTTON_PRESS: 1, Gdk.EventType._2BUTTON_PRESS: 2,
                  Gdk.EventType._3BUTTON_PRESS: 3}
        if event.type in counts:
            say(click=counts[event.type])
        return False

    def scrolled(self, scroller, event):
        names = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
                 Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right",
                 Gdk.ScrollDirection.SMOOTH: "smooth"}
        GLib.idle_add(lambda: say(scroll=names.get(event.direction, "other"),
                                  top=scroller.get_vadjustment().get_value()) and False)
        return False

    def input(self, source, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "clear":
            self.entry.set_text("")
            say(entry="")
        elif line.startswith("scroll-tree ") and self.tree_view is not None:
            self.tree_view.scroll_to_cell(Gtk.TreePath(int(line.split()[1])), None, True, 0, 0)
            GLib.timeout_add(300, lambda: say(
                tree_top=self.tree_view.get_parent().get_vadjustment().get_value()) and False)
        elif line.strip() == "close-extras" and self.extras is not None:
            self.extras.destroy()
            self.extras = self.tree_view = None
        return True


if __name__ == "__main__":
    Probe()
    Gtk.main()
