#!/usr/bin/env python3
"""The real Vintrala beside GTKTerm, each reading a pty that a device writes as fast as it takes
bytes: interleaved rounds of 20 MB, the throughput the device got, the CPU each reader spent per
MB and its resident memory connected and quiet, before and 2 s after the stream.

    gtkterm_side_by_side.py VINTRALA COM1_PATH [ROUNDS]

VINTRALA must be built with COM1_PATH as COM1 (the bench build is): each round links it to a
fresh pty, and the window is connected with xdotool, as a user would. Skips, saying why, where
gtkterm, Xvfb, xdotool or a C compiler is missing.

What GTKTerm 1.2.1 needs to read a pty, none of which touches how it reads:
- a configuration file of its own: without one, it shows a modal "has been created" dialog
  before it opens any port, and waits there for an OK nobody on Xvfb presses;
- F5 (Open Port) once it is up: at start it closes a port udev does not know, and a pty has no
  udev device;
- a TIOCMGET that fails as a line without modem lines does (EINVAL): it polls the modem lines
  and closes the port on any other error, and a pty answers ENOTTY. A small preloaded library
  turns that one answer into EINVAL, which GTKTerm takes as "no modem lines".
"""

import fcntl
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import tty

STREAM_BYTES = 20_000_000
STREAM_LIMIT_S = 60

# The settings GTKTerm 1.2.1 writes on its first run, with the pty as its port: without a font
# it starts with a critical warning.
GTKTERM_CONFIG = """[default]
port = {port}
speed = 115200
bits = 8
stopbits = 1
parity = none
flow = none
wait_delay = 0
wait_char = -1
echo = False
crlfauto = False
timestamp = False
font = "Monospace 12"
term_block_cursor = True
term_rows = 80
term_columns = 25
term_scrollback = 10000
term_visual_bell = True
"""

