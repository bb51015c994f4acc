#!/usr/bin/env python3
"""The data-safety suite: runs the built program in real folders beside other names, other runs,
other users' files, kills at every system call and a full disk. After every case, each byte of
every file that existed before is still in some file (as it was, or as its complete conversion),
and the exit status says truly whether the file was converted.

Usage: data_safety.py PROGRAM [CASE ...]   (cases: kills_here kills_elsewhere pairs planted changed breaks order names full)
"""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM = os.path.abspath(sys.argv[1])
# LeakSanitizer cannot work under ptrace; its report would change the exit status.
QUIET_SANITIZERS = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")

SUBSTITUTION = {ord("e"): 238, ord("E"): 228}
for letters, code in (("Cc", 155), ("Bb", 225), ("Ll", 156), ("Ff", 159), ("Jj", 245), ("Aa", 146),
                      ("Ss", 36), ("Oo", 48), ("Yy", 157)):
    for letter in letters:
        SUBSTITUTION[ord(letter)] = code


def converted(data: bytes) -> bytes:
    """The conversion of a text of CR LF lines without 00h, 1Ah or lone CRs: a byte map."""
    return bytes(SUBSTITUTION.get(b, b) for b in data)


def text(lines: int, seed: str) -> bytes:
    return b"".join(f"{seed} line {i}: Sally sells sea shells, Bob Fox jumps\r\n".encode() for i in range(lines))


failures = []


def fail(case: str, what: str) -> None:
    failures.append(f"{case}: {what}")
    print(f"FAIL {case}: {what}", flush=True)


def run(arguments, cwd, strace=None, wait=True):
    """Runs the program; the exit status (negative for a signal) and its standard output."""
    command = [PROGRAM, *arguments]
    env = None
    if strace is not None:
        command = ["strace", "-qq", "-o", "/dev/null", *strace, *command]
        env = QUIET_SANITIZERS
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    if not wait:
        return process
    out, _ = process.communicate(timeout=120)
    return process.returncode, out


def files_in(folders):
    """Every regular file (not following links) in the folders: path -> bytes."""
    found = {}
    for folder in folders:
        for root, directories, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    try:
                        with open(path, "rb") as f:
                            found[path] = f.read()
                    except OSError:
                        pass
    return found


def check_kept(case, before, folders):
    """Every file of `before` is, as it was or converted, in some file of the folders now."""
    now = set(files_in(folders).values())
    for path, data in before.items():
        if data not in now and converted(data) not in now:
            fail(case, f"the bytes of {path} ({len(data)} bytes) are in no file")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def check_truth(case, status, input_path, before_input):
    """Exit 0: the input's name holds its complete conversion. Exit 1: it holds what it held, or,
    where the run got as far as the delete but not the rename, nothing (the text is in TMP)."""
    after = read(input_path)
    if status == 0:
        if before_input is None or after != converted(before_input):
            fail(case, "exit status 0, but the input's name does not hold its conversion")
    elif status == 1:
        if after is not None and after != before_input:
            fail(case, "exit status 1, but the input's name changed")
    elif status != -signal.SIGKILL:
        fail(case, f"exit status {status}")


class Scratch:
    """A fresh folder, removed with everything in it."""

    def __init__(self, base=None):
        # A folder that the program is given by its full path is reached through the 8.3 form of
        # its name, so that name must not share its form with the folders of groups running
        # beside this one: one letter and eight random characters fit the form whole.
        self.path = tempfile.mkdtemp(prefix="k" if base else "kvl-safety-", dir=base)

    def put(self, name, data, mode=0o644):
        path = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for root, directories, _ in os.walk(self.path):
            for d in directories:
                try:
                    os.chmod(os.path.join(root, d), 0o700)
                except OSError:
                    pass
        shutil.rmtree(self.path, ignore_errors=True)


def what_a_refusal_shows():
    """The banner and usage text that a run refused at its first open shows, and the usage part."""
    with Scratch() as empty:
        status, out = run([], empty.path)
    assert status == 1, status
    lines = out.split(b"\r\n")
    banner = b"\r\n".join(lines[:3]) + b"\r\n"
    return out, out[len(banner):]


REFUSED, USAGE = what_a_refusal_shows()


# --- The kill sweep.

