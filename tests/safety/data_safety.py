#!/usr/bin/env python3
"""The data-safety suite: runs the built program in real folders beside other names, other runs,
other users' files, kills at every system call and a full disk. After every case, each byte of
every file that existed before is still in some file (as it was, or as its complete conversion),
and the exit status says truly whether the file was converted.

Usage: data_safety.py PROGRAM [CASE ...]   (cases: kills_here kills_elsewhere pairs planted changed breaks order names
                                           full crash held redirected leftovers)
"""
import errno
import fcntl
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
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
        try:
            os.chmod(path, mode)
        except OSError as e:
            # FAT and exFAT through their FUSE drivers hold no modes.
            if e.errno not in (errno.ENOSYS, errno.EPERM):
                raise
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
    since a kill between two screen bytes finds the files as a kill at either end does. Standard
    output is a pipe, as in the runs that count to these calls (the null device takes no write)."""
    with tempfile.NamedTemporaryFile(prefix="kvl-trace-") as trace:
        subprocess.run(["strace", "-qq", "-o", trace.name, PROGRAM, *arguments], cwd=cwd, env=QUIET_SANITIZERS,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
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


def kill_sweep(location_name, input_base, size_lines, sample, work_base=None, points=None, run_again=True):
    """Kills the run at each of its system calls (an even sample of them, or those that `points`
    picks from the list) and checks what it leaves; the number of kill points."""
    case = f"kill sweep, input {location_name}, {size_lines} lines"
    original = text(size_lines, "kill")
    neighbour = text(3, "neighbour")
    with Scratch(work_base) as work, Scratch(input_base) as other:
        where = other if input_base else work
        where.put("notes.txt", original)
        where.put("keep.txt", neighbour)
        argument = os.path.join(where.path, "notes.txt") if input_base else "notes.txt"
        calls = system_calls([argument], work.path)
        if read(os.path.join(where.path, "notes.txt")) != converted(original):
            fail(case, "the traced run did not convert the input")
    if points:
        calls = points(calls)
    elif sample and len(calls) > sample:
        step = len(calls) / sample
        calls = [calls[int(i * step)] for i in range(sample)]
    started = time.monotonic()
    for name, n in calls:
        point = f"{case}, SIGKILL at {name} #{n}"
        with Scratch(work_base) as work, Scratch(input_base) as other:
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
            # A kill leaves the deletion that the run only withheld undone: the name holds one text whole.
            if read(input_path) not in (original, converted(original)):
                fail(point, "the input's name holds neither its text nor its whole conversion")
            if not run_again:
                continue
            # Running the program again, as a user would, must not lose what the killed run kept:
            # the user's files are still there, as they were or converted.
            input_before = read(input_path)
            status, _ = run([argument], work.path)
            check_kept(point + ", then run again", before, folders)
            check_truth(point + ", then run again", status, input_path, input_before)
    print(f"ok   {case}: {len(calls)} kill points in {time.monotonic() - started:.1f}s", flush=True)
    return len(calls)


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


def hidden_left(*folders):
    return [name for folder in folders for name in os.listdir(folder) if name.startswith(".korvelin-")]


def pairs():
    # The first run stands between its delete and its rename (its fchmod of TMP comes between the
    # two), or inside its rename, where the new text has the name and the old one is not yet gone.
    for stop, i in [("fchmod", i) for i in range(10)] + [("renameat2", i) for i in range(5)]:
        where = "between its delete and its rename" if stop == "fchmod" else "inside its rename"
        case = f"pair {i}, the second run while the first stands {where}"
        with Scratch() as folder:
            a = folder.put("a.txt", text(50 + i, "first"))
            b = folder.put("b.txt", text(20 + i, "second"))
            before = files_in([folder.path])
            first, child = stop_at(["a.txt"], folder.path, stop)
            if child is None:
                fail(case, f"the first run never reached its {stop}")
                continue
            status, out = run(["b.txt"], folder.path)
            if stop == "fchmod" and (status != 1 or out != REFUSED):
                fail(case, f"the second run was not refused with the usage text (exit {status})")
            if status == 1 and read(b) != before[b]:
                fail(case, "the second run changed its input")
            os.kill(child, signal.SIGCONT)
            out, _ = first.communicate(timeout=60)
            check_truth(case + ", first run", first.returncode, a, before[a])
            check_truth(case + ", second run", status, b, before[b])
            if first.returncode != 0:
                fail(case, f"the first run did not finish (exit {first.returncode})")
            check_kept(case, before, [folder.path])
            if status == 0 and os.path.exists(os.path.join(folder.path, "TMP")):
                fail(case, "TMP is left")
            if hidden_left(folder.path):
                fail(case, f"left behind: {hidden_left(folder.path)}")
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
    print("ok   pairs: 25 pairs of runs in one folder", flush=True)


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

# A look at a name relative to a folder, as a C library may make it.
STATUS_AT = {"newfstatat", "fstatat64", "statx"}


def start_of_delete(arguments, cwd, name):
    """A call of the delete of `name` as (call, n): the lock that it takes on the file once TMP is
    closed, or where no lock is taken, its first look at the name without following a link. A
    break there takes effect when the delete is done. The lock is counted among the run's locks,
    whose number does not depend on the clock, as the number of looks does (a folder's listing
    is read again or used again by the time that has passed)."""
    with tempfile.NamedTemporaryFile(prefix="kvl-delete-") as trace:
        subprocess.run(["strace", "-qq", "-y", "-o", trace.name, PROGRAM, *arguments], cwd=cwd, env=QUIET_SANITIZERS,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        lines = [line for line in open(trace.name, encoding="latin-1").read().splitlines() if line[:1].isalpha()]
    calls = [line.split("(", 1)[0] for line in lines]
    closed = next(i for i, line in enumerate(lines) if line.startswith("close(") and "/TMP>" in line
                  and any(earlier.startswith("fsync(") and "/TMP>" in earlier for earlier in lines[:i]))
    look = next(i for i in range(closed, len(lines))
                if calls[i] in STATUS_AT and f'"{name}"' in lines[i] and "AT_SYMLINK_NOFOLLOW" in lines[i])
    lock = next((i for i in range(look, len(lines)) if calls[i] == "flock" and f"/{name}>" in lines[i]), None)
    if lock is not None:
        return "flock", calls[:lock + 1].count("flock")
    return calls[look], calls[:look + 1].count(calls[look])


def breaks():
    with Scratch() as folder:
        folder.put("notes.txt", text(20, "break"))
        delete = start_of_delete(["notes.txt"], folder.path, "notes.txt")
    for (call, n), status_wanted, where in ((delete, 1, "in the delete"), (("renameat2", 1), 0, "in the rename")):
        case = f"a break {where} ({call} #{n})"
        with Scratch() as folder:
            original = text(20, "break")
            notes = folder.put("notes.txt", original)
            before = files_in([folder.path])
            # strace delivers the signal as the call returns: the break takes effect at the next statement.
            status, out = run(["notes.txt"], folder.path, strace=["-e", f"inject={call}:signal=INT:when={n}"])
            if b"*Break*" not in out:
                fail(case, "the run did not end with a break")
            if status != status_wanted:
                fail(case, f"exit status {status}, not {status_wanted}")
            check_truth(case, status, notes, original)
            check_kept(case, before, [folder.path])
            tmp = read(os.path.join(folder.path, "TMP"))
            if status == 1 and (read(notes) is not None or tmp != converted(original)):
                # A break between the delete and the rename leaves what MS-DOS leaves.
                fail(case, "the input's name is not deleted with the conversion in TMP")
            if status == 0 and tmp is not None:
                fail(case, "TMP is left")
            if hidden_left(folder.path):
                fail(case, f"left behind: {hidden_left(folder.path)}")
    # The delete that a break leaves without its rename is carried out at the end of the run, but
    # never on a text that another program saved under the name meanwhile.
    case = f"a break in the delete ({delete[0]} #{delete[1]}), the input saved by another program there"
    with Scratch() as folder:
        original = text(20, "break")
        notes = folder.put("notes.txt", original)
        tracer, child = stop_at(["notes.txt"], folder.path, *delete)
        if child is None:
            fail(case, "the run never reached its delete")
        else:
            saved = folder.put("notes.new", text(21, "saved by an editor"))
            os.rename(saved, notes)
            os.kill(child, signal.SIGINT)
            os.kill(child, signal.SIGCONT)
            out, _ = tracer.communicate(timeout=60)
            if b"*Break*" not in out or tracer.returncode != 1:
                fail(case, f"the run did not end with a break and exit status 1 (exit {tracer.returncode})")
            if read(notes) != text(21, "saved by an editor"):
                fail(case, "what the other program saved is not under the input's name")
            if read(os.path.join(folder.path, "TMP")) != converted(original):
                fail(case, "TMP does not hold the conversion")
            if hidden_left(folder.path):
                fail(case, f"left behind: {hidden_left(folder.path)}")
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
                 ("the input's mode on TMP", ("fchmod(", f"{here}/TMP>", "0640")),
                 ("the fsync of TMP's mode", ("fsync(", f"{here}/TMP>")),
                 ("TMP moved to a hidden name", ("renameat2(", '"TMP"', '".korvelin-', "RENAME_NOREPLACE", "= 0")),
                 ("the exchange of TMP and the input", ("renameat2(", '".korvelin-', '"notes.txt"', "RENAME_EXCHANGE", "= 0")),
                 ("the fsync of the folder", ("fsync(", f"{here}>")),
                 ("the removal of the old text", ("unlinkat(", '".korvelin-')))
        if first(lines, "unlinkat(", '"notes.txt"') is not None:
            fail("a conversion in the working folder", f"the input was unlinked before the exchange: {lines}")
    with Scratch() as folder:
        folder.put("empty.txt", b"")
        lines = traced_end(["empty.txt"], folder.path)
        synced, mode_set = first(lines, "fsync(", "/TMP>"), first(lines, "fchmod(", "/TMP>")
        if synced is not None and (mode_set is None or synced < mode_set):
            fail("an empty input", "TMP, which nothing was written to, was synced before its mode was set")
        in_order("an empty input", lines,
                 ("TMP moved to a hidden name", ("renameat2(", '"TMP"', '".korvelin-', "RENAME_NOREPLACE", "= 0")),
                 ("the exchange", ("renameat2(", '".korvelin-', '"empty.txt"', "RENAME_EXCHANGE", "= 0")),
                 ("the fsync of the folder", ("fsync(", f"{folder.path}>")),
                 ("the removal of the old text", ("unlinkat(", '".korvelin-')))
    if os.path.isdir("/dev/shm"):
        with Scratch() as work, Scratch("/dev/shm") as other:
            other.put("notes.txt", text(3, "moved"))
            lines = traced_end([os.path.join(other.path, "notes.txt")], work.path)
            in_order("a conversion onto another file system", lines,
                     ("the fsync of the hidden copy", ("fsync(", f"{other.path}/.")),
                     ("the exchange of the copy and the input", ("renameat2(", '".korvelin-', '"notes.txt"', "RENAME_EXCHANGE", "= 0")),
                     ("the fsync of the input's folder", ("fsync(", f"{other.path}>")),
                     ("the removal of the old text", ("unlinkat(", '".korvelin-')),
                     ("the removal of TMP", ("unlinkat(", '"TMP"')))
            if first(lines, "unlinkat(", '"notes.txt"') is not None:
                fail("a conversion onto another file system", f"the input was unlinked: {lines}")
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


# --- Another program at work while the run is held in one of its fsyncs.

def fsync_count(arguments, cwd):
    with tempfile.NamedTemporaryFile(prefix="kvl-fsyncs-") as trace:
        subprocess.run(["strace", "-qq", "-o", trace.name, "-e", "trace=fsync", PROGRAM, *arguments], cwd=cwd,
                       env=QUIET_SANITIZERS, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        return sum(1 for line in open(trace.name, encoding="latin-1") if line.startswith("fsync("))


ANOTHER = b"written by another\n"  # what a script writes to its own TMP


def save_by_rename(notes, tmp):
    now = read(notes)
    saved = b"saved by an editor\r\n" + (now or b"")
    with open(notes + ".new", "wb") as f:
        f.write(saved)
    os.rename(notes + ".new", notes)
    return notes, saved


def append(notes, tmp):
    with open(notes, "ab") as f:
        f.write(b"one more line\r\n")
    return notes, read(notes)


def rewrite_in_place(notes, tmp):
    """The same size and the same modification time: only the change time tells."""
    if not os.path.exists(notes):
        return None
    seen = os.stat(notes)
    rewritten = read(notes).swapcase()
    with open(notes, "r+b") as f:
        f.write(rewritten)
    os.utime(notes, ns=(seen.st_atime_ns, seen.st_mtime_ns))
    return notes, rewritten


def write_tmp(notes, tmp):
    with open(tmp, "wb") as f:
        f.write(ANOTHER)
    return tmp, ANOTHER


def replace_tmp(notes, tmp):
    with open(tmp + ".new", "wb") as f:
        f.write(ANOTHER)
    os.rename(tmp + ".new", tmp)
    return tmp, ANOTHER


OTHER_PROGRAMS = (("the input saved by rename", save_by_rename), ("the input appended to", append),
                  ("the input rewritten in place", rewrite_in_place), ("TMP written", write_tmp),
                  ("TMP replaced by rename", replace_tmp))


def act_while_held(child, act):
    """Runs another program's act while the run stands stopped, and lets the run go on. An open
    that the run's lease holds back waits until the run, going on, gives the lease back: such an
    act goes on beside the run, and is waited for."""
    result = []
    worker = threading.Thread(target=lambda: result.append(act()))
    worker.start()
    worker.join(0.05)
    # A signal that comes to the stopped run under its tracer (the lease's) can swallow the first
    # SIGCONT: the run is told again until the act is done.
    deadline = time.monotonic() + 60
    while True:
        try:
            os.kill(child, signal.SIGCONT)
        except ProcessLookupError:
            break
        worker.join(0.05)
        if not worker.is_alive() or time.monotonic() > deadline:
            break
    worker.join(60)
    try:
        os.kill(child, signal.SIGCONT)
    except ProcessLookupError:
        pass
    return result[0] if result else None


def held_case(case, work, where, argument, doing, n):
    original = text(30, "held")
    notes = os.path.join(where, "notes.txt")
    tmp = os.path.join(work, "TMP")
    with open(notes, "wb") as f:
        f.write(original)
    tracer, child = stop_at([argument], work, "fsync", n)
    if child is None:
        fail(case, "the run never reached that fsync")
        return
    renamed = read(notes) == converted(original)
    done = act_while_held(child, lambda: doing(notes, tmp))
    if done is None:
        tracer.communicate(timeout=60)
        print(f"     {case}: the input's name is gone while the run is held, nothing to rewrite", flush=True)
        return
    changed_path, theirs = done
    out, _ = tracer.communicate(timeout=60)
    status = tracer.returncode
    now = read(notes)
    everything = set(files_in([work, where]).values())
    if theirs not in everything:
        fail(case, "what the other program wrote is in no file")
    elif changed_path == notes and now != theirs:
        fail(case, "what the other program saved is not under the input's name")
    if changed_path == tmp and original not in everything and converted(original) not in everything:
        fail(case, "the input's text is in no file")
    allowed = {original, converted(original)} | ({theirs} if changed_path == notes else set())
    if now is None:
        fail(case, "the input's name holds nothing")
    elif now not in allowed:
        fail(case, f"the input's name holds a text the run did not write ({len(now)} bytes)")
    if renamed:
        if status != 0:
            fail(case, f"exit status {status} after the rename was made")
    elif status == 0:
        if now != converted(original):
            fail(case, "exit status 0, but the input's name does not hold its conversion")
    elif status == 1:
        if not out.endswith(USAGE):
            fail(case, "exit status 1 without the usage text")
        if changed_path == notes and read(tmp) != converted(original):
            fail(case, "TMP does not hold the conversion of what was read")
    else:
        fail(case, f"exit status {status}")
    if changed_path == notes and not renamed and status == 0:
        fail(case, "exit status 0 over another program's save")
    left = [name for name in os.listdir(where) + os.listdir(work) if name.startswith(".korvelin-")]
    if left:
        fail(case, f"left behind: {left}")


def held():
    layouts = [("in the working folder", None)]
    if os.path.isdir("/dev/shm"):
        layouts.append(("on another file system", "/dev/shm"))
    cases = 0
    for layout, base in layouts:
        with Scratch() as work, Scratch(base) as other:
            where = other.path if base else work.path
            with open(os.path.join(where, "notes.txt"), "wb") as f:
                f.write(text(30, "held"))
            argument = os.path.join(where, "notes.txt") if base else "notes.txt"
            syncs = fsync_count([argument], work.path)
        if syncs == 0:
            fail(f"held runs, input {layout}", "the run made nothing durable")
        for n in range(1, syncs + 1):
            for what, doing in OTHER_PROGRAMS:
                with Scratch() as work, Scratch(base) as other:
                    where = other.path if base else work.path
                    argument = os.path.join(where, "notes.txt") if base else "notes.txt"
                    held_case(f"held runs, input {layout}, {what} at fsync {n} of {syncs}", work.path, where,
                              argument, doing, n)
                    cases += 1
    print(f"ok   held runs: {cases} cases", flush=True)


# --- Another program at work while the run is held inside any system call of its end.

def end_points(arguments, cwd):
    """The system calls of a run from its last write of TMP to its exit, each as (call, n): the
    nth call of that name since the run began, as strace counts them for an injection."""
    with tempfile.NamedTemporaryFile(prefix="kvl-calls-") as trace:
        subprocess.run(["strace", "-qq", "-y", "-o", trace.name, PROGRAM, *arguments], cwd=cwd, env=QUIET_SANITIZERS,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        calls = []
        for line in open(trace.name, encoding="latin-1"):
            name = line.split("(", 1)[0]
            if name.isidentifier():
                calls.append((name, line))
    writes = [i for i, (name, line) in enumerate(calls) if name in ("write", "pwrite64") and "/TMP>" in line]
    if not writes:
        return []
    counts = {}
    points = []
    for i, (name, _) in enumerate(calls):
        counts[name] = counts.get(name, 0) + 1
        if i >= writes[-1]:
            points.append((name, counts[name]))
    return points


class RaceFolder:
    """The working folder of a race: TMP's folder, the input r1/notes.txt reached by cur/notes.txt
    (cur a link to r1, or r1 itself under the name cur), and r2/notes.txt, a decoy that the run
    never reads, which a folder switch puts in the input's way."""

    def __init__(self, scratch, mode, linked):
        self.work = scratch.path
        self.linked = linked
        first = "r1" if linked else "cur"
        self.notes = scratch.put(os.path.join(first, "notes.txt"), text(40, "race"), mode)
        self.decoy = scratch.put(os.path.join("r2", "notes.txt"), text(25, "decoy"), mode)
        if linked:
            os.symlink("r1", os.path.join(self.work, "cur"))
        self.tmp = os.path.join(self.work, "TMP")
        self.argument = os.path.join("cur", "notes.txt")


