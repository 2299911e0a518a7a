#!/usr/bin/env python3
"""The window on the kernel's own serial drivers, in a machine of its own.

Debian's own kernel boots under QEMU (TCG) with the host's root read-only over 9p and its own
/dev, /proc, /sys and /tmp; the normal build's window runs there under Xvfb, driven by
driver_agent. The devices are played from here:
  COM1 /dev/ttyS0   QEMU's 16550 UART (8250 driver), its far end a socket read here
  COM2 /dev/ttyS1   an 8250 slot with no UART behind it
  COM3 /dev/ttyUSB0 QEMU's FT232 adapter on xHCI (ftdi_sio), unplugged and plugged back by QMP
  COM5 /dev/ttyACM0 the kernel's g_serial ACM gadget on dummy_hcd (cdc_acm), played by the agent
QEMU's 16550 sends as fast as its far end reads, so a 9600-baud line is made by reading it at
960 bytes a second.
  run_driver_tests.py BUILD_DIR
Prints SKIP and ends well where this machine cannot run the test machine at all.
VINTRALA_DRIVERS_VERBOSE=1 prints every answer of the agent; VINTRALA_DRIVERS_KERNEL_ARGS adds to
the machine's kernel command line (loglevel=7 shows the drivers at work on the console).
"""
import ctypes
import gzip
import hashlib
import json
import os
import platform
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GREETING = "Hola, qué tal".encode()
LINE_RATE = 960  # bytes a second: 9600 baud, 8N1
FIFO = 16  # the 16550's transmit FIFO, which no count can see
RESPONSIVE_MS = 100
DEADLINE = time.monotonic() + 230  # the stage's own limit is 4 minutes
# The drivers the machine needs, each loaded after what its depends= names.
MODULES = ["virtio_pci", "virtio_console", "9pnet_virtio", "9p", "xhci_pci", "ftdi_sio",
           "cdc_acm", "dummy_hcd", "usb_f_acm", "g_serial"]


