#!/usr/bin/env python3
"""Installs the add-on unattended into a sample game folder and checks what
the install script made of the game's archives, using only the archive tool
to look inside them.

Cases:
  plain                300 game portraits, plain fe\\portapt.viv; the full check
  packed               a whole-file compressed fe\\portapt.viv: the installer runs no
                       script there, says why and leaves the game as it was
  failed_steps         the game folder lacks fe\\portapt.viv, or it is no archive, installed with
                       /force: the script runs on to its end, the installer
                       names the number of failed steps and the first, puts the
                       game back as it was and exits 3
  restore              install, restore: the folder is byte for byte as before,
                       with nothing added; then install twice and restore: the
                       state before the first install again
  restore_bat          install, then facepack-restore.bat run by our own
                       interpreter (scriptrun): the folder is byte for byte as
                       before; with a backup copy missing, the batch file stops
                       before it changes anything; with a copy that fails (a
                       tool holds the archive), it says so, keeps the backup and
                       exits 1, and a second run finishes; with an archive or
                       the manifest that is a folder, it changes nothing and
                       exits 1
  damaged_backup       a backup copy changed after the install: the restore
                       refuses, names it and changes nothing
  not_game_folder      a folder without the game's archives: nothing is written
                       and the status is non-zero (--force installs all the same)
  no_space             the game folder on a small tmpfs with no room for the
                       backup: the install stops before writing anything
                       (skipped where no tmpfs can be mounted)
  full_disk            an install on a small tmpfs that fills the disk, then
                       --restore and facepack-restore.bat: each gives the folder
                       back (skipped where no tmpfs can be mounted)
  sequences            the player's sequences, a table: the install killed at
                       different moments or restored while it runs, the
                       restore (--restore or the batch file), the tools again,
                       a second install; each ends with the archives as
                       before or as installed, byte for byte
  sequences_packed     the same with a packed fe\\portapt.viv (fewer rows)
  long_folder          install and restore (both ways) in a game folder of 200
                       characters with Czech letters; a failed step is put back
                       there too
  no_rights            a game folder this user may not write: the install and the
                       restore stop at once with status 7 and a message that
                       names administrator rights, and nothing changes (root
                       writes any folder, so as root the folder is made
                       immutable, else the installer runs as nobody; skipped
                       where neither can be done)
"""
import argparse
import fcntl
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LIST_LINE = re.compile(r"^(.*?) *- ([0-9A-F]{8}) - +(-?\d+) (\(c\))?$")


class Check:
    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what)

    def done(self):
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
            sys.exit(1)
        print("all checks passed")


def run(cmd, cwd, **kw):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder):
    files = {}
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            files[os.path.relpath(p, folder)] = hashlib.sha256(read(p)).hexdigest()
    return files


def tree(folder):
    """Every file (with its SHA-256) and every folder under `folder`."""
    items = {}
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            items[os.path.relpath(os.path.join(root, d), folder) + os.sep] = "<folder>"
        for n in names:
            p = os.path.join(root, n)
            items[os.path.relpath(p, folder)] = hashlib.sha256(read(p)).hexdigest()
    return items


def differences(before, after):
    added = sorted(set(after) - set(before))
    removed = sorted(set(before) - set(after))
    changed = sorted(k for k in before if k in after and before[k] != after[k])
    return f"added {added[:5]}, removed {removed[:5]}, changed {changed[:5]}"


def listing(impbig, game, archive):
    r = run([impbig, "/l", archive], game, text=True)
    entries = {}
    for line in r.stdout.splitlines():
        m = LIST_LINE.match(line)
        if m:
            entries[m.group(1)] = m.group(4) == "(c)"
    return r.returncode, entries


def export_all(impbig, game, archive, names, dest):
    """Exports the named entries with one /el run; returns name -> bytes."""
    os.makedirs(dest, exist_ok=True)
    lst = os.path.join(dest, "export.lst")
    with open(lst, "w") as f:
        for n in names:
            f.write(f'"{n}" "{os.path.join(dest, n)}"\n')
    run([impbig, "/el", archive, lst], game)
    out = {}
    for n in names:
        p = os.path.join(dest, n)
        out[n] = read(p) if os.path.exists(p) else None
    return out