def race_write_tmp(f):
    with open(f.tmp, "wb") as out:
        out.write(ANOTHER)
    return "tmp", ANOTHER


def race_save_by_rename(f):
    saved = b"saved by an editor\r\n" + (read(f.notes) or b"")
    with open(f.notes + ".new", "wb") as out:
        out.write(saved)
    os.rename(f.notes + ".new", f.notes)
    return "name", saved


def race_append(f):
    if not os.path.exists(f.notes):
        return None
    with open(f.notes, "ab") as out:
        out.write(b"one more line\r\n")
    return "name", read(f.notes)


def race_same_size_rewrite(f):
    if not os.path.exists(f.notes):
        return None
    seen = os.stat(f.notes)
    rewritten = read(f.notes).swapcase()
    with open(f.notes, "r+b") as out:
        out.write(rewritten)
    os.utime(f.notes, ns=(seen.st_atime_ns, seen.st_mtime_ns))
    return "name", rewritten


def race_switch_link(f):
    link = os.path.join(f.work, "cur")
    os.symlink("r2", link + ".new")
    os.rename(link + ".new", link)
    return "folder", None


def race_rename_folder(f):
    os.rename(os.path.join(f.work, "cur"), os.path.join(f.work, "gone"))
    os.rename(os.path.join(f.work, "r2"), os.path.join(f.work, "cur"))
    f.notes = os.path.join(f.work, "gone", "notes.txt")
    f.decoy = os.path.join(f.work, "cur", "notes.txt")
    return "folder", None


