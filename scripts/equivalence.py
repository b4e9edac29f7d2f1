#!/usr/bin/env python3
"""Runs two builds of zarnupdate on the same random updates and compares what
they leave: standard output, standard error, exit status and the whole tree
(error log, archived script and every file's bytes and permission bits),
byte for byte. The run journal's folder is left out: it holds times and
random seeds.

    equivalence.py BEFORE AFTER [--runs N] [--seed N] [--corpora DIR] [--keep DIR]

Each run generates a small collection and its update (bench/gen_collection.py),
then, for most runs, damages the script and some tunes at random (lines
dropped, doubled, swapped or cut, unknown keywords, missing paths, long
texts, cut or altered tune headers), so that the error paths run as well.
With --corpora, every file of the fuzz corpora runs once more: script-like
inputs (fuzz_script, fuzz_textfile) as the script's body, tune-like inputs
(fuzz_tune, fuzz_tune_header, fuzz_pp) as the contents of the tunes the
script changes.

Prints one line per difference and a summary; exits 1 on any difference.
"""
import argparse
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "bench", "gen_collection.py")
JOURNAL_DIR = ".zarnupdate"
SCRIPT_HEADER = b"#PreviousVersion: 5.0\n#ResultingVersion: 5.1\n"
KEYWORDS = [b"TITLE", b"AUTHOR", b"RELEASED", b"SPEED", b"SONGS", b"CREDITS", b"DELETE",
            b"MOVE", b"REPLACE", b"MKDIR", b"FIXLOAD", b"INITPLAY", b"MUSPLAYER", b"PLAYSID",
            b"CLOCK", b"SIDMODEL", b"FREEPAGES", b"FLAGS", b"COPYRIGHT"]
SCRIPT_CORPORA = ("fuzz_script", "fuzz_textfile")
TUNE_CORPORA = ("fuzz_tune", "fuzz_tune_header", "fuzz_pp")
TUNE_HEADER_PREFIX = 1 + 4 * 16  # selector and value rows of fuzz_tune_header


def generate(out, seed, rng):
    """A collection of 40 to 80 tunes and an update of 8 to 40 blocks; the
    generator is made for large collections, so a draw it cannot finish
    quickly is drawn again."""
    while True:
        args = [sys.executable, GENERATOR, out, "--seed", str(seed),
                "--tunes", str(rng.randint(40, 80)), "--blocks", str(rng.randint(8, 40))]
        if rng.random() < 0.5:
            args.append("--load-in-data")
        try:
            done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=20)
            if done.returncode == 0:
                return os.path.join(out, "collection")
        except subprocess.TimeoutExpired:
            pass
        shutil.rmtree(out, ignore_errors=True)
        seed += 1


def script_path(collection):
    update = os.path.join(collection, "update")
    names = [n for n in os.listdir(update) if n.endswith(".zrn")]
    return os.path.join(update, names[0])


def tunes_of(script):
    """Paths the script names right after a tune keyword, as written."""
    lines = script.split(b"\n")
    tune_keywords = set(KEYWORDS) - {b"DELETE", b"MOVE", b"REPLACE", b"MKDIR", b"COPYRIGHT"}
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line in tune_keywords]


def find_case_insensitive(collection, path):
    current = collection
    for part in path.decode("latin-1").split("/"):
        try:
            match = [n for n in os.listdir(current) if n.lower() == part.lower()]
        except OSError:
            return None
        if not match:
            return None
        current = os.path.join(current, match[0])
    return current if os.path.isfile(current) else None


def damage_script(script, rng):
    lines = script.split(b"\n")
    head, body = lines[:2], lines[2:]
    for _ in range(rng.randint(1, 6)):
        if not body:
            break
        i = rng.randrange(len(body))
        kind = rng.randrange(9)
        if kind == 0:
            del body[i]
        elif kind == 1:
            body.insert(i, body[i])
        elif kind == 2:
            j = rng.randrange(len(body))
            body[i], body[j] = body[j], body[i]
        elif kind == 3:
            body.insert(i, rng.choice(KEYWORDS))
        elif kind == 4:
            body.insert(i, b"MUSICIANS/Z/Nobody/None_%d.sid" % rng.randrange(100))
        elif kind == 5:
            body[i] = b"A very long text that no tune header can hold whole %d" % i
        elif kind == 6:
            body.insert(i, rng.choice([b"", b";comment", b"  ", b"\t"]))
        elif kind == 7:
            body[i] = body[i].lower() if rng.random() < 0.5 else body[i].upper()
        else:
            body = body[:i]
    return b"\n".join(head + body) + (b"\n" if rng.random() < 0.8 else b"")