def end_with_parent():
    """QEMU is ended with this script, however it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def skip(reason):
    print(f"SKIP: drivers: {reason}")
    sys.exit(0)


class Failure(Exception):
    pass


# ---------------------------------------------------------------- the machine's boot files

def modinfo(path):
    with open(path, "rb") as module:
        data = module.read()
    fields = {}
    for key in (b"name", b"depends"):
        found = re.search(rb"\0" + key + rb"=([^\0]*)\0", data)
        fields[key.decode()] = found.group(1).decode() if found else ""
    return fields


def module_order(modules_dir):
    """The wanted modules and all they depend on, each after its dependencies."""
    paths = {}
    for folder, _, files in os.walk(modules_dir):
        for name in files:
            if name.endswith(".ko"):
                paths[name[:-3].replace("-", "_")] = os.path.join(folder, name)
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        if name not in paths:
            raise Failure(f"the kernel package has no module {name}")
        for dependency in filter(None, modinfo(paths[name])["depends"].split(",")):
            visit(dependency.replace("-", "_"))
        order.append(name)

    for name in MODULES:
        visit(name)
    return [(name, paths[name]) for name in order]


def cpio_entry(name, mode, data=b"", rdev=(0, 0)):
    name_bytes = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % field for field in fields)
    entry = header + name_bytes
    entry += b"\0" * (-len(entry) % 4) + data
    return entry + b"\0" * (-len(entry) % 4)


def initramfs(kernel_dir, cache):
    """busybox, the init, and the modules in order: built once per kernel and init."""
    busybox = shutil.which("busybox") or "/bin/busybox"
    if not os.path.exists(busybox):
        raise Failure("busybox is missing (Debian's busybox-static)")
    modules = module_order(os.path.join(kernel_dir, "lib", "modules"))
    with open(os.path.join(HERE, "guest_init.sh"), "rb") as init_file:
        init = init_file.read()
    key = hashlib.sha256(init + open(busybox, "rb").read() +
                         "\n".join(name for name, _ in modules).encode()).hexdigest()[:16]
    path = os.path.join(cache, f"initramfs-{key}.cpio.gz")
    if os.path.exists(path):
        return path
    archive = bytearray()
    for folder in ("bin", "dev", "proc", "sys", "tmp", "host", "modules"):
        archive += cpio_entry(folder, stat.S_IFDIR | 0o755)
    archive += cpio_entry("dev/console", stat.S_IFCHR | 0o600, rdev=(5, 1))
    archive += cpio_entry("init", stat.S_IFREG | 0o755, init)
    archive += cpio_entry("bin/busybox", stat.S_IFREG | 0o755, open(busybox, "rb").read())
    for name, module_path in modules:
        archive += cpio_entry(f"modules/{name}.ko", stat.S_IFREG | 0o644,
                              open(module_path, "rb").read())
    order = "".join(f"{name}\n" for name, _ in modules).encode()
    archive += cpio_entry("modules/order", stat.S_IFREG | 0o644, order)
    archive += cpio_entry("TRAILER!!!", 0)
    partial = path + f".{os.getpid()}"
    with gzip.open(partial, "wb", compresslevel=1) as out:
        out.write(archive)
    os.replace(partial, path)
    return path


# ---------------------------------------------------------------- the devices' far ends

class FarEnd(threading.Thread):
    """The device's side of a line QEMU connects to: answers "hola" with the greeting, or, paced,
    reads no faster than the line would carry the bytes."""

    def __init__(self, sock, name):
        super().__init__(daemon=True, name=name)
        self.sock = sock
        self.sock.setblocking(False)
        self.lock = threading.Lock()
        self.received = bytearray()
        self.rate = None
        self.allowance = 0.0
        self.stopping = False

    def take(self):
        with self.lock:
            taken = bytes(self.received)
            self.received.clear()
            return taken

    def pace(self, rate):
        with self.lock:
            self.rate = rate
            self.allowance = 0.0

    def run(self):
        last = time.monotonic()
        while not self.stopping:
            select.select([self.sock], [], [], 0.01)
            now = time.monotonic()
            want = 65536
            with self.lock:
                rate = self.rate
                if rate:
                    self.allowance = min(self.allowance + (now - last) * rate, 64.0)
                    want = int(self.allowance)
            last = now
            if want <= 0:
                continue
            try:
                data = self.sock.recv(want)
            except BlockingIOError:
                continue
            except OSError:
                return
            if not data:
                return
            with self.lock:
                if self.rate:
                    self.allowance -= len(data)
                self.received += data
                answer = not self.rate and self.received.endswith(b"hola")
            if answer:
                self.sock.setblocking(True)
                self.sock.sendall(GREETING)
                self.sock.setblocking(False)


def read_exactly(far_end, expected, timeout=5.0, quiet=0.4):
    """What the far end got: once the expected length came, and nothing more after a quiet."""
    got, end = b"", time.monotonic() + timeout
    while time.monotonic() < end and len(got) < len(expected):
        time.sleep(0.02)
        got += far_end.take()
    time.sleep(quiet)
    return got + far_end.take()


# ---------------------------------------------------------------- the machine

class Machine:
    def __init__(self, build_dir, kernel_dir, cache, work):
        self.work = work
        self.events = []
        # QEMU's ends of the channels, as connected sockets it inherits.
        ours, theirs = {}, {}
        for name in ("uart", "ftdi", "agent", "qmp"):
            ours[name], theirs[name] = socket.socketpair()
            os.set_inheritable(theirs[name].fileno(), True)
        # A UART sends one byte a write, and each byte takes a whole buffer of the socket's
        # allowance, which it gets back only once three quarters of it are free again: with the
        # smallest allowance the far end's pace, not the socket's, is the line's.
        theirs["uart"].setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)
        boot = os.path.join(kernel_dir, "boot")
        vmlinuz = os.path.join(boot, next(n for n in os.listdir(boot) if n.startswith("vmlinuz-")))
        with open(os.path.join(work, "trace-events"), "w") as events:
            events.write("serial_update_parameters\nusb_serial_set_*\n")
        agent = os.path.join(os.path.abspath(build_dir), "tests", "driver_agent")
        session = os.path.join(HERE, "guest_session.sh")
        sock = lambda name: f"socket,id={name},fd={theirs[name].fileno()}"
        command = [
            "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none",
            "-accel", "tcg,thread=multi", "-cpu", "max", "-smp", "2", "-m", "1536",
            "-no-reboot", "-kernel", vmlinuz, "-initrd", initramfs(kernel_dir, cache),
            "-append", f"console=hvc0 quiet panic=-1 {os.environ.get('VINTRALA_DRIVERS_KERNEL_ARGS', '')} vintrala.session={session} "
                       f"vintrala.agent={agent} vintrala.keep={os.path.dirname(os.path.dirname(HERE))},"
                       f"{os.path.abspath(build_dir)}",
            "-chardev", sock("uart"), "-serial", "chardev:uart",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", sock("ftdi"), "-device", "usb-serial,bus=xhci.0,chardev=ftdi,id=ftdi0",
            "-device", "virtio-serial-pci",
            "-chardev", f"file,id=console,path={os.path.join(work, 'console.log')}",
            "-device", "virtconsole,chardev=console",
            "-chardev", sock("agent"), "-device", "virtserialport,chardev=agent,name=agent",
            "-fsdev", "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap",
            "-device", "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot",
            "-chardev", sock("qmp"), "-mon", "chardev=qmp,mode=control",
            "-trace", f"events={os.path.join(work, 'trace-events')}",
            "-D", os.path.join(work, "qemu.log"),
        ]
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(work, "qemu.out"), "w"),
                                     stderr=subprocess.STDOUT,
                                     pass_fds=[end.fileno() for end in theirs.values()],
                                     preexec_fn=end_with_parent)
        # The stage's limit holds whatever hangs: the machine goes, and every wait on it ends.
        self.watchdog = threading.Timer(max(1.0, DEADLINE - time.monotonic()), self.kill)
        self.watchdog.daemon = True
        self.watchdog.start()
        for end in theirs.values():
            end.close()
        try:
            self.uart = FarEnd(ours["uart"], "uart")
            self.ftdi = FarEnd(ours["ftdi"], "ftdi")
            self.uart.start()
            self.ftdi.start()
            self.qmp_sock = ours["qmp"]
            self.qmp_sock.settimeout(30)
            self.qmp = self.qmp_sock.makefile("rw", encoding="utf-8")
            try:
                greeting = self.qmp.readline()
            except socket.timeout:
                greeting = ""
            if not greeting:
                raise Failure(f"QEMU did not start: {self.output()}")
            self.qmp_sock.settimeout(None)
            self.ask_qemu("qmp_capabilities")
            self.control = ours["agent"]
            self.control_file = self.control.makefile("rw", encoding="utf-8")
            self.control.settimeout(90)
            try:
                ready = json.loads(self.control_file.readline())
            except (socket.timeout, ValueError):
                raise Failure(f"the agent did not start in the machine: {self.console()}")
            if not ready.get("ready"):
                raise Failure(f"the agent did not start: {ready}")
            self.boot_seconds = time.monotonic() - self.started
        except BaseException:
            self.watchdog.cancel()
            self.kill()
            self.qemu.wait()
            raise

    def output(self):
        try:
            return open(os.path.join(self.work, "qemu.out")).read().strip()[-2000:]
        except OSError:
            return ""

    def console(self):
        try:
            return open(os.path.join(self.work, "console.log"), errors="replace").read()[-3000:]
        except OSError:
            return ""

    def trace(self):
        try:
            return open(os.path.join(self.work, "qemu.log"), errors="replace").read()
        except OSError:
            return ""

    def ask_qemu(self, command, **arguments):
        self.qmp.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.qmp.flush()
        while True:
            line = self.qmp.readline()
            if not line:
                raise Failure(f"QEMU ended: {self.output()}")
            message = json.loads(line)
            if "event" in message:
                self.events.append(message)
            elif "error" in message:
                raise Failure(f"QMP {command}: {message['error']}")
            else:
                return message.get("return")

    def wait_event(self, name, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(event["event"] == name for event in self.events):
                self.events = [e for e in self.events if e["event"] != name]
                return True
            self.qmp_sock.settimeout(max(0.05, end - time.monotonic()))
            try:
                line = self.qmp.readline()
            except (socket.timeout, OSError):
                continue
            finally:
                self.qmp_sock.settimeout(None)
            if line:
                self.events.append(json.loads(line))
        return False

    def agent(self, request, timeout=30):
        self.control.settimeout(timeout)
        self.control_file.write(request + "\n")
        self.control_file.flush()
        try:
            reply = json.loads(self.control_file.readline())
        except (socket.timeout, ValueError):
            raise Failure(f"the agent did not answer '{request}': {self.console()}")
        if os.environ.get("VINTRALA_DRIVERS_VERBOSE"):
            print(f"  {time.monotonic() - self.started:7.2f} {json.dumps(reply, ensure_ascii=False)}")
        return reply

    def kill(self):
        if self.qemu.poll() is None:
            self.qemu.kill()  # this QEMU, by its own process

    def stop(self):
        self.watchdog.cancel()
        if self.qemu.poll() is None:
            try:
                self.agent("quit", timeout=5)
                self.qemu.wait(timeout=10)
            except (Failure, OSError, subprocess.TimeoutExpired):
                pass
        self.kill()
        self.qemu.wait()
        for far_end in (self.uart, self.ftdi):
            far_end.stopping = True


# ---------------------------------------------------------------- the checks

class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what):
        print(("ok: " if ok else "FAIL: ") + what, flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def count_in(text):
    """The byte count a question or a message gives ("Aún quedan 15.601 bytes", "1 byte")."""
    found = re.search(r"(\d[\d.]*) bytes?\b", text)
    return int(found.group(1).replace(".", "")) if found else None


def grouped(number):
    return f"{number:,}".replace(",", " ")


def last_trace(trace, event):
    lines = [line for line in trace.splitlines() if event in line]
    return lines[-1] if lines else ""


def check_port(machine, checks, number, path, far_end_name):
    """Connect, the driver's settings, hola out and the greeting back."""
    port = f"COM{number} ({path})"
    reply = machine.agent(f"connect {number}")
    if not checks.check(reply["caption"] == "DESCONECTAR" and not reply["reports"],
                        f"{port} connects: {reply['caption']} {reply['reports']}"):
        return False
    settings = machine.agent(f"termios {path}")["settings"]
    wanted = {"ospeed": 9600, "ispeed": 9600, "data_bits": 8, "parity": False,
              "two_stop_bits": False, "rts_cts": False, "xon_xoff": False, "canonical": False,
              "echo": False, "output_processing": False, "receiver_on": True}
    wrong = {key: settings.get(key) for key, value in wanted.items() if settings.get(key) != value}
    checks.check(not wrong, f"{port} line settings in the driver: 9600 8N1, raw, no flow "
                            f"control {'' if not wrong else wrong}")
    machine.agent("send hola")
    if far_end_name == "board":
        time.sleep(0.5)
        got = bytes.fromhex(machine.agent("board")["received"])
    else:
        got = read_exactly(getattr(machine, far_end_name), b"hola")
    checks.check(got == b"hola", f"{port} sends exactly 'hola': the far end got {got!r}")
    reply = machine.agent("expect Hola, qué tal 5")
    checks.check(reply["shown"] == "Hola, qué tal",
                 f"{port} shows exactly «Hola, qué tal»: {reply['shown']!r}")
    return True


