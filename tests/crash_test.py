#!/usr/bin/env python3
"""Kills zarnupdate at sampled points of a whole run and checks what it leaves.

The run works on a generated collection with a script that uses every
command (tune edits that write a header in place and ones that rewrite the
whole file, a packed and a hard-linked tune, DELETE, MKDIR, MOVE and REPLACE
of files and directories, moves from another file system when /dev/shm is
one, and the archive copy of the script at the end). The tool is killed

  * at the Nth call of each system call that changes the tree (strace's
    syscall injection: the process dies on entering the call, which is then
    never made), with N spread over the whole run,
  * by SIGINT or SIGTERM at a random moment, and
  * at every call of the tidy-up after the script's last block (the archive
    copy of the script into DOCUMENTS, its close and link, the removal of
    the script and of the empty error log, the journal's last record), each
    closes included, with the script as generated and with script ends
    that real scripts have (a trailing comment, blank lines, no final line
    end; see --script-ends).

After each kill the tree must hold only files that are byte for byte a file
of the tree before the run, of the tree after a complete run, or of the
tree after some block of the run (each file of the collection carries a tag
that follows it through edits and moves); everything the complete run keeps
must be present somewhere; and no name may exist that no state of the run
has (a temporary file, a partial copy).

A whole-file save gives its complete new file a hidden temporary name and
then renames it over the tune. With the run journal recording, that name is
made in the journal's folder (.zarnupdate in the main directory), so a kill between the two
calls leaves it there and not in the collection: such a name is allowed
only while a journal is in the folder, and continuing or taking back the run
must remove it. A temporary name anywhere in the collection is a failure.

Then the run journal (.zarnupdate, left out of every tree compared)
must put things right: at every other point the tool is started again and
continues the run, which must end with the tree of a complete run byte for
byte, and `--undo` must then give back the tree from before the run; at the
other points `--undo` is run straight after the kill and must give back the
tree from before the run. Every tidy-up point is taken both ways, and there
the continued run must also end as the complete run does (status 0), unless
the kill came after the run had recorded its end. A second start after the
complete run must change nothing.

Usage: tests/crash_test.py ZARNUPDATE [--points N] [--seed S] [--script-ends LIST]
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

UPDATE = 47
SCRIPT = "Update%02d.zrn" % UPDATE
ERRORS = "Errors%02d.zrn" % UPDATE
# Calls that change the tree (or a file in it).
KILL_CALLS = ["openat", "write", "pwrite64", "copy_file_range", "fchmod", "fchown",
              "linkat", "rename", "renameat2", "unlink", "mkdir", "rmdir"]
TAG = re.compile(rb"#TAG:(\d{6})#")
JOURNAL = ".zarnupdate"
TEMP_NAME = re.compile(r"(^|/)\.zarntmp\.[A-Za-z0-9]{6}$")
# Calls killed at in the tidy-up: those that change the tree, and the closes.
TIDY_UP_CALLS = KILL_CALLS + ["close"]
# What may follow the script's last block.
SCRIPT_ENDS = {
    "plain": lambda text: text,
    "comment": lambda text: text + "\n; end of update\n",
    "blank-lines": lambda text: text + "\n\n\n",
    "no-line-end": lambda text: text.rstrip("\n"),
}
HERE = os.path.dirname(os.path.abspath(__file__))
PACKED_TUNE = os.path.join(HERE, "data", "pp20", "psid_tune.pp")


# ---- The collection and the script ------------------------------------------

class Tags:
    def __init__(self):
        self.next = 0

    def new(self):
        self.next += 1
        return b"#TAG:%06d#" % self.next


def psid(tags, name, data_len=600, load_in_header=False, version=2):
    header_size = 0x76 if version < 2 else 0x7C
    h = bytearray(header_size)
    h[0:4] = b"PSID"
    h[4:6] = version.to_bytes(2, "big")
    h[6:8] = header_size.to_bytes(2, "big")
    h[8:10] = (0x1000 if load_in_header else 0).to_bytes(2, "big")
    h[10:12] = (0x1000).to_bytes(2, "big")
    h[12:14] = (0x1003).to_bytes(2, "big")
    h[14:16] = (1).to_bytes(2, "big")
    h[16:18] = (1).to_bytes(2, "big")
    for offset, text in ((0x16, name), (0x36, "Composer"), (0x56, "1990 Group")):
        h[offset:offset + len(text)] = text.encode()
    data = bytearray(b"\x60" * data_len)
    tag = tags.new()
    data[-len(tag):] = tag
    return bytes(h) + (b"" if load_in_header else b"\x00\x10") + bytes(data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def build(root, far, rng):
    """Writes the collection under root (and the far files under far);
    returns the script text."""
    tags = Tags()
    write(f"{root}/DOCUMENTS/zr_sids.txt", b"ZARN tune list\nrelease 5.0\n")
    write(f"{root}/DOCUMENTS/Update46.zrn", b"old script\n")
    os.makedirs(f"{root}/MUSICIANS/B/Brovant_Tav", exist_ok=True)
    os.makedirs(f"{root}/update", exist_ok=True)
    blocks = []
    tunes = []
    for i in range(36):
        letter = "ABCDEF"[i % 6]
        path = f"MUSICIANS/{letter}/Composer_{i % 4}/Tune_{i}.sid"
        kind = i % 6
        image = psid(tags, f"Tune {i}", data_len=rng.choice([300, 2000, 9000]),
                     load_in_header=(kind == 4), version=(1 if kind == 5 else 2))
        write(f"{root}/{path}", image)
        tunes.append(path)
    # A tune with a second link elsewhere, and a packed tune.
    os.link(f"{root}/{tunes[0]}", f"{root}/MUSICIANS/A/Backup_of_Tune_0.sid")
    shutil.copyfile(PACKED_TUNE, f"{root}/MUSICIANS/C/Packed.sid")

    edits = [
        ("TITLE", ["New Title"]), ("AUTHOR", ["New Author"]), ("RELEASED", ["2024 Group"]),
        ("CREDITS", ["Credit Title", "*", "2025 Group"]), ("SPEED", ["0x1"]),
        ("SONGS", ["3,2"]), ("FIXLOAD", []), ("INITPLAY", ["1000,1003"]),
        ("MUSPLAYER", ["1"]), ("PLAYSID", ["1"]), ("CLOCK", ["NTSC"]),
        ("SIDMODEL", ["8580"]), ("FREEPAGES", ["C0,10"]), ("FLAGS", ["0", "*", "PAL", "6581"]),
    ]
    for n, path in enumerate(tunes[:28]):
        keyword, values = edits[n % len(edits)]
        blocks.append([keyword, path] + values)
    blocks.append(["TITLE", tunes[0], "Linked Tune"])
    blocks.append(["AUTHOR", "musicians/c/packed.sid", "Unpacked Now"])
    blocks.append(["TITLE", tunes[1], "Edited Twice"])

    # New files: single ones, a directory of them, and some on another file system.
    for i in range(8):
        write(f"{root}/update/New_{i}.sid", psid(tags, f"New {i}", data_len=rng.choice([500, 20000])))
    for i in range(5):
        write(f"{root}/update/Pack/P_{i}.sid", psid(tags, f"Pack {i}", data_len=700))
    write(f"{root}/update/Pack/Sub/Deep.sid", psid(tags, "Deep"))
    write(f"{root}/update/Repl_0.sid", psid(tags, "Replacement 0"))
    write(f"{root}/update/Repl_1.sid", psid(tags, "Replacement 1"))
    os.makedirs(f"{root}/MUSICIANS/G", exist_ok=True)
    for i in range(3):
        write(f"{root}/update/RPack/{os.path.basename(tunes[30 + i])}", psid(tags, f"RPack {i}"))
        shutil.move(f"{root}/{tunes[30 + i]}", f"{root}/MUSICIANS/G/{os.path.basename(tunes[30 + i])}")
    os.makedirs(f"{root}/MUSICIANS/Empty", exist_ok=True)
    if far is not None:
        for i in range(3):
            write(f"{far}/Far_{i}.sid", psid(tags, f"Far {i}", data_len=30000))
        os.symlink(far, f"{root}/update/Far")

    blocks.append(["MKDIR", "MUSICIANS/H"])
    blocks.append(["MKDIR", "MUSICIANS/H/Newcomer"])
    blocks.append(["MOVE", "update/New_0.sid", "MUSICIANS/H/Newcomer/"])
    blocks.append(["MOVE", "update/New_1.sid", "MUSICIANS/A/"])
    blocks.append(["MOVE", "update/New_2.sid", "MUSICIANS/A/Renamed.sid"])
    blocks.append(["MOVE", "update/New_3.sid", "MUSICIANS/I/"])
    blocks.append(["MOVE", "update/Pack", "MUSICIANS/J/"])
    blocks.append(["MOVE", tunes[28], "MUSICIANS/B/"])
    blocks.append(["REPLACE", "update/Repl_0.sid", tunes[29]])
    blocks.append(["REPLACE", "update/Repl_1.sid", os.path.dirname(tunes[2]) + "/"])
    blocks.append(["REPLACE", "update/RPack", "MUSICIANS/G"])
    blocks.append(["DELETE", tunes[33]])
    blocks.append(["DELETE", "MUSICIANS/Empty"])
    blocks.append(["MOVE", "update/New_4.sid", "MUSICIANS/K/"])
    blocks.append(["TITLE", "MUSICIANS/A/Renamed.sid", "Moved Then Edited"])
    if far is not None:
        blocks.append(["MOVE", "update/Far/Far_0.sid", "MUSICIANS/L/"])
        blocks.append(["MOVE", "update/Far", "MUSICIANS/M/"])
    # Repl_1 lands in tunes[2]'s directory under its own name; give it a name
    # that does not exist there yet.
    return blocks


def script_text(blocks):
    return "".join("\n".join(block) + "\n" for block in blocks)


# ---- Running the tool and reading trees --------------------------------------

class Workspace:
    def __init__(self, tool, base, use_far):
        self.tool = tool
        self.base = base
        self.master = f"{base}/master"
        self.run_dir = f"{base}/run"
        self.far_master = f"{base}/far-master" if use_far else None
        self.far = f"/dev/shm/zarn-crash-{os.getpid()}" if use_far else None

    def fresh(self, script):
        for path in (self.run_dir, self.far):
            if path is not None and os.path.lexists(path):
                shutil.rmtree(path)
        subprocess.run(["cp", "-a", self.master, self.run_dir], check=True)
        if self.far is not None:
            subprocess.run(["cp", "-a", self.far_master, self.far], check=True)
        write(f"{self.run_dir}/update/{SCRIPT}", script.encode())

    def command(self):
        return [self.tool]

    def run(self, prefix=(), timeout=60, answers="y\n", arguments=()):
        with open(f"{self.base}/stdin", "w") as f:
            f.write(answers)
        with open(f"{self.base}/stdin") as stdin:
            return subprocess.run(list(prefix) + [self.tool] + list(arguments),
                                  cwd=f"{self.run_dir}/update",
                                  stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=timeout)

    def tree(self):
        """path -> bytes (files), "DIR", or "LINK:target"."""
        result = {}
        for top, prefix in ((self.run_dir, ""), (self.far, "@far/")):
            if top is None or not os.path.isdir(top):
                continue
            for dirpath, dirnames, filenames in os.walk(top):
                rel = os.path.relpath(dirpath, top)
                rel = "" if rel == "." else rel + "/"
                if rel == "" and JOURNAL in dirnames:
                    dirnames.remove(JOURNAL)  # the run journal is no part of the collection
                for d in dirnames:
                    full = os.path.join(dirpath, d)
                    result[prefix + rel + d] = ("LINK:" + os.readlink(full)) if os.path.islink(full) else "DIR"
                for name in filenames:
                    full = os.path.join(dirpath, name)
                    if os.path.islink(full):
                        result[prefix + rel + name] = "LINK:" + os.readlink(full)
                    else:
                        with open(full, "rb") as f:
                            result[prefix + rel + name] = f.read()
        return result


def tags_in(tree):
    found = set()
    for content in tree.values():
        if isinstance(content, bytes):
            found.update(TAG.findall(content))
    return found


# ---- The check ----------------------------------------------------------------

SPECIAL = {f"update/{SCRIPT}", f"update/{ERRORS}", f"DOCUMENTS/{SCRIPT}"}


class Reference:
    def __init__(self, script, states):
        self.script = script.encode()
        # The run begins with this script in update/ and archives it.
        self.before = dict(states[0])
        self.before[f"update/{SCRIPT}"] = self.script
        self.after = dict(states[-1])
        self.after[f"DOCUMENTS/{SCRIPT}"] = self.script
        self.pairs = set()
        self.paths = set()
        for state in states:
            for path, content in state.items():
                if path not in SPECIAL:
                    self.pairs.add((path, content if isinstance(content, str) else bytes(content)))
                    self.paths.add(path)
        self.kept_tags = tags_in({p: c for p, c in self.after.items() if p not in SPECIAL})
        self.kept_untagged = [p for p, c in self.after.items()
                              if p not in SPECIAL and isinstance(c, bytes) and not TAG.search(c)]

    def problems(self, tree):
        found = []
        for path, content in tree.items():
            if path == f"update/{SCRIPT}" or path == f"DOCUMENTS/{SCRIPT}":
                if content != self.script:
                    found.append(("partial file", path))
            elif path == f"update/{ERRORS}":
                if content != b"":
                    found.append(("unexpected log", path))
            elif (path, content) in self.pairs:
                continue
            elif TEMP_NAME.search(path):
                found.append(("temporary name in the collection", path))
            elif path not in self.paths:
                found.append(("leftover name", path))
            else:
                found.append(("partial or unknown contents", path))
        if f"update/{SCRIPT}" not in tree and tree.get(f"DOCUMENTS/{SCRIPT}") != self.script:
            found.append(("loss", f"update/{SCRIPT}"))
        missing_tags = self.kept_tags - tags_in(tree)
        for tag in sorted(missing_tags):
            found.append(("loss", tag.decode()))
        for path in self.kept_untagged:
            if path not in tree:
                found.append(("loss", path))
        return found


# ---- Sampling -------------------------------------------------------------------

def traced_calls(ws, script):
    """The calls of a whole run that the kill points may choose, in order."""
    ws.fresh(script)
    log = f"{ws.base}/strace.log"
    ws.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(TIDY_UP_CALLS)])
    calls = []
    with open(log) as f:
        for line in f:
            m = re.match(r"\s*(?:\d+\s+)?(\w+)\((.*)", line)
            if m and m.group(1) in TIDY_UP_CALLS:
                calls.append((m.group(1), m.group(2)))
    return calls


def count_calls(calls):
    counts = {call: 0 for call in KILL_CALLS}
    for call, _ in calls:
        if call in counts:
            counts[call] += 1
    return counts


def tidy_up_points(calls):
    """(call, n) for every call after the progress display ended ("100%" on
    a terminal, "done" on a file or a pipe): the tidy-up after the script's
    last block."""
    seen = {}
    points = []
    tidying = False
    for call, arguments in calls:
        seen[call] = seen.get(call, 0) + 1
        if tidying:
            points.append((call, seen[call]))
        elif call == "write" and arguments.startswith("1,") and (
                "100%" in arguments or '"done' in arguments):
            tidying = True
    return points


def start(ws):
    with open(f"{ws.base}/stdin", "w") as f:
        f.write("y\n")
    with open(f"{ws.base}/stdin") as stdin:
        return subprocess.Popen([ws.tool], cwd=f"{ws.run_dir}/update", stdin=stdin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed_run(ws, script):
    """How long a run takes from its start as the signal runs start it."""
    ws.fresh(script)
    started = time.monotonic()
    start(ws).wait(timeout=60)
    return time.monotonic() - started


def run_and_signal(ws, delay, signum):
    """True when the signal ended the run."""
    proc = start(ws)
    time.sleep(delay)
    proc.send_signal(signum)
    proc.wait(timeout=60)
    return proc.returncode < 0


def journal_folder(ws):
    """The temporary names in the run journal's folder, and whether a
    journal (one with its start record) is there."""
    folder = f"{ws.run_dir}/{JOURNAL}"
    if not os.path.isdir(folder):
        return [], False
    names = os.listdir(folder)
    journals = [n for n in names
                if n.endswith(".journal") and os.path.getsize(os.path.join(folder, n)) > 0]
    return [n for n in names if TEMP_NAME.search(n)], bool(journals)


def staging_problems(ws, after):
    """A temporary name in the journal's folder is allowed only while a
    journal is there, and not at all once the run is continued or undone."""
    staged, has_journal = journal_folder(ws)
    if not staged:
        return []
    if after is None and has_journal:
        return []
    what = f"after {after}" if after else "without a journal"
    return [(f"temporary name in the journal folder {what}", name) for name in staged]


def tree_difference(tree, expected):
    """The first few paths in which two trees differ."""
    paths = sorted(p for p in set(tree) | set(expected) if tree.get(p) != expected.get(p))
    return paths[:3]


def journal_problems(ws, reference, continue_first, checks, as_complete_run=False):
    """Continues the stopped run (then takes it back), or takes it back at
    once; what differs from a complete run or from the tree before it.
    as_complete_run: the continued run must also end as a complete run does."""
    found = []
    if continue_first:
        continued = ws.run(answers="y\ny\ny\ny\n")
        checks["continued"] += 1
        applied = b"was applied on" in continued.stderr
        if as_complete_run and continued.returncode != 0 and not applied:
            found.append(("continued run did not end as a complete run",
                          continued.stderr.decode(errors="replace").strip()[-300:]))
        for path in tree_difference(ws.tree(), reference.after):
            found.append(("continued run differs from a complete run", path))
        found += staging_problems(ws, "continue")
    undo = ws.run(arguments=["--undo", "--yes"])
    checks["undone"] += 1
    if undo.returncode != 0 and b"There is no run to take back" not in undo.stderr:
        found.append(("undo failed", undo.stderr.decode(errors="replace").strip()))
    for path in tree_difference(ws.tree(), reference.before):
        found.append(("undo differs from the tree before the run", path))
    found += staging_problems(ws, "undo")
    return found


def spread(count, points, rng):
    if count == 0 or points == 0:
        return []
    if points >= count:
        return list(range(1, count + 1))
    step = count / points
    return sorted({min(count, int(i * step + rng.random() * step) + 1) for i in range(points)})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--points", type=int, default=150,
                        help="kill points in all (calls and signals)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--far", action="store_true",
                        help="also move files from a folder on another file system, reached by a link")
    parser.add_argument("--script-ends", default=",".join(SCRIPT_ENDS),
                        help="script ends the tidy-up points run with (of %s)" % ", ".join(SCRIPT_ENDS))
    args = parser.parse_args()
    script_ends = [end for end in args.script_ends.split(",") if end]
    unknown = [end for end in script_ends if end not in SCRIPT_ENDS]
    if unknown:
        parser.error("unknown script end: " + ", ".join(unknown))
    if shutil.which("strace") is None:
        print("crash test: strace is missing", file=sys.stderr)
        return 1
    rng = random.Random(args.seed)
    tool = os.path.abspath(args.tool)
    base = tempfile.mkdtemp(prefix="zarn-crash-")
    # Files reached through a link that leads out of the collection are not
    # taken back (no journal name reaches outside it), so the undo checks
    # cannot use them: the far files only with --far.
    use_far = (args.far and os.path.isdir("/dev/shm") and
               os.stat("/dev/shm").st_dev != os.stat(base).st_dev)
    ws = Workspace(tool, base, use_far)
    try:
        blocks = build(ws.master, ws.far if use_far else None, rng)
        if use_far:
            # build() wrote the far files where each run finds them; keep them as the master.
            shutil.move(ws.far, ws.far_master)
        script = script_text(blocks)

        # The states of the run: before, after each block (a run of the
        # script's first k blocks), and after the complete run.
        ws.fresh(script)
        states = [ws.tree()]
        for k in range(1, len(blocks) + 1):
            ws.fresh(script_text(blocks[:k]))
            result = ws.run()
            if b"Update was successful!" not in result.stdout:
                print(f"crash test: the run of the first {k} blocks failed:\n"
                      + result.stderr.decode(errors="replace"), file=sys.stderr)
                return 1
            states.append(ws.tree())
        ws.fresh(script)
        result = ws.run()
        if b"Update was successful!" not in result.stdout:
            print("crash test: the complete run failed", file=sys.stderr)
            return 1
        states.append(ws.tree())
        run_time = min(timed_run(ws, script) for _ in range(3))
        reference = Reference(script, states)

        counts = count_calls(traced_calls(ws, script))
        signal_points = max(2, args.points // 5)
        call_points = args.points - signal_points
        # An equal share for every kind of call, as far as a run makes that
        # many of them; what a rare call leaves over goes to the others.
        shares = {call: 0 for call in counts}
        left = call_points
        while left > 0 and any(shares[c] < counts[c] for c in counts):
            for call in counts:
                if left > 0 and shares[call] < counts[call]:
                    shares[call] += 1
                    left -= 1
        plan = []
        for call, count in counts.items():
            plan += [(call, n) for n in spread(count, shares[call], rng)]
        for i in range(signal_points):
            plan.append(("SIGINT" if i % 2 == 0 else "SIGTERM", rng.uniform(0, run_time)))
        plan = [(kind, kind, at, script, reference, index % 2 == 0) for index, (kind, at) in enumerate(plan)]

        # A finished run is not applied a second time.
        ws.run(answers="y\ny\ny\n")
        if ws.tree() != states[-1]:
            print("crash test: a second start after the complete run changed the tree",
                  file=sys.stderr)
            return 1

        # The tidy-up, whole: every point continued and taken back.
        tidy_up_counts = {}
        for end in script_ends:
            ended = SCRIPT_ENDS[end](script)
            ended_reference = Reference(ended, states)
            for call, at in tidy_up_points(traced_calls(ws, ended)):
                tidy_up_counts[end] = tidy_up_counts.get(end, 0) + 1
                for continue_first in (True, False):
                    plan.append((f"tidy-up, {end}", call, at, ended, ended_reference, continue_first))
            if end not in tidy_up_counts:
                # The end of the progress display marks where the tidy-up
                # begins; without it no point of the tidy-up would be tried.
                print(f"crash test: no tidy-up call found in the trace of a run ({end})",
                      file=sys.stderr)
                return 1

        results = {}
        failures = []
        journal_checks = {"continued": 0, "undone": 0}
        staged_kills = 0
        for label, kind, at, run_script, run_reference, continue_first in plan:
            ws.fresh(run_script)
            if kind.startswith("SIG"):
                killed = run_and_signal(ws, at, signal.SIGINT if kind == "SIGINT" else signal.SIGTERM)
            else:
                run = ws.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + kind,
                              "-e", f"inject={kind}:signal=KILL:when={at}"])
                killed = run.returncode != 0
            problems = run_reference.problems(ws.tree()) + staging_problems(ws, None)
            staged_kills += bool(journal_folder(ws)[0])
            entry = results.setdefault(label, {"points": 0, "killed": 0, "problems": {}})
            entry["points"] += 1
            entry["killed"] += int(killed)
            problems += journal_problems(ws, run_reference, continue_first, journal_checks,
                                         as_complete_run=label.startswith("tidy-up"))
            for problem, path in problems:
                entry["problems"][problem] = entry["problems"].get(problem, 0) + 1
                failures.append((label, f"{kind} {at}" if label.startswith("tidy-up") else at, problem, path))

        print(f"crash test: {len(plan)} points, run of {len(blocks)} blocks, "
              f"{run_time * 1000:.0f} ms, moves from another file system: {'yes' if use_far else 'no'}")
        print("tidy-up calls by script end, each killed at twice: " +
              (", ".join(f"{end}: {n}" for end, n in tidy_up_counts.items()) or "none"))
        print(f"journal: continued {journal_checks['continued']} times, "
              f"undone {journal_checks['undone']} times; kills that left a whole save's "
              f"temporary name in its folder: {staged_kills}")
        print(f"{'kill at':<22}{'calls in a run':>15}{'points':>8}{'killed':>8}  problems")
        for kind, entry in results.items():
            calls = counts.get(kind, "") if not kind.startswith("tidy-up") else ""
            detail = ", ".join(f"{label}: {n}" for label, n in entry["problems"].items()) or "none"
            print(f"{kind:<22}{calls!s:>15}{entry['points']:>8}{entry['killed']:>8}  {detail}")
        for kind, at, label, path in failures[:20]:
            print(f"  {kind} at {at}: {label}: {path}")
        return 1 if failures else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)
        for path in (ws.far, ws.far_master):
            if path is not None and os.path.lexists(path):
                shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
