#!/usr/bin/env python3
"""Generates a tune collection at the scale of a real one, an update for it
and the plan of the file work that the update implies.

    gen_collection.py OUT [--seed N] [--tunes N] [--blocks N]

writes
    OUT/collection/   the collection's main directory, with update/ holding
                      the update script and the files it brings in
    OUT/plan.txt      the file operations the script implies, in order, with
                      the exact on-disk paths (input of zarn_floor)
    OUT/expected.txt  every path the collection should hold after the update,
                      sorted (the script and error log excluded)

Only the standard library is used; the same seed gives the same bytes.
"""
import argparse
import os
import random
import struct
import sys

UPDATE_NUMBER = 51
PREVIOUS_RELEASE = "5.0"
RESULTING_RELEASE = "5.1"
LANDMARK = ("MUSICIANS", "B", "Brovant_Tav")

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
# Letters with over a thousand composer directories, as in a real collection.
BIG_LETTERS = {"S": 1260, "M": 1120, "B": 1050}
SYLLABLES = ["an", "ber", "cor", "dal", "en", "fro", "gan", "hol", "is", "jor",
             "kan", "lin", "mor", "nes", "ol", "per", "quin", "ros", "sun", "tor",
             "ul", "ven", "wes", "xan", "yor", "zel", "ack", "ette", "ski", "son"]
FIRST_NAMES = ["Anna", "Ben", "Carl", "Dora", "Erik", "Fay", "Gus", "Hana", "Ivo",
               "Jan", "Kim", "Lars", "Mia", "Nils", "Ole", "Pia", "Rob", "Sara",
               "Tom", "Uwe", "Vera", "Wim", "Yuki", "Zoe"]
WORDS = ["Space", "Dance", "Night", "Storm", "River", "Magic", "Power", "Dream",
         "Laser", "Ninja", "Robot", "Ocean", "Tiger", "Pixel", "Turbo", "Echo",
         "Galaxy", "Hero", "Jungle", "Metal", "Party", "Quest", "Rocket", "Sonic",
         "Thunder", "Voyage", "Winter", "Zero", "Blue", "Red", "Last", "First"]
CLOCK_WORDS = ["UNKNOWN", "PAL", "NTSC", "ANY", "EITHER"]
SIDMODEL_WORDS = ["UNKNOWN", "6581", "8580", "ANY", "EITHER"]
FIXLOAD_WORD = b"\x02\x10"  # load address 0x1000 + 2, low byte first
LOAD_WORD = b"\x00\x10"     # load address 0x1000 in front of the data

# Blocks of each command per 10,000 (file commands are drawn per variant).
COMMAND_WEIGHTS = {
    "TITLE": 1100, "AUTHOR": 800, "RELEASED": 800, "CREDITS": 700, "SPEED": 400,
    "SONGS": 450, "FIXLOAD": 300, "INITPLAY": 400, "MUSPLAYER": 300, "PLAYSID": 300,
    "CLOCK": 400, "SIDMODEL": 400, "FREEPAGES": 300, "FLAGS": 400,
    "DELETE": 800, "MKDIR": 300, "MOVE": 900, "REPLACE": 750,
}
TUNE_COMMANDS = ["TITLE", "AUTHOR", "RELEASED", "CREDITS", "SPEED", "SONGS", "FIXLOAD",
                 "INITPLAY", "MUSPLAYER", "PLAYSID", "CLOCK", "SIDMODEL", "FREEPAGES",
                 "FLAGS"]


class Dir:
    """A directory of the model: lower-case name -> (name on disk, Dir or None)."""

    def __init__(self):
        self.entries = {}

    def has(self, name):
        return name.lower() in self.entries

    def add(self, name, child):
        assert not self.has(name), name
        self.entries[name.lower()] = (name, child)
        return child

    def remove(self, name):
        del self.entries[name.lower()]

    def child(self, name):
        return self.entries[name.lower()][1]


