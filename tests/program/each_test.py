#!/usr/bin/env python3
"""korvelin-each against korvelin: the built programs run as a user runs them, in real folders.

Usage: each_test.py KORVELIN KORVELIN_EACH CASE   (cases: differential parallel interrupt changed big progress)

differential  a tree of names of every kind that the name rules know (plain, mixed case, two
              names for one MS-DOS name, names too long for 8.3 or with no 8.3 form at all,
              blanks, bytes above 7Fh, device names), modes, read-only files, a read-only folder,
              a planted TMP, a symbolic link: converted once by korvelin-each -r and once, on a
              copy at the same path, by `cd FOLDER && korvelin NAME` for every regular file in
              the same order; both trees must be the same byte for byte and mode for mode, and
              every file not converted must have the same reason line.
parallel      8 folders, -j 8, by -r and by an interleaved -0 list: every file converted, nothing
              left behind.
interrupt     SIGINT in the middle of a folder of many files: the batch stops after the run in
              progress, with the summary; every file is its old text or its whole conversion.
changed       a file rewritten by another program while the batch runs: nothing lost.
big           a folder of 10,000 files.
progress      on a terminal (tmux): the bar on standard error, redrawn in place and cleared before
              the summary; no run draws its screen there.
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

KORVELIN = os.path.abspath(sys.argv[1])
EACH = os.path.abspath(sys.argv[2])
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", LC_ALL="C")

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


def short_form(name: bytes):
    """A host name's 8.3 form as a directory search lists it, or None: the base cut to eight, a
    ninth character starting the extension, the extension cut to three, a-z upper-cased; a
    leading dot or a second extension has none."""
    base, ext, in_ext = bytearray(), bytearray(), False
    for c in name:
        if c == ord("."):
            if not base or in_ext:
                return None
            in_ext = True
            continue
        c = c - 32 if ord("a") <= c <= ord("z") else c
        if in_ext:
            if len(ext) < 3:
                ext.append(c)
        elif len(base) < 8:
            base.append(c)
        else:
            in_ext = True
            ext.append(c)
    base, ext = bytes(base).rstrip(b" "), bytes(ext).rstrip(b" ")
    if not base:
        return None
    return base + (b"." + ext if ext else b"")


def name_reached_by(name: bytes) -> bytes:
    return short_form(name) or name


def snapshot(root: str) -> dict:
    """Every entry beneath the root: its kind, mode, owner and bytes (or link target)."""
    seen = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                seen[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                seen[rel] = ("folder", stat.S_IMODE(st.st_mode), st.st_uid)
            else:
                with open(path, "rb") as f:
                    seen[rel] = ("file", stat.S_IMODE(st.st_mode), st.st_uid, f.read())
    return seen


def walk_order(root: str):
    """The folders as korvelin-each -r walks them, each with its regular files in byte order."""
    todo = [os.fsencode(root)]
    while todo:
        folder = todo.pop()
        names = sorted(os.listdir(folder))
        files = [n for n in names if stat.S_ISREG(os.lstat(os.path.join(folder, n)).st_mode)]
        subs = [n for n in names if stat.S_ISDIR(os.lstat(os.path.join(folder, n)).st_mode)]
        yield folder, files
        todo.extend(os.path.join(folder, s) for s in sorted(subs, reverse=True))


def run_each(args, cwd, **kw):
    return subprocess.run([EACH, *args], cwd=cwd, env=ENV, capture_output=True, **kw)


def reasons_of(stderr: bytes) -> dict:
    """The lines after the summary: PATH: REASON, by path."""
    lines = stderr.split(b"\n")
    assert lines[0].startswith(b"korvelin-each: "), stderr
    found = {}
    for line in lines[1:]:
        if not line:
            continue
        at = line.find(b": korvelin")
        assert at > 0, line
        found[line[:at]] = line[at + 2:]
    return found


def fail(message: str):
    print("FAIL: " + message)
    sys.exit(1)


def make_zoo(root: str):
    """The generated tree: every kind of name in several folders, with modes and a planted TMP."""
    names = [b"readme.txt", b"Notes.Txt", b"UPPER.DOC", b"noext", b"dotted.", b"meeting-notes.txt",
             b"longfilename", b"abcdefghi", b"ABCDEFGH.I", b"Twice.txt", b"TWICE.TXT", b"a.b.c", b".profile",
             b"my file.txt", b"a+b.txt", b"x[1].txt", b"caf\xe9.txt", b"\xc3\xa9t\xc3\xa9.txt", b"nul.txt", b"con",
             b"aux.dat", b"verylongextension.text", b"ext.toolong", b"-dash.txt", b"  .txt", b"TMP.TXT", b"tmp2"]
    folders = [b".", b"one", b"two", b"one/deeper", b"Three Words", b"ro", b"planted", b"modes"]
    first_names = len(names) // 2 + 3
    count = 0
    for i, folder in enumerate(folders):
        where = os.path.join(os.fsencode(root), folder)
        os.makedirs(where, exist_ok=True)
        # Half the folders hold every name, the others only the first names (Twice.txt among
        # them), so that folders of different sizes meet the same rules.
        held = names if i % 2 == 0 else names[:first_names]
        for j, name in enumerate(held):
            with open(os.path.join(where, name), "wb") as f:
                f.write(text(3 + j, f"{i}-{j}"))
            count += 1
    planted = os.path.join(os.fsencode(root), b"planted")
    with open(os.path.join(planted, b"TMP"), "wb") as f:
        f.write(b"planted by another program\r\n")
    count += 1
    modes = os.path.join(os.fsencode(root), b"modes")
    for mode, name in ((0o600, b"private.txt"), (0o755, b"script.txt"), (0o444, b"readonly.txt"), (0o640, b"group.txt")):
        path = os.path.join(modes, name)
        with open(path, "wb") as f:
            f.write(text(4, name.decode()))
        os.chmod(path, mode)
        count += 1
    # Texts that do not convert: a line too long for the string space, an end-of-file mark, an empty file.
    with open(os.path.join(modes, b"long.txt"), "wb") as f:
        f.write(b"x" * 40000 + b"\r\n")
    with open(os.path.join(modes, b"eof.txt"), "wb") as f:
        f.write(b"before\r\n\x1aafter\r\n")
    open(os.path.join(modes, b"empty.txt"), "wb").close()
    count += 3
    os.symlink(b"readme.txt", os.path.join(os.fsencode(root), b"link.txt"))
    os.chmod(os.path.join(os.fsencode(root), b"ro"), 0o555)
    return count


def case_differential():
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "tree")
        os.mkdir(root)
        count = make_zoo(root)
        pristine = os.path.join(scratch, "pristine")
        shutil.copytree(root, pristine, symlinks=True)
        before = snapshot(root)

        each = run_each(["-j", "4", "-r", "."], cwd=root)
        by_each = snapshot(root)
        each_reasons = reasons_of(each.stderr)

        os.chmod(os.path.join(root, "ro"), 0o755)
        shutil.rmtree(root)
        shutil.copytree(pristine, root, symlinks=True)
        assert snapshot(root) == before
        loop_reasons = {}
        files = 0
        for folder, names in walk_order(root):
            for name in names:
                files += 1
                ran = subprocess.run([KORVELIN, name_reached_by(name)], cwd=folder, env=ENV,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if ran.returncode != 0:
                    rel = os.path.relpath(os.path.join(folder, name), os.fsencode(root))
                    loop_reasons[rel] = ran.stderr.rstrip(b"\n")
        by_loop = snapshot(root)
        os.chmod(os.path.join(root, "ro"), 0o755)

        differences = sorted(p for p in set(by_each) | set(by_loop) if by_each.get(p) != by_loop.get(p))
        reason_differences = sorted(p for p in set(each_reasons) | set(loop_reasons)
                                    if each_reasons.get(p) != loop_reasons.get(p))
        changed = sum(1 for p in before if before[p] != by_loop.get(p))
        print(f"differential: {files} files given to runs ({count} made), {changed} entries changed by the runs, "
              f"{len(loop_reasons)} not converted; {len(differences)} differences in the trees, "
              f"{len(reason_differences)} in the reasons")
        for p in differences[:10]:
            print("  tree:", p, by_each.get(p, "-")[:3], by_loop.get(p, "-")[:3])
        for p in reason_differences[:10]:
            print("  reason:", p, each_reasons.get(p), loop_reasons.get(p))
        if differences or reason_differences:
            fail("korvelin-each and the loop of korvelin differ")
        summary = each.stderr.split(b"\n")[0].decode()
        expected = f"korvelin-each: {files - len(loop_reasons)} converted, 0 refused, {len(loop_reasons)} failed"
        if summary != expected or each.returncode != 1:
            fail(f"summary {summary!r}, status {each.returncode}; wanted {expected!r}, 1")
        if changed == 0 or len(loop_reasons) == 0:
            fail("the tree should hold files that convert and files that do not")


def all_converted(made: dict) -> None:
    """Every file made holds its conversion."""
    for path, data in made.items():
        with open(path, "rb") as f:
            if f.read() != converted(data):
                fail(f"{path} is not its conversion")


def make_folders(root: str, folders: int, files: int, lines: int = 20) -> dict:
    made = {}
    for i in range(folders):
        where = os.path.join(root, f"folder{i}")
        os.makedirs(where, exist_ok=True)
        for j in range(files):
            path = os.path.join(where, f"f{j:05}.txt")
            data = text(lines, f"{i}.{j}")
            with open(path, "wb") as f:
                f.write(data)
            made[path] = data
    return made


def left_behind(root: str):
    return [os.path.join(d, n) for d, _, fs in os.walk(root) for n in fs if n == "TMP" or n.startswith(".korvelin-")]


def case_parallel():
    with tempfile.TemporaryDirectory() as root:
        made = make_folders(root, 8, 60)
        ran = run_each(["-j", "8", "-r", "."], cwd=root)
        if ran.returncode != 0 or not ran.stderr.startswith(b"korvelin-each: 480 converted, 0 refused, 0 failed\n"):
            fail(f"-r over 8 folders: status {ran.returncode}, {ran.stderr[:300]!r}")
        all_converted(made)
        if left_behind(root):
            fail(f"left behind: {left_behind(root)[:5]}")
        # An interleaved list: the runs of each folder still follow one another, so that none
        # finds its folder's TMP locked by another.
        shutil.rmtree(root)
        os.mkdir(root)
        made = make_folders(root, 8, 40)
        order = sorted(made, key=lambda p: (os.path.basename(p), p))
        listed = b"".join(os.fsencode(os.path.relpath(p, root)) + b"\0" for p in order)
        ran = run_each(["-j", "8", "-0"], cwd=root, input=listed)
        if ran.returncode != 0 or not ran.stderr.startswith(b"korvelin-each: 320 converted, 0 refused, 0 failed\n"):
            fail(f"an interleaved -0 list: status {ran.returncode}, {ran.stderr[:300]!r}")
        all_converted(made)
        dry = run_each(["-n", "folder0/f00001.txt"], cwd=root)
        if dry.stdout != b"F00001.TXT\tfolder0/f00001.txt\n":
            fail(f"--dry-run said {dry.stdout!r}")


def case_interrupt():
    with tempfile.TemporaryDirectory() as root:
        made = make_folders(root, 2, 4000, lines=40)
        # The break comes once the first file is converted, however fast or slow this machine is
        # today; one worker goes through the 8,000 files far slower than that takes.
        first = min(made)
        child = subprocess.Popen([EACH, "-j", "1", "-r", "."], cwd=root, env=ENV, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while open(first, "rb").read() != converted(made[first]) and time.monotonic() < deadline:
            time.sleep(0.001)
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=60)
        summary = stderr.split(b"\n")[0].decode()
        if child.returncode != 128 + signal.SIGINT or "stopped by a signal" not in summary:
            fail(f"status {child.returncode}, summary {summary!r}")
        done = int(summary.split(": ")[1].split(" converted")[0])
        whole = sum(1 for p, d in made.items() if open(p, "rb").read() == converted(d))
        old = sum(1 for p, d in made.items() if open(p, "rb").read() == d)
        if whole + old != len(made):
            fail("a file is neither its old text nor its conversion")
        if whole != done or not 0 < done < len(made):
            fail(f"{whole} files converted, the summary says {done}")
        # A run that the break ended leaves its TMP, as korvelin stopped by Ctrl+C does; no hidden file.
        hidden = [p for p in left_behind(root) if os.path.basename(p) != "TMP"]
        if hidden:
            fail(f"left behind: {hidden[:5]}")
        print(f"interrupt: stopped after {done} of {len(made)} files")


def case_changed():
    with tempfile.TemporaryDirectory() as root:
        made = make_folders(root, 1, 1500)
        target = os.path.join(root, "folder0", "f00900.txt")
        stop = threading.Event()
        versions = []

        def rewrite():
            n = 0
            while not stop.is_set():
                data = text(20, f"rewritten {n}")
                with open(target, "r+b") as f:
                    f.write(data)
                    f.truncate()
                versions.append(data)
                n += 1
                time.sleep(0.0005)

        writer = threading.Thread(target=rewrite)
        writer.start()
        ran = run_each(["-j", "1", "-r", "."], cwd=root)
        stop.set()
        writer.join()
        with open(target, "rb") as f:
            final = f.read()
        if final not in (versions[-1], converted(versions[-1])) and final not in [converted(v) for v in versions[-3:]]:
            fail("the rewritten file holds neither the last text written nor a conversion of one")
        for path, data in made.items():
            if path != target and open(path, "rb").read() != converted(data):
                fail(f"{path} is not its conversion")
        lines = ran.stderr.split(b"\n")
        if ran.returncode not in (0, 1) or any(l and not (l.startswith(b"korvelin-each: ") or b": korvelin" in l) for l in lines):
            fail(f"status {ran.returncode}, {ran.stderr[:400]!r}")
        if left_behind(root):
            fail(f"left behind: {left_behind(root)[:5]}")
        print("changed: " + lines[0].decode() + ("; " + lines[1].decode() if len(lines) > 2 else ""))


def case_big():
    with tempfile.TemporaryDirectory() as root:
        made = make_folders(root, 1, 10000, lines=4)
        ran = run_each(["-r", "folder0"], cwd=root)
        if ran.returncode != 0 or ran.stderr != b"korvelin-each: 10000 converted, 0 refused, 0 failed\n":
            fail(f"status {ran.returncode}, {ran.stderr[:300]!r}")
        all_converted(made)


def tmux(socket, *arguments):
    return subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", *arguments], capture_output=True, text=True,
                          check=False)


def case_progress():
    """On a terminal the batch draws its bar on standard error, one line redrawn in place, and
    clears it before the summary; each run's own screen is not drawn there."""
    if shutil.which("tmux") is None:
        print("skip progress: tmux is needed")
        return
    with tempfile.TemporaryDirectory() as root:
        made = make_folders(root, 2, 3000, lines=4)
        raw = os.path.join(root, "terminal.raw")
        done = os.path.join(root, "done")
        socket = f"kvl-each-{os.getpid()}"
        command = f"cd {root} && {EACH} -j 1 -r folder0 folder1; echo $? > {done}; sleep 30"
        try:
            tmux(socket, "new-session", "-d", "-x", "100", "-y", "20", "sh", "-c", command)
            tmux(socket, "pipe-pane", "-o", f"cat >> {raw}")
            deadline = time.monotonic() + 120
            while not os.path.exists(done) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.2)
            screen = tmux(socket, "capture-pane", "-p").stdout
        finally:
            tmux(socket, "kill-server")
        if not os.path.exists(done) or open(done).read().strip() != "0":
            fail(f"the batch on a terminal did not end with status 0: {screen!r}")
        lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
        if lines[:1] != ["korvelin-each: 6000 converted, 0 refused, 0 failed"]:
            fail(f"the terminal shows {lines[:3]!r}, not the summary alone")
        stream = open(raw, "rb").read() if os.path.exists(raw) else b""
        # The pipe may start after the first frames: what it caught must be bar frames, each
        # drawn over the last, and the clear before the summary.
        frames = [frame for frame in stream.split(b"\r") if b"files/s" in frame]
        if not frames or not all(frame.startswith(b"[") and b"/6000" in frame and frame.endswith(b"\x1b[K")
                                 for frame in frames[:-1]):
            fail(f"no bar redrawn in place on the terminal: {stream[:300]!r}")
        if b"\r\x1b[Kkorvelin-each: 6000 converted" not in stream.replace(b"\n", b""):
            fail(f"the bar was not cleared before the summary: {stream[-300:]!r}")
        if b"\x1b[2J" in stream or b"\x1b[H" in stream:
            fail("a run drew its own screen on the terminal")
        all_converted(made)
        print(f"progress: {len(frames)} frames of the bar")


CASES = {"differential": case_differential, "parallel": case_parallel, "interrupt": case_interrupt,
         "changed": case_changed, "big": case_big, "progress": case_progress}

if __name__ == "__main__":
    CASES[sys.argv[3]]()
    print("ok")
