# SPDX-License-Identifier: MIT
"""Runs the real program against the virtual reader and records what happened.

A scenario starts a virtual reader on a pseudo-terminal, starts tollenbrix
(natively, or tollenbrix.exe under Wine) in a scratch folder pointed at it,
types its input lines only once the program has prompted for them, and then
hands back the whole transcript, the exit status, the files left in the
folder and what the reader received.
"""

import errno
import fcntl
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PROMPT_TIMEOUT = 60.0  # generous: CI may run on two busy cores
EXIT_TIMEOUT = 90.0  # for a scenario; a benchmark sets its own

# The end of a dump is 50 empty polls 50 ms apart.
SILENCE = 49 * 0.050

# Who runs the program in scenarios that must not run as root: the
# exclusive mode of a serial port binds only normal users.
NOBODY = 65534


def become_nobody():
    """Drops every right of the running process to the user nobody's."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
# How every Windows program is started. Debian's wine64 is linked at a fixed
# address (0x7d000000) and runs without Wine's preloader, so the kernel puts
# its heap anywhere in the gigabyte above it. About one start in several
# thousand has the heap on 0x7ffe0000, the page Wine shares with the program:
# that start ends at once with status 1 ("failed to map the shared user
# data"). setarch -R lays the address space out the same on every start.
WINE_RUN = ["setarch", "-R", WINE]
# Wine's words on a program it could not start, and nothing else.
WINE_DEBUG = "-all,err+virtual"

# What the Windows half needs on this machine, and the Debian package that
# brings it: CMake makes a test of the missing one (run_scenario.py --missing).
WINDOWS_NEEDS = {
    "wine": ("Wine (%s), which runs tollenbrix.exe," % WINE, "wine64"),
    "mingw": ("mingw-w64 (x86_64-w64-mingw32-g++), which builds tollenbrix.exe,",
              "g++-mingw-w64-x86-64"),
}


def config_for(port, baud):
    """A "config.ini" for port (1 to 16) at baud: a one-digit index is followed
    by a line feed, a two-digit one fills its two bytes alone."""
    index = port - 1
    return ("%d\n%d" % (index, baud) if index < 10 else "%d%d" % (index, baud)).encode()


class ScenarioFailure(AssertionError):
    pass


class Skipped(Exception):
    """A scenario that cannot be played in this mode, with the reason."""


class Now:
    """An input line typed at once, without waiting for a prompt."""

    def __init__(self, line):
        self.line = line


class Pause:
    """Waits for the next prompt, then this long, then types the next line."""

    def __init__(self, seconds):
        self.seconds = seconds


class Result:
    def __init__(self, output, status, folder, reader, usage):
        self.output = output
        self.usage = usage
        self.transcript = output.text()
        self.status = status
        self.folder = folder
        self.reader = reader

    def seconds_between(self, first, then):
        """Seconds from the output's first holding first to its holding then."""
        return self.output.time_of(then) - self.output.time_of(first)

    def file(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def files(self):
        return sorted(n for n in os.listdir(self.folder) if n != "config.ini")


class Reader:
    """A running virtual reader."""

    def __init__(self, binary, folder, args, preexec=None):
        """preexec runs in the reader's process before it starts."""
        self.folder = folder
        self.path_file = os.path.join(folder, "pty")
        self.record_file = os.path.join(folder, "received")
        self.log_file = os.path.join(folder, "events")
        command = [binary, "--path-file", self.path_file, "--record", self.record_file,
                   "--log", self.log_file] + list(args)
        self.command = command
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        preexec_fn=preexec)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.path_file):
            if self.process.poll() is not None:
                raise ScenarioFailure("the virtual reader did not start: "
                                      + self.process.stderr.read().decode(errors="replace"))
            if time.monotonic() > deadline:
                raise ScenarioFailure("the virtual reader did not name its line")
            time.sleep(0.01)
        with open(self.path_file) as f:
            self.path = f.read().strip()
        self.received = b""
        self.events = []

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise ScenarioFailure("the virtual reader did not stop")
        with open(self.record_file, "rb") as f:
            self.received = f.read()
        with open(self.log_file) as f:
            self.events = [line.split(" ", 1) for line in f.read().splitlines()]
            self.events = [(float(t), what) for t, what in self.events]

    def wait_received(self, count, timeout):
        """Waits until the reader has received count bytes or timeout passed."""
        deadline = time.monotonic() + timeout
        while os.path.getsize(self.record_file) < count and time.monotonic() < deadline:
            time.sleep(0.05)

    def times(self, what):
        """The times of the events that start with what."""
        return [t for t, event in self.events if event.startswith(what)]