def install(args, game, *switches):
    installer = os.path.join(args.bin, "facepack-installer")
    # The folder holds a space; /D= takes the rest of the command line
    # unquoted, so hand it over split the way a shell would.
    return subprocess.run([installer, "/S", *switches] + ("/D=" + game).split(" "),
                          capture_output=True, text=True)


def restore(args, game):
    installer = os.path.join(args.bin, "facepack-installer")
    return subprocess.run([installer, "--restore", "--target", game], capture_output=True, text=True)


def make_game(args, game, portraits=20):
    subprocess.run([os.path.join(args.bin, "make-sample-game"), game, "--portraits", str(portraits)],
                   check=True, capture_output=True)
    with open(os.path.join(game, "readme.txt"), "wb") as f:
        f.write(b"the game's own file\r\n")


def case_restore(args, work, check):
    game = os.path.join(work, "game folder")
    make_game(args, game)
    before = tree(game)

    r = install(args, game)
    check(r.returncode == 0, f"install: exit status {r.returncode}; stderr: {r.stderr}")
    check("[backup] fe/portapt.viv\n[backup] preload/gmisc.viv\n[backup] preload/fapt.viv\n" in r.stdout,
          "a line per backed-up file, Linux paths with /")
    installed = tree(game)
    check(installed != before, "the install changed the game folder")
    for rel in ("facepack-backup/manifest.txt", "facepack-restore.bat"):
        check(rel in installed, f"{rel} written")
    manifest = read(os.path.join(game, "facepack-backup", "manifest.txt"))

    r = restore(args, game)
    check(r.returncode == 0, f"restore: exit status {r.returncode}; stderr: {r.stderr}")
    check("Restored fe/portapt.viv" in r.stdout and "Deleted fe/portapt.bh: the game had none" in r.stdout,
          f"the restore says what it did: {r.stdout}")
    after = tree(game)
    check(after == before, "after install and restore the folder is as before: " + differences(before, after))

    # Twice: the second install keeps the first backup.
    for n in (1, 2):
        r = install(args, game)
        check(r.returncode == 0, f"install {n}: exit status {r.returncode}; stderr: {r.stderr}")
    check(read(os.path.join(game, "facepack-backup", "manifest.txt")) == manifest,
          "the second install keeps the first backup")
    check("[backup]" not in r.stdout, "the second install copies nothing")
    r = restore(args, game)
    check(r.returncode == 0, f"restore after two installs: exit status {r.returncode}; stderr: {r.stderr}")
    after = tree(game)
    check(after == before, "two installs and a restore: the folder is as before: " + differences(before, after))


def run_restore_bat(args, game):
    scriptrun = os.path.join(args.bin, "scriptrun")
    return run([scriptrun, "facepack-restore.bat"], game, text=True)


