#!/usr/bin/env python3
"""Whole-process benchmark of phonebook's start-up and command turns.

For each book it times `phonebook` answering one "q" in a directory that
holds the book, alternating run by run with a floor program that only reads
the same file's lines, and reports medians, the ratio phonebook / floor,
peak resident memory and bytes per entry. Then it times a count of
2147483647 over a three-line file against an empty book, and a script of
300,000 commands, and 1,000,000 edits of a 30-byte number against the load
alone, to show that memory given back by edits is reused.

With --cold SECONDS, each load is timed again after a pause of that long
before every run, so that a run does not inherit the kernel's free pages
from the one before; both figures are printed.

Usage: process_bench.py BUILD_DIR [--entries N] [--big] [--runs R]
                        [--turns T] [--edits E] [--cold SECONDS] [--also BINARY]
BUILD_DIR is a configured and built tree, such as build/default.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(measure, binary, cwd, stdin_bytes):
    """Runs binary in cwd under `measure`; returns (seconds, peak RSS bytes)."""
    with tempfile.TemporaryFile() as stdin:
        stdin.write(stdin_bytes)
        stdin.seek(0)
        proc = subprocess.run([measure, binary], cwd=cwd, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              check=False)
    if proc.returncode != 0:
        sys.exit(f"{binary} in {cwd} failed with status {proc.returncode}")
    seconds, peak = proc.stderr.split()
    return float(seconds), int(peak)


def alternate(measure, runs, contenders, pause=0.0):
    """Runs each (name, binary, cwd, stdin) in turn, `runs` rounds, after a
    pause of `pause` seconds before each run.

    Returns {name: (median seconds, median peak bytes)}."""
    times = {name: [] for name, *_ in contenders}
    peaks = {name: [] for name, *_ in contenders}
    for round_ in range(runs):
        # Each round starts with the next contender: a run can inherit the
        # free huge pages that the run before it gave back, so a fixed order
        # would favour whoever comes second.
        turn = round_ % len(contenders)
        for name, binary, cwd, stdin in contenders[turn:] + contenders[:turn]:
            time.sleep(pause)
            seconds, peak = run_once(measure, binary, cwd, stdin)
            times[name].append(seconds)
            peaks[name].append(peak)
    return {name: (statistics.median(times[name]), statistics.median(peaks[name]))
            for name in times}


def book_dir(root, make_book, entries, order):
    path = os.path.join(root, f"{order}-{entries}")
    os.makedirs(path, exist_ok=True)
    subprocess.run([make_book, str(entries), order, "1",
                    os.path.join(path, "phonebook.txt")], check=True)
    return path


def text_dir(root, name, text):
    path = os.path.join(root, name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "phonebook.txt"), "w") as f:
        f.write(text)
    return path


def paired(builds, tag, cwd, stdin, base_cwd, quit_):
    """For each build, a run named "<build> <tag>" on `stdin` in `cwd`, and
    its baseline, named for the build, answering quit in `base_cwd`."""
    contenders = []
    for name, binary in builds:
        contenders += [(f"{name} {tag}", binary, cwd, stdin), (name, binary, base_cwd, quit_)]
    return contenders


def edits(measure, args, builds, cwd, quit_):
    """Times a script of edits of the current entry, each a fresh 30-byte
    number, against the load alone, and prints the growth of the peak."""
    script = b"".join(b"e\n+1 555 %023d\n" % i for i in range(args.edits)) + quit_
    result = alternate(measure, max(1, args.runs // 2),
                       paired(builds, "edits", cwd, script, cwd, quit_))
    for name, _ in builds:
        grown = result[name + " edits"][1] - result[name][1]
        print(f"{args.edits:,} edits of a 30-byte number, {name}: peak "
              f"{result[name + ' edits'][1] / 2**20:.1f} MiB, "
              f"{grown / 2**20:+.1f} MiB over the load alone", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--big", action="store_true",
                        help="also 10 times --entries")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--turns", type=int, default=300_000)
    parser.add_argument("--edits", type=int, default=1_000_000)
    parser.add_argument("--cold", type=float, default=0.0, metavar="SECONDS",
                        help="also time each load after this pause before each run")
    parser.add_argument("--also", action="append", default=[], metavar="BINARY",
                        help="another phonebook build to time side by side")
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    phonebook = os.path.join(build, "phonebook")
    floor = os.path.join(build, "bench", "getline_floor")
    make_book = os.path.join(build, "bench", "make_book")
    measure = os.path.join(build, "bench", "measure")
    root = tempfile.mkdtemp(prefix="phonebook-bench-")
    quit_ = b"q\n"
    try:
        empty = text_dir(root, "empty", "0\n")
        base = alternate(measure, args.runs, [("empty", phonebook, empty, quit_)])
        empty_peak = base["empty"][1]

        sizes = [args.entries] + ([10 * args.entries] if args.big else [])
        builds = [("phonebook", phonebook)] + [(os.path.basename(b), os.path.abspath(b))
                                              for b in args.also]
        print(f"{'book':>18} {'build':>12} {'time':>9} {'floor':>9} {'ratio':>6} "
              f"{'peak MiB':>9} {'floor MiB':>9} {'B/entry':>8}")
        for entries in sizes:
            for order in ("sorted", "shuffled"):
                cwd = book_dir(root, make_book, entries, order)
                contenders = ([(name, binary, cwd, quit_) for name, binary in builds] +
                              [("floor", floor, cwd, quit_)])
                modes = [("", 0.0)] + ([(" cold", args.cold)] if args.cold > 0 else [])
                for mode, pause in modes:
                    result = alternate(measure, args.runs, contenders, pause)
                    ft, fm = result["floor"]
                    for name, _ in builds:
                        pt, pm = result[name]
                        per_entry = (pm - empty_peak) / entries
                        print(f"{order + mode + ' ' + format(entries, ','):>18} {name:>12} "
                              f"{pt * 1000:7.0f}ms {ft * 1000:7.0f}ms {pt / ft:6.2f} "
                              f"{pm / 2**20:9.1f} {fm / 2**20:9.1f} {per_entry:8.1f}", flush=True)
                if order == "sorted" and entries == args.entries and args.edits > 0:
                    edits(measure, args, builds, cwd, quit_)
                shutil.rmtree(cwd)

        huge = text_dir(root, "huge", "2147483647\nA\n1\n")
        result = alternate(measure, max(args.runs, 11),
                           paired(builds, "huge", huge, quit_, empty, quit_))
        for name_, _ in builds:
            huge_time, empty_time = result[name_ + " huge"][0], result[name_][0]
            print(f"\ncount 2147483647, three-line file, {name_}: {huge_time * 1000:.1f}ms, "
                  f"empty book: {empty_time * 1000:.1f}ms, ratio {huge_time / empty_time:.2f}")

        small = book_dir(root, make_book, 10_000, "shuffled")
        with open(os.path.join(small, "phonebook.txt")) as f:
            f.readline()
            name = f.readline().rstrip("\n")
        commands = [b"n\n", b"s\n" + name.encode() + b"\n", b"s\nNobody\n", b"x\n"]
        script = b"".join(commands[i % 4] for i in range(args.turns)) + b"q\n"
        result = alternate(measure, args.runs, paired(builds, "turns", small, script, small, quit_))
        for name_, _ in builds:
            turns_time = result[name_ + " turns"][0] - result[name_][0]
            print(f"{args.turns:,} commands, {name_}: {result[name_ + ' turns'][0] * 1000:.0f}ms in all, "
                  f"{turns_time * 1000:.0f}ms past the load: "
                  f"{args.turns / turns_time:,.0f} turns per second")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