class Output:
    """Collects a child's standard output as it arrives."""

    def __init__(self, stream, text_mode_crlf):
        self.stream = stream
        self.crlf = text_mode_crlf
        self.raw = b""
        self.arrivals = []  # (time, length of the raw output then)
        self.cond = threading.Condition()
        self.closed = False
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        fd = self.stream.fileno()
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
                self.raw += chunk
                self.arrivals.append((time.monotonic(), len(self.raw)))
                self.cond.notify_all()

    def text(self):
        data = self.raw
        if self.crlf:
            # The Windows C runtime writes "\n" as "\r\n" on a text-mode stream.
            data = data.replace(b"\r\n", b"\n")
        return data.decode("latin-1")

    def time_of(self, text):
        """When the output first held text (seconds, monotonic), or None."""
        needle = text.encode("latin-1")
        if self.crlf:
            needle = needle.replace(b"\n", b"\r\n")
        at = self.raw.find(needle)
        if at < 0:
            return None
        end = at + len(needle)
        return next(t for t, length in self.arrivals if length >= end)

    def wait_for(self, text, timeout=PROMPT_TIMEOUT):
        """Waits until the output holds text."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.text():
                if self.closed:
                    raise ScenarioFailure("the program ended before saying %r; it said:\n%s"
                                          % (text, self.text()))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ScenarioFailure("no %r within %ds; the program said:\n%s"
                                          % (text, timeout, self.text()))
                self.cond.wait(left)

    def wait_for_prompt(self, after):
        """Waits until the output has grown past after and ends with a prompt."""
        deadline = time.monotonic() + PROMPT_TIMEOUT
        with self.cond:
            while True:
                text = self.text()
                if len(text) > after and text.endswith(">"):
                    return len(text)
                if self.closed:
                    raise ScenarioFailure("the program ended before prompting; it said:\n" + text)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ScenarioFailure("no prompt within %ds; the program said:\n%s"
                                          % (PROMPT_TIMEOUT, text))
                self.cond.wait(left)


class TerminalOutput:
    """Collects what a child writes to a pseudo-terminal's far end."""

    def __init__(self, master):
        self.master = master
        self.raw = b""
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.raw += chunk

    def text(self):
        # A terminal writes each line feed as CR LF.
        return self.raw.replace(b"\r\n", b"\n").decode("latin-1")


