#!/usr/bin/python3
# The GTK3 application the desktop tests drive. One window: a single-line
# entry "plain", a text view "area" and a password entry "secret". It takes
# commands on standard input, one per line, and prints what it really got:
#
#   CHANGED <name> <json text>        every change of a field's text
#   KEY <name> <accelerator> hw=<n>   every key press a field receives
#   OK <command> [json]               the answer to a command
#
# Commands (texts and arguments are JSON values):
#   focus <name>                      give the field the keyboard focus
#   set <name> <json text>            replace the field's text
#   select <name> <start> <end>       select code points start..end (caret at end)
#   report <name>                     OK report {"text":..,"selection":[s,e]}
#   extents <name> <offset>           OK extents [x,y,w,h]: the field's own
#                                     (in-process) screen extents of a character
#   own <json {"target": "base64", ...}>  own CLIPBOARD with these targets
#   own-on-change <json text>         own CLIPBOARD with the text as soon as a
#                                     field's text next changes (a user copying
#                                     right after a paste arrived); prints OWNED
#   read <target>                     OK read {"length":n,"sha256":..} of the
#                                     CLIPBOARD's data for target (null: none)
#   targets                           OK targets [names]
#   quit
import base64
import hashlib
import json
import os
import sys
import time

import gi

from gi.repository import GLib  # noqa: E402

# Before GTK starts: it names the window class (WM_CLASS) after it.
GLib.set_prgname(os.environ.get("TESTAPP_NAME", "korvi-testapp"))

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gdk, Gtk  # noqa: E402


def emit(*parts):
    print(*parts, flush=True)


win = Gtk.Window(title=os.environ.get("TESTAPP_TITLE", "Korvi test application"))
win.set_default_size(480, 320)
win.move(40, 60)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
box.set_border_width(10)
win.add(box)

plain = Gtk.Entry()
plain.set_name("plain")
plain.get_accessible().set_name("plain field")
box.pack_start(plain, False, False, 0)

area = Gtk.TextView()
area.set_name("area")
area.set_size_request(-1, 120)
area.get_accessible().set_name("text area")
box.pack_start(area, True, True, 0)

secret = Gtk.Entry()
secret.set_name("secret")
secret.set_visibility(False)
secret.get_accessible().set_name("password field")
box.pack_start(secret, False, False, 0)

fields = {"plain": plain, "area": area, "secret": secret}


def text_of(name):
    w = fields[name]
    if name == "area":
        buf = w.get_buffer()
        s, e = buf.get_bounds()
        return buf.get_text(s, e, True)
    return w.get_text()


copy_on_change = []


def copy_if_asked():
    if copy_on_change:
        text = copy_on_change.pop().encode()
        own({"UTF8_STRING": text, "text/plain;charset=utf-8": text})
        emit("OWNED")


def on_entry_changed(widget):
    emit("CHANGED", widget.get_name(), json.dumps(widget.get_text(), ensure_ascii=False))
    copy_if_asked()


def on_buffer_changed(buf):
    emit("CHANGED", "area", json.dumps(text_of("area"), ensure_ascii=False))
    copy_if_asked()


def on_key(widget, event):
    emit("KEY", widget.get_name(), Gtk.accelerator_name(event.keyval, event.state), "hw=%d" % event.hardware_keycode)
    return False


plain.connect("changed", on_entry_changed)
secret.connect("changed", on_entry_changed)
area.get_buffer().connect("changed", on_buffer_changed)
for w in fields.values():
    w.connect("key-press-event", on_key)

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
# The user's clipboard as another application owns it: any targets, served
# by GTK (INCR for large data) from an invisible widget.
owner = Gtk.Invisible()
owned = {}


def on_selection_get(_widget, selection_data, _info, _time):
    target = selection_data.get_target().name()
    if target in owned:
        selection_data.set(Gdk.Atom.intern(target, False), 8, owned[target])


owner.connect("selection-get", on_selection_get)


def own(targets):
    global owned
    owned = targets
    Gtk.selection_clear_targets(owner, Gdk.SELECTION_CLIPBOARD)
    for i, target in enumerate(targets):
        Gtk.selection_add_target(owner, Gdk.SELECTION_CLIPBOARD, Gdk.Atom.intern(target, False), i)
    Gtk.selection_owner_set(owner, Gdk.SELECTION_CLIPBOARD, Gdk.CURRENT_TIME)


def select(name, start, end):
    w = fields[name]
    if name == "area":
        buf = w.get_buffer()
        buf.select_range(buf.get_iter_at_offset(end), buf.get_iter_at_offset(start))
    else:
        w.select_region(start, end)


def selection_of(name):
    w = fields[name]
    if name == "area":
        buf = w.get_buffer()
        if buf.get_has_selection():
            s, e = buf.get_selection_bounds()
            return [s.get_offset(), e.get_offset()]
        it = buf.get_iter_at_mark(buf.get_insert())
        return [it.get_offset(), it.get_offset()]
    bounds = w.get_selection_bounds()
    if bounds:
        return sorted(bounds)
    return [w.get_position(), w.get_position()]


def handle(line):
    parts = line.split(" ", 2)
    cmd = parts[0]
    if cmd == "focus":
        win.present()
        fields[parts[1]].grab_focus()
        emit("OK focus")
    elif cmd == "set":
        value = json.loads(parts[2])
        if parts[1] == "area":
            area.get_buffer().set_text(value)
        else:
            fields[parts[1]].set_text(value)
        emit("OK set")
    elif cmd == "select":
        start, end = (int(x) for x in parts[2].split())
        select(parts[1], start, end)
        emit("OK select")
    elif cmd == "report":
        emit("OK report", json.dumps({"text": text_of(parts[1]), "selection": selection_of(parts[1])}))
    elif cmd == "extents":
        acc = fields[parts[1]].get_accessible()
        x, y, w, h = acc.get_character_extents(int(parts[2]), Atk.CoordType.SCREEN)
        emit("OK extents", json.dumps([x, y, w, h]))
    elif cmd == "own":
        targets = {k: base64.b64decode(v) for k, v in json.loads(line[4:]).items()}
        own(targets)
        emit("OK own")
    elif cmd == "own-on-change":
        copy_on_change[:] = [json.loads(line[len("own-on-change "):])]
        emit("OK own-on-change")
    elif cmd == "read":
        data = clipboard.wait_for_contents(Gdk.Atom.intern(parts[1], False))
        raw = data.get_data() if data is not None and data.get_length() >= 0 else None
        if raw is None:
            emit("OK read", "null")
        else:
            emit("OK read", json.dumps({"length": len(raw), "sha256": hashlib.sha256(raw).hexdigest()}))
    elif cmd == "targets":
        ok, atoms = clipboard.wait_for_targets()
        emit("OK targets", json.dumps(sorted(a.name() for a in atoms) if ok else []))
    elif cmd == "quit":
        Gtk.main_quit()
    else:
        emit("ERROR unknown command", json.dumps(line))


def on_stdin(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    line = line.rstrip("\n")
    if line:
        try:
            handle(line)
        except Exception as e:  # a bad command must not end the application
            emit("ERROR", json.dumps(str(e)))
    return True


win.connect("destroy", Gtk.main_quit)
win.show_all()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)


def ready():
    emit("READY", "pid=%d" % os.getpid())
    return False


GLib.timeout_add(200, ready)
# A stuck test never leaves the application behind.
GLib.timeout_add_seconds(int(os.environ.get("TESTAPP_LIFETIME", "300")), Gtk.main_quit)
Gtk.main()