class Model:
    """The collection as the update leaves it after each block."""

    def __init__(self, rng):
        self.rng = rng
        self.root = Dir()
        self.tunes = []          # on-disk paths of the tunes blocks may edit
        self.tune_index = {}     # path -> index in self.tunes
        self.fixable = set()     # tunes whose data starts with load address + 2

    def dir_at(self, path):
        node = self.root
        for part in path.split("/"):
            node = node.child(part)
        return node

    def make_dir(self, path):
        parent, _, name = path.rpartition("/")
        return self.dir_at(parent).add(name, Dir()) if parent else self.root.add(name, Dir())

    def add_file(self, path, is_tune, fixable):
        parent, _, name = path.rpartition("/")
        self.dir_at(parent).add(name, None)
        if is_tune:
            self.tune_index[path] = len(self.tunes)
            self.tunes.append(path)
            if fixable:
                self.fixable.add(path)

    def remove_file(self, path):
        parent, _, name = path.rpartition("/")
        self.dir_at(parent).remove(name)
        self.forget_tune(path)

    def forget_tune(self, path):
        index = self.tune_index.pop(path, None)
        self.fixable.discard(path)
        if index is None:
            return
        last = self.tunes.pop()
        if last != path:
            self.tunes[index] = last
            self.tune_index[last] = index

    def random_tune(self, prefix="MUSICIANS/"):
        while True:
            path = self.tunes[self.rng.randrange(len(self.tunes))]
            if path.startswith(prefix):
                return path


