#!/usr/bin/env python3
"""Re-measures a row of the performance ledger (bench/PERFORMANCE.md) by its key.

    python3 bench/ledger.py KEY...     # measure these rows
    python3 bench/ledger.py --all      # measure every row
    python3 bench/ledger.py --list     # each row's key, variant and command
    python3 bench/ledger.py --check    # rows, variants, the ledger and the code agree

Each row names a variant: the committed tree with the patch bench/variants/KEY.patch applied,
which takes a trick out (or, for a trick tried and not kept, puts it in). The script exports the
commit (HEAD, or --commit) three times, builds it with the bench preset, builds the twin (the same
sources, built apart) and the variant with the same compiler, and runs the row's process_bench.py
command with the twin and the variant beside the commit's own build. The twin's figures are the
noise band: a variant whose figures stay within them shows nothing.
"""

import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LEDGER = ROOT / "bench" / "PERFORMANCE.md"
VARIANTS = ROOT / "bench" / "variants"

# The loads of a million records of four spreads of names, in name order and shuffled, each build
# against the commit's own, in paired rounds, by processor time: on a shared machine the wall
# clock's figures for one binary against itself spread too wide to show a few per cent.
LOAD = ["--spread", "1000000", "--spreads", "names,even,digits,bytes", "--orders", "sorted,shuffled",
        "--pairs", "--runs", "15", "--cpu"]
# The same, shuffled only: for what only records out of name order reach.
SHUFFLED = ["--spread", "1000000", "--spreads", "names,even,digits,bytes", "--orders", "shuffled",
            "--pairs", "--runs", "15", "--cpu"]
# The degenerate spreads, with their peaks: for what bounds the records set aside.
DEGENERATE = ["--spread", "100000", "--spreads", "few,nested,long", "--orders", "shuffled",
              "--runs", "5", "--cpu"]
# Searches on an empty book, then turns of a search, an add and an edit on a book of three.
CHURN = ["--churn", "100000", "--runs", "9", "--cpu"]

# key: (what the variant does, the process_bench.py commands that measure it)
ROWS = {
    "no-reuse-while-destroyed": ("texts given back while a book is destroyed are kept off the free lists (tried)",
                                 [LOAD]),
    "reuse-out-of-line": ("the reuse of a text given back is inline", [LOAD, CHURN]),
    "record-read-inline": ("the record read is out of line", [LOAD]),
    "tools-requests-out-of-line": ("memcheck's requests are inline and made whatever the tool", [LOAD]),
    "one-system-read": ("the book file is read through a file stream, each read filling its block", [LOAD]),
    "valgrind-red-zones": ("no red zones under valgrind: no flag read per object", [LOAD]),
    "huge-page-blocks": ("large blocks are not placed on huge-page boundaries", [LOAD]),
    "first-block-kept": ("the first block goes back to the system with the last object", [CHURN]),
    "sortable-buckets": ("buckets are never split: each is sorted whole", [SHUFFLED]),
    "sort-key-eight-bytes": ("the sort compares whole names only", [SHUFFLED]),
    "aside-allowance": ("records set aside are bounded by the floor alone", [SHUFFLED, DEGENERATE]),
    "streams-apart-from-stdio": ("the streams stay in step with stdio", [CHURN]),
    "populate-each-step": ("each resident step is made resident at once (tried)", [LOAD]),
    "sort-key-one-load": ("the sort key's eight bytes read in one load, byte-swapped (tried)", [SHUFFLED]),
    "sort-key-next-eight": ("a second number in the sort key for the next eight bytes (tried)", [SHUFFLED]),
    "prefetch-sorted-records": ("a prefetch eight records ahead as a sorted bucket is added (tried)", [SHUFFLED]),
}


def run(cmd, cwd=None, **kw):
    return subprocess.run(cmd, cwd=cwd, check=True, **kw)


def export(commit, dest):
    """The committed tree at `commit`, without git's local configuration."""
    dest.mkdir(parents=True)
    env = dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", commit], check=True,
                             stdout=subprocess.PIPE, env=env).stdout
    run(["tar", "-x", "-C", str(dest)], input=archive)


def build(tree, target=None):
    run(["cmake", "--preset", "bench"], cwd=tree, stdout=subprocess.DEVNULL)
    cmd = ["cmake", "--build", "build/bench"] + (["--target", target] if target else [])
    run(cmd, cwd=tree, stdout=subprocess.DEVNULL)
    return tree / "build" / "bench"


