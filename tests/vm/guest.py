# SPDX-License-Identifier: MIT
"""A small Linux guest in QEMU whose kernel drives real serial hardware:
an FTDI USB-serial adapter (ftdi_sio) and 16550 UARTs (8250), each wired to
a pseudo-terminal on the host where a virtual reader sits.

The guest has no disk and no network. It boots Debian's own kernel (the ELF
image taken out of its bzImage, which boots about 3 s sooner under software
emulation) with an initramfs made here from Debian's packages: busybox, the
USB and serial modules, and the program with its shared libraries.

Its console (ttyS0) is the harness's only way in: it types shell commands
and reads framed answers. Commands run as background jobs whose output goes
to files, so that the console carries nothing but the answers it asked for.

QEMU never outlives the harness: it runs in a process group of its own,
dies with the harness's thread that started it (PR_SET_PDEATHSIG), is
killed by its process id when the run's time limit passes, and on every way
out of stop().
"""

import base64
import ctypes
import glob
import json
import lzma
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"

# The modules the USB side needs, in the order they load (no index, no modprobe).
MODULES = ["usb/common/usb-common", "usb/core/usbcore", "usb/host/xhci-hcd", "usb/host/xhci-pci",
           "usb/serial/usbserial", "usb/serial/ftdi_sio"]

READY = "@@READY"
PR_SET_PDEATHSIG = 1


class GuestFailure(AssertionError):
    pass


class Missing(Exception):
    """Something the guest needs is not on this machine: what it is, and the
    Debian package that brings it."""

    def __init__(self, what, package):
        Exception.__init__(self, what)
        self.what = what
        self.package = package


def natural(name):
    """A sort key that orders "ttyS4" before "ttyS10", as tollenbrix ports does."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def kernel_version():
    """The newest kernel with both its image in /boot and its modules."""
    versions = []
    for image in glob.glob("/boot/vmlinuz-*"):
        version = image[len("/boot/vmlinuz-"):]
        if os.path.exists(module_path(version, MODULES[-1])):
            versions.append(version)
    if not versions:
        raise Missing("a kernel in /boot with its modules in /lib/modules", "linux-image-amd64")
    return sorted(versions, key=natural)[-1]


def module_path(version, module):
    """The module's file; Debian may ship it compressed."""
    base = "/lib/modules/%s/kernel/drivers/%s.ko" % (version, module)
    for path in (base, base + ".xz"):
        if os.path.exists(path):
            return path
    return base


def check_tools():
    """Raises Missing when QEMU, a static busybox or cpio is not here."""
    if shutil.which(QEMU) is None:
        raise Missing(QEMU, "qemu-system-x86")
    # Busybox runs in the guest without libraries only when it is static.
    linked = subprocess.run(["ldd", BUSYBOX], capture_output=True, text=True) if os.path.exists(
        BUSYBOX) else None
    if linked is None or linked.returncode == 0:
        raise Missing("a static busybox (%s)" % BUSYBOX, "busybox-static")
    if shutil.which("cpio") is None:
        raise Missing("cpio", "cpio")


def elf_kernel(version, cache):
    """The uncompressed kernel inside /boot/vmlinuz-VERSION, kept in cache."""
    image = "/boot/vmlinuz-%s" % version
    stamp = "%s-%d" % (version, os.path.getmtime(image))
    path = os.path.join(cache, "vmlinux-" + stamp)
    if os.path.exists(path):
        return path
    with open(image, "rb") as f:
        data = f.read()
    at = data.find(b"\xfd7zXZ\x00")
    while at >= 0:
        try:
            elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[at:])
        except lzma.LZMAError:
            elf = b""
        if elf.startswith(b"\x7fELF"):
            for old in glob.glob(os.path.join(cache, "vmlinux-*")):
                os.unlink(old)
            with open(path + ".part", "wb") as f:
                f.write(elf)
            os.rename(path + ".part", path)
            return path
        at = data.find(b"\xfd7zXZ\x00", at + 1)
    # Not an xz-compressed image: QEMU boots the bzImage itself, only slower.
    return image


