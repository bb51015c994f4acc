#!/usr/bin/env python3
"""The end of a run on file systems without an exchange of names, without a rename that never
replaces or without hard links: FAT32, exFAT and NTFS, each in a small image mounted through its
FUSE driver. Conversions with the working folder on the image and with the input alone there,
kills at the calls of the end of a run, and every state a power failure may leave.

Usage: fuse_safety.py PROGRAM fat32|exfat|ntfs
Exits 77 (skipped) where /dev/fuse, the driver or its mkfs is missing or the image cannot be mounted.
"""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import data_safety as safety
from data_safety import Scratch, converted, fail, read, text

SKIPPED = 77

# Each kind: the tools it needs, how its image is made, and how it is mounted ("LOOP" stands for a
# loop device of the image where the driver wants a block device).
KINDS = {
    "fat32": {"tools": ["mkfs.vfat", "fusefat"], "make": ["mkfs.vfat", "-F", "32", "IMAGE"],
              "mount": ["fusefat", "-o", "rw+", "IMAGE", "MOUNT"]},
    "exfat": {"tools": ["mkfs.exfat", "mount.exfat-fuse", "losetup"], "make": ["mkfs.exfat", "IMAGE"],
              "mount": ["mount.exfat-fuse", "LOOP", "MOUNT"]},
    "ntfs": {"tools": ["mkntfs", "ntfs-3g"], "make": ["mkntfs", "-F", "-Q", "IMAGE"],
             "mount": ["ntfs-3g", "IMAGE", "MOUNT"]},
}
IMAGE_SIZE = 64 * 1024 * 1024
# Far beyond what the whole suite takes on one image.
TIME_LIMIT = 240


class Skip(Exception):
    pass