def case_restore_bat(args, work, check):
    game = os.path.join(work, "game folder")
    make_game(args, game)
    before = tree(game)
    r = install(args, game)
    check(r.returncode == 0, f"install: exit status {r.returncode}; stderr: {r.stderr}")

    r = run_restore_bat(args, game)
    check(r.returncode == 0, f"facepack-restore.bat: exit status {r.returncode}; output: {r.stdout}")
    after = tree(game)
    check(after == before, "after install and facepack-restore.bat the folder is as before: "
          + differences(before, after))
    for line in ("Restored fe\\portapt.viv", "Restored preload\\gmisc.viv", "Restored preload\\fapt.viv",
                 "Deleted fe\\portapt.bh: the game had none", "Deleted the add-on's files",
                 "The game's files are as they were before the add-on."):
        check(line + "\n" in r.stdout, f"the batch file prints {line!r}: {r.stdout}")
    check(r.stdout.count("        1 file(s) copied.") == 3, f"three copies reported: {r.stdout}")

    # A backup copy gone or emptied: the batch file sees it by its size
    # before it changes anything.
    r = install(args, game)
    check(r.returncode == 0, f"second install: exit status {r.returncode}; stderr: {r.stderr}")
    installed = tree(game)
    kept = os.path.join(game, "facepack-backup", "preload", "fapt.viv")
    away = os.path.join(work, "fapt.viv")
    os.replace(kept, away)
    for damage in ("missing", "emptied"):
        if damage == "emptied":
            open(kept, "wb").close()
        r = run_restore_bat(args, game)
        check(r.returncode == 1, f"facepack-restore.bat, a backup copy {damage}: status {r.returncode}")
        check_bat_failed(check, r)
        now, then = tree(game), dict(installed)
        for state in (now, then):
            state.pop("facepack-backup/preload/fapt.viv", None)
        check(now == then, f"{damage}: nothing changed: " + differences(then, now))
    os.replace(away, kept)

    # A copy that fails (the archive held by a tool's run longer than the
    # interpreter waits): no success line, the backup kept, and a second
    # run finishes the job.
    with open(os.path.join(game, "fe", "portapt.viv"), "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        r = run_restore_bat(args, game)
    check(r.returncode == 1, f"facepack-restore.bat with a failing copy: status {r.returncode}")
    check_bat_failed(check, r)
    left = tree(game)
    check(left["fe/portapt.viv"] == installed["fe/portapt.viv"], "the held archive is as installed")
    for rel in ("facepack-backup/manifest.txt", "facepack-restore.bat"):
        check(rel in left, f"{rel} is kept after the failed copy")
    r = run_restore_bat(args, game)
    check(r.returncode == 0, f"facepack-restore.bat again: status {r.returncode}; output: {r.stdout}")
    check(tree(game) == before, "then the folder is as before: " + differences(before, tree(game)))

    # A name the batch file copies to, or its manifest, that is a folder:
    # it says that it failed (or that there is no backup), changes nothing
    # and exits 1, where a copy into the folder would have looked like a
    # success.
    r = install(args, game)
    check(r.returncode == 0, f"third install: exit status {r.returncode}; stderr: {r.stderr}")
    for rel, says in (("fe/portapt.viv", "The restore failed"),
                      ("facepack-backup/manifest.txt", "No complete backup in facepack-backup: nothing was changed.")):
        path = os.path.join(game, rel)
        os.replace(path, os.path.join(work, "moved away"))
        os.makedirs(path)
        with open(os.path.join(path, "inside.txt"), "wb") as f:
            f.write(b"a file in the folder")
        held = tree(game)
        r = run_restore_bat(args, game)
        check(r.returncode == 1, f"{rel} is a folder: status {r.returncode}; output: {r.stdout}")
        check(says in r.stdout and "as they were before" not in r.stdout,
              f"{rel} is a folder: the batch file says so: {r.stdout}")
        check(tree(game) == held, f"{rel} is a folder: nothing changed: " + differences(held, tree(game)))
        shutil.rmtree(path)
        os.replace(os.path.join(work, "moved away"), path)
    r = run_restore_bat(args, game)
    check(r.returncode == 0 and tree(game) == before, f"and then the restore: status {r.returncode}")


def long_folder(work, length=200):
    """A game folder whose path has `length` characters with Czech letters:
    more bytes than the archive engine's 259-byte names allow, fewer
    characters than Windows' 260."""
    path = os.path.join(work, "")
    while len(path) < length:
        path += "Hráči české ligy "
    return path[:length].rstrip()


def case_long_folder(args, work, check):
    """Install and restore (--restore, and facepack-restore.bat) in a game
    folder of 200 characters with Czech letters; and an install whose step
    fails is put back there too."""
    game = long_folder(work)
    make_game(args, game)
    before = tree(game)
    for way in ("--restore", "bat"):
        r = install(args, game)
        check(r.returncode == 0, f"{way}: install exit status {r.returncode}; stderr: {r.stderr}")
        r = restore(args, game) if way == "--restore" else run_restore_bat(args, game)
        check(r.returncode == 0, f"{way}: exit status {r.returncode}; {r.stdout[-500:]} {r.stderr}")
        check(tree(game) == before, f"{way}: the folder is as before: " + differences(before, tree(game)))
    viv = os.path.join(game, "fe", "portapt.viv")
    with open(viv, "wb") as f:
        f.write(b"not an archive" * 100)
    before = tree(game)
    r = install(args, game, "/force")
    check(r.returncode == 3 and "The install was undone" in r.stderr,
          f"a failed step: exit status {r.returncode}; stderr: {r.stderr[-500:]}")
    check(tree(game) == before, "a failed step: the folder is as before: " + differences(before, tree(game)))


def check_bat_failed(check, r):
    check("The restore failed: a file could not be deleted or copied back. The backup stays in "
          "facepack-backup.\n" in r.stdout and "as administrator" in r.stdout,
          f"the batch file says that it failed: {r.stdout}")
    check("as they were before" not in r.stdout, f"and not that it succeeded: {r.stdout}")


def case_damaged_backup(args, work, check):
    game = os.path.join(work, "game folder")
    make_game(args, game)
    r = install(args, game)
    check(r.returncode == 0, f"install: exit status {r.returncode}; stderr: {r.stderr}")
    copy = os.path.join(game, "facepack-backup", "preload", "gmisc.viv")
    data = bytearray(read(copy))
    data[-1] ^= 0x01  # same size: only the checksum can tell
    with open(copy, "wb") as f:
        f.write(data)
    damaged = tree(game)
    r = restore(args, game)
    check(r.returncode != 0, f"the restore of a damaged backup fails (status {r.returncode})")
    check("facepack-backup/preload/gmisc.viv\" does not match its checksum" in r.stderr,
          f"the reason names the copy: {r.stderr}")
    after = tree(game)
    check(after == damaged, "a refused restore changes nothing: " + differences(damaged, after))


def case_not_game_folder(args, work, check):
    folder = os.path.join(work, "not the game")
    os.makedirs(os.path.join(folder, "fe"))
    with open(os.path.join(folder, "fe", "portapt.viv"), "wb") as f:
        f.write(b"BIGF")
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(b"somebody's notes")
    before = tree(folder)
    r = install(args, folder)
    check(r.returncode == 4, f"exit status {r.returncode} (expected 4)")
    check("is not the game's folder: preload/gmisc.viv, preload/fapt.viv are missing" in r.stderr,
          f"the reason, with / in the names: {r.stderr}")
    after = tree(folder)
    check(after == before, "nothing is written: " + differences(before, after))


def case_no_space(args, work, check):
    game = os.path.join(work, "small disk")
    os.makedirs(game)
    staging = os.path.join(work, "staging")
    make_game(args, staging)
    size = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(staging) for n in ns)
    # Room for the game and half of it again: not for a backup of it.
    limit = (size + size // 2) // 4096 * 4096 + 4096
    m = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={limit}", "tmpfs", game],
                       capture_output=True, text=True)
    if m.returncode != 0:
        print(f"SKIPPED: cannot mount a tmpfs here ({(m.stderr or m.stdout).strip()})")
        return
    try:
        shutil.copytree(staging, game, dirs_exist_ok=True)
        before = tree(game)
        r = install(args, game)
        check(r.returncode == 5, f"exit status {r.returncode} (expected 5); stderr: {r.stderr}")
        check("The game's files cannot be backed up: not enough free space" in r.stderr,
              f"the reason: {r.stderr}")
        after = tree(game)
        check(after == before, "nothing is written: " + differences(before, after))
    finally:
        subprocess.run(["umount", game], capture_output=True)


