#!/usr/bin/env python3
"""Checks the README's troubleshooting section against the sources.

Each message there is a list item that starts with the message in a code
span: its first line as the tool prints it, with <...> for a part the tool
fills in (a name with its quotes, a number, a date). Every message must be
one the tool prints: each piece between the <...> parts is found in a string
of src/, with strings the code streams one after the other and named
constants joined as the tool joins them. A message on the line after a
marker comment (<!-- journal-rework -->, <!-- undo-prompt -->) describes
work not yet in the sources: it is reported when missing, not failed.

The other way round, the first words of every message the tool writes to
standard error and of every error-log text must appear in the section.

Usage: readme_messages.py README.md SRC_DIR
"""
import pathlib
import re
import sys

PENDING_MARKERS = ("<!-- journal-rework -->", "<!-- undo-prompt -->")
LITERAL = r'"((?:[^"\\\n]|\\.)*)"'
# The shortest first words of a printed message that say which one it is.
SIGNIFICANT = 12


def decode(literal):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), literal)


def joined_sources(src_dir):
    """The code of src/ with streamed strings and named constants joined."""
    files = sorted(p for p in pathlib.Path(src_dir).rglob("*") if p.suffix in (".cpp", ".h"))
    code = "\n".join(p.read_text(errors="replace") for p in files)
    definitions = re.findall(r"const char\s*(?:\*\s*const\s+(\w+)|(\w+)\[\])\s*=\s*" + LITERAL, code)
    constants = {pointer or array: value for pointer, array, value in definitions}

    def constant(match):
        name = match.group(1).split("::")[-1]
        return constants[name] if name in constants else match.group(0)

    code = re.sub(r'"\s*<<\s*([\w:]+)\s*<<\s*"', constant, code)
    # A string streamed right after another, also after a parenthesised choice.
    return re.sub(r'"\s*\)?\s*(?:<<|\+)?\s*"', "", code)


def troubleshooting(readme):
    lines = readme.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip() == "## Troubleshooting")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def quoted_messages(section):
    """(message, pending) for each list item that starts with a code span."""
    messages = []
    previous = ""
    for line in section:
        match = re.match(r"- (`+)(.+?)(?<!`)\1(?!`)", line)
        if match:
            messages.append((match.group(2).strip(), previous.strip() in PENDING_MARKERS))
        if line.strip():
            previous = line
    return messages


def printed_messages(code):
    """First words of what the tool writes to standard error and to the error log."""
    found = set()
    for statement in re.findall(r"std::cerr\s*<<\s*" + LITERAL, code):
        found.add(decode(statement))
    for call in re.findall(r"(?:errors\.log|logError)\(([^;]*?)\);", code, re.S):
        found.update(decode(literal) for literal in re.findall(LITERAL, call))
    firsts = set()
    for text in found:
        first = text.lstrip("\n").split("\n")[0].split("``")[0]
        if len(first.strip()) >= SIGNIFICANT:
            firsts.add(first)
    return firsts


def main():
    readme_path, src_dir = sys.argv[1], sys.argv[2]
    section = troubleshooting(pathlib.Path(readme_path).read_text())
    code = joined_sources(src_dir)
    strings = [decode(literal) for literal in re.findall(LITERAL, code)]
    messages = quoted_messages(section)
    failures = []
    pending = 0
    for message, is_pending in messages:
        pieces = [piece for piece in re.split(r"<[^<>]*>", message) if piece.strip()]
        missing = [piece for piece in pieces if not any(piece in text for text in strings)]
        if not pieces:
            failures.append(f"nothing to look for in `{message}`")
        elif missing and is_pending:
            pending += 1
            print(f"pending (marked): `{message}`")
        elif missing:
            failures.append(f"not printed by the tool: `{message}` (no string holds {missing[0]!r})")
    text = "\n".join(section)
    for first in sorted(printed_messages(code)):
        if first not in text:
            failures.append(f"printed by the tool, missing from Troubleshooting: {first!r}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(messages)} messages quoted, {pending} pending, {len(failures)} problems")
    return 1 if failures or not messages else 0


if __name__ == "__main__":
    sys.exit(main())
