#!/usr/bin/python3
"""A small desktop for the tray tests on the private session bus.

Owns org.kde.StatusNotifierWatcher (the tray host) unless --no-watcher, and
org.freedesktop.Notifications unless --no-notifications. With --export-late
the watcher owns its name before it exports its object, as some real hosts
do: the first registration is answered UnknownObject, and the object is
exported right after. With --unlisted it takes registrations but lists no
item, as a host that failed to show one. Writes what it sees as JSON lines to the file given as
the first argument:
  {"registered": "<bus name>"}      an item registered
  {"unregistered": "<bus name>"}    its bus name went away
  {"notify": {"app": …, "title": …, "body": …, "image": [w, h]}}
  {"refused": "<bus name>"}         a registration answered UnknownObject
  {"ready": true}                   once every name is owned

With --call NAME WHAT it instead acts as the host would on the item owned by
NAME and prints the answer as JSON: "props" (its properties), "menu" (the
labels of the menu's items), "activate" (the left click), "click LABEL"
(chooses that menu item).
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

NOTIFY_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""

out = None
items = {}  # bus name -> watch id
serial = [0]


def record(entry):
    global out
    if out is None:
        out = open(sys.argv[1], "a", buffering=1)
    out.write(json.dumps(entry, ensure_ascii=False) + "\n")


def watcher_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # A path alone names an item on the caller's connection.
        name = sender if service.startswith("/") else service
        if name not in items:
            items[name] = Gio.bus_watch_name_on_connection(
                conn, name, Gio.BusNameWatcherFlags.NONE, None, lambda c, n: gone(c, n))
            record({"registered": name})
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (name,)))
    invocation.return_value(None)


def gone(conn, name):
    if name in items:
        Gio.bus_unwatch_name(items.pop(name))
        record({"unregistered": name})


def watcher_prop(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [] if "--unlisted" in sys.argv else list(items))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def notify_call(conn, sender, path, iface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "body-markup", "icon-static"],)))
    elif method == "Notify":
        app, _, icon, title, body, _, hints, _ = params.unpack()
        image = hints.get("image-data")
        serial[0] += 1
        record({"notify": {"app": app, "title": title, "body": body, "icon": icon,
                           "image": [image[0], image[1]] if image else None}})
        invocation.return_value(GLib.Variant("(u)", (serial[0],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
    else:
        invocation.return_value(None)


def call(bus, name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


def act(name, what, label=None):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if what == "props":
        r = call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
        r["IconPixmap"] = [[w, h, len(px)] for w, h, px in r["IconPixmap"]]
        r["ToolTip"] = [r["ToolTip"][0], r["ToolTip"][2], r["ToolTip"][3]]
        print(json.dumps(r, ensure_ascii=False))
        return
    if what == "activate":
        call(bus, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             GLib.Variant("(ii)", (0, 0)), None)
        print("true")
        return
    menu = call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                    GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
    items = [(child[0], child[1].get("label")) for child in menu[2]]
    if what == "menu":
        print(json.dumps([lbl for _, lbl in items], ensure_ascii=False))
        return
    for ident, lbl in items:
        if lbl == label:
            call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), None)
            print("true")
            return
    sys.exit("no menu item " + str(label))


def main():
    if sys.argv[1] == "--call":
        act(*sys.argv[2:])
        return
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    names = []
    if "--no-watcher" not in sys.argv:
        watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

        def export():
            bus.register_object("/StatusNotifierWatcher", watcher.interfaces[0], watcher_call, watcher_prop, None)

        if "--export-late" in sys.argv:
            exported = [False]

            # Runs on GDBus's own thread for each message; the first
            # registration gets the answer of a connection without the object.
            def late(conn, message, incoming):
                if (exported[0] or not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL
                        or message.get_path() != "/StatusNotifierWatcher"
                        or message.get_member() != "RegisterStatusNotifierItem"):
                    return message
                exported[0] = True
                conn.send_message(message.new_method_error_literal(
                    "org.freedesktop.DBus.Error.UnknownObject", "No such object path '/StatusNotifierWatcher'"),
                    Gio.DBusSendMessageFlags.NONE)
                service = message.get_body().unpack()[0]

                def later():
                    record({"refused": service})
                    export()

                GLib.idle_add(later)
                return None

            bus.add_filter(late)
        else:
            export()
        names.append("org.kde.StatusNotifierWatcher")
    if "--no-notifications" not in sys.argv:
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML)
        bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], notify_call, None, None)
        names.append("org.freedesktop.Notifications")
    for n in names:
        r = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (n, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        if r.unpack()[0] != 1:
            sys.exit("cannot own " + n)
    record({"ready": True})
    GLib.MainLoop().run()


main()