def deny_writing(game):
    """Makes `game` a folder the installer may not write. Returns the command
    prefix to run the installer with and the undo, or a reason to skip."""
    if os.geteuid() != 0:
        os.chmod(game, 0o555)
        return [], lambda: os.chmod(game, 0o755), None

    def attempt(cmd):
        try:
            r = subprocess.run(cmd, capture_output=True, text=True)
            return r.returncode == 0, (r.stderr or r.stdout).strip()
        except FileNotFoundError:
            return False, f"no {cmd[0]}"

    done, chattr = attempt(["chattr", "+i", game])
    if done:
        return [], lambda: subprocess.run(["chattr", "-i", game], check=True), None
    # The folder is root's and not writable by others; nobody must be able
    # to reach the installer and read the folder, though.
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    done, setpriv = attempt(nobody + ["test", "-r", os.path.join(game, "fe", "portapt.viv")])
    if done:
        return nobody, lambda: None, None
    return None, None, f"chattr +i failed ({chattr}), and nobody cannot read the folder ({setpriv})"


def case_no_rights(args, work, check):
    game = os.path.join(work, "game folder")
    make_game(args, game)
    os.chmod(work, 0o755)
    before = tree(game)
    prefix, undo, reason = deny_writing(game)
    if reason:
        print(f"SKIPPED: {reason}")
        return
    installer = os.path.join(args.bin, "facepack-installer")
    try:
        for name, cmd in (("install", [installer, "/S"] + ("/D=" + game).split(" ")),
                          ("restore", [installer, "--restore", "--target", game])):
            start = time.monotonic()
            r = subprocess.run(prefix + cmd, capture_output=True, text=True, timeout=120)
            took = time.monotonic() - start
            check(r.returncode == 7, f"{name}: exit status {r.returncode} (expected 7); stderr: {r.stderr}")
            check(f'"{game}" cannot be written' in r.stderr and "administrator rights" in r.stderr,
                  f"{name}: the reason names the folder and administrator rights: {r.stderr}")
            check(took < 10, f"{name}: stops at once, not after {took:.1f} s")
    finally:
        undo()
    after = tree(game)
    check(after == before, "nothing is written: " + differences(before, after))