def system_calls(arguments, cwd):
    """The program's system calls from its first look at a folder on, as (name, n) pairs for
    strace's per-call counters; a run of writes to standard output is kept by its ends only,
    since a kill between two screen bytes finds the files as a kill at either end does."""
    with tempfile.NamedTemporaryFile(prefix="kvl-trace-") as trace:
        subprocess.run(["strace", "-qq", "-o", trace.name, PROGRAM, *arguments], cwd=cwd, env=QUIET_SANITIZERS,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        lines = open(trace.name, encoding="latin-1").read().splitlines()
    counts = {}
    calls = []
    started = False
    for line in lines:
        name = line.split("(", 1)[0]
        if not name or not name[0].isalpha():
            continue
        counts[name] = counts.get(name, 0) + 1
        if not started and name == "getcwd":
            started = True
        if started:
            calls.append((name, counts[name], line.startswith("write(1,")))
    kept = []
    for i, (name, n, screen) in enumerate(calls):
        inner = screen and 0 < i < len(calls) - 1 and calls[i - 1][2] and calls[i + 1][2]
        if not inner:
            kept.append((name, n))
    return kept


def kill_sweep(location_name, input_base, size_lines, sample):
    case = f"kill sweep, input {location_name}, {size_lines} lines"
    original = text(size_lines, "kill")
    neighbour = text(3, "neighbour")
    with Scratch() as work, Scratch(input_base) as other:
        where = other if input_base else work
        where.put("notes.txt", original)
        where.put("keep.txt", neighbour)
        argument = os.path.join(where.path, "notes.txt") if input_base else "notes.txt"
        calls = system_calls([argument], work.path)
        if read(os.path.join(where.path, "notes.txt")) != converted(original):
            fail(case, "the traced run did not convert the input")
    if sample and len(calls) > sample:
        step = len(calls) / sample
        calls = [calls[int(i * step)] for i in range(sample)]
    started = time.monotonic()
    for name, n in calls:
        point = f"{case}, SIGKILL at {name} #{n}"
        with Scratch() as work, Scratch(input_base) as other:
            where = other if input_base else work
            input_path = os.path.join(where.path, "notes.txt")
            argument = input_path if input_base else "notes.txt"
            where.put("notes.txt", original)
            where.put("keep.txt", neighbour)
            folders = [work.path, where.path]
            before = files_in(folders)
            status, _ = run([argument], work.path, strace=["-e", f"inject={name}:signal=KILL:when={n}"])
            check_kept(point, before, folders)
            check_truth(point, status, input_path, original)
            # Running the program again, as a user would, must not lose what the killed run kept:
            # the user's files are still there, as they were or converted.
            input_before = read(input_path)
            status, _ = run([argument], work.path)
            check_kept(point + ", then run again", before, folders)
            check_truth(point + ", then run again", status, input_path, input_before)
    print(f"ok   {case}: {len(calls)} kill points in {time.monotonic() - started:.1f}s", flush=True)


def kills(location_name, base):
    if base and not os.path.isdir(base):
        print(f"skip kill sweep {location_name}: no {base}")
        return
    # Every point for inputs of one block and of two; an even sample for one of 170 KB.
    kill_sweep(location_name, base, 3, None)
    kill_sweep(location_name, base, 12, None)
    kill_sweep(location_name, base, 3000, 60)


def kills_here():
    kills("in the working folder", None)


def kills_elsewhere():
    kills("on another file system", "/dev/shm")


# --- Two runs in one folder.

def wait_for(condition, seconds=30.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.005)
    return condition()


def stop_at(arguments, cwd, call, n=1):
    """Starts the program and has it stopped by SIGSTOP at its nth `call`: the tracer and the
    program's process number, once strace reports the stop (None when it never comes)."""
    report = tempfile.NamedTemporaryFile(prefix="kvl-stop-", delete=False)
    report.close()
    command = ["strace", "-qq", "-o", report.name, "-e", f"trace={call}", "-e", f"inject={call}:signal=STOP:when={n}",
               PROGRAM, *arguments]
    tracer = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=QUIET_SANITIZERS, start_new_session=True)
    child = None

    def at_the_stop():
        nonlocal child
        for line in open(report.name, encoding="latin-1"):
            if "stopped by SIGSTOP" in line:
                child = int(line.split()[0]) if line.split()[0].isdigit() else None
                return True
        return tracer.poll() is not None

    wait_for(at_the_stop)
    if child is None:
        # strace without -f names no process: the program is the tracer's only child.
        try:
            with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
                children = f.read().split()
            child = int(children[0]) if children and tracer.poll() is None else None
        except OSError:
            child = None
    os.unlink(report.name)
    if child is None:
        tracer.kill()
        tracer.communicate()
    return tracer, child