def race_shared_lock(f):
    try:
        fd = os.open(f.notes, os.O_RDONLY)
    except OSError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except OSError:
        pass
    f.held_lock = fd
    return "lock", None


# Each act with its short name, which names its group of race cases (races.tmp, ...).
RACE_ACTS = (("TMP rewritten", race_write_tmp, True, "tmp"),
             ("the input saved by rename", race_save_by_rename, True, "saved"),
             ("the input appended to", race_append, True, "appended"),
             ("the input rewritten, same size, its time put back", race_same_size_rewrite, True, "rewritten"),
             ("a folder link on the path switched", race_switch_link, True, "link"),
             ("a folder on the path renamed, another put in its place", race_rename_folder, False, "folder"),
             ("a shared lock taken on the input", race_shared_lock, True, "lock"))


def race_case(case, mode, linked, act, point):
    with Scratch() as scratch:
        f = RaceFolder(scratch, mode, linked)
        original, decoy = read(f.notes), read(f.decoy)
        tracer, child = stop_at([f.argument], f.work, point[0], point[1])
        if child is None:
            # A kept folder listing read again or not changes how many calls of a kind a run makes.
            return False
        renamed = read(f.notes) == converted(original)
        # Whether the name TMP still led to the run's own file when the other program wrote it.
        tmp_was_the_runs = os.path.exists(f.tmp)
        done = act_while_held(child, lambda: act(f))
        out, _ = tracer.communicate(timeout=60)
        status = tracer.returncode
        if getattr(f, "held_lock", None) is not None:
            os.close(f.held_lock)
        kind, theirs = done if done else (None, None)
        now = read(f.notes)
        everything = set(files_in([f.work]).values())
        if read(f.decoy) != decoy:
            fail(case, "the file that the path led to afterwards, which the run never read, was changed")
        if theirs is not None and theirs not in everything:
            fail(case, "what the other program wrote is in no file")
        if kind == "name" and now != theirs:
            fail(case, "what the other program saved under the input's name is not under it")
        # What the other program saved under the name replaces the text there, by its own doing.
        if original not in everything and converted(original) not in everything and kind != "name":
            fail(case, "the input's text is in no file")
        allowed = {original, converted(original)} | ({theirs} if kind == "name" else set())
        if now not in allowed:
            fail(case, "the input's name holds a text that neither the run nor its user wrote")
        if status == 0:
            if now != converted(original) and not (renamed and kind == "name"):
                fail(case, "exit status 0, but the input's name does not hold its conversion")
        elif status == 1:
            if renamed:
                fail(case, "exit status 1 after the rename was made")
            if not out.endswith(USAGE):
                fail(case, "exit status 1 without the usage text")
        else:
            fail(case, f"exit status {status}")
        if kind == "tmp" and now == ANOTHER:
            fail(case, "the input's name took a TMP that another program wrote")
        if kind == "tmp" and tmp_was_the_runs and (status != 1 or now != original):
            fail(case, f"another program wrote the run's TMP, and the run went on (exit {status})")
        left = [n for folder in (f.work, os.path.dirname(f.notes), os.path.dirname(f.decoy))
                for n in os.listdir(folder) if n.startswith(".korvelin-")]
        if left:
            fail(case, f"left behind: {left}")
        return True