def case_full_disk(args, work, check):
    """An install that fills the disk stops with status 1 and leaves part of
    the payload; both restores then delete the add-on's files first, which
    makes room for the originals, and give the folder back as it was."""
    game = os.path.join(work, "small disk")
    os.makedirs(game)
    staging = os.path.join(work, "staging")
    make_game(args, staging)
    size = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(staging) for n in ns)
    payload = sum(os.path.getsize(os.path.join(args.payload, n)) for n in os.listdir(args.payload))
    # Room for the game, its backup and half of the payload.
    limit = (2 * size + payload // 2) // 4096 * 4096
    m = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={limit}", "tmpfs", game],
                       capture_output=True, text=True)
    if m.returncode != 0:
        print(f"SKIPPED: cannot mount a tmpfs here ({(m.stderr or m.stdout).strip()})")
        return
    try:
        shutil.copytree(staging, game, dirs_exist_ok=True)
        before = tree(game)
        r = install(args, game)
        check(r.returncode == 1, f"the install that fills the disk: status {r.returncode}; {r.stderr}")
        full = os.path.join(work, "full")
        shutil.copytree(game, full)
        loose = len([n for n in os.listdir(game) if n.endswith(".big")])
        print(f"the full disk holds {loose} portraits of the payload")
        for way in ("--restore", "bat"):
            r = restore(args, game) if way == "--restore" else run_restore_bat(args, game)
            check(r.returncode == 0, f"{way} on the full disk: status {r.returncode}; {r.stdout} {r.stderr}")
            check(tree(game) == before, f"{way}: the folder is as before: " + differences(before, tree(game)))
            for name in os.listdir(game):
                p = os.path.join(game, name)
                shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
            shutil.copytree(full, game, dirs_exist_ok=True)
    finally:
        subprocess.run(["umount", game], capture_output=True)


def packed_install_status(check, r, packed):
    """The status of a clean install: 0; and 3 for a packed game, whose
    header file genbhnhl cannot write (it reads plain archives only): the
    installer does not run the script there, says why, and leaves the game
    as it was."""
    if not packed:
        check(r.returncode == 0, f"installer exit status {r.returncode}; stderr: {r.stderr}")
        check(r.stdout.endswith("390 of 390 portraits installed in fe/portapt.viv; the game's original files "
                                "are in facepack-backup; facepack-restore.bat (or /restore) puts them back.\n"),
              f"the summary: {r.stdout[-300:]}")
        return 0
    check(r.returncode == 3 and "fe/portapt.viv is stored packed" in r.stderr
          and "The game's files are as they were before the add-on." in r.stderr,
          f"packed: exit status {r.returncode}; stderr: {r.stderr}")
    return 3


def catalogue_portraits(path):
    with open(path) as f:
        names = re.findall(r'"([^"]+)"', f.read())
    return [n for n in names if n.endswith(".big")]