def keep(binary, folder):
    folder.mkdir(parents=True)
    return Path(shutil.copy2(binary, folder / "phonebook"))


def measure(keys, commit, scratch):
    sha = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", commit], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.strip()
    compiler = subprocess.run([os.environ.get("CXX", "c++"), "--version"], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.splitlines()[0]
    base = scratch / "base"
    export(commit, base)
    print(f"building {sha} with {compiler}", flush=True)
    bench_dir = build(base)
    twin = scratch / "twin"
    export(commit, twin)
    # Each build is shown by the last two parts of its path.
    twin_bin = keep(build(twin, "phonebook") / "phonebook", scratch / "bin" / "twin")
    for key in keys:
        what, commands = ROWS[key]
        variant = scratch / key
        export(commit, variant)
        run(["patch", "-s", "-p1", "-i", str(VARIANTS / f"{key}.patch")], cwd=variant)
        variant_bin = keep(build(variant, "phonebook") / "phonebook", scratch / "bin" / key)
        print(f"\n## {key}: {what}\ncommit {sha}, {compiler}, {datetime.date.today()}", flush=True)
        for args in commands:
            cmd = ["python3", "bench/process_bench.py", str(bench_dir)] + args + [
                "--also", str(twin_bin), "--also", str(variant_bin)]
            shown = " ".join(["bench/process_bench.py", "build/bench"] + args +
                             ["--also", "<twin>", "--also", f"<{key}>"])
            out = subprocess.run(cmd, cwd=base, check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
            print(f"\n{shown}\n{out}", flush=True)
        shutil.rmtree(variant)


def check():
    """Every row has its variant, which applies to the tree, and a section in the ledger; every key
    that the code names has a row."""
    problems = []
    ledger = LEDGER.read_text()
    for key in ROWS:
        patch = VARIANTS / f"{key}.patch"
        if not patch.exists():
            problems.append(f"{key}: no {patch.relative_to(ROOT)}")
        elif subprocess.run(["git", "apply", "--check", str(patch)], cwd=ROOT,
                            stderr=subprocess.PIPE).returncode != 0:
            problems.append(f"{key}: {patch.relative_to(ROOT)} does not apply")
        if f"`{key}`" not in ledger:
            problems.append(f"{key}: not in {LEDGER.relative_to(ROOT)}")
    for patch in VARIANTS.glob("*.patch"):
        if patch.stem not in ROWS:
            problems.append(f"{patch.relative_to(ROOT)}: no row")
    for source in sorted((ROOT / "src").iterdir()):
        text = re.sub(r"\s*//\s*", " ", source.read_text())  # comments joined across lines
        for key in re.findall(r"ledger: ([a-z0-9-]+)", text):
            if key not in ROWS:
                problems.append(f"src/{source.name}: names {key}, which has no row")
    for p in problems:
        print(p)
    print(f"ledger: {len(ROWS)} rows, {len(problems)} problems")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("keys", nargs="*", metavar="KEY")
    parser.add_argument("--all", action="store_true", help="measure every row")
    parser.add_argument("--list", action="store_true", help="show each row")
    parser.add_argument("--check", action="store_true", help="check rows, variants, ledger, code")
    parser.add_argument("--commit", default="HEAD", help="the commit to measure (HEAD)")
    args = parser.parse_args()
    if args.check:
        return check()
    if args.list:
        for key, (what, commands) in ROWS.items():
            print(f"{key}: {what}")
            for cmd in commands:
                print(f"    bench/process_bench.py build/bench {' '.join(cmd)}")
        return 0
    keys = list(ROWS) if args.all else args.keys
    unknown = [k for k in keys if k not in ROWS]
    if unknown or not keys:
        parser.error(f"unknown keys: {' '.join(unknown)}" if unknown else "name a key, or --all")
    # Measuring exports commits, which the source release, a tree without git's history, has not.
    top = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--show-toplevel"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if top.returncode != 0 or Path(top.stdout.strip()).resolve() != ROOT:
        sys.exit(f"ledger.py: {ROOT} is not a git clone of phonebook; measuring a row exports "
                 "its commits, so it needs a clone of the repository")
    with tempfile.TemporaryDirectory(prefix="ledger.") as scratch:
        measure(keys, args.commit, Path(scratch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