def pairs():
    for i in range(10):
        case = f"pair {i}, the second run while the first stands at its delete"
        with Scratch() as folder:
            a = folder.put("a.txt", text(50 + i, "first"))
            b = folder.put("b.txt", text(20 + i, "second"))
            before = files_in([folder.path])
            first, child = stop_at(["a.txt"], folder.path, "unlinkat")
            if child is None:
                fail(case, "the first run never reached its delete")
                continue
            status, out = run(["b.txt"], folder.path)
            if status != 1 or out != REFUSED:
                fail(case, f"the second run was not refused with the usage text (exit {status})")
            if read(b) != before[b]:
                fail(case, "the second run changed its input")
            os.kill(child, signal.SIGCONT)
            out, _ = first.communicate(timeout=60)
            check_truth(case + ", first run", first.returncode, a, before[a])
            if first.returncode != 0:
                fail(case, f"the first run did not finish (exit {first.returncode})")
            check_kept(case, before, [folder.path])
            if os.path.exists(os.path.join(folder.path, "TMP")):
                fail(case, "TMP is left")
    for i in range(10):
        case = f"pair {i}, two runs at once"
        with Scratch() as folder:
            a = folder.put("a.txt", text(400 + 37 * i, "first"))
            b = folder.put("b.txt", text(300 + 53 * i, "second"))
            before = files_in([folder.path])
            runs = [run([name], folder.path, wait=False) for name in ("a.txt", "b.txt")]
            outcomes = [(p.communicate(timeout=60)[0], p.returncode) for p in runs]
            for (out, status), path in zip(outcomes, (a, b)):
                check_truth(f"{case}, {os.path.basename(path)}", status, path, before[path])
                if status == 1 and not out.endswith(USAGE):
                    fail(case, "a refused run shows no usage text")
            check_kept(case, before, [folder.path])
    print("ok   pairs: 20 pairs of runs in one folder", flush=True)


# --- A "TMP" that someone else put there.

def planted():
    nobody = None
    if os.geteuid() == 0:
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            pass
    kinds = ["hard link", "symbolic link", "FIFO", "folder", "read-only file"]
    kinds += ["another user's file", "another user's file in a sticky folder"] if nobody else []
    if not nobody:
        print("skip planted TMP of another user: the suite does not run as root")
    for kind in kinds:
        case = f"planted TMP: {kind}"
        with Scratch() as folder:
            work = folder.path
            if "sticky" in kind:
                work = os.path.join(folder.path, "shared")
                os.mkdir(work)
                os.chmod(work, 0o1777)
            notes = os.path.join(work, "notes.txt")
            folder.put(os.path.relpath(notes, folder.path), text(5, "private"), 0o600)
            other = folder.put("other.txt", text(4, "other"))
            tmp = os.path.join(work, "TMP")
            if kind == "hard link":
                os.link(other, tmp)
            elif kind == "symbolic link":
                os.symlink(other, tmp)
            elif kind == "FIFO":
                os.mkfifo(tmp)
            elif kind == "folder":
                os.mkdir(tmp)
            elif kind == "read-only file":
                folder.put(os.path.relpath(tmp, folder.path), b"planted\r\n", 0o444)
            else:
                folder.put(os.path.relpath(tmp, folder.path), b"planted\r\n", 0o666)
                os.chown(tmp, nobody.pw_uid, nobody.pw_gid)
            before = files_in([folder.path])
            status, out = run(["notes.txt"], work)
            if status != 1 or out != REFUSED:
                fail(case, f"not refused with the usage text (exit {status})")
            check_truth(case, status, notes, before[notes])
            check_kept(case, before, [folder.path])
            if files_in([folder.path]) != before:
                fail(case, "a file changed")
            if nobody and "user" in kind and os.stat(tmp).st_uid != nobody.pw_uid:
                fail(case, "the planted TMP changed hands")
    print(f"ok   planted TMP: {len(kinds)} kinds", flush=True)


# --- An input that another program changes during the run.

