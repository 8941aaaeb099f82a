#!/usr/bin/python3
"""An application for the X11 tests whose one button refuses to be pressed: a GTK 3 window titled
"Stub" (run with NO_AT_BRIDGE=1, so that GTK does not put its own objects on the accessibility
bus), and beside it, on the accessibility bus, objects of our own registered with the registry:
the application, a frame matching the window's frame, and a push button "Refuse me" whose
Action.DoAction answers false.

It prints {"ready": XID} once the window is mapped and registered, {"do_action": INDEX} for each
DoAction call, and ends when its standard input ends.
"""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

ROOT = "/org/a11y/atspi/accessible/root"
WINDOW = "/org/a11y/atspi/accessible/stub_window"
BUTTON = "/org/a11y/atspi/accessible/stub_button"
ROLE_APPLICATION, ROLE_FRAME, ROLE_PUSH_BUTTON = 75, 23, 43
STATE_ACTIVE, STATE_ENABLED, STATE_SENSITIVE, STATE_SHOWING, STATE_VISIBLE = 1, 8, 24, 25, 30

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.a11y.atspi.Accessible">
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
  </interface>
  <interface name="org.a11y.atspi.Component">
    <method name="GetExtents">
      <arg direction="in" type="u"/><arg direction="out" type="(iiii)"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Action">
    <property name="NActions" type="i" access="read"/>
    <method name="GetActions"><arg direction="out" type="a(sss)"/></method>
    <method name="DoAction">
      <arg direction="in" type="i"/><arg direction="out" type="b"/>
    </method>
  </interface>
</node>""").interfaces


def say(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def states(*bits):
    words = [0, 0]
    for bit in bits:
        words[bit // 32] |= 1 << (bit % 32)
    return words


class Stub:
    def __init__(self):
        self.window = Gtk.Window(title="Stub")
        self.window.set_default_size(240, 120)
        self.window.move(200, 200)
        self.window.add(Gtk.Label(label="Refuse me"))
        self.window.connect("map-event", lambda *_: GLib.timeout_add(300, self.register) and False)
        user = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = user.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                 None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000,
                                 None).unpack()[0]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        me = self.bus.get_unique_name()
        self.objects = {
            ROOT: {"role": ROLE_APPLICATION, "name": "Stub", "parent": ("", "/"),
                   "children": [WINDOW], "states": states(), "index": -1,
                   "interfaces": ["org.a11y.atspi.Accessible", "org.a11y.atspi.Application"]},
            WINDOW: {"role": ROLE_FRAME, "name": "Stub", "parent": (me, ROOT),
                     "children": [BUTTON], "index": 0,
                     "states": states(STATE_ACTIVE, STATE_ENABLED, STATE_SENSITIVE, STATE_SHOWING,
                                      STATE_VISIBLE),
                     "interfaces": ["org.a11y.atspi.Accessible", "org.a11y.atspi.Component"]},
            BUTTON: {"role": ROLE_PUSH_BUTTON, "name": "Refuse me", "parent": (me, WINDOW),
                     "children": [], "index": 0,
                     "states": states(STATE_ENABLED, STATE_SENSITIVE, STATE_SHOWING,
                                      STATE_VISIBLE),
                     "interfaces": ["org.a11y.atspi.Accessible", "org.a11y.atspi.Component",
                                    "org.a11y.atspi.Action"]},
        }
        for path, facts in self.objects.items():
            for interface in INTERFACES:
                if interface.name in facts["interfaces"]:
                    self.bus.register_object(path, interface, self.method, self.property, None)
        self.window.show_all()
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.input)

    def extents(self, path):
        """The window's frame, the window manager's border and all; the button inside it."""
        frame = self.window.get_window().get_frame_extents()
        if path == BUTTON:
            return (frame.x + 20, frame.y + 40, 100, 30)
        return (frame.x, frame.y, frame.width, frame.height)

    def register(self):
        self.bus.call_sync("org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Socket", "Embed",
                           GLib.Variant("((so))", ((self.bus.get_unique_name(), ROOT),)),
                           GLib.VariantType("((so))"), Gio.DBusCallFlags.NONE, 5000, None)
        say(ready=self.window.get_window().get_xid())
        return False

    def method(self, bus, sender, path, interface, method, parameters, invocation):
        facts = self.objects[path]
        me = bus.get_unique_name()
        replies = {
            "GetRole": ("(u)", (facts["role"],)),
            "GetState": ("(au)", (facts["states"],)),
            "GetInterfaces": ("(as)", (facts["interfaces"],)),
            "GetChildren": ("(a(so))", ([(me, child) for child in facts["children"]],)),
            "GetAttributes": ("(a{ss})", ({},)),
            "GetIndexInParent": ("(i)", (facts["index"],)),
            "GetActions": ("(a(sss))", ([("click", "", "")],)),
        }
        if method == "GetExtents":
            invocation.return_value(GLib.Variant("((iiii))", (self.extents(path),)))
        elif method == "DoAction":
            say(do_action=parameters.unpack()[0])
            invocation.return_value(GLib.Variant("(b)", (False,)))
        else:
            signature, value = replies[method]
            invocation.return_value(GLib.Variant(signature, value))

    def property(self, bus, sender, path, interface, name):
        facts = self.objects[path]
        values = {"Name": GLib.Variant("s", facts["name"]), "Description": GLib.Variant("s", ""),
                  "Parent": GLib.Variant("(so)", facts["parent"]),
                  "ChildCount": GLib.Variant("i", len(facts["children"])),
                  "NActions": GLib.Variant("i", 1)}
        return values[name]

    def input(self, source, condition):
        if not sys.stdin.readline():
            Gtk.main_quit()
            return False
        return True


if __name__ == "__main__":
    Stub()
    Gtk.main()