def case_plain(args, work, check, packed=False, portraits=300):
    impbig = os.path.join(args.bin, "impbig")
    game = os.path.join(work, "game folder")
    cmd = [os.path.join(args.bin, "make-sample-game"), game, "--portraits", str(portraits)]
    if packed:
        cmd.append("--packed")
    subprocess.run(cmd, check=True, capture_output=True)

    # Bystanders: files the script must not touch. "zz.big" matches the
    # script's ?????.big pattern, so it is imported too, but it is not in
    # the catalogue and must stay; "123456.big" does not match at all.
    extras = {"readme.txt": b"game readme\r\n", "123456.big": b"BIGF not ours",
              "zz.big": b"bystander bytes", os.path.join("fe", "other.viv"): b"BIGF\0\0\0\x10"}
    for rel, data in extras.items():
        with open(os.path.join(game, rel), "wb") as f:
            f.write(data)

    portraits_ = catalogue_portraits(args.catalogue)
    before = snapshot(game)
    archives = ["fe\\portapt.viv", "preload\\gmisc.viv", "preload\\fapt.viv"]
    old_entries = {}
    for a in archives:
        _, entries = listing(impbig, game, a)
        # The install replaces the portraits of its ids and the header file.
        keep = [n for n in entries if n not in portraits_ and n != "portapt.bh"]
        old_entries[a] = export_all(impbig, game, a, keep, os.path.join(work, "before", a.replace("\\", "_")))

    r = install(args, game)
    packed_install_status(check, r, packed)
    check("[  1/393] 15610.big" in r.stdout and "[393/393] IMPBIG.EXE" in r.stdout, "progress lines")
    if packed:
        after = snapshot(game)
        check(after == before, "packed: the game folder is as before: " + differences(before, after))
        return

    status, entries = listing(impbig, game, archives[0])
    check(status == 0, "fe\\portapt.viv opens after the install")
    missing = [n for n in portraits_ if n not in entries]
    plain = [n for n in portraits_ if n in entries and not entries[n]]
    check(not missing, f"{len(missing)} portraits not in the archive, e.g. {missing[:3]}")
    check(not plain, f"{len(plain)} portraits stored uncompressed, e.g. {plain[:3]}")
    exported = export_all(impbig, game, archives[0], portraits_, os.path.join(work, "after"))
    wrong = [n for n in portraits_ if exported[n] != read(os.path.join(args.payload, n))]
    check(not wrong, f"{len(wrong)} portraits differ from the payload, e.g. {wrong[:3]}")
    check(entries.get("zz.big") is True, "a non-catalogue ?????.big file is imported as well")

    # The game's own entries survive with their data.
    for a in archives:
        now = export_all(impbig, game, a, list(old_entries[a]), os.path.join(work, "kept", a.replace("\\", "_")))
        changed = [n for n, data in old_entries[a].items() if now[n] != data]
        check(not changed, f"{a}: game entries changed or lost: {changed[:3]}")

    viv = read(os.path.join(game, "fe", "portapt.viv"))
    # Compacted: rebuilding once more changes no byte.
    again = os.path.join(work, "again.viv")
    shutil.copyfile(os.path.join(game, "fe", "portapt.viv"), again)
    run([impbig, "/r", again], work)
    check(read(again) == viv, "a second rebuild changes the archive: it was not compacted")
    header_length = int.from_bytes(viv[12:16], "big")
    bh = read(os.path.join(game, "fe", "portapt.bh"))
    check(bh == viv[:header_length], "fe\\portapt.bh equals the archive's header")
    for a in archives[1:]:
        _, pre = listing(impbig, game, a)
        check(pre.get("portapt.bh") is True, f"{a} holds portapt.bh compressed")
        got = export_all(impbig, game, a, ["portapt.bh"], os.path.join(work, "bh", a.replace("\\", "_")))
        check(got["portapt.bh"] == bh, f"{a}: portapt.bh decompresses to fe\\portapt.bh")

    after = snapshot(game)
    loose = [n for n in portraits_ if n in after]
    check(not loose, f"{len(loose)} loose portraits left, e.g. {loose[:3]}")
    for rel in before:
        if rel.replace(os.sep, "\\") in archives:
            continue
        check(after.get(rel) == before[rel], f"pre-existing file {rel} changed or removed")
    for name in ("fot19_20.bat", "IMPBIG.EXE", "genbhnhl.exe"):
        check(name in after, f"{name} stays in the game folder")