def changed():
    for how in ("replaced by rename", "appended to"):
        case = f"input {how} during the run"
        with Scratch() as folder:
            original = text(30, "before")
            notes = folder.put("notes.txt", original)
            # The run stands still where it made "TMP" durable, just before its delete.
            tracer, child = stop_at(["notes.txt"], folder.path, "fsync")
            if child is None:
                fail(case, "the run never reached the end of its writing")
                continue
            if how == "replaced by rename":
                saved = text(31, "saved by an editor")
                folder.put("notes.new", saved)
                os.rename(os.path.join(folder.path, "notes.new"), notes)
            else:
                saved = original + b"one more line\r\n"
                with open(notes, "ab") as f:
                    f.write(b"one more line\r\n")
            os.kill(child, signal.SIGCONT)
            out, _ = tracer.communicate(timeout=60)
            if tracer.returncode != 1 or not out.endswith(USAGE):
                fail(case, f"not ended with the usage text and exit status 1 (exit {tracer.returncode})")
            if read(notes) != saved:
                fail(case, "what the other program saved is not kept")
            if read(os.path.join(folder.path, "TMP")) != converted(original):
                fail(case, "TMP does not hold the conversion of what was read")
    print("ok   changed inputs", flush=True)


# --- A break right after the delete or right after the rename.

def breaks():
    for call, status_wanted in (("unlinkat", 1), ("renameat2", 0)):
        case = f"a break right after {call}"
        with Scratch() as folder:
            original = text(20, "break")
            notes = folder.put("notes.txt", original)
            before = files_in([folder.path])
            # strace delivers the signal as the call returns: the break takes effect at the next statement.
            status, out = run(["notes.txt"], folder.path, strace=["-e", f"inject={call}:signal=INT"])
            if b"*Break*" not in out:
                fail(case, "the run did not end with a break")
            if status != status_wanted:
                fail(case, f"exit status {status}, not {status_wanted}")
            check_truth(case, status, notes, original)
            check_kept(case, before, [folder.path])
    print("ok   breaks", flush=True)


# --- The order in which the end of a run makes things durable.