def quietly(command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def mounted(path):
    with open("/proc/self/mounts") as f:
        return any(line.split()[1] == path for line in f)


def driver_of(mount_point):
    """The process number of the driver that serves the mount point (it names the mount point,
    which is this suite's own)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    arguments = f.read().split(b"\0")
            except OSError:
                continue
            if os.fsencode(mount_point) in arguments:
                return int(entry)
    return None


def give_up(driver, mount_point):
    fail("the FUSE driver", f"it stopped answering; ended after {TIME_LIMIT}s")
    if driver:
        with contextlib.suppress(OSError):
            os.kill(driver, signal.SIGKILL)
    quietly(["umount", "-l", mount_point])


@contextlib.contextmanager
def fuse_image(kind):
    """A fresh image of the kind, mounted through its FUSE driver: the mount point. Unmounted and
    removed after; Skip where it cannot be had."""
    if not os.path.exists("/dev/fuse"):
        raise Skip("no /dev/fuse")
    missing = [tool for tool in KINDS[kind]["tools"] + ["fusermount"] if shutil.which(tool) is None]
    if missing:
        raise Skip(f"{', '.join(missing)} not installed (tools/prerequisites test installs them)")
    folder = tempfile.mkdtemp(prefix=f"kvl-{kind}-")
    image, mount_point, loop = os.path.join(folder, "image"), os.path.join(folder, "mount"), None
    os.mkdir(mount_point)
    try:
        with open(image, "wb") as f:
            f.truncate(IMAGE_SIZE)
        made = quietly([image if a == "IMAGE" else a for a in KINDS[kind]["make"]])
        if made.returncode != 0:
            raise Skip(f"{KINDS[kind]['make'][0]} failed: {made.stderr.strip()}")
        if "LOOP" in KINDS[kind]["mount"]:
            attached = quietly(["losetup", "--find", "--show", image])
            if attached.returncode != 0:
                raise Skip(f"no loop device for the image: {attached.stderr.strip()}")
            loop = attached.stdout.strip()
        command = [{"IMAGE": image, "MOUNT": mount_point, "LOOP": loop}.get(a, a) for a in KINDS[kind]["mount"]]
        done = quietly(command)
        if done.returncode != 0 or not mounted(mount_point):
            raise Skip(f"{command[0]} cannot mount the image here: {(done.stderr or done.stdout).strip()[-200:]}")
        driver = driver_of(mount_point)
        # A driver that stops answering would hold every later call on the image for ever: past
        # the time limit it is ended, and what waited on it fails.
        watchdog = threading.Timer(TIME_LIMIT, lambda: give_up(driver, mount_point))
        watchdog.daemon = True
        watchdog.start()
        try:
            yield mount_point
        finally:
            watchdog.cancel()
            for _ in range(50):
                if quietly(["fusermount", "-u", mount_point]).returncode == 0 or not mounted(mount_point):
                    break
                time.sleep(0.1)
            else:
                give_up(driver, mount_point)
    finally:
        if loop:
            quietly(["losetup", "-d", loop])
        shutil.rmtree(folder, ignore_errors=True)


def left_in(*folders):
    """The names a run must not leave: TMP, hidden copies, and the files a FUSE library keeps
    for a removed file that is still open."""
    return [name for folder in dict.fromkeys(folders) for name in os.listdir(folder)
            if name == "TMP" or name.startswith(".korvelin-") or name.startswith(".fuse_hidden")]


def layouts(mount_point):
    """(name, base of the working folder, base of the input's folder): the run on the image, and
    the input alone on it with the working folder elsewhere (a copy between two file systems)."""
    return [("the working folder on the image", mount_point, None),
            ("the input on the image, the working folder on /tmp", None, mount_point)]


def placed(work, other, input_base):
    where = other if input_base else work
    path = os.path.join(where.path, "notes.txt")
    return where, path, (path if input_base else "notes.txt")


def conversions(kind, mount_point):
    count = 0
    for layout, work_base, input_base in layouts(mount_point):
        for lines in (0, 3, 3000):
            case = f"{kind}: a conversion of {lines} lines, {layout}"
            with Scratch(work_base) as work, Scratch(input_base) as other:
                where, path, argument = placed(work, other, input_base)
                original = text(lines, "fuse")
                where.put("notes.txt", original)
                neighbour = where.put("keep.txt", text(2, "neighbour"))
                status, _ = safety.run([argument], work.path)
                count += 1
                if status != 0:
                    fail(case, f"exit status {status}")
                if read(path) != converted(original):
                    fail(case, "the input's name does not hold its exact conversion")
                if read(neighbour) != text(2, "neighbour"):
                    fail(case, "the file beside it changed")
                if left_in(work.path, where.path):
                    fail(case, f"left behind: {left_in(work.path, where.path)}")
    # A break in the delete leaves what the delete leaves: the input's name gone, its conversion in TMP.
    case = f"{kind}: a break in the delete"
    original = text(20, "break")
    with Scratch(mount_point) as folder:
        folder.put("notes.txt", original)
        call, n = safety.start_of_delete(["notes.txt"], folder.path, "notes.txt")
    with Scratch(mount_point) as folder:
        notes = folder.put("notes.txt", original)
        status, out = safety.run(["notes.txt"], folder.path, strace=["-e", f"inject={call}:signal=INT:when={n}"])
        count += 1
        if b"*Break*" not in out or status != 1:
            fail(case, f"the run did not end with a break and exit status 1 (exit {status})")
        if read(notes) is not None or read(os.path.join(folder.path, "TMP")) != converted(original):
            fail(case, "the input's name is not deleted with the conversion in TMP")
        if [name for name in left_in(folder.path) if name != "TMP"]:
            fail(case, f"left behind: {left_in(folder.path)}")
    print(f"ok   {kind}: {count} conversions", flush=True)
    return count


def end_of_run(calls):
    """The kill points from the last write before the first rename, link or exchange to the exit,
    and a sample of ten from the rest of the run."""
    moves = [i for i, (name, _) in enumerate(calls) if name in ("renameat2", "renameat", "rename", "linkat")]
    first_move = moves[0] if moves else len(calls)
    start = max((i for i in range(first_move) if calls[i][0] in ("write", "pwrite64")), default=0)
    before = calls[:start]
    step = max(1, len(before) // 10)
    return before[::step][:10] + calls[start:]


def kills(kind, mount_point):
    total = 0
    # fusefat cannot write a file again once it was cut to length 0 (EPERM), and may then hang on
    # its removal: the TMP that a killed run leaves cannot be used by the run after it there.
    run_again = kind != "fat32"
    if not run_again:
        print(f"     {kind}: no second run after a kill, since the driver cannot write a file again once it was cut")
    for layout, work_base, input_base in layouts(mount_point):
        total += safety.kill_sweep(f"{kind}, {layout}", input_base, 12, None, work_base=work_base, points=end_of_run,
                                   run_again=run_again)
    print(f"ok   {kind}: {total} kill points", flush=True)
    return total


def crash_states(kind, mount_point):
    """Every state a power failure may leave, for each layout: the states built, and those in
    which the input's name holds neither its text nor its whole conversion (no text may be lost,
    and none may be off the name)."""
    original = text(40, "crash")
    built_in_all, losing_in_all = 0, 0
    for layout, work_base, input_base in layouts(mount_point):
        case = f"{kind}: crash states, {layout}"
        with Scratch(work_base) as work, Scratch(input_base) as other:
            where, path, argument = placed(work, other, input_base)
            where.put("notes.txt", original)
            os.sync()
            folders = sorted({work.path, where.path})
            model = safety.FileSystemModel(folders, work.path)
            calls, status = safety.recorded_calls([argument], work.path)
            if status != 0 or read(path) != converted(original):
                fail(case, f"the recorded run did not convert the input (exit {status})")
                continue
            model.replay(calls)
            built, losing = 0, {}
            for end, state in model.crash_states():
                built += 1
                held = state.get((where.path, "notes.txt"))
                if held and held[0] in (original, converted(original)):
                    continue
                key = tuple(sorted((k, hash(data)) for k, (data, _) in state.items()))
                call = "the start" if end < 0 else safety.describe_event(model.events[end])
                losing.setdefault(key, f"after {call}: the input's name holds {safety.describe(held)}")
            print(f"     {case}: {len(model.events) + 1} crash points, {built} states built, "
                  f"{len(losing)} without the text or its whole conversion under the input's name", flush=True)
            for what in list(losing.values())[:3]:
                fail(case, f"a power failure may leave {what}")
            built_in_all += built
            losing_in_all += len(losing)
    print(f"ok   {kind}: {built_in_all} crash states built, {losing_in_all} lose a text", flush=True)


def main():
    kind = sys.argv[2]
    if shutil.which("strace") is None:
        print("strace is needed")
        return 1
    started = time.monotonic()
    try:
        with fuse_image(kind) as mount_point:
            conversions(kind, mount_point)
            kills(kind, mount_point)
            crash_states(kind, mount_point)
    except Skip as why:
        print(f"skip {kind} through FUSE: {why}")
        return SKIPPED
    print(f"{len(safety.failures)} failures in {time.monotonic() - started:.0f}s")
    return 1 if safety.failures else 0


if __name__ == "__main__":
    sys.exit(main())