def case_failed_steps(args, work, check):
    """The script's tools fail (no portrait archive, or one that is not an
    archive): the script runs to its end, the installer says which step
    failed first, and puts the game back from the backup: the folder is
    byte for byte as before, and the status is 3."""
    for name, damage in (("no portrait archive", None), ("not an archive", b"not an archive" * 100)):
        game = os.path.join(work, name)
        subprocess.run([os.path.join(args.bin, "make-sample-game"), game, "--portraits", "5"],
                       check=True, capture_output=True)
        viv = os.path.join(game, "fe", "portapt.viv")
        os.remove(viv)
        if damage:
            with open(viv, "wb") as f:
                f.write(damage)
        before = tree(game)
        # Without /force the installer stops before writing anything when
        # the archive is missing.
        r = install(args, game, "/force")
        check(r.returncode == 3, f"{name}: exit status {r.returncode} (expected 3); stderr: {r.stderr}")
        m = re.search(r"^fot19_20\.bat: (\d+) steps failed; the first: line 17: ImpBIG /i fe\\portapt\.viv "
                      r"(\d+)\.big \2\.big /c \(exit status 255\)$", r.stderr, re.M)
        check(m and int(m.group(1)) >= 391, f"{name}: the failed steps and the first one: {r.stderr}")
        check("The install was undone: the game's files are as they were before the add-on.\n" in r.stderr,
              f"{name}: the installer says that the game is as before: {r.stderr}")
        check(r.stdout.endswith("No portrait installed: the game's files are as they were before the "
                                "add-on.\n"), f"{name}: the summary: {r.stdout[-300:]}")
        after = tree(game)
        check(after == before, f"{name}: the folder is as before: " + differences(before, after))


GAME_ARCHIVES = ("fe/portapt.viv", "preload/gmisc.viv", "preload/fapt.viv")


def archives(game):
    return {a: read(os.path.join(game, a)) if os.path.exists(os.path.join(game, a)) else None
            for a in GAME_ARCHIVES}


def working_files(game):
    """What runs of the tools leave beside the archives: names with a ~."""
    return sorted(os.path.join(d, n) for d in ("fe", "preload")
                  for n in os.listdir(os.path.join(game, d)) if n.startswith("~"))


def start_install(args, game, log):
    installer = os.path.join(args.bin, "facepack-installer")
    with open(log, "wb") as out:
        # A session of its own: the kill takes the running tool with it, as
        # closing the console window does.
        return subprocess.Popen([installer, "/S"] + ("/D=" + game).split(" "),
                                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)


def until(p, condition):
    """Polls `condition` while the install runs; False when it ended first."""
    while p.poll() is None:
        if condition():
            return True
        time.sleep(0.0005)
    return False


def script_running(log, after=0.0):
    """The install script has printed its banner, `after` seconds ago."""
    seen = []

    def condition():
        if not seen and b"Facepack Installer for NHL09" in read(log):
            seen.append(time.monotonic())
        return bool(seen) and time.monotonic() - seen[0] >= after
    return condition