def traced_end(arguments, cwd):
    """The calls of a run that make files durable or move them, as strace -y names them."""
    with tempfile.NamedTemporaryFile(prefix="kvl-order-") as trace:
        subprocess.run(["strace", "-qq", "-y", "-o", trace.name, "-e", "trace=fsync,unlinkat,renameat2,fchmod",
                        PROGRAM, *arguments], cwd=cwd, env=QUIET_SANITIZERS, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return [line for line in open(trace.name, encoding="latin-1").read().splitlines() if "(" in line]


def first(lines, *words):
    """The index of the first line holding every word, or None."""
    return next((i for i, line in enumerate(lines) if all(w in line for w in words)), None)


def in_order(case, lines, *steps):
    at = -1
    for what, words in steps:
        found = first(lines[at + 1:], *words)
        if found is None:
            fail(case, f"{what} is missing or out of order: {lines}")
            return
        at += 1 + found


def order():
    with Scratch() as folder:
        folder.put("notes.txt", text(3, "order"), 0o640)
        lines = traced_end(["notes.txt"], folder.path)
        here = folder.path
        in_order("a conversion in the working folder", lines,
                 ("the fsync of TMP", ("fsync(", f"{here}/TMP>")),
                 ("the fsync of the folder", ("fsync(", f"{here}>")),
                 ("the delete", ("unlinkat(", '"notes.txt"')),
                 ("the input's mode on TMP", ("fchmod(", f"{here}/TMP>", "0640")),
                 ("the rename", ("renameat2(", '"TMP"', '"notes.txt"', "= 0")),
                 ("the fsync of the folder after the rename", ("fsync(", f"{here}>")))
    with Scratch() as folder:
        folder.put("empty.txt", b"")
        lines = traced_end(["empty.txt"], folder.path)
        if first(lines, "fsync(", "/TMP>") is not None:
            fail("an empty input", "TMP, which nothing was written to, was synced")
        in_order("an empty input", lines, ("the fsync of the folder", ("fsync(", f"{folder.path}>")),
                 ("the delete", ("unlinkat(", '"empty.txt"')))
    if os.path.isdir("/dev/shm"):
        with Scratch() as work, Scratch("/dev/shm") as other:
            other.put("notes.txt", text(3, "moved"))
            lines = traced_end([os.path.join(other.path, "notes.txt")], work.path)
            in_order("a conversion onto another file system", lines,
                     ("the delete", ("unlinkat(", '"notes.txt"')),
                     ("the fsync of the hidden copy", ("fsync(", f"{other.path}/.")),
                     ("the rename of the copy without replacing", ("renameat2(", '"notes.txt"', "RENAME_NOREPLACE", "= 0")),
                     ("the fsync of the new folder", ("fsync(", f"{other.path}>")),
                     ("the removal of TMP", ("unlinkat(", '"TMP"')))
    print("ok   order", flush=True)


# --- Names: trailing blanks, long command lines, a backslash in the working directory.

def expect(case, folder, arguments, status_wanted, changes, cwd=None):
    """Runs the program; `changes` maps the files it may change to what they must then hold."""
    cwd = cwd or folder.path
    before = files_in([folder.path])
    status, out = run(arguments, cwd)
    if status != status_wanted:
        fail(case, f"exit status {status}, not {status_wanted}")
    if status == 1 and not out.endswith(USAGE):
        fail(case, "no usage text")
    check_kept(case, before, [folder.path])
    after = files_in([folder.path])
    for path, data in before.items():
        wanted = changes.get(path, data)
        if after.get(path) != wanted:
            fail(case, f"{os.path.relpath(path, folder.path)} is not as it should be")
    for path in after:
        if path not in before:
            fail(case, f"{os.path.relpath(path, folder.path)} was made")


def names():
    t = text(4, "blank")
    with Scratch() as folder:
        folder.put("x.txt", t)
        folder.put("x .txt", text(5, "neighbour"))
        expect("x.txt beside 'x .txt'", folder, ["x.txt"], 1, {})
        expect("'x .txt' beside x.txt", folder, ["x .txt"], 1, {})
    with Scratch() as folder:
        folder.put("x.txt", t)
        folder.put("x.txt ", text(5, "neighbour"))
        expect("x.txt beside 'x.txt '", folder, ["x.txt"], 1, {})
    with Scratch() as folder:
        folder.put("tmp ", t)
        expect("'tmp ' alone, named", folder, ["tmp "], 1, {})
    with Scratch() as folder:
        spaced = folder.put("notes.txt ", t)
        expect("'notes.txt ' alone, named without its blank", folder, ["notes.txt"], 0, {spaced: converted(t)})

    with Scratch() as folder:
        notes = folder.put("notes.txt", t)
        # The blank and the filler after the name are dropped as fourth and later extension
        # characters, so 126 bytes of tail still name notes.txt.
        expect("a tail of 126 bytes", folder, ["notes.txt", "x" * 115], 0, {notes: converted(t)})
        notes_now = read(notes)
        for extra in (116, 117, 200):
            expect(f"a tail of {11 + extra} bytes", folder, ["notes.txt", "x" * extra], 1, {notes: notes_now})
    with Scratch() as folder:
        full = folder.put("abcdefgh.txt", t)
        cut = folder.put("abcdefgh.tx", text(6, "another file"))
        expect("a tail of 125 bytes naming abcdefgh.txt", folder, ["./" * 56 + "abcdefgh.txt"], 0,
               {full: converted(t)})
        expect("a tail of 127 bytes naming abcdefgh.txt", folder, ["./" * 57 + "abcdefgh.txt"], 1, {})

    with Scratch() as folder:
        odd = os.path.join(folder.path, "w", "a\\b")
        os.makedirs(odd)
        os.makedirs(os.path.join(folder.path, "w", "a", "b"))
        folder.put("w/a\\b/x.txt", t)
        folder.put("w/a/b/x.txt", text(3, "elsewhere"))
        expect("a working directory with a backslash", folder, ["x.txt"], 1, {}, cwd=odd)
    print("ok   names", flush=True)


# --- A real full file system.

def full():
    with Scratch() as mount_point:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount_point.path],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if not mounted:
            print("skip full file system: a tmpfs of 64 KiB cannot be mounted here")
            return
        try:
            for lines, status_wanted in ((300, 0), (700, 1)):
                case = f"a 64 KiB file system, an input of {lines} lines"
                original = text(lines, "full")
                notes = mount_point.put("notes.txt", original)
                before = files_in([mount_point.path])
                status, out = run(["notes.txt"], mount_point.path)
                if status != status_wanted:
                    fail(case, f"exit status {status}, not {status_wanted} ({len(original)} bytes)")
                check_truth(case, status, notes, original)
                check_kept(case, before, [mount_point.path])
                for name in os.listdir(mount_point.path):
                    os.unlink(os.path.join(mount_point.path, name))
        finally:
            subprocess.run(["umount", mount_point.path], check=False)
    print("ok   full file system", flush=True)


CASES = {"kills_here": kills_here, "kills_elsewhere": kills_elsewhere, "pairs": pairs, "planted": planted, "changed": changed, "breaks": breaks, "order": order,
         "names": names,
         "full": full}

if __name__ == "__main__":
    if shutil.which("strace") is None:
        print("strace is needed")
        sys.exit(1)
    started = time.monotonic()
    for name in sys.argv[2:] or CASES:
        CASES[name]()
    print(f"{len(failures)} failures in {time.monotonic() - started:.0f}s")
    sys.exit(1 if failures else 0)