def check_unplug(machine, checks, number, path, unplug, replug, far_end_name):
    port = f"COM{number} ({path})"
    unplug()
    reply = machine.agent("wait-report 5")
    health = machine.agent("health 1.5")
    reports = reply["reports"] + health["reports"]
    lost = f"Se ha perdido la conexión con {port}"
    checks.check(len(reports) == 1 and reports[0].startswith(lost) and
                 reply["caption"] == "CONECTAR" and health["caption"] == "CONECTAR",
                 f"{port} unplugged: one message within {reply['report_ms']} ms, CONECTAR back: "
                 f"{reports} {health['caption']}")
    # The kernel takes the node away once no descriptor holds the unplugged device.
    gone = machine.agent(f"wait-node !{path} 5")
    checks.check(health["cpu_ms"] <= 150 and not health["line_descriptors"] and gone["ok"],
                 f"{port} unplugged: {health['cpu_ms']} ms of processor in 1.5 s, descriptors "
                 f"left on lines: {health['line_descriptors']}, the node "
                 f"{'gone' if gone['ok'] else 'still there'}")
    replug()
    node = machine.agent(f"wait-node {path} 15")
    checks.check(node["ok"], f"{port} plugged back: the node is back after {node['ms']} ms")
    machine.agent("open")
    if check_port(machine, checks, number, path, far_end_name):
        reply = machine.agent("press")
        checks.check(reply["caption"] == "CONECTAR" and not reply["reports"],
                     f"{port} disconnects after the replug: {reply['caption']} {reply['reports']}")