def damage_tune(path, rng):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    kind = rng.randrange(4)
    if kind == 0:
        data = data[:rng.randrange(len(data) + 1)]
    elif kind == 1 and len(data) > 0x7E:
        data[rng.randrange(0x7E)] = rng.randrange(256)
    elif kind == 2 and len(data) > 6:
        data[4:6] = bytes([0, rng.choice([1, 2, 3, 4])])
    elif len(data) > 4:
        data[0:4] = rng.choice([b"RSID", b"PSID", b"PP20", b"XSID"])
    with open(path, "wb") as f:
        f.write(data)


def snapshot(collection):
    """Every entry below the collection but the journal's folders."""
    entries = {}
    for root, dirs, files in os.walk(collection):
        dirs[:] = sorted(d for d in dirs if d != JOURNAL_DIR)
        for name in dirs + sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, collection)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entries[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entries[rel] = ("dir", stat.S_IMODE(info.st_mode))
            else:
                with open(path, "rb") as f:
                    entries[rel] = ("file", stat.S_IMODE(info.st_mode), f.read())
    return entries


def run(tool, template, work):
    if os.path.exists(work):
        shutil.rmtree(work)
    shutil.copytree(template, work, symlinks=True)
    update = os.path.join(work, "update")
    try:
        done = subprocess.run([tool], cwd=update, input=b"y\ny\ny\ny\n", capture_output=True,
                              timeout=120)
        result = (done.returncode, done.stdout, done.stderr)
    except subprocess.TimeoutExpired:
        result = ("timeout", b"", b"")
    return result, snapshot(work)


def differences(before, after):
    (b_result, b_tree), (a_result, a_tree) = before, after
    found = []
    for what, i in (("exit status", 0), ("standard output", 1), ("standard error", 2)):
        if b_result[i] != a_result[i]:
            found.append(what)
    for path in sorted(set(b_tree) | set(a_tree)):
        if b_tree.get(path) != a_tree.get(path):
            found.append("tree: " + path)
    return found


def corpus_cases(corpora):
    for kind in SCRIPT_CORPORA + TUNE_CORPORA:
        folder = os.path.join(corpora, kind)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                yield kind, name, f.read()


def apply_corpus_input(collection, kind, data):
    path = script_path(collection)
    if kind in SCRIPT_CORPORA:
        body = data[1:] if kind == "fuzz_script" else data
        with open(path, "wb") as f:
            f.write(SCRIPT_HEADER + body)
        return
    contents = data[TUNE_HEADER_PREFIX:] if kind == "fuzz_tune_header" else \
        data[1:] if kind == "fuzz_tune" else data
    with open(path, "rb") as f:
        script = f.read()
    for tune in tunes_of(script)[:5]:
        found = find_case_insensitive(collection, tune)
        if found:
            with open(found, "wb") as f:
                f.write(contents)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--corpora")
    parser.add_argument("--keep", help="folder for the collections of differing runs")
    args = parser.parse_args()
    before, after = os.path.abspath(args.before), os.path.abspath(args.after)

    cases = [("random", str(args.seed + i), None) for i in range(args.runs)]
    if args.corpora:
        cases += list(corpus_cases(args.corpora))
    counts = {"runs": 0, "differing": 0, "damaged": 0, "errors logged": 0, "successful": 0}
    with tempfile.TemporaryDirectory(prefix="zarn-equivalence.") as scratch:
        for index, (kind, name, data) in enumerate(cases):
            rng = random.Random("%s/%s/%d" % (kind, name, args.seed))
            out = os.path.join(scratch, "gen%d" % index)
            template = generate(out, rng.randrange(1 << 30), rng)
            if kind == "random":
                if rng.random() < 0.75:
                    counts["damaged"] += 1
                    path = script_path(template)
                    with open(path, "rb") as f:
                        script = f.read()
                    for tune in tunes_of(script)[:rng.randint(0, 3)]:
                        found = find_case_insensitive(template, tune)
                        if found:
                            damage_tune(found, rng)
                    with open(path, "wb") as f:
                        f.write(damage_script(script, rng))
            else:
                apply_corpus_input(template, kind, data)
            work = os.path.join(scratch, "work")
            first = run(before, template, work)
            second = run(after, template, work)
            counts["runs"] += 1
            if b"errors encountered" in first[0][2]:
                counts["errors logged"] += 1
            if b"Update was successful" in first[0][1]:
                counts["successful"] += 1
            found = differences(first, second)
            if found:
                counts["differing"] += 1
                print("%s %s: %s" % (kind, name, "; ".join(found[:5])))
                if args.keep:
                    shutil.copytree(template, os.path.join(args.keep, "%s-%s" % (kind, name)),
                                    symlinks=True)
            shutil.rmtree(out)
    print(", ".join("%s: %d" % item for item in counts.items()))
    return 1 if counts["differing"] else 0


if __name__ == "__main__":
    sys.exit(main())