class Command:
    """What a run of a verb left: its output on both streams, its exit
    status, its folder, when it started (time.monotonic()) and how long it took."""

    def __init__(self, output, stderr, status, folder, started, seconds, cpu):
        self.output = output
        self.cpu = cpu
        self.started = started
        self.stdout = output.text()
        self.stderr = stderr
        self.status = status
        self.folder = folder
        self.seconds = seconds

    def file(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def files(self):
        return sorted(n for n in os.listdir(self.folder) if n != "config.ini")


class WineSlots:
    """COM1 to COM16 of the shared Wine prefix, each a symbolic link that a
    scenario points at its own reader while it holds the slot's lock."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.ports = os.path.join(prefix, "tollenbrix-ports")

    def link(self, port):
        return os.path.join(self.ports, "com%d" % port)

    def setup(self):
        if os.path.exists(self.prefix):
            # A server that an interrupted run left keeps its prefix in
            # memory, and a persistent one never ends: it goes first.
            self.teardown()
            subprocess.run([WINESERVER, "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.rmtree(self.prefix)
        os.makedirs(self.ports)
        env = self.env()
        subprocess.run(WINE_RUN + ["wineboot", "-i"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for port in range(1, 17):
            subprocess.run(WINE_RUN + ["reg", "add", r"HKLM\Software\Wine\Ports", "/v",
                            "COM%d" % port, "/t", "REG_SZ", "/d", self.link(port), "/f"],
                           env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        # The port table is applied when the server starts.
        subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # A server that stays up spares every scenario its start-up.
        subprocess.Popen([WINESERVER, "-p"], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True).wait()
        # The first program started lays the COM links from the table.
        subprocess.run(WINE_RUN + ["cmd", "/c", "exit"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for port in range(1, 17):
            device = os.path.join(self.prefix, "dosdevices", "com%d" % port)
            if os.readlink(device) != self.link(port):
                raise ScenarioFailure("Wine did not map COM%d to %s" % (port, self.link(port)))

    def teardown(self):
        subprocess.run([WINESERVER, "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def env(self):
        env = dict(os.environ)
        env.update(WINEPREFIX=self.prefix, WINEDEBUG=WINE_DEBUG, WINEARCH="win64",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        return env

    def acquire(self, port):
        """Locks the slot of port (1 to 16); returns the lock's descriptor."""
        fd = os.open(os.path.join(self.ports, "com%d.lock" % port), os.O_CREAT | os.O_RDWR)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    def acquire_any(self):
        """Locks a free slot, waiting for one; returns (port, descriptor)."""
        deadline = time.monotonic() + 600
        while True:
            for port in range(2, 17):
                fd = os.open(os.path.join(self.ports, "com%d.lock" % port),
                             os.O_CREAT | os.O_RDWR)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return port, fd
                except OSError as e:
                    os.close(fd)
                    if e.errno not in (errno.EAGAIN, errno.EACCES):
                        raise
            if time.monotonic() > deadline:
                raise ScenarioFailure("no free Wine COM port")
            time.sleep(0.1)

    def point(self, port, target):
        link = self.link(port)
        temp = link + ".new"
        if os.path.lexists(temp):
            os.unlink(temp)
        os.symlink(target, temp)
        os.rename(temp, link)


AUTO = object()


class Scenario:
    """The context a scenario function gets: it starts readers and programs."""

    def __init__(self, mode, program, reader_binary, work):
        self.mode = mode
        self.wine = mode == "wine"
        self.program = program
        self.reader_binary = reader_binary
        self.folder = tempfile.mkdtemp(prefix="scenario-", dir=work)
        self.slots = WineSlots(os.path.join(work, "wine-prefix")) if self.wine else None
        self.held = {}  # port: the lock on its Wine slot
        self.readers = []
        self.port = None

    def close(self, passed):
        for reader in self.readers:
            if reader.process.poll() is None:
                reader.process.kill()
                reader.process.wait()
        for fd in self.held.values():
            os.close(fd)
        if passed:
            shutil.rmtree(self.folder, ignore_errors=True)

    def use_port(self, port=None):
        """Chooses a COM port (1 to 16) for the program: port, or the
        scenario's own (any free one, the first time). Returns it. Under Wine
        the scenario holds the port's slot until it ends."""
        if port is None:
            if self.port is None:
                if self.wine:
                    self.port, fd = self.slots.acquire_any()
                    self.held[self.port] = fd
                else:
                    self.port = 3
            return self.port
        if self.wine and port not in self.held:
            self.held[port] = self.slots.acquire(port)
        if self.port is None:
            self.port = port
        return port

    def reader(self, *args):
        """Starts a virtual reader with the given options."""
        folder = tempfile.mkdtemp(prefix="reader-", dir=self.folder)
        reader = Reader(self.reader_binary, folder, args)
        self.readers.append(reader)
        return reader

    def faults(self, call, name, after=None):
        """The environment that makes the program's call of fsync, fclose or
        fread fail with EIO for the files whose path ends in name, a shell
        pattern (fread: from the offset after on), the rename of a dump's
        temporary file to name ("rename"), or the move of a file named name
        ("move"); or wait after milliseconds before each move of one ("slow"),
        through the fault injector."""
        if self.wine:
            raise Skipped("the fault injector hooks the C library of Linux programs")
        library = os.path.join(os.path.dirname(self.reader_binary), "tollenbrix-faults.so")
        if not os.path.exists(library):
            if sys.platform.startswith("linux"):
                # The build always makes it on Linux: without it the build is broken.
                raise ScenarioFailure("no fault injector at %s: the build made none" % library)
            raise Skipped("the fault injector is built on Linux only")
        env = {"LD_PRELOAD": library, "TOLLENBRIX_FAULT": call, "TOLLENBRIX_FAULT_NAME": name,
               # A sanitized program would refuse a library loaded before its runtime.
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        if after is not None:
            env["TOLLENBRIX_FAULT_AFTER"] = str(after)
        return env

    def start(self, reader, inputs, config=AUTO, port=None, folder=None, device=None,
              preexec=None, normal_user=False, env=None):
        """Starts the program in folder (a fresh one by default) with config
        ("config.ini" contents; None for no file; AUTO for port at 57600) and
        the line of port pointed at reader (or at device), the variables of
        env added to its environment. normal_user runs it as nobody when the
        tests run as root. Returns a running program to finish()."""
        port = self.use_port(port)
        if folder is None:
            folder = tempfile.mkdtemp(prefix="run-", dir=self.folder)
        if normal_user:
            if self.wine:
                raise Skipped("Wine will not use a prefix that another user owns")
            preexec = self._normal_user(folder, reader, preexec)
        if config is AUTO:
            config = config_for(port, 57600)
        if config is not None:
            with open(os.path.join(folder, "config.ini"), "wb") as f:
                f.write(config)
        target = device if device is not None else reader.path
        run_env = dict(os.environ)
        if self.wine:
            self.slots.point(port, target)
            run_env = self.slots.env()
            command = WINE_RUN + [self.program]
        else:
            run_env["TOLLENBRIX_COM%d" % port] = target
            command = [self.program]
        # The menu records its dumps in the scenario's own catalogue.
        run_env["TOLLENBRIX_DATA"] = self.data_folder()
        run_env.update(env or {})
        # Standard error is kept beside the run: where Wine fails to start
        # the program, it is the one place that says why.
        with tempfile.NamedTemporaryFile(prefix="stderr-", dir=self.folder,
                                         delete=False) as errors:
            process = subprocess.Popen(command, cwd=folder, env=run_env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=errors,
                                       preexec_fn=preexec)
        return Running(self.wine, process, folder, reader, inputs, errors.name)

    def data_folder(self):
        """The program's data folder in this scenario (TOLLENBRIX_DATA)."""
        return os.path.join(self.folder, "data")

    def new_folder(self):
        """A fresh folder for a run of the program."""
        return tempfile.mkdtemp(prefix="run-", dir=self.folder)

    def port_args(self, reader, port=None):
        """The --port option that reaches reader: its device natively, or
        the COM port whose Wine slot is pointed at it."""
        port = self.use_port(port)
        if not self.wine:
            return ["--port", reader.path]
        self.slots.point(port, reader.path)
        return ["--port", "COM%d" % port]

    def command(self, args, folder=None, stdin_text=None, terminal=(), env=None, timeout=None,
                preexec=None, on_start=None, stdout_to=None):
        """Runs the program with a verb's arguments in folder (a fresh one
        by default), input stdin_text (None: no input at all), and the
        streams named in terminal ("stdin", "stderr") on a pseudo-terminal;
        stdout_to, when given, is a file standard output is written into
        instead. on_start, when given, is called with the process once it
        runs. Returns a Command with its output, status, folder and CPU time."""
        if folder is None:
            folder = tempfile.mkdtemp(prefix="run-", dir=self.folder)
        run_env = self.slots.env() if self.wine else dict(os.environ)
        # The DATs a verb uses by default are the scenario's own, never the machine's.
        run_env["TOLLENBRIX_DATA"] = self.data_folder()
        run_env.update(env or {})
        command = (WINE_RUN if self.wine else []) + [self.program] + list(args)
        terminals = {}
        for stream in terminal:
            terminals[stream] = pty.openpty()
        stdin = terminals["stdin"][1] if "stdin" in terminals else (
            subprocess.PIPE if stdin_text is not None else subprocess.DEVNULL)
        stderr = terminals["stderr"][1] if "stderr" in terminals else subprocess.PIPE
        started = time.monotonic()
        stdout = open(stdout_to, "wb") if stdout_to is not None else subprocess.PIPE
        process = subprocess.Popen(command, cwd=folder, env=run_env, stdin=stdin,
                                   stdout=stdout, stderr=stderr, preexec_fn=preexec)
        if stdout_to is not None:
            stdout.close()
        for _, child_end in terminals.values():
            os.close(child_end)
        if on_start is not None:
            on_start(process)
        typed = None
        if "stdin" in terminals and stdin_text is not None:
            typed = terminals["stdin"][0]
            os.write(typed, stdin_text.encode("latin-1"))
        elif stdin_text is not None:
            process.stdin.write(stdin_text.encode("latin-1"))
            process.stdin.close()
        # Nothing reads a stdout that goes to a file: it reads as empty.
        readers = {"stdout": process.stdout if stdout_to is None else open(os.devnull, "rb")}
        if "stderr" not in terminals:
            readers["stderr"] = process.stderr
        outputs = {name: Output(stream, self.wine) for name, stream in readers.items()}
        if "stderr" in terminals:
            outputs["stderr"] = TerminalOutput(terminals["stderr"][0])
        deadline = time.monotonic() + (timeout or EXIT_TIMEOUT)
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                process.returncode = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise ScenarioFailure("%s did not end; it said:\n%s%s" % (
                    " ".join(args), outputs["stdout"].text(), outputs["stderr"].text()))
            time.sleep(0.01)
        for output in outputs.values():
            output.thread.join(10)
        for master, _ in terminals.values():
            os.close(master)
        return Command(outputs["stdout"], outputs["stderr"].text(), process.returncode, folder,
                       started, time.monotonic() - started, usage.ru_utime + usage.ru_stime)

    def _normal_user(self, folder, reader, preexec):
        """Opens folder and the reader's line to nobody; returns what drops
        the program's rights before it starts."""
        if os.geteuid() != 0:
            return preexec
        os.chmod(self.folder, 0o755)
        os.chmod(folder, 0o777)
        if reader is not None:
            os.chmod(reader.path, 0o666)

        def drop():
            if preexec is not None:
                preexec()
            become_nobody()
        return drop

    def run(self, reader, inputs, **kwargs):
        """Starts the program, types inputs, waits for it to end and stops the
        reader. Returns the Result."""
        return self.start(reader, inputs, **kwargs).finish()


class Running:
    def __init__(self, wine, process, folder, reader, inputs, errors):
        self.process = process
        self.errors = errors
        self.folder = folder
        self.reader = reader
        self.output = Output(process.stdout, wine)
        self.typed = 0
        self.feeder = threading.Thread(target=self._type, args=(inputs,), daemon=True)
        self.error = None
        self.feeder.start()

    def _type(self, inputs):
        try:
            prompted = False
            for item in inputs:
                if isinstance(item, Pause):
                    self.typed = self.output.wait_for_prompt(self.typed)
                    time.sleep(item.seconds)
                    prompted = True
                    continue
                if isinstance(item, Now):
                    line = item.line
                elif prompted:
                    line = item
                else:
                    self.typed = self.output.wait_for_prompt(self.typed)
                    line = item
                prompted = False
                self.process.stdin.write(line.encode("latin-1") + b"\n")
                self.process.stdin.flush()
        except (ScenarioFailure, BrokenPipeError) as e:
            self.error = e
        finally:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass

    def finish(self, stop_reader=True):
        status, self.usage = self._wait()
        self.output.thread.join(10)
        self.feeder.join(10)
        if isinstance(self.error, ScenarioFailure):
            # The status and standard error tell a program that failed from
            # one that never ran, and say why Wine did not run it.
            with open(self.errors, "rb") as f:
                said = f.read().decode("latin-1")
            raise ScenarioFailure("%s\n(it ended with status %s; on standard error it said:\n%s)"
                                  % (self.error, status, said))
        if stop_reader and self.reader is not None:
            self.reader.stop()
        return Result(self.output, status, self.folder, self.reader, self.usage)

    def _wait(self):
        """Waits for the program to end; returns its exit status and its
        resource usage (CPU time, peak memory)."""
        deadline = time.monotonic() + EXIT_TIMEOUT
        while True:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                return self.process.returncode, usage
            if time.monotonic() > deadline:
                self.process.kill()
                self.process.wait()
                raise ScenarioFailure("the program did not end; it said:\n"
                                      + self.output.text())
            time.sleep(0.02)