# On COM1 read at 960 B/s, the driver holding up to 4 095 bytes of what was sent: what the user
# does, and how many bytes were sent just before.
PACED_CASES = [
    ("closing, «Cerrar y descartar»", 20000, ["answer discard", "close"]),
    ("closing, «Seguir enviando», closing again with the driver still full", 8000,
     ["answer keep", "close", "run 4.5", "answer discard", "close 12"]),
    ("closing with 300 bytes, a third of a second of the line", 300,
     ["answer discard", "close"]),
    ("DESCONECTAR with the bytes in the driver", 3000, ["answer discard", "press"]),
    ("DESCONECTAR, «Desconectar y descartar»", 20000, ["answer discard", "press"]),
    ("DESCONECTAR with 300 bytes", 300, ["answer discard", "press"]),
]


def paced_case(machine, checks, title, size, steps):
    """Sends `size` bytes on COM1 read at 960 B/s, then does `steps`: what never reached the far
    end must be what the window said, within the FIFO, and the window must answer at once."""
    uart = machine.uart
    machine.agent("open")
    reply = machine.agent("connect 1")
    if not checks.check(reply["caption"] == "DESCONECTAR", f"{title}: COM1 connects"):
        return
    uart.pace(LINE_RATE)
    uart.take()
    machine.agent(f"send-bulk {size}")
    shown, slowest, asked, closed = [], 0, [], False
    for step in steps:
        reply = machine.agent(step, timeout=60)
        slowest = max(slowest, reply["longest_gap_ms"])
        for question in reply["questions"]:
            if os.environ.get("VINTRALA_DRIVERS_VERBOSE"):
                print(f"  the far end has {len(uart.received)} bytes")
            asked.append(question)
            slowest = max(slowest, question["after_ms"])
        shown.append((step, reply))
        closed = closed or reply.get("closed", False) or reply.get("caption") == "CONECTAR"
    # Whatever is still on its way reaches the far end at full speed now.
    uart.pace(None)
    time.sleep(1.0)
    received = uart.take()
    # What the user was told would be, or had been, thrown away: a question answered with the
    # discard, or a message.
    told = [count_in(q["text"]) for q in asked if q["discarded"]]
    told += [count_in(r) for _, reply in shown for r in reply["reports"]]
    told = [count for count in told if count is not None]
    lost = size - len(received)
    pattern = bytes(ord("A") + i % 26 for i in range(len(received)))
    checks.check(received == pattern, f"{title}: the far end got the first {grouped(len(received))}"
                                      f" bytes in order")
    # The last count the user read is what was thrown away at their word or announced.
    last_told = told[-1] if told else 0
    detail = (f"{grouped(lost)} of {grouped(size)} bytes never reached the far end; the window "
              f"said {[grouped(c) for c in told] or 'nothing'}")
    checks.check(closed and abs(last_told - lost) <= FIFO, f"{title}: {detail}")
    checks.check(slowest <= RESPONSIVE_MS,
                 f"{title}: the window answered within {slowest} ms (questions after "
                 f"{[q['after_ms'] for q in asked]} ms)")