TIOCMGET_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    int result = real(fd, request, argument);
    if (result == -1 && request == TIOCMGET && errno == ENOTTY) errno = EINVAL;
    return result;
}
"""


def skip(why):
    print(f"gtkterm_side_by_side: skipped: {why}")
    sys.exit(0)


def fail(why):
    print(f"gtkterm_side_by_side: {why}", file=sys.stderr)
    sys.exit(1)


def resident_mib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Rss:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; fields[0] is field 3.
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def holds(pid, path):
    try:
        return any(
            os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd")
        )
    except OSError:
        return False


def wait_until(condition, seconds, why):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail(why)
        time.sleep(0.02)


def xdotool(*words):
    result = subprocess.run(["xdotool", *words], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"xdotool {' '.join(words)} failed: {result.stderr.strip()}")
    return result.stdout.split()


def window_of(process, name, log):
    """The program's main window, by its name: the display is private, and one program runs at
    a time on it."""
    found = []

    def mapped():
        if process.poll() is not None:
            with open(log) as said:
                words = said.read()
            if "cannot open display" in words:
                raise DisplayLost()
            fail(f"{name} ended ({process.returncode}) before it showed a window: {words}")
        result = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True
        )
        found[:] = result.stdout.split()
        return bool(found)

    wait_until(mapped, 20, f"no window named {name!r} was mapped")
    return found[0]


def device_log():
    lines = []
    size = 0
    i = 0
    while size < 65_536:
        line = f"{i:08d} la línea de un aparato que informa sin cesar\r\n".encode()
        lines.append(line)
        size += len(line)
        i += 1
    return b"".join(lines)


def stream(master):
    """Writes STREAM_BYTES as fast as the pty takes them; the bytes written and the seconds."""
    block = device_log()
    flags = fcntl.fcntl(master, fcntl.F_GETFL)
    fcntl.fcntl(master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    view = memoryview(block)
    written = 0
    start = time.monotonic()
    deadline = start + STREAM_LIMIT_S
    while written < STREAM_BYTES and time.monotonic() < deadline:
        at = written % len(block)
        try:
            written += os.write(master, view[at : min(len(block), at + STREAM_BYTES - written)])
        except BlockingIOError:
            select.select([], [master], [], 0.1)
    return written, time.monotonic() - start


class DisplayLost(Exception):
    pass


class PrivateDisplay:
    """An Xvfb server on a free display, named in DISPLAY for every program started."""

    def __init__(self):
        self.start()

    def start(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
             "1024x768x24"],
            pass_fds=(write_end,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        number = os.read(read_end, 32).decode().strip()
        os.close(read_end)
        if not number:
            fail("Xvfb did not start")
        os.environ["DISPLAY"] = f":{number}"

    def stop(self):
        self.server.terminate()
        self.server.wait()

    def restart(self):
        self.stop()
        self.start()


class Bench:
    def __init__(self, vintrala, link, scratch, shim):
        self.vintrala = vintrala
        self.link = link
        self.scratch = scratch
        self.shim = shim

    def run(self, program):
        master, slave_fd = os.openpty()
        tty.setraw(slave_fd)
        slave = os.ttyname(slave_fd)
        os.close(slave_fd)
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        if program == "gtkterm":
            home = tempfile.mkdtemp(dir=self.scratch)
            os.makedirs(f"{home}/.config")
            with open(f"{home}/.config/.gtktermrc", "w") as config:
                config.write(GTKTERM_CONFIG.format(port=slave))
            env.update(HOME=home, LD_PRELOAD=self.shim)
            command = ["gtkterm", "-p", slave, "-s", "115200"]
        else:
            if os.path.lexists(self.link):
                os.remove(self.link)
            os.symlink(slave, self.link)
            command = [self.vintrala]
        log = f"{self.scratch}/{program}.log"
        with open(log, "w") as output:
            process = subprocess.Popen(command, env=env, stdout=output, stderr=output)
        try:
            if program == "gtkterm":
                window = window_of(process, "GTKTerm", log)
                time.sleep(0.5)  # its start-up check has closed the line by now
                xdotool("windowfocus", window, "key", "F5")
            else:
                window = window_of(process, "Vintrala", log)
                xdotool("mousemove", "--window", window, "100", "154", "click", "1")
                xdotool("key", "ctrl+a", "type", "COM1")
                xdotool("mousemove", "--window", window, "104", "184", "click", "1")
            wait_until(lambda: holds(process.pid, slave), 10, f"{program} did not open the line")
            time.sleep(2)
            if not holds(process.pid, slave):
                fail(f"{program} let the line go")
            before = resident_mib(process.pid)
            cpu_before = cpu_ms(process.pid)
            written, seconds = stream(master)
            time.sleep(2)
            after = resident_mib(process.pid)
            cpu = cpu_ms(process.pid) - cpu_before
            megabytes = written / 1e6
            return {
                "MB/s": megabytes / seconds,
                "CPU ms/MB": cpu / megabytes,
                "quiet MiB": before,
                "after MiB": after,
                "MB": megabytes,
            }
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            os.close(master)
            if program != "gtkterm" and os.path.lexists(self.link):
                os.remove(self.link)


def main():
    if len(sys.argv) < 3:
        print("usage: gtkterm_side_by_side.py VINTRALA COM1_PATH [ROUNDS]", file=sys.stderr)
        return 2
    vintrala, link = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    for tool in ("gtkterm", "Xvfb", "xdotool", "cc"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    with tempfile.TemporaryDirectory(prefix="vintrala-side-by-side-") as scratch:
        shim = f"{scratch}/tiocmget_einval.so"
        compiled = subprocess.run(
            ["cc", "-shared", "-fPIC", "-x", "c", "-o", shim, "-", "-ldl"],
            input=TIOCMGET_SHIM,
            text=True,
            capture_output=True,
        )
        if compiled.returncode != 0:
            fail(f"the TIOCMGET shim did not build: {compiled.stderr.strip()}")
        display = PrivateDisplay()
        results = {"vintrala": [], "gtkterm": []}
        try:
            bench = Bench(vintrala, link, scratch, shim)
            print(f"{'round':<10}{'MB/s':>8}{'CPU ms/MB':>11}{'quiet MiB':>11}{'after MiB':>11}")
            for round_number in range(1, rounds + 1):
                order = ("gtkterm", "vintrala") if round_number % 2 else ("vintrala", "gtkterm")
                for program in order:
                    try:
                        run = bench.run(program)
                    except DisplayLost:
                        # Another program on this machine took the server's display away: once
                        # more on a fresh one.
                        print("(the X display went away; this run again on a fresh one)")
                        display.restart()
                        run = bench.run(program)
                    results[program].append(run)
                    print(
                        f"{program:<10}{run['MB/s']:8.1f}{run['CPU ms/MB']:11.2f}"
                        f"{run['quiet MiB']:11.1f}{run['after MiB']:11.1f}",
                        flush=True,
                    )
        finally:
            display.stop()

    def median(program, key):
        return statistics.median(run[key] for run in results[program])

    print(f"\nmedians of {rounds} rounds of {STREAM_BYTES // 1_000_000} MB"
          f"{'Vintrala':>12}{'GTKTerm':>10}{'ratio':>8}")
    for key, label in (("MB/s", "throughput, MB/s"), ("CPU ms/MB", "CPU per MB, ms"),
                       ("quiet MiB", "connected, quiet, MiB"), ("after MiB", "2 s after, MiB")):
        mine, theirs = median("vintrala", key), median("gtkterm", key)
        print(f"{label:<32}{mine:10.2f}{theirs:10.2f}{mine / theirs:8.2f}")
    grown = statistics.median(run["after MiB"] - run["quiet MiB"] for run in results["vintrala"])
    print(f"Vintrala 2 s after the stream less before it: {grown:+.1f} MiB (goal within 2)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