def libraries(program):
    """The shared libraries program loads, as ldd finds them, with the loader."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            found.append(match.group(1))
    return found


def unpack_module(source, target):
    if source.endswith(".xz"):
        with lzma.open(source) as f, open(target, "wb") as out:
            out.write(f.read())
    else:
        shutil.copyfile(source, target)


RC = r"""#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
dmesg -n 1
for m in %(modules)s; do insmod /lib/modules/$m.ko || echo "@@MODULE $m"; done
# The adapters enumerate after the modules load: wait for as many as were plugged in.
want=$(sed -n 's/.*tollenbrix.usb=\([0-9]*\).*/\1/p' /proc/cmdline)
i=0
while [ $i -lt 1000 ] && [ "$(ls /dev/ttyUSB* 2>/dev/null | wc -l)" -lt "${want:-0}" ]; do
  usleep 10000
  i=$((i + 1))
done
mkdir -p /jobs
"""

PROFILE = r"""stty -echo -onlcr
PS1=''
PS2=''
export PATH=/bin:/sbin
echo %s
""" % READY

INITTAB = """::sysinit:/etc/rcS
ttyS0::respawn:/bin/sh -l
"""


def build_initramfs(folder, program, version):
    """Lays out the guest's files in folder/root (the program and its
    libraries among them) and packs them into folder/initramfs.cpio."""
    root = os.path.join(folder, "root")
    if os.path.exists(root):
        shutil.rmtree(root)
    for sub in ("bin", "sbin", "etc", "proc", "sys", "dev", "tmp", "lib/modules", "root", "work"):
        os.makedirs(os.path.join(root, sub))
    shutil.copy2(BUSYBOX, os.path.join(root, "bin/busybox"))
    applets = subprocess.run([BUSYBOX, "--list"], capture_output=True, text=True,
                             check=True).stdout.split()
    for applet in applets:
        if applet != "busybox":
            os.symlink("busybox", os.path.join(root, "bin", applet))
    os.symlink("bin/busybox", os.path.join(root, "init"))
    names = []
    for module in MODULES:
        name = os.path.basename(module)
        unpack_module(module_path(version, module), os.path.join(root, "lib/modules", name + ".ko"))
        names.append(name)
    files = {"/etc/rcS": RC % {"modules": " ".join(names)}, "/etc/profile": PROFILE,
             "/etc/inittab": INITTAB,
             "/etc/passwd": "root:x:0:0:root:/root:/bin/sh\n"
                            "nobody:x:65534:65534:nobody:/work:/bin/sh\n",
             "/etc/group": "root:x:0:\ndialout:x:20:\nnogroup:x:65534:\n"}
    for path, text in files.items():
        with open(root + path, "w") as f:
            f.write(text)
    os.chmod(root + "/etc/rcS", 0o755)
    shutil.copy2(program, os.path.join(root, "bin/tollenbrix"))
    for library in libraries(program):
        target = root + library
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.realpath(library), target)
    image = os.path.join(folder, "initramfs.cpio")
    listing = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                       input=listing, stdout=out, check=True)
    return image


def die_with_parent(parent):
    """In a child before exec: the kernel kills it when the harness's thread
    that started it ends, however the harness ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    # The harness may have died between the fork and the prctl.
    if os.getppid() != parent:
        os._exit(1)
    # Apart from the harness's group: a Ctrl-C meant for it is its to pass on.
    os.setpgid(0, 0)


def child_of(parent):
    """The preexec function for a child that must not outlive parent (a pid)."""
    return lambda: die_with_parent(parent)


class Job:
    """A command running in the background in the guest."""

    def __init__(self, guest, number):
        self.guest = guest
        self.number = number
        self.folder = "/jobs/%d" % number

    def wait(self, timeout=120):
        """Waits for the job to end; returns (stdout, stderr, status)."""
        self.guest.wait_jobs(self.number, timeout)
        out, _ = self.guest.shell("cat %s/st; base64 %s/out; echo @@SPLIT; base64 %s/err" % (
            self.folder, self.folder, self.folder))
        status, _, rest = out.partition(b"\n")
        stdout, _, stderr = rest.partition(b"@@SPLIT\n")
        return base64.b64decode(stdout), base64.b64decode(stderr), int(status)


