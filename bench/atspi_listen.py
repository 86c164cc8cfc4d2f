#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# An accessibility client for the bench: listens on the AT-SPI bus for the object events a
# screen reader follows (table changes among them) and, when ended (SIGTERM), writes how many
# came to the file named by its argument. The file exists (holding 0) once it is registered.
import signal
import sys

import pyatspi
from gi.repository import GLib

count = 0


def on_event(event):
    global count
    count += 1


def write(n):
    with open(sys.argv[1], "w") as f:
        f.write(str(n))


def stop(*_):
    write(count)
    pyatspi.Registry.stop()
    return GLib.SOURCE_REMOVE


# Every object event (the table ones among them), so that the bridge sends all it has.
pyatspi.Registry.registerEventListener(on_event, "object:")
# In the main loop: a Python signal handler would wait for the next event to run.
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
write(0)
pyatspi.Registry.start()