def case_sequences(args, work, check, packed=False):
    """The player's sequences on the sample game: an install interrupted (a
    kill, or a restore while it still runs), the restore (--restore, or
    facepack-restore.bat through our interpreter), the tools again, a second
    install. After the restore the three archives are as before, byte for
    byte, with no working file beside them; the tools change nothing; the
    second install leaves them as a clean install does."""
    impbig = os.path.join(args.bin, "impbig")
    original_game = os.path.join(work, "original")
    cmd = [os.path.join(args.bin, "make-sample-game"), original_game, "--portraits", "20"]
    subprocess.run(cmd + (["--packed"] if packed else []), check=True, capture_output=True)
    original = archives(original_game)
    reference = os.path.join(work, "reference")
    shutil.copytree(original_game, reference)
    r = install(args, reference)
    clean_status = packed_install_status(check, r, packed)
    installed = archives(reference)

    def journal(game):
        # A change under way: the log's draft, or the log being applied.
        fe = os.path.join(game, "fe")
        return lambda: any(os.path.exists(os.path.join(fe, n))
                           for n in ("~portapt.viv.log.part", "~portapt.viv.log"))

    def payload(log):
        return lambda: b"[200/393]" in read(log)

    # (what interrupts the install, what the player does next: a restore,
    # or the installer started again)
    rows = [("kill while writing the payload", "--restore"),
            ("kill while a tool changes an archive", "--restore"),
            ("kill while a tool changes an archive", "bat"),
            ("kill two seconds into the script", "bat"),
            ("restore while the install runs", "--restore"),
            ("restore while the install runs", "bat"),
            ("kill while writing the payload", "install"),
            ("kill while a tool changes an archive", "install"),
            ("kill two seconds into the script", "install")]
    if packed:
        # No script runs on a packed archive: only the payload is written.
        rows = [rows[0], rows[6]]
    for n, (interruption, way) in enumerate(rows):
        row = f"{interruption}, then {way}"
        game = os.path.join(work, f"game {n}")
        shutil.copytree(original_game, game)
        log = os.path.join(work, f"install {n}.log")
        p = start_install(args, game, log)
        restore_way = (lambda: restore(args, game)) if way == "--restore" else (lambda: run_restore_bat(args, game))
        if interruption.startswith("restore"):
            check(until(p, script_running(log, 0.5)), f"{row}: the install was still running")
            r = restore_way()
            p.wait()
            now = archives(game)
            check(all(now[a] in (original[a], installed[a]) for a in GAME_ARCHIVES),
                  f"{row}: every archive is as before or as installed")
            if not os.path.exists(os.path.join(game, "facepack-backup")):
                check(now == original, f"{row}: the backup is gone only with the game as before")
            print(f"{row}: the restore during the install exited {r.returncode}")
        else:
            condition = {"kill while writing the payload": payload(log),
                         "kill while a tool changes an archive": journal(game),
                         "kill two seconds into the script": script_running(log, 2.0)}[interruption]
            caught = until(p, condition)
            if caught:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            print(f"{row}: {'killed' if caught else 'the install ended before the kill'}; "
                  f"left {working_files(game)}")
            if interruption == "kill while writing the payload":
                check(caught, f"{row}: the install was killed")

        if way == "install":
            # The next start puts a stopped install back first, then
            # installs: the end is a clean install's.
            r = install(args, game)
            check(r.returncode == clean_status, f"{row}: the install again exits {r.returncode}; {r.stderr}")
            check(archives(game) == installed, f"{row}: the install again leaves the archives as a clean one")
            check(working_files(game) == [], f"{row}: no working file is left: {working_files(game)}")
            check(not os.path.exists(os.path.join(game, "facepack-backup", "install-under-way.txt")),
                  f"{row}: no mark of an install under way is left")
            restore_way = lambda: restore(args, game)
        if os.path.exists(os.path.join(game, "facepack-backup", "manifest.txt")):
            r = restore_way()
            check(r.returncode == 0, f"{row}: the restore exits 0, not {r.returncode}: {r.stdout} {r.stderr}")
        check(archives(game) == original, f"{row}: after the restore the archives are as before")
        if way == "bat" and working_files(game):
            # facepack-restore.bat cannot tell a log's draft from a player's
            # file of that name; the tools' next run removes a draft of theirs.
            for a in GAME_ARCHIVES:
                listing(impbig, game, a)
            check(archives(game) == original, f"{row}: the tools again leave the archives as before")
        check(working_files(game) == [], f"{row}: no working file is left: {working_files(game)}")
        check(not os.path.exists(os.path.join(game, "facepack-backup")), f"{row}: the backup is gone")

        for a in GAME_ARCHIVES:
            r = run([impbig, "/l", a], game)
            check(r.returncode == 0, f"{row}: impbig /l {a} exits {r.returncode}")
        check(archives(game) == original, f"{row}: the tools again leave the archives as before")

        r = install(args, game)
        check(r.returncode == clean_status, f"{row}: the second install exits {r.returncode}; {r.stderr}")
        check(archives(game) == installed, f"{row}: the second install leaves the archives as a clean one")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--payload", required=True, help="folder of the payload files by catalogue name")
    p.add_argument("--catalogue", required=True)
    p.add_argument("--case", required=True, choices=["plain", "packed", "failed_steps", "restore", "restore_bat",
                                                      "damaged_backup", "not_game_folder", "no_space",
                                                      "full_disk", "sequences", "sequences_packed",
                                                      "long_folder",
                                                      "no_rights"])
    args = p.parse_args()
    check = Check()
    with tempfile.TemporaryDirectory(prefix="facepack_e2e_") as work:
        if args.case == "plain":
            case_plain(args, work, check)
        elif args.case == "packed":
            case_plain(args, work, check, packed=True, portraits=40)
        elif args.case == "sequences_packed":
            case_sequences(args, work, check, packed=True)
        else:
            globals()["case_" + args.case](args, work, check)
    check.done()


if __name__ == "__main__":
    main()