class Guest:
    """A running guest with its serial ports. The constructor starts QEMU;
    boot() waits for the guest's shell; stop() ends QEMU, also when it is
    called from another thread or when the time limit did already."""

    def __init__(self, folder, kernel, initramfs, isa, pci, usb, modem_library=None,
                 modem_dir=None, time_limit=240.0):
        """isa: the host pseudo-terminals (slave paths) of the guest's ISA
        UARTs, which become ttyS1 and on; pci: those of the UARTs of a PCI
        card (at most 4), ttyS4 to ttyS7; usb: those of the FTDI adapters,
        on the USB controller's ports 1 and on."""
        self.folder = folder
        self.qmp_path = os.path.join(folder, "qmp")
        self.console_log = open(os.path.join(folder, "console.log"), "wb")
        self.lock = threading.Lock()
        self.buffer = b""
        self.cond = threading.Condition()
        self.closed = False
        self.timed_out = False
        self.exchanges = 0
        self.jobs = 0
        self.pending = set()
        self.ended = set()
        self.polling = False
        self.qmp = None
        self.qmp_lock = threading.Lock()
        self.qmp_buffer = b""
        self.events = []
        append = "console=ttyS0 quiet panic=-1 8250.nr_uarts=8 tollenbrix.usb=%d" % len(usb)
        command = [QEMU, "-accel", "tcg,tb-size=32", "-m", "256", "-smp", "1", "-nodefaults",
                   "-no-user-config", "-display", "none", "-vga", "none", "-no-reboot",
                   "-kernel", kernel, "-initrd", initramfs, "-append", append,
                   "-chardev", "stdio,id=console,signal=off",
                   "-device", "isa-serial,chardev=console",
                   "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path]
        for i, path in enumerate(isa):
            command += ["-chardev", "serial,id=isa%d,path=%s" % (i, path),
                        "-device", "isa-serial,chardev=isa%d" % i]
        if pci:
            card = "pci-serial-4x"
            for i, path in enumerate(pci):
                command += ["-chardev", "serial,id=pci%d,path=%s" % (i, path)]
                card += ",chardev%d=pci%d" % (i + 1, i)
            command += ["-device", card]
        if usb:
            command += ["-device", "qemu-xhci,id=xhci,p2=8,p3=0"]
        for i, path in enumerate(usb):
            command += ["-chardev", "serial,id=%s,path=%s" % (self.usb_chardev(i), path),
                        "-device", self.usb_device_args(i)]
        env = dict(os.environ)
        if modem_library is not None:
            env["LD_PRELOAD"] = modem_library
            env["TOLLENBRIX_MODEM_DIR"] = modem_dir
        self.started = time.monotonic()
        # QEMU holds its own copy of the error file; this one is not needed.
        with open(os.path.join(folder, "qemu.stderr"), "wb") as errors:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=errors, env=env,
                                            preexec_fn=child_of(os.getpid()))
        with open(os.path.join(folder, "qemu.pid"), "w") as f:
            f.write("%d\n" % self.process.pid)
        self.limit = threading.Timer(time_limit, self._time_up)
        self.limit.daemon = True
        self.limit.start()
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()

    @staticmethod
    def usb_chardev(i):
        return "usb%d" % i

    @staticmethod
    def usb_device_args(i):
        """The -device text of FTDI adapter i (for device_add, a dict of the same)."""
        return "usb-serial,bus=xhci.0,port=%d,chardev=usb%d,id=ftdi%d" % (i + 1, i, i)

    def _time_up(self):
        self.timed_out = True
        self.kill()

    def kill(self):
        """Ends QEMU by its process id, at once."""
        if self.process.poll() is None:
            try:
                os.kill(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()

    def peak_memory(self):
        """QEMU's peak resident memory in MiB, while it runs; None after."""
        try:
            with open("/proc/%d/status" % self.process.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return None

    def stop(self):
        self.limit.cancel()
        self.kill()
        if self.qmp is not None:
            self.qmp.close()
        self.console_log.close()

    def _pump(self):
        fd = self.process.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.console_log.write(chunk)
                self.console_log.flush()
                self.buffer += chunk
                self.cond.notify_all()

    def _wait_for(self, marker, timeout):
        """Waits until the console's unread text holds marker (bytes);
        returns what came before it and drops both. Each new piece of text
        is searched once, so a long answer costs no more than its length."""
        deadline = time.monotonic() + timeout
        searched = 0
        with self.cond:
            while True:
                at = self.buffer.find(marker, max(0, searched - len(marker)))
                if at >= 0:
                    before = self.buffer[:at]
                    self.buffer = self.buffer[at + len(marker):]
                    return before
                searched = len(self.buffer)
                if self.closed:
                    raise GuestFailure("QEMU ended (%s); the console said:\n%s" % (
                        "the time limit" if self.timed_out else "status %s" % self.process.poll(),
                        self.buffer.decode("latin-1")[-2000:]))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise GuestFailure("the guest did not answer within %ds; the console "
                                       "said:\n%s" % (timeout,
                                                      self.buffer.decode("latin-1")[-2000:]))
                self.cond.wait(left)

    def boot(self, timeout=120):
        """Waits for the guest's shell. Returns the seconds since QEMU started."""
        before = self._wait_for(READY.encode() + b"\n", timeout)
        if b"@@MODULE" in before:
            raise GuestFailure("a module did not load:\n" + before.decode("latin-1"))
        self.ready = time.monotonic() - self.started
        return self.ready

    def shell(self, script, timeout=60):
        """Runs script in the guest's shell, in the foreground, with its
        output on the console (it must be quick: it holds the console).
        Returns (what it printed, its status)."""
        with self.lock:
            self.exchanges += 1
            tag = b"@@%d" % self.exchanges
            encoded = base64.b64encode(script.encode()).decode()
            # A terminal line holds at most 4095 characters.
            lines = [encoded[i:i + 1024] for i in range(0, len(encoded), 1024)]
            text = "rm -f /tmp/q\n" + "".join("echo %s >>/tmp/q\n" % line for line in lines)
            text += ("base64 -d /tmp/q >/tmp/q.sh; echo %s-B; sh /tmp/q.sh; echo %s-E $?\n"
                     % (tag.decode(), tag.decode()))
            self.process.stdin.write(text.encode())
            self.process.stdin.flush()
            self._wait_for(tag + b"-B\n", timeout)
            out = self._wait_for(tag + b"-E ", timeout)
            status = self._wait_for(b"\n", timeout)
            return out, int(status)

    def job(self, script, folder, stdin=b"", env=None):
        """Starts script in the background in the guest folder (made when
        missing), input stdin, with the variables of env. Returns its Job."""
        with self.lock:
            self.jobs += 1
            number = self.jobs
        job = Job(self, number)
        exports = "".join("export %s='%s'\n" % item for item in (env or {}).items())
        setup = ("mkdir -p %(d)s '%(f)s'\n"
                 "base64 -d >%(d)s/cmd <<'EOF'\n%(cmd)s\nEOF\n"
                 "base64 -d >%(d)s/in <<'EOF'\n%(in)s\nEOF\n"
                 "cd '%(f)s' && (sh %(d)s/cmd <%(d)s/in >%(d)s/out 2>%(d)s/err; "
                 "echo $? >%(d)s/st.part; mv %(d)s/st.part %(d)s/st) </dev/null >/dev/null 2>&1 &\n"
                 % {"d": job.folder, "f": folder, "cmd": wrap(base64.b64encode(
                     (exports + script).encode())), "in": wrap(base64.b64encode(stdin))})
        out, status = self.shell(setup)
        if status != 0:
            raise GuestFailure("cannot start a command in the guest: %r" % out)
        return job

    def wait_jobs(self, number, timeout):
        """Waits until job number has ended. One waiter at a time asks the
        guest which jobs ended, for all of them: polls cost the console."""
        deadline = time.monotonic() + timeout
        with self.cond:
            self.pending.add(number)
        while True:
            with self.cond:
                if number in self.ended:
                    self.ended.discard(number)
                    return
                if time.monotonic() > deadline:
                    self.pending.discard(number)
                    raise GuestFailure("a command in the guest did not end within %ds" % timeout)
                if self.polling:
                    self.cond.wait(0.5)
                    continue
                self.polling = True
                asked = sorted(self.pending)
            out = b""
            try:
                out, _ = self.shell("for n in %s; do [ -f /jobs/$n/st ] && echo $n; done; true"
                                    % " ".join(map(str, asked)))
            finally:
                with self.cond:
                    self.polling = False
                    done = {int(n) for n in out.split()}
                    self.pending -= done
                    self.ended |= done
                    self.cond.notify_all()
            if not done:
                time.sleep(0.05)

    def read_file(self, path):
        """The bytes of a file in the guest, or None when it is not there."""
        out, status = self.shell("test -f '%s' && base64 '%s'" % (path, path))
        return base64.b64decode(out) if status == 0 else None

    def digest(self, path):
        """The size and SHA-1 of a file in the guest, or None when it is not there."""
        out, status = self.shell("test -f '%s' && wc -c <'%s' && sha1sum '%s'" % (path, path, path))
        if status != 0:
            return None
        size, sha1 = out.split()[:2]
        return int(size), sha1.decode()

    def write_file(self, path, data):
        out, status = self.shell("mkdir -p \"$(dirname '%s')\"; base64 -d >'%s' <<'EOF'\n%s\nEOF\n"
                                 % (path, path, wrap(base64.b64encode(data))))
        if status != 0:
            raise GuestFailure("cannot write %s in the guest: %r" % (path, out))

    def usb_tty(self, i):
        """The name of the tty of FTDI adapter i ("/dev/ttyUSB0"), or None
        while it is not plugged in: the one whose device sits on the USB
        controller's port i + 1."""
        out, _ = self.shell("for t in /sys/class/tty/ttyUSB*; do case $(realpath $t/device) in "
                            "*/1-%d:1.0/*) echo ${t##*/};; esac; done" % (i + 1))
        name = out.decode().strip()
        return "/dev/" + name if name else None

    def wait_usb_tty(self, i, timeout=20):
        """Waits for FTDI adapter i's tty node; returns its name."""
        deadline = time.monotonic() + timeout
        while True:
            name = self.usb_tty(i)
            if name is not None:
                out, status = self.shell("test -c %s" % name)
                if status == 0:
                    return name
            if time.monotonic() > deadline:
                raise GuestFailure("FTDI adapter %d did not come within %ds" % (i, timeout))
            time.sleep(0.05)

    # QMP ----------------------------------------------------------------

    def monitor(self, command, **arguments):
        """Runs a QMP command; returns its answer's "return"."""
        with self.qmp_lock:
            if self.qmp is None:
                self.qmp = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.qmp.settimeout(30)
                self.qmp.connect(self.qmp_path)
                self._qmp_message()
                self._qmp_send("qmp_capabilities")
            return self._qmp_send(command, **arguments)

    def _qmp_send(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.qmp.sendall(json.dumps(message).encode() + b"\n")
        while True:
            answer = self._qmp_message()
            if "event" in answer:
                self.events.append(answer)
                continue
            if "error" in answer:
                raise GuestFailure("QMP %s: %s" % (command, answer["error"]))
            return answer.get("return")

    def _qmp_message(self):
        while b"\n" not in self.qmp_buffer:
            chunk = self.qmp.recv(65536)
            if not chunk:
                raise GuestFailure("QEMU's monitor closed")
            self.qmp_buffer += chunk
        line, self.qmp_buffer = self.qmp_buffer.split(b"\n", 1)
        return json.loads(line)

    def wait_event(self, name, device, timeout=20):
        """Waits for QMP event name (DEVICE_DELETED) about device; returns it."""
        deadline = time.monotonic() + timeout
        with self.qmp_lock:
            while True:
                for event in self.events:
                    if event["event"] == name and event.get("data", {}).get("device") == device:
                        self.events.remove(event)
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise GuestFailure("no %s of %s from QEMU within %ds" % (name, device, timeout))
                self.qmp.settimeout(left)
                try:
                    self.events.append(self._qmp_message())
                except socket.timeout:
                    pass
                finally:
                    self.qmp.settimeout(30)

    def unplug_usb(self, i):
        """Pulls FTDI adapter i out: device_del, and waits until QEMU says it is gone."""
        self.monitor("device_del", id="ftdi%d" % i)
        self.wait_event("DEVICE_DELETED", "ftdi%d" % i)

    def plug_usb(self, i, path):
        """Plugs FTDI adapter i back in, wired to the host pseudo-terminal
        path: a chardev of its own, since one whose host end closed stays closed."""
        chardev = self.usb_chardev(i)
        self.monitor("chardev-remove", id=chardev)
        self.monitor("chardev-add", id=chardev, backend={"type": "serial",
                                                         "data": {"device": path}})
        options = dict(part.split("=") for part in self.usb_device_args(i).split(",")[1:])
        options["port"] = str(i + 1)
        self.monitor("device_add", driver="usb-serial", **options)


def wrap(encoded):
    """Base64 text in lines a heredoc takes."""
    text = encoded.decode()
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76))