def races(modes=(0o644,), acts=RACE_ACTS):
    group = "races" if acts == RACE_ACTS else f"races.{acts[0][3]}"
    tried = missed = 0
    for mode in modes:
        with Scratch() as scratch:
            f = RaceFolder(scratch, mode, True)
            points = end_points([f.argument], f.work)
        if not points:
            fail(group, "a traced run wrote nothing to TMP")
            return
        for point in points:
            for what, act, linked, _ in acts:
                if race_case(f"race, input mode {mode:o}, {what}, held at {point[0]} #{point[1]}", mode, linked, act, point):
                    tried += 1
                else:
                    missed += 1
    if tried < missed:
        fail(group, f"only {tried} of {tried + missed} holds were reached")
    print(f"ok   {group}: {tried} holds tried ({missed} calls that a run made fewer times skipped)", flush=True)


# --- The same acts while the run is paused with Ctrl+S on a real terminal.

def tmux(socket, *arguments):
    return subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", *arguments], capture_output=True, text=True,
                          check=False)


def paused():
    if shutil.which("tmux") is None:
        print("skip paused runs: tmux is needed", flush=True)
        return
    tried = 0
    for mode in (0o644, 0o600):
        for what, act, linked, _ in RACE_ACTS:
            case = f"paused with Ctrl+S, input mode {mode:o}, {what}"
            socket = f"kvl-paused-{os.getpid()}-{tried}"
            with Scratch() as scratch:
                f = RaceFolder(scratch, mode, linked)
                # Large enough that the pause falls inside the reading.
                big = text(400000, "paused")
                with open(f.notes, "wb") as out:
                    out.write(big)
                os.chmod(f.notes, mode)
                status_file = os.path.join(f.work, "..", os.path.basename(f.work) + ".status")
                command = (f"cd '{f.work}' && env -u COLORTERM ASAN_OPTIONS=detect_leaks=0 '{PROGRAM}' '{f.argument}' "
                           f"> /dev/null; echo $? > '{status_file}'")
                tmux(socket, "new-session", "-d", "-x", "80", "-y", "25", command)
                try:
                    # Ctrl+S once the run has begun to write TMP.
                    if not wait_for(lambda: os.path.exists(f.tmp) and os.path.getsize(f.tmp) > 0, 30):
                        fail(case, "the run never began to write TMP")
                        continue
                    tmux(socket, "send-keys", "C-s")
                    time.sleep(0.2)
                    size = os.path.getsize(f.tmp)
                    time.sleep(0.2)
                    if os.path.getsize(f.tmp) != size and not os.path.exists(status_file):
                        fail(case, "Ctrl+S did not pause the run")
                    done = act(f)
                    tmux(socket, "send-keys", "x")
                    if not wait_for(lambda: os.path.exists(status_file) and os.path.getsize(status_file) > 0, 60):
                        fail(case, "the run did not end after the pause")
                        continue
                    status = int(open(status_file).read().strip())
                finally:
                    tmux(socket, "kill-server")
                    if getattr(f, "held_lock", None) is not None:
                        os.close(f.held_lock)
                    if os.path.exists(status_file):
                        os.unlink(status_file)
                kind, theirs = done if done else (None, None)
                now = read(f.notes)
                everything = set(files_in([f.work]).values())
                if read(f.decoy) != text(25, "decoy"):
                    fail(case, "the file that the path led to afterwards, which the run never read, was changed")
                # Another program that writes the run's TMP while the run writes it shares the file
                # with the run: the run refuses to give it the input's name, which is what counts.
                if theirs is not None and kind != "tmp" and theirs not in everything:
                    fail(case, "what the other program wrote is in no file")
                if kind == "name" and now != theirs:
                    fail(case, "what the other program saved under the input's name is not under it")
                if big not in everything and converted(big) not in everything and kind != "name":
                    fail(case, "the input's text is in no file")
                if kind in ("tmp", "name", "folder") and status != 1:
                    fail(case, f"exit status {status} after another program's act during the run")
                if kind == "tmp" and now != big:
                    fail(case, "the input's name took a TMP that another program wrote")
                if kind == "lock" and status == 0 and now != converted(big):
                    fail(case, "exit status 0, but the input's name does not hold its conversion")
                tried += 1
    print(f"ok   paused runs: {tried} cases", flush=True)


# --- Hidden copies of a run in another process namespace.