def run(build_dir):
    if platform.machine() != "x86_64":
        skip(f"the test machine runs amd64 programs, and this host is {platform.machine()}")
    if not shutil.which("qemu-system-x86_64"):
        skip("qemu-system-x86_64 is not installed (Debian's qemu-system-x86)")
    agent = os.path.join(build_dir, "tests", "driver_agent")
    if any(c.isspace() or c == "," for c in os.path.abspath(agent) + HERE):
        skip("the machine's kernel command line names the agent, whose path has a space")
    if not os.access(agent, os.X_OK):
        raise Failure(f"{agent} is not built")
    fetched = subprocess.run([os.path.join(ROOT, "tools", "debian_kernel.sh")],
                             capture_output=True, text=True)
    if fetched.returncode != 0:
        skip(f"Debian's kernel package could not be had: {fetched.stderr.strip()[-500:]}")
    kernel_dir = fetched.stdout.strip()
    cache = os.path.dirname(kernel_dir)
    checks = Checks()
    work = tempfile.mkdtemp(prefix="vintrala-drivers-")
    machine = None
    try:
        machine = Machine(build_dir, kernel_dir, cache, work)
        print(f"drivers: Debian's {os.path.basename(kernel_dir)} up in "
              f"{machine.boot_seconds:.1f} s", flush=True)
        machine.agent("open")
        reply = machine.agent("connect 2")
        checks.check(reply["caption"] == "CONECTAR" and len(reply["reports"]) == 1 and
                     "el puerto no existe" in reply["reports"][0],
                     f"COM2 (/dev/ttyS1), an 8250 slot with no UART, is refused as missing: "
                     f"{reply['reports']}")

        if check_port(machine, checks, 1, "/dev/ttyS0", "uart"):
            trace = last_trace(machine.trace(), "serial_update_parameters")
            checks.check(re.search(r"baudrate=9600 parity='N' data=8 stop=1", trace) is not None,
                         f"COM1: the 16550 was programmed for 9600 8N1: {trace.strip()}")
            reply = machine.agent("press")
            checks.check(reply["caption"] == "CONECTAR" and not reply["reports"],
                         f"COM1 disconnects: {reply['caption']} {reply['reports']}")

        machine.agent("open")
        if check_port(machine, checks, 3, "/dev/ttyUSB0", "ftdi"):
            trace = machine.trace()
            programmed = [last_trace(trace, event).strip() for event in
                          ("usb_serial_set_baud", "usb_serial_set_data",
                           "usb_serial_set_flow_control")]
            checks.check(re.search(r"baud rate 9600\b", programmed[0]) is not None and
                         re.search(r"parity N, data bits 8, stop bits 1", programmed[1]) and
                         re.search(r"flow control 0\b", programmed[2]) is not None,
                         f"COM3: the FT232 was programmed for 9600 8N1 without flow control: "
                         f"{programmed}")

            def unplug():
                machine.ask_qemu("device_del", id="ftdi0")

            def replug():
                if not machine.wait_event("DEVICE_DELETED"):
                    raise Failure("QEMU did not unplug the FT232")
                machine.ask_qemu("device_add", driver="usb-serial", bus="xhci.0", chardev="ftdi",
                                 id="ftdi0")

            check_unplug(machine, checks, 3, "/dev/ttyUSB0", unplug, replug, "ftdi")

        machine.agent("open")
        if check_port(machine, checks, 5, "/dev/ttyACM0", "board"):
            check_unplug(machine, checks, 5, "/dev/ttyACM0",
                         lambda: machine.agent("board-plug off"),
                         lambda: machine.agent("board-plug on"), "board")

        for title, size, steps in PACED_CASES:
            paced_case(machine, checks, title, size, steps)
    except Failure as failure:
        checks.check(False, str(failure))
    finally:
        if machine:
            machine.stop()
            if checks.failed:
                print("drivers: the machine's console:\n" + machine.console())
        shutil.rmtree(work, ignore_errors=True)
    if time.monotonic() > DEADLINE:
        checks.check(False, "the stage took longer than its 4 minutes")
    print(f"drivers: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: run_driver_tests.py BUILD_DIR")
    # Ended from outside, the machine still goes with the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.monotonic()
    status = run(sys.argv[1])
    print(f"drivers: {time.monotonic() - started:.0f} s")
    sys.exit(status)