class Generator:
    def __init__(self, out, seed, tune_count, block_count, load_in_data=False):
        self.rng = random.Random(seed)
        # Where each tune keeps its load address: in the header (every first
        # save must then move the data) or, as in the released collection, in
        # front of the data with 0 in the header.
        self.load_in_data = load_in_data
        self.out = out
        self.root = os.path.join(out, "collection")
        self.tune_count = tune_count
        self.block_count = block_count
        self.model = Model(self.rng)
        self.pool = self.rng.randbytes(1 << 20)
        self.composer_dirs = []   # on-disk paths of MUSICIANS/<letter>/<composer>
        self.new_dirs = []        # directories made by MKDIR, still empty
        self.update_dirs = set()
        self.written = set()      # lower-case paths of every file written
        self.script = []
        self.plan = []
        self.new_file_count = 0

    # --- names and contents -------------------------------------------------

    def unique_name(self, directory, make):
        while True:
            name = make()
            if not directory.has(name):
                return name

    def composer_name(self, letter):
        syllables = "".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.randint(1, 3)))
        return (letter + syllables).capitalize() + "_" + self.rng.choice(FIRST_NAMES)

    def tune_name(self):
        words = [self.rng.choice(WORDS) for _ in range(self.rng.randint(1, 3))]
        if self.rng.random() < 0.3:
            words.append(str(self.rng.randint(2, 9)))
        return "_".join(words) + ".sid"

    def text(self, limit=32):
        words = []
        while True:
            word = self.rng.choice(WORDS + FIRST_NAMES)
            if len(" ".join(words + [word])) > limit:
                break
            words.append(word)
            if self.rng.random() < 0.4:
                break
        return " ".join(words)

    def tune_bytes(self, fixable):
        size = int(self.rng.triangular(1024, 30 * 1024, 4096))
        header = bytearray(0x7C)
        header[0:4] = b"PSID"
        songs = self.rng.randint(1, 20)
        header_load = 0 if self.load_in_data else 0x1000
        struct.pack_into(">HHHHHHHI", header, 4, 2, 0x7C, header_load, 0x1000, 0x1003, songs, 1, 0)
        for offset in (0x16, 0x36, 0x56):
            text = self.text().encode("ascii")
            header[offset:offset + len(text)] = text
        flags = self.rng.choice([0x00, 0x04, 0x08, 0x14, 0x24, 0x16])
        struct.pack_into(">H", header, 0x76, flags)
        start = self.rng.randrange(len(self.pool) - size)
        data = bytearray(self.pool[start:start + size - 0x7C])
        first = 0
        if self.load_in_data:
            data[0:2] = LOAD_WORD
            first = 2
        if fixable:
            data[first:first + 2] = FIXLOAD_WORD
        elif bytes(data[first:first + 2]) == FIXLOAD_WORD:
            data[first] = 0x4C
        return bytes(header) + bytes(data)

    def write_file(self, path, contents):
        assert path.lower() not in self.written, path
        self.written.add(path.lower())
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(contents)

    def new_tune(self, path, in_model=True):
        fixable = self.rng.random() < 0.15
        self.write_file(path, self.tune_bytes(fixable))
        if in_model:
            self.model.add_file(path, True, fixable)
        return fixable

    # --- the collection -----------------------------------------------------

    def build_collection(self):
        # Made on disk too: a small collection leaves some of them empty.
        for top in ("MUSICIANS", "GAMES", "DEMOS", "DOCUMENTS", "update"):
            self.model.make_dir(top)
            os.makedirs(os.path.join(self.root, top), exist_ok=True)
        for letter in LETTERS:
            for top in ("MUSICIANS", "GAMES", "DEMOS"):
                self.model.make_dir(top + "/" + letter)
                os.makedirs(os.path.join(self.root, top, letter), exist_ok=True)
        self.make_composers()
        games = self.tune_count * 12 // 100
        demos = self.tune_count * 8 // 100
        self.fill_composers(self.tune_count - games - demos)
        self.fill_letters("GAMES", games)
        self.fill_letters("DEMOS", demos)
        self.write_documents()

    def make_composers(self):
        for letter in LETTERS:
            count = BIG_LETTERS.get(letter, self.rng.randint(60, 450))
            count = max(1, count * self.tune_count // 60000)
            letter_dir = self.model.dir_at("MUSICIANS/" + letter)
            for _ in range(count):
                name = self.unique_name(letter_dir, lambda: self.composer_name(letter))
                self.add_composer("MUSICIANS/" + letter + "/" + name)
        landmark = "/".join(LANDMARK)
        if not self.model.dir_at("MUSICIANS/B").has(LANDMARK[2]):
            self.add_composer(landmark)

    def add_composer(self, path):
        self.model.make_dir(path)
        os.makedirs(os.path.join(self.root, path), exist_ok=True)
        self.composer_dirs.append(path)

    def fill_composers(self, count):
        weights = [self.rng.paretovariate(1.5) for _ in self.composer_dirs]
        # Every composer has at least one tune.
        owners = list(self.composer_dirs)
        owners += self.rng.choices(self.composer_dirs, weights, k=count - len(owners))
        for owner in owners:
            directory = self.model.dir_at(owner)
            self.new_tune(owner + "/" + self.unique_name(directory, self.tune_name))

    def fill_letters(self, top, count):
        for _ in range(count):
            letter = self.rng.choice(LETTERS)
            path = top + "/" + letter
            directory = self.model.dir_at(path)
            self.new_tune(path + "/" + self.unique_name(directory, self.tune_name))

    def write_documents(self):
        self.write_file("DOCUMENTS/zr_sids.txt",
                        ("ZARN tune list\nrelease %s\n" % PREVIOUS_RELEASE).encode())
        self.model.add_file("DOCUMENTS/zr_sids.txt", False, False)
        previous = "DOCUMENTS/Update%02d.zrn" % (UPDATE_NUMBER - 1)
        self.write_file(previous, b"#PreviousVersion: 4.9\n#ResultingVersion: 5.0\n")
        self.model.add_file(previous, False, False)

    # --- letter case ----------------------------------------------------------

    def vary_case(self, text):
        """About a third of the path lines differ in case from the disk."""
        if self.rng.random() >= 1 / 3:
            return text
        while True:
            style = self.rng.randrange(4)
            if style == 0:
                varied = text.upper()
            elif style == 1:
                varied = text.lower()
            elif style == 2:
                varied = text.swapcase()
            else:
                varied = "".join(c.swapcase() if self.rng.random() < 0.5 else c for c in text)
            if varied != text:
                return varied

    # --- the update ------------------------------------------------------------

    def emit(self, *lines):
        self.script.extend(lines)

    def op(self, *fields):
        self.plan.append("\t".join(fields))

    def update_file(self, destination_dir):
        """A new tune in update/, mirroring the directory it is meant for."""
        self.new_file_count += 1
        parent = "update/" + destination_dir
        name = self.tune_name()
        # Unique in the update's own directory and in the destination.
        while True:
            if not self.model.dir_at(destination_dir).has(name) and \
                    (parent + "/" + name).lower() not in self.written:
                break
            name = self.tune_name()
        self.ensure_update_dir(parent)
        path = parent + "/" + name
        self.write_file(path, self.tune_bytes(False))
        self.model.add_file(path, False, False)
        return path

    def ensure_update_dir(self, parent):
        if parent in self.update_dirs:
            return
        parts = parent.split("/")
        for i in range(2, len(parts) + 1):
            path = "/".join(parts[:i])
            if path not in self.update_dirs:
                self.model.make_dir(path)
                self.update_dirs.add(path)

    def tune_block(self, command):
        assert command != "FIXLOAD" or self.model.fixable, "no tune left for FIXLOAD"
        fixable = command == "FIXLOAD"
        if fixable:
            path = self.rng.choice(sorted(self.model.fixable)) if len(self.model.fixable) < 64 \
                else self.random_fixable()
            self.model.fixable.discard(path)
        else:
            path = self.model.random_tune(self.rng.choice(["MUSICIANS/"] * 8 + ["GAMES/", "DEMOS/"]))
        self.emit(self.vary_case(path))
        self.emit(*self.values(command))
        self.op("EDIT", path)

    def random_fixable(self):
        while True:
            path = self.model.random_tune()
            if path in self.model.fixable:
                return path

    def values(self, command):
        r = self.rng
        if command in ("TITLE", "AUTHOR", "RELEASED"):
            return [self.text()]
        if command == "CREDITS":
            return [self.text() if r.random() < 0.8 else "*" for _ in range(3)]
        if command == "SPEED":
            return ["%X" % r.getrandbits(r.choice([1, 4, 8, 32]))]
        if command == "SONGS":
            songs = r.randint(1, 30)
            return ["%d,%d" % (songs, r.randint(1, songs))]
        if command == "FIXLOAD":
            return []
        if command == "INITPLAY":
            return ["%X,%X" % (0x1000 + r.randrange(0, 0x200, 3), 0x1003 + r.randrange(0, 0x200, 3))]
        if command in ("MUSPLAYER", "PLAYSID"):
            return [r.choice("01")]
        if command == "CLOCK":
            return [r.choice(CLOCK_WORDS)]
        if command == "SIDMODEL":
            return [r.choice(SIDMODEL_WORDS)]
        if command == "FREEPAGES":
            return [r.choice(["0,0", "C0,10", "4,C", "E0,0", "FF,0"])]
        assert command == "FLAGS"
        return [r.choice(["0", "1", "*"]), r.choice(["0", "1", "*"]),
                r.choice(CLOCK_WORDS + ["*"]), r.choice(SIDMODEL_WORDS + ["*"])]

    def delete_block(self):
        if self.new_dirs and self.rng.random() < 0.05:
            path = self.new_dirs.pop(self.rng.randrange(len(self.new_dirs)))
            self.emit(self.vary_case(path))
            self.op("RMDIR", path)
            parent, _, name = path.rpartition("/")
            self.model.dir_at(parent).remove(name)
            return
        path = self.model.random_tune(self.rng.choice(["MUSICIANS/", "GAMES/", "DEMOS/"]))
        self.emit(self.vary_case(path))
        self.op("DELETE", path)
        self.model.remove_file(path)

    def mkdir_block(self):
        letter = self.rng.choice(LETTERS)
        parent = "MUSICIANS/" + letter
        name = self.unique_name(self.model.dir_at(parent), lambda: self.composer_name(letter))
        line = self.vary_case(parent) + "/" + name
        if self.rng.random() < 0.2:
            line += "/"
        self.emit(line)
        self.op("MKDIR", parent + "/" + name)
        self.model.make_dir(parent + "/" + name)
        self.new_dirs.append(parent + "/" + name)

    def move_block(self):
        kind = self.rng.random()
        if kind < 0.45:
            self.move_into_directory()
        elif kind < 0.7:
            self.move_to_named_file()
        elif kind < 0.9:
            self.move_within_collection()
        elif kind < 0.97:
            self.move_into_new_directory()
        else:
            self.move_directory("MOVE")

    def destination_dir(self):
        if self.new_dirs and self.rng.random() < 0.2:
            return self.rng.choice(self.new_dirs)
        return self.rng.choice(self.composer_dirs)

    def place(self, source, target, replaced=None):
        """Plan and model one moved file; replaced is the file it displaces."""
        if replaced is not None:
            self.op("DELETE", replaced)
            self.model.remove_file(replaced)
        self.op("COPY", source, target)
        self.op("DELETE", source)
        was_tune = source in self.model.tune_index
        fixable = source in self.model.fixable
        self.model.remove_file(source)
        self.model.add_file(target, was_tune or source.startswith("update/"), fixable)
        self.mark_used(target)

    def mark_used(self, path):
        parent = path.rpartition("/")[0]
        if parent in self.new_dirs:
            self.new_dirs.remove(parent)

    def move_into_directory(self):
        directory = self.destination_dir()
        source = self.update_file(directory)
        source_line = self.vary_case(source)
        dest_line = self.vary_case(directory) + self.rng.choice(["", "/"])
        self.emit(source_line, dest_line)
        self.place(source, directory + "/" + source_line.rpartition("/")[2])

    def move_to_named_file(self):
        directory = self.destination_dir()
        source = self.update_file(directory)
        name = self.unique_name(self.model.dir_at(directory), self.tune_name)
        self.emit(self.vary_case(source), self.vary_case(directory) + "/" + name)
        self.place(source, directory + "/" + name)

    def move_within_collection(self):
        source = self.model.random_tune()
        directory = self.destination_dir()
        name = source.rpartition("/")[2]
        if directory == source.rpartition("/")[0] or self.model.dir_at(directory).has(name):
            return self.move_to_named_file()
        source_line = self.vary_case(source)
        self.emit(source_line, self.vary_case(directory))
        self.place(source, directory + "/" + source_line.rpartition("/")[2])

    def move_into_new_directory(self):
        letter = self.rng.choice(LETTERS)
        parent = "MUSICIANS/" + letter
        name = self.unique_name(self.model.dir_at(parent), lambda: self.composer_name(letter))
        directory = parent + "/" + name
        self.model.make_dir(directory)
        source = self.update_file(directory)
        source_line = self.vary_case(source)
        self.emit(source_line, self.vary_case(parent) + "/" + name + "/")
        self.op("MKDIR", directory)
        self.place(source, directory + "/" + source_line.rpartition("/")[2])

    def move_directory(self, command):
        """A directory of new files in update/, moved file by file."""
        directory = self.rng.choice(self.composer_dirs)
        parent = "update/BATCH%03d" % len(self.update_dirs)
        self.ensure_update_dir(parent)
        target_dir = self.model.dir_at(directory)
        files = []
        for _ in range(self.rng.randint(2, 6)):
            if command == "REPLACE" and self.rng.random() < 0.5:
                existing = [n for n, child in target_dir.entries.values()
                            if child is None and directory + "/" + n in self.model.tune_index]
                candidates = [n for n in existing if not self.model.dir_at(parent).has(n)]
                if candidates:
                    name = self.rng.choice(candidates)
                    files.append((name, directory + "/" + name))
                    self.model.add_file(parent + "/" + name, False, False)
                    continue
            name = self.unique_name(target_dir, self.tune_name)
            while self.model.dir_at(parent).has(name):
                name = self.unique_name(target_dir, self.tune_name)
            self.model.add_file(parent + "/" + name, False, False)
            files.append((name, None))
        for name, _ in files:
            self.write_file(parent + "/" + name, self.tune_bytes(False))
        self.emit(self.vary_case(parent), self.vary_case(directory) + self.rng.choice(["", "/"]))
        # The tool moves the files in listing order; the final tree is the same.
        for name in self.listing_order(parent, [n for n, _ in files]):
            replaced = dict(files)[name]
            self.place(parent + "/" + name, directory + "/" + name, replaced)

    def listing_order(self, parent, names):
        return sorted(names)

    def replace_block(self):
        kind = self.rng.random()
        if kind < 0.55:
            self.replace_named()
        elif kind < 0.97:
            self.replace_in_directory()
        else:
            self.move_directory("REPLACE")

    def replace_named(self):
        old = self.model.random_tune()
        directory, _, old_name = old.rpartition("/")
        source = self.update_file_named(directory, old_name)
        dest_line = self.vary_case(old)
        self.emit(self.vary_case(source), dest_line)
        # The new file takes the destination line's spelling of the name.
        self.place(source, directory + "/" + dest_line.rpartition("/")[2], replaced=old)

    def replace_in_directory(self):
        old = self.model.random_tune()
        directory, _, old_name = old.rpartition("/")
        source = self.update_file_named(directory, old_name)
        source_line = self.vary_case(source)
        self.emit(source_line, self.vary_case(directory) + self.rng.choice(["", "/"]))
        self.place(source, directory + "/" + source_line.rpartition("/")[2], replaced=old)

    def update_file_named(self, destination_dir, name):
        parent = "update/" + destination_dir
        self.ensure_update_dir(parent)
        if (parent + "/" + name).lower() in self.written:
            parent = "update/R%05d" % self.new_file_count
            self.ensure_update_dir(parent)
        self.new_file_count += 1
        path = parent + "/" + name
        self.write_file(path, self.tune_bytes(False))
        self.model.add_file(path, False, False)
        return path

    def command_sequence(self):
        total = sum(COMMAND_WEIGHTS.values())
        commands = []
        for command, weight in COMMAND_WEIGHTS.items():
            commands += [command] * max(1, round(weight * self.block_count / total))
        commands += ["TITLE"] * max(0, self.block_count - len(commands))
        self.rng.shuffle(commands)
        del commands[self.block_count:]
        return commands

    def build_update(self):
        commands = self.command_sequence()
        self.emit("#PreviousVersion: " + PREVIOUS_RELEASE,
                  "#ResultingVersion: " + RESULTING_RELEASE,
                  "; Update %d: generated for the collection-scale benchmark" % UPDATE_NUMBER, "")
        i = 0
        while i < len(commands):
            command = commands[i]
            run = 1
            # Runs of one keyword, as real scripts group their blocks.
            while i + run < len(commands) and run < 25 and self.rng.random() < 0.85:
                j = i + run
                k = next((x for x in range(j, len(commands)) if commands[x] == command), None)
                if k is None:
                    break
                commands[j], commands[k] = commands[k], commands[j]
                run += 1
            self.emit(command)
            for _ in range(run):
                self.block(command)
            self.emit("")
            i += run

    def block(self, command):
        if command in TUNE_COMMANDS:
            self.tune_block(command)
        elif command == "DELETE":
            self.delete_block()
        elif command == "MKDIR":
            self.mkdir_block()
        elif command == "MOVE":
            self.move_block()
        else:
            self.replace_block()

    def finish(self):
        script_name = "Update%02d.zrn" % UPDATE_NUMBER
        self.write_file("update/" + script_name, ("\n".join(self.script) + "\n").encode())
        # The tool archives the script in DOCUMENTS after an error-free run.
        self.op("COPY", "update/" + script_name, "DOCUMENTS/" + script_name)
        self.op("DELETE", "update/" + script_name)
        self.model.add_file("DOCUMENTS/" + script_name, False, False)
        with open(os.path.join(self.out, "plan.txt"), "w") as f:
            f.write("\n".join(self.plan) + "\n")
        with open(os.path.join(self.out, "expected.txt"), "w") as f:
            f.write("\n".join(sorted(self.all_paths(self.model.root, ""))) + "\n")

    def all_paths(self, node, prefix):
        for name, child in node.entries.values():
            path = prefix + name
            yield path
            if child is not None:
                yield from self.all_paths(child, path + "/")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--tunes", type=int, default=60000)
    parser.add_argument("--blocks", type=int, default=10000)
    parser.add_argument("--load-in-data", action="store_true",
                        help="tunes keep the load address in front of the data, 0 in the header")
    args = parser.parse_args()
    if os.path.exists(os.path.join(args.out, "collection")):
        sys.exit("%s/collection exists already" % args.out)
    os.makedirs(args.out, exist_ok=True)
    generator = Generator(args.out, args.seed, args.tunes, args.blocks, args.load_in_data)
    generator.build_collection()
    generator.build_update()
    generator.finish()
    print("%d tunes, %d composer directories, %d script lines, %d plan steps, %d new files"
          % (args.tunes, len(generator.composer_dirs), len(generator.script), len(generator.plan),
             generator.new_file_count))


if __name__ == "__main__":
    main()