def namespaces():
    probe = subprocess.run(["unshare", "--pid", "--fork", "true"], capture_output=True, check=False)
    if probe.returncode != 0 or not os.path.isdir("/dev/shm"):
        print("skip hidden copies across process namespaces: unshare --pid is refused here", flush=True)
        return
    case = "a run in another process namespace, its hidden copy held"
    with Scratch() as work, Scratch("/dev/shm") as shared, Scratch() as second:
        a = shared.put("a.txt", text(300, "namespace"))
        b = shared.put("b.txt", text(200, "beside"))
        before = files_in([shared.path])
        # The first run copies its text into a hidden file beside its input and is stopped at the
        # copy's fsync; the second runs in a namespace of its own, where the first's number means
        # nothing.
        first = hidden = None
        for n in range(1, 8):
            report = tempfile.NamedTemporaryFile(prefix="kvl-ns-", delete=False)
            report.close()
            first = subprocess.Popen(["strace", "-qq", "-o", report.name, "-e",
                                      "trace=fsync", "-e", f"inject=fsync:signal=STOP:when={n}", PROGRAM, a],
                                     cwd=work.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=QUIET_SANITIZERS, start_new_session=True)
            stopped = wait_for(lambda: "stopped by SIGSTOP" in open(report.name, encoding="latin-1").read()
                               or first.poll() is not None)
            os.unlink(report.name)
            hidden = hidden_left(shared.path)
            if stopped and hidden and first.poll() is None:
                break
            try:
                os.killpg(first.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            first.communicate()
            first = None
            for name in hidden_left(shared.path):
                os.unlink(os.path.join(shared.path, name))
            shared.put("a.txt", before[a])
        if first is None:
            fail(case, "the first run never stood with its hidden copy")
            return
        # The second run works in the same folder and sweeps it for leftovers.
        second = subprocess.run(["unshare", "--pid", "--fork", PROGRAM, "b.txt"], cwd=shared.path, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=QUIET_SANITIZERS, check=False)
        status = second.returncode
        if status != 0 or read(b) != converted(before[b]):
            fail(case, f"the second run did not convert its file (exit {status})")
        if hidden_left(shared.path) != hidden:
            fail(case, "the second run removed the hidden copy of a run that still lives")
        for pid in subprocess.run(["pgrep", "-f", f"^{PROGRAM} {a}"], capture_output=True, text=True).stdout.split():
            os.kill(int(pid), signal.SIGCONT)
        first.communicate(timeout=60)
        if first.returncode < 0:
            first.returncode = -first.returncode
        if first.returncode != 0 or read(a) != converted(before[a]):
            fail(case, f"the first run did not convert its file (exit {first.returncode})")
        if hidden_left(shared.path):
            fail(case, f"left behind: {hidden_left(shared.path)}")
    print("ok   hidden copies across process namespaces", flush=True)


# --- A run that ends between its delete and its rename, with TMP on another file system.

def ended_after_delete():
    if not os.path.isdir("/dev/shm"):
        print("skip a run ended after its delete: no /dev/shm", flush=True)
        return
    for how in ("SIGTERM", "SIGHUP"):
        case = f"{how} between the delete and the rename, TMP in /dev/shm, the input on disk"
        # The input is named by its full path: its folder's name must fit the 8.3 form whole.
        with Scratch("/dev/shm") as work, Scratch(tempfile.gettempdir()) as disk:
            t = text(50, "kept on disk")
            notes = disk.put("notes.txt", t)
            # The delete locks the input: its flock is the run's second, after TMP's.
            tracer, child = stop_at([notes], work.path, "flock", 2)
            if child is None:
                fail(case, "the run never reached its delete")
                continue
            os.kill(child, getattr(signal, how))
            os.kill(child, signal.SIGCONT)
            tracer.communicate(timeout=60)
            if tracer.returncode != 1:
                fail(case, f"exit status {tracer.returncode}, not 1")
            if read(notes) != t:
                fail(case, "the input left the disk while its text lived only in a TMP on tmpfs")
    print("ok   a run ended after its delete", flush=True)


# --- Root in a sticky folder while another user swaps a folder on its path for a link.

def sticky():
    if os.geteuid() != 0 or shutil.which("useradd") is None or shutil.which("setpriv") is None:
        print("skip root in a sticky folder: root, useradd and setpriv are needed", flush=True)
        return
    user = f"kvl{os.getpid() % 100000}"
    if subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", user], capture_output=True).returncode != 0:
        print("skip root in a sticky folder: no throwaway user can be made", flush=True)
        return
    try:
        account = pwd.getpwnam(user)
        for swap in ("link", "rename"):
            case = f"root in a sticky folder, another user's {swap} of a folder on the path"
            with Scratch() as scratch, Scratch() as guarded:
                os.chmod(scratch.path, 0o1777)
                os.chmod(guarded.path, 0o755)
                theirs = os.path.join(scratch.path, "d")
                os.mkdir(theirs)
                os.chown(theirs, account.pw_uid, account.pw_gid)
                notes = scratch.put("d/x.txt", text(60, "root's"), 0o644)
                decoys = {guarded.put("x.txt", text(30, "decoy"), 0o644): None,
                          guarded.put("other.txt", text(10, "other"), 0o600): None}
                for path in decoys:
                    decoys[path] = (read(path), os.stat(path).st_mode, os.stat(path).st_uid)
                original = read(notes)
                tracer, child = stop_at(["d/x.txt"], scratch.path, "fsync", 1)
                if child is None:
                    fail(case, "the run never reached its first fsync")
                    continue
                as_user = ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups", "sh", "-c"]
                if swap == "link":
                    act = f"mv '{theirs}' '{theirs}.old' && ln -s '{guarded.path}' '{theirs}'"
                else:
                    act = f"mv '{theirs}' '{theirs}.old' && mkdir '{theirs}'"
                done = subprocess.run(as_user + [act], capture_output=True, check=False).returncode == 0
                os.kill(child, signal.SIGCONT)
                out, _ = tracer.communicate(timeout=60)
                if not done:
                    fail(case, "the other user could not make the swap")
                    continue
                for path, (data, mode, owner) in decoys.items():
                    st = os.stat(path)
                    if read(path) != data or st.st_mode != mode or st.st_uid != owner:
                        fail(case, f"{os.path.basename(path)} outside the folder was touched")
                if set(os.listdir(guarded.path)) != {"x.txt", "other.txt"}:
                    fail(case, f"the guarded folder holds {sorted(os.listdir(guarded.path))}")
                if tracer.returncode != 1:
                    fail(case, f"exit status {tracer.returncode}, not 1")
                kept = read(os.path.join(theirs + ".old", "x.txt"))
                if kept != original:
                    fail(case, "the file that root read was not kept as it was")
                if swap == "rename" and os.listdir(theirs):
                    fail(case, f"the other user's new folder got {os.listdir(theirs)}")
    finally:
        subprocess.run(["userdel", user], capture_output=True, check=False)
    print("ok   root in a sticky folder", flush=True)


# --- Standard output or standard error in the way.

def redirected():
    t = text(6, "redirected")
    for redirection, target in (("> TMP", "TMP"), ("> tmp", "tmp"), (">> TMP", "TMP"), (">> x.txt", "x.txt"),
                                ("2> TMP", "TMP"), ("> sub/../TMP", "TMP"), ("2>> x.txt", "x.txt")):
        case = f"korvelin x.txt {redirection}"
        with Scratch() as folder:
            x = folder.put("x.txt", t)
            before = files_in([folder.path])
            shell = subprocess.run(["sh", "-c", f'mkdir sub && exec "$0" x.txt {redirection}', PROGRAM], cwd=folder.path,
                                   stdin=subprocess.DEVNULL, capture_output=True)
            status, out, err = shell.returncode, shell.stdout, shell.stderr
            if status != 1:
                fail(case, f"exit status {status}, not 1")
            after = files_in([folder.path])
            target_path = os.path.join(folder.path, target)
            shown = after.get(target_path, b"")[len(before.get(target_path, b"")):]
            if after.get(target_path, b"")[:len(before.get(target_path, b""))] != before.get(target_path, b""):
                fail(case, f"{target} lost what it held")
            screen = out if redirection.startswith("2") else shown
            if not screen.endswith(USAGE):
                fail(case, "the screen shows no usage text")
            if redirection.startswith("2") and shown and not shown.startswith(b"korvelin: "):
                fail(case, f"{target} holds more than a reason")
            for path in set(before) | set(after):
                if path != target_path and before.get(path) != after.get(path):
                    fail(case, f"{os.path.relpath(path, folder.path)} changed")
            if any(n.startswith(".korvelin-") for n in os.listdir(folder.path)):
                fail(case, "a hidden file is left")
    with Scratch() as folder:
        x = folder.put("x.txt", t)
        status = subprocess.run(["sh", "-c", 'exec "$0" x.txt > out.txt 2> err.txt', PROGRAM], cwd=folder.path,
                                stdin=subprocess.DEVNULL).returncode
        if status != 0 or read(x) != converted(t):
            fail("korvelin x.txt > out.txt", f"not converted (exit {status})")
        if read(os.path.join(folder.path, "err.txt")) != b"":
            fail("korvelin x.txt > out.txt", "a converted run wrote to standard error")
    print("ok   redirected output", flush=True)


# --- A hidden copy that a killed run left behind.

def leftovers():
    finished = subprocess.Popen(["true"])
    finished.wait()
    gone, alive = finished.pid, os.getpid()
    for layout, base in (("in the working folder", None), ("on another file system", "/dev/shm")):
        if base and not os.path.isdir(base):
            print(f"skip leftover copies {layout}: no {base}")
            continue
        case = f"leftover hidden copies, input {layout}"
        with Scratch() as work, Scratch(base) as other:
            where = other if base else work
            t = text(8, "left over")
            notes = where.put("notes.txt", t)
            stale = [where.put(f".korvelin-{gone}-0", text(3, "half a copy")),
                     where.put(f".korvelin-{gone}-3", b"")]
            # A live run holds its hidden copy's lock, whatever its process number means here.
            live = where.put(f".korvelin-{gone}-7", text(3, "a live run's copy"))
            holder = os.open(live, os.O_RDONLY)
            fcntl.flock(holder, fcntl.LOCK_EX)
            stale.append(where.put(f".korvelin-{alive}-0", text(3, "a copy whose lock no one holds")))
            kept = [live,
                    where.put(".korvelin-notes-0", text(2, "not a copy")),
                    where.put(f".korvelin-{gone}", text(2, "not a copy either")),
                    where.put(f".korvelin-{gone}-0.txt", text(2, "nor this")),
                    where.put(f"korvelin-{gone}-1", text(2, "a visible name"))]
            before = {p: read(p) for p in kept}
            argument = notes if base else "notes.txt"
            status, _ = run([argument], work.path)
            if status != 0 or read(notes) != converted(t):
                fail(case, f"the input was not converted (exit {status})")
            for path in stale:
                if os.path.exists(path):
                    fail(case, f"{os.path.basename(path)}, whose lock no run holds, is still there")
            os.close(holder)
            for path, data in before.items():
                if read(path) != data:
                    fail(case, f"{os.path.basename(path)} was removed or changed")
    print("ok   leftover hidden copies", flush=True)

# --- What a power failure may leave.
#
# A run's file-system calls are recorded with strace and replayed on a model of the folders it
# works in. A crash may fall after any call. What it leaves: a file's data and mode as they were at
# its last fsync (or before the run); a folder's entries as they were at its last fsync, plus any
# set of the later entry changes (create, unlink, rename, link) in which every change that
# survives keeps the earlier changes to the same names. A rename with RENAME_EXCHANGE is one change
# of two entries, and a rename between two folders one change of both, made durable by a sync of
# either. A file system that a power failure empties (tmpfs) keeps nothing.

O_CREAT, O_EXCL, O_TRUNC, O_APPEND, O_DIRECTORY, O_TMPFILE = 0o100, 0o200, 0o1000, 0o2000, 0o200000, 0o20200000
RENAME_EXCHANGE, AT_EMPTY_PATH, FALLOC_FL_KEEP_SIZE = 0x2, 0x1000, 0x1
UNMODELLED_WRITES = {"copy_file_range", "sendfile", "splice", "writev", "pwritev", "pwritev2"}
UNMODELLED_PATH_CALLS = {"open", "creat", "unlink", "link", "truncate", "chmod", "fchmodat", "mknodat"}


def number(text):
    """A number as strace -X raw prints it: hexadecimal, octal (a leading 0) or decimal."""
    return int(text, 16) if text.startswith("0x") else int(text, 8) if text.startswith("0") else int(text)


def split_arguments(text):
    """strace's argument list split at its top-level commas."""
    parts, depth, quoted, start, i = [], 0, False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "{[(<":
            depth += 1
        elif c in "}])>":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
        i += 1
    parts.append(text[start:].strip())
    return parts


def unhex(text):
    """A string as strace -xx prints it, without its quotes."""
    return bytes.fromhex(text.replace("\\x", ""))


def descriptor(argument):
    """A descriptor as strace -y prints it: its number and the path it named (None for no path)."""
    if "<" not in argument:
        return int(argument, 0), None
    number, path = argument.split("<", 1)
    return int(number), os.fsdecode(unhex(path.rstrip(">").split(">")[0]))


def quoted(argument):
    assert argument.startswith('"') and argument.endswith('"'), argument
    return os.fsdecode(unhex(argument[1:-1]))


def recorded_calls(arguments, cwd, faults=(), program=None):
    """The run's system calls: (name, arguments, result text, exit status of the run)."""
    with tempfile.NamedTemporaryFile(prefix="kvl-crash-") as trace:
        status = subprocess.run(["strace", "-f", "-qq", "-y", "-X", "raw", "-xx", "-s", "100000000", "-o", trace.name,
                                 *faults, *(program or [PROGRAM]), *arguments], cwd=cwd, env=QUIET_SANITIZERS, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        calls = []
        for line in open(trace.name, encoding="latin-1").read().splitlines():
            line = line.split(None, 1)[1] if line[:1].isdigit() else line
            if "(" not in line or not line[0].isalpha() or ") = " not in line:
                continue
            assert "unfinished" not in line and "resumed" not in line, line
            name, rest = line.split("(", 1)
            inside, result = rest.rsplit(") = ", 1)
            calls.append((name, split_arguments(inside), result))
    return calls, status


class Inode:
    def __init__(self, data=b"", mode=0o600):
        self.data = bytearray(data)
        self.mode = mode
        self.durable = (bytes(data), mode)


class EntryChange:
    def __init__(self, at, names, folders, apply):
        self.at, self.names, self.folders, self.apply = at, names, folders, apply
        self.before = []  # earlier changes to the same names


class FileSystemModel:
    """The folders a run works in, replayed from its calls."""

    def __init__(self, folders, work):
        self.folders = folders
        self.work = work
        self.start = {}
        self.inodes = {}
        self.open = {}  # descriptor -> [inode, position, appending]
        self.events = []  # ("change", EntryChange) / ("folder sync", folder) / ("file sync", inode, data, mode)
        self.changes = []
        for folder in folders:
            self.start[folder] = {}
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    inode = Inode(read(path), os.stat(path).st_mode & 0o7777)
                    self.inodes[id(inode)] = inode
                    self.start[folder][name] = inode
        self.names = {folder: dict(entries) for folder, entries in self.start.items()}

    def entry(self, directory_path, name):
        path = os.path.normpath(name if name.startswith("/") else os.path.join(directory_path, name))
        folder, base = os.path.split(path)
        return (folder, base) if folder in self.folders else None

    def change(self, names, apply):
        apply(self.names)
        change = EntryChange(len(self.events), names, {folder for folder, _ in names}, apply)
        change.before = [c for c in self.changes if set(c.names) & set(names)]
        self.changes.append(change)
        self.events.append(("change", change))

    def replay(self, calls):
        for name, a, result in calls:
            try:
                value = int(result.split("<", 1)[0].split()[0], 0)
            except ValueError:
                continue
            if value < 0:
                continue
            handler = getattr(self, "on_" + name, None)
            if handler:
                handler(a, value, result)
            elif name in UNMODELLED_WRITES and any(descriptor(x)[0] in self.open for x in a if x[:1].isdigit() and "<" in x):
                raise RuntimeError(f"the model does not know {name}({', '.join(a)}) on a file it follows")
            elif name in UNMODELLED_PATH_CALLS and any(
                    self.entry(self.work, quoted(x)) for x in a if x.startswith('"')):
                raise RuntimeError(f"the model does not know {name}({', '.join(a)}) in a folder it follows")

    # The calls that change what a crash may leave.
    def on_openat(self, a, fd, result):
        flags = number(a[2])
        _, path = descriptor(a[0])
        if flags & O_TMPFILE == O_TMPFILE:
            if os.path.normpath(os.path.join(path, quoted(a[1]))) not in self.folders:
                return
            inode = Inode(mode=number(a[3]) & 0o7777)
            self.inodes[id(inode)] = inode
            self.open[fd] = [inode, 0, False]
            return
        where = self.entry(path, quoted(a[1]))
        if flags & O_DIRECTORY or where is None:
            return
        folder, base = where
        if base in self.names[folder]:
            inode = self.names[folder][base]
            if flags & O_TRUNC:
                del inode.data[:]
        elif flags & O_CREAT:
            inode = Inode(mode=number(a[3]) & 0o7777)
            self.inodes[id(inode)] = inode
            self.change([where], lambda names, w=where, i=inode: names[w[0]].__setitem__(w[1], i))
        else:
            return
        self.open[fd] = [inode, 0, bool(flags & O_APPEND)]

    def on_close(self, a, value, result):
        self.open.pop(descriptor(a[0])[0], None)

    def duplicate(self, old, new):
        if old in self.open:
            self.open[new] = self.open[old]

    def on_fcntl(self, a, value, result):
        if number(a[1]) in (0, 0x406):
            self.duplicate(descriptor(a[0])[0], value)

    def on_dup(self, a, value, result):
        self.duplicate(descriptor(a[0])[0], value)

    on_dup2 = on_dup3 = on_dup

    def write_at(self, handle, offset, data):
        inode = handle[0]
        if len(inode.data) < offset:
            inode.data.extend(bytes(offset - len(inode.data)))
        inode.data[offset:offset + len(data)] = data

    def on_write(self, a, count, result):
        handle = self.open.get(descriptor(a[0])[0])
        if handle:
            if handle[2]:
                handle[1] = len(handle[0].data)
            self.write_at(handle, handle[1], unhex(a[1][1:-1])[:count])
            handle[1] += count

    def on_pwrite64(self, a, count, result):
        handle = self.open.get(descriptor(a[0])[0])
        if handle:
            self.write_at(handle, number(a[3]), unhex(a[1][1:-1])[:count])

    on_pwrite = on_pwrite64

    def on_read(self, a, count, result):
        handle = self.open.get(descriptor(a[0])[0])
        if handle:
            handle[1] += count

    def on_lseek(self, a, position, result):
        handle = self.open.get(descriptor(a[0])[0])
        if handle:
            handle[1] = position

    def on_ftruncate(self, a, value, result):
        handle = self.open.get(descriptor(a[0])[0])
        if handle:
            length = number(a[1])
            del handle[0].data[length:]
            handle[0].data.extend(bytes(length - len(handle[0].data)))

    def on_fallocate(self, a, value, result):
        handle = self.open.get(descriptor(a[0])[0])
        if handle and not number(a[1]) & FALLOC_FL_KEEP_SIZE:
            end = number(a[2]) + number(a[3])
            handle[0].data.extend(bytes(max(0, end - len(handle[0].data))))

    def on_fchmod(self, a, value, result):
        handle = self.open.get(descriptor(a[0])[0])
        if handle:
            handle[0].mode = number(a[1]) & 0o7777

    def on_fsync(self, a, value, result):
        fd, path = descriptor(a[0])
        if fd in self.open:
            inode = self.open[fd][0]
            self.events.append(("file sync", inode, bytes(inode.data), inode.mode))
        elif path in self.folders:
            self.events.append(("folder sync", path))

    on_fdatasync = on_fsync

    def on_sync(self, a, value, result):
        for folder in self.folders:
            self.events.append(("folder sync", folder))
        for fd, handle in self.open.items():
            self.events.append(("file sync", handle[0], bytes(handle[0].data), handle[0].mode))

    def on_unlinkat(self, a, value, result):
        where = self.entry(descriptor(a[0])[1], quoted(a[1]))
        if where and where[1] in self.names[where[0]]:
            self.change([where], lambda names, w=where: names[w[0]].pop(w[1], None))

    def on_renameat2(self, a, value, result):
        old = self.entry(descriptor(a[0])[1], quoted(a[1]))
        new = self.entry(descriptor(a[2])[1], quoted(a[3]))
        if old is None or new is None:
            if old or new:
                raise RuntimeError(f"a rename in and out of the folders: {a}")
            return
        if number(a[4]) & RENAME_EXCHANGE:
            def exchange(names, o=old, n=new):
                names[o[0]][o[1]], names[n[0]][n[1]] = names[n[0]][n[1]], names[o[0]][o[1]]
            self.change([old, new], exchange)
        else:
            def move(names, o=old, n=new):
                if o[1] in names[o[0]]:
                    names[n[0]][n[1]] = names[o[0]].pop(o[1])
            self.change([old, new], move)

    def on_renameat(self, a, value, result):
        self.on_renameat2(a + ["0"], value, result)

    def on_rename(self, a, value, result):
        self.on_renameat2([f"-100<{self.work.encode().hex()}>", a[0], f"-100<{self.work.encode().hex()}>", a[1], "0"],
                          value, result)

    def on_linkat(self, a, value, result):
        new = self.entry(descriptor(a[2])[1], quoted(a[3]))
        if new is None:
            return
        if number(a[4]) & AT_EMPTY_PATH:
            inode, names = self.open[descriptor(a[0])[0]][0], [new]
        else:
            # The link reads the old name: a later change to that name keeps it.
            old = self.entry(descriptor(a[0])[1], quoted(a[1]))
            inode, names = self.names[old[0]][old[1]], [old, new]
        self.change(names, lambda names, n=new, i=inode: names[n[0]].__setitem__(n[1], i))

    # The states a crash may leave.
    def crash_states(self, emptied=()):
        """Every state a power failure may leave: {(folder, name): (data, mode)}."""
        for end in range(-1, len(self.events)):
            seen = self.events[:end + 1]
            synced_at = {}
            data = {}
            for at, event in enumerate(seen):
                if event[0] == "folder sync":
                    synced_at[event[1]] = at
                elif event[0] == "file sync":
                    data[id(event[1])] = (event[2], event[3])
            made = [c for c in self.changes if c.at <= end]
            durable = {id(c) for c in made if any(synced_at.get(f, -1) > c.at for f in c.folders)}
            grown = True
            while grown:
                grown = False
                for c in made:
                    if id(c) in durable:
                        for b in c.before:
                            if id(b) not in durable:
                                durable.add(id(b))
                                grown = True
            pending = [c for c in made if id(c) not in durable]
            for kept in self.subsets(pending, durable):
                names = {folder: dict(entries) for folder, entries in self.start.items()}
                for c in made:
                    if id(c) in durable or id(c) in kept:
                        c.apply(names)
                state = {}
                for folder, entries in names.items():
                    if folder in emptied:
                        continue
                    for base, inode in entries.items():
                        state[(folder, base)] = data.get(id(inode), inode.durable)
                yield end, state

    @staticmethod
    def subsets(pending, durable):
        """The sets of pending changes in which every change keeps the earlier ones to its names."""
        results = [set()]
        for c in pending:
            results += [kept | {id(c)} for kept in results
                        if all(id(b) in durable or id(b) in kept for b in c.before)]
        return results


def file_system_type(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()


def crash_outcome(work, where, argument, emptied_kind, original, mode, faults=(), program=None):
    """Records one run and builds every state a power failure may leave in it: how many, the
    distinct losing ones with what they hold, the ones that show the conversion without the
    input's mode; or a reason why the run could not be checked."""
    input_path = os.path.join(where, "notes.txt")
    folders = sorted({work, where})
    model = FileSystemModel(folders, work)
    calls, status = recorded_calls([argument], work, faults, program)
    if status != 0 or read(input_path) != converted(original):
        return f"the recorded run did not convert the input (exit {status})"
    model.replay(calls)
    now = {(folder, name): bytes(inode.data) for folder, entries in model.names.items() for name, inode in entries.items()}
    real = {(os.path.dirname(p), os.path.basename(p)): data for p, data in files_in(folders).items()
            if os.path.dirname(p) in folders}
    if now != real:
        return f"the model of the recorded calls ends with {sorted(now)}, the folders hold {sorted(real)}"
    emptied = [f for f in folders if file_system_type(f) == "tmpfs"] if emptied_kind else []
    states, losing, wrong_mode, built = set(), {}, set(), 0
    tmp = (work, "TMP")
    for end, state in model.crash_states(emptied):
        built += 1
        key = tuple(sorted((where_, hash(data), m) for where_, (data, m) in state.items()))
        states.add(key)
        held = state.get((where, "notes.txt"))
        if held and held[0] in (original, converted(original)):
            if held[0] == converted(original) and held[1] != mode:
                wrong_mode.add(key)
            continue
        if state.get(tmp, (None,))[0] == converted(original):
            continue
        if key not in losing:
            call = "the start" if end < 0 else describe_event(model.events[end])
            losing[key] = f"after {call}: the input's name holds {describe(held)}, TMP {describe(state.get(tmp))}"
    return (f"{len(model.events) + 1} crash points, {built} states built, {len(states)} of them distinct",
            list(losing.values()), len(wrong_mode))


def crash_layout(case, work, where, argument, emptied_kind, original, mode, faults=()):
    outcome = crash_outcome(work, where, argument, emptied_kind, original, mode, faults)
    if isinstance(outcome, str):
        fail(case, outcome)
        return
    states, losing, wrong_mode = outcome
    print(f"     {case}: {states}, {len(losing)} lose a text, "
          f"{wrong_mode} show the conversion without the input's mode", flush=True)
    for what in losing[:3]:
        fail(case, f"a power failure may lose the text {what}")
    if wrong_mode:
        fail(case, f"a power failure may leave the conversion under the input's name without its mode ({wrong_mode} states)")


# A script that replaces notes.txt by its conversion as many programs do: without fsyncs, with
# its data but not its mode made durable before it takes the name, or with both.
REPLACING_SCRIPT = """
import os, sys
table = TABLE
data = bytes(table.get(b, b) for b in open("notes.txt", "rb").read())
fd = os.open("TMP", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, data)
if sys.argv[1] != "careless":
    os.fsync(fd)
    os.fchmod(fd, 0o640)
if sys.argv[1] == "careful":
    os.fsync(fd)
os.close(fd)
os.rename("TMP", "notes.txt")
if sys.argv[1] != "careless":
    folder = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder)
"""


def crash_check_sees_losses(original):
    """The check itself finds what each replacement may lose, and nothing in a careful one."""
    script = REPLACING_SCRIPT.replace("TABLE", repr(SUBSTITUTION))
    for how, should_lose, should_lose_mode in (("careless", True, False), ("mode-careless", False, True),
                                               ("careful", False, False)):
        case = f"crash states of a {how} replacement by a script"
        with Scratch() as work:
            work.put("notes.txt", original, 0o640)
            os.sync()
            outcome = crash_outcome(work.path, work.path, how, False, original, 0o640,
                                    program=[sys.executable, "-c", script])
            if isinstance(outcome, str):
                fail(case, outcome)
                continue
            states, losing, wrong_mode = outcome
            print(f"     {case}: {states}, {len(losing)} lose a text, {wrong_mode} the mode", flush=True)
            if bool(losing) != should_lose or bool(wrong_mode) != should_lose_mode:
                fail(case, f"the check finds {len(losing)} losing states and {wrong_mode} without the mode")


def describe(held):
    if held is None:
        return "nothing"
    return f"{len(held[0])} bytes (mode {held[1]:o})"


def describe_event(event):
    if event[0] == "change":
        return "an entry change of " + ", ".join(name for _, name in event[1].names)
    if event[0] == "folder sync":
        return f"the fsync of {event[1]}"
    return "an fsync of a file"


def crash():
    original = text(40, "crash")
    crash_check_sees_losses(original)
    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") and file_system_type("/dev/shm") == "tmpfs" else None
    layouts = [("in the working folder", False, None, False),
               ("in a subfolder", False, None, False),
               ("in the working folder, on a file system without RENAME_EXCHANGE", False, None, False)]
    if tmpfs:
        # A power failure empties a tmpfs and the input there with it, whatever the run does: the
        # copy onto it is checked as if it were a disk that keeps what was made durable.
        layouts.append(("on a tmpfs, the working folder on disk", False, tmpfs, False))
        layouts.append(("on disk, the working folder on a tmpfs", True, tmpfs, True))
    else:
        print("skip crash states between two file systems: /dev/shm is not a tmpfs here")
    for name, work_on_tmpfs, base, emptied in layouts:
        # A folder named by its full path gets a name of its own in 8.3 form (see Scratch).
        disk = tempfile.gettempdir()
        with Scratch(base if work_on_tmpfs else None) as work, Scratch(disk if work_on_tmpfs else base) as other:
            faults = ()
            if name.startswith("in the working folder"):
                where, argument = work.path, "notes.txt"
                if "without" in name:
                    # Such a file system answers an exchange with EINVAL; the first rename of a
                    # run is its exchange.
                    faults = ("-e", "inject=renameat2:error=EINVAL:when=1")
            elif name == "in a subfolder":
                where, argument = os.path.join(work.path, "sub"), os.path.join("sub", "notes.txt")
            else:
                where, argument = other.path, os.path.join(other.path, "notes.txt")
            os.makedirs(where, exist_ok=True)
            path = os.path.join(where, "notes.txt")
            with open(path, "wb") as f:
                f.write(original)
            os.chmod(path, 0o640)
            os.sync()
            crash_layout(f"crash states, input {name}", work.path, where, argument, emptied, original, 0o640, faults)
    print("ok   crash states", flush=True)

CASES = {"kills_here": kills_here, "kills_elsewhere": kills_elsewhere, "pairs": pairs, "planted": planted,
         "changed": changed, "breaks": breaks, "order": order, "names": names, "full": full, "crash": crash,
         "held": held, "races": races, "races_private": lambda: races((0o600,)), "paused": paused, "namespaces": namespaces, "ended_after_delete": ended_after_delete, "sticky": sticky, "redirected": redirected, "leftovers": leftovers}
# The race cases of one act at a time, so that the acts' groups run side by side: each waits on
# the kernel far more than it computes.
for race_act in RACE_ACTS:
    CASES[f"races.{race_act[3]}"] = lambda acts=(race_act,): races(acts=acts)
    CASES[f"races_private.{race_act[3]}"] = lambda acts=(race_act,): races((0o600,), acts=acts)

if __name__ == "__main__":
    if shutil.which("strace") is None:
        print("strace is needed")
        sys.exit(1)
    started = time.monotonic()
    for name in sys.argv[2:] or CASES:
        CASES[name]()
    print(f"{len(failures)} failures in {time.monotonic() - started:.0f}s")
    sys.exit(1 if failures else 0)
