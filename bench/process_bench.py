#!/usr/bin/env python3
"""Whole-process benchmark of phonebook's start-up and command turns.

usage: process_bench.py BUILD_DIR [--entries N] [--big] [--runs R] [--turns T]
                        [--edits E] [--cold SECONDS] [--cpu] [--also BINARY]...
                        [--spread SIZES [--orders O,...] [--spreads S,...] [--pairs]]
                        [--churn C]

BUILD_DIR is a configured and built tree, such as build/bench. Four
benchmarks run in turn, each build of phonebook side by side with the others
(--also) in alternating rounds, and print medians:

  load       phonebook answering one "q" in a directory that holds a book of
             N entries (and 10 N with --big), in name order and shuffled,
             against a floor program that only reads the same file's lines:
             the times, their ratio, the peak resident memory and the bytes
             per entry over an empty book. With --cold, each load is timed
             again after a pause of that many seconds before every run, so
             that a run does not inherit the kernel's free pages.
  edits      E edits of a 30-byte number against the load alone: memory that
             an edit gives back must be reused, so the peak must not grow.
  huge count a count of 2147483647 over a three-line file against an empty
             book.
  turns      the command script of T commands (bench/make_script) on a book
             of 10,000 entries: turns per second past the load.

With --spread, only the spread benchmark runs: books of each of the SIZES
(such as 1000,10000,100000,1000000), in name order, shuffled and reversed,
for every kind of name that make_book knows, each loaded by every build and
by the straightforward program (bench/straightforward: the book read record
by record into a std::map of std::string) and by the design floor
(bench/append_floor: the same book appended in file order, with no ordering
work), with the time against the read floor, each build's time against the
design floor (/floor) and the straightforward program (/sf), and the peak
over an empty book, in MiB and in bytes per record of the file. The spreads
that make the ordering degenerate (few, nested, chain, long, mega, huge, and
wide, step, tails, widest at the arena's and the loader's boundaries) run
when --spreads names them, and the order "repeated" (half the records in
name order, then the same again, shuffled) when --orders does. --orders and
--spreads choose among them, and --cold times each book again after pauses.
With --pairs, only the builds load the books, and each --also build is shown
against this one: the median of the ratios of their times in the same round,
with the quartiles of those ratios. With --churn, only C searches for a
40-byte name on an empty book run, then C turns of a search, an add of a
name in the book and an edit on a book of three, every build against the
straightforward program.

With --cpu, every time is the processor time of the process (user and
system) rather than the wall clock's: on a shared machine it does not count
the time the process waited for a processor.

Scratch files go under $TMPDIR (or /tmp) and are removed at the end.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

QUIT = b"q\n"


class Bench:
    """The tools of a build tree, the builds to compare, and a scratch directory."""

    def __init__(self, args):
        build = os.path.abspath(args.build_dir)
        self.args = args
        self.floor = os.path.join(build, "bench", "getline_floor")
        self.append_floor = os.path.join(build, "bench", "append_floor")
        self.make_book = os.path.join(build, "bench", "make_book")
        self.make_script = os.path.join(build, "bench", "make_script")
        self.measure = os.path.join(build, "bench", "measure")
        self.straightforward = os.path.join(build, "bench", "straightforward")
        self.builds = [("phonebook", os.path.join(build, "phonebook"))]
        tools = [self.floor, self.append_floor, self.make_book, self.make_script, self.measure,
                 self.straightforward]
        missing = [p for p in [b for _, b in self.builds] + tools + args.also
                   if not (os.path.isfile(p) and os.access(p, os.X_OK))]
        if missing:
            sys.exit("no program at " + ", ".join(missing) + " (build the bench preset: "
                     "cmake --preset bench && cmake --build --preset bench; an --also build is "
                     "another tree's phonebook, such as one built with a ledger's variant)")
        for b in args.also:
            # Named by the file, or by its directory too where two files share a name.
            name = os.path.basename(b)
            if name in (n for n, _ in self.builds):
                name = os.path.join(os.path.basename(os.path.dirname(os.path.abspath(b))), name)
            self.builds.append((name, os.path.abspath(b)))
        self.root = tempfile.mkdtemp(prefix="phonebook-bench-")

    def run_once(self, binary, cwd, stdin_bytes):
        """Runs binary in cwd under `measure`; returns (seconds, peak RSS bytes), the seconds of
        processor time with --cpu, else of the wall clock."""
        with tempfile.TemporaryFile() as stdin:
            stdin.write(stdin_bytes)
            stdin.seek(0)
            proc = subprocess.run([self.measure, binary], cwd=cwd, stdin=stdin,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  check=False)
        if proc.returncode != 0:
            sys.exit(f"{binary} in {cwd} failed with status {proc.returncode}")
        seconds, peak, cpu = proc.stderr.split()
        return float(cpu if self.args.cpu else seconds), int(peak)

    def alternate(self, runs, contenders, pause=0.0):
        """Runs each (name, binary, cwd, stdin) in turn, `runs` rounds, after a
        pause of `pause` seconds before each run.

        Returns {name: (median seconds, median peak bytes)}."""
        times, peaks = self.rounds(runs, contenders, pause)
        return {name: (statistics.median(times[name]), statistics.median(peaks[name]))
                for name in times}

    def rounds(self, runs, contenders, pause=0.0):
        """As alternate, but returns every round's figures: ({name: [seconds]},
        {name: [peak bytes]}), round by round."""
        times = {name: [] for name, *_ in contenders}
        peaks = {name: [] for name, *_ in contenders}
        shuffle = random.Random(1)
        for _ in range(runs):
            # Each round takes the contenders in an order of its own: a run can
            # inherit the free huge pages that the run before it gave back, so
            # a fixed order, or a rotation of one (which keeps who comes after
            # whom), would favour some of them.
            order = list(contenders)
            shuffle.shuffle(order)
            for name, binary, cwd, stdin in order:
                time.sleep(pause)
                seconds, peak = self.run_once(binary, cwd, stdin)
                times[name].append(seconds)
                peaks[name].append(peak)
        return times, peaks

    def paired(self, tag, cwd, stdin, base_cwd):
        """For each build, a run named "<build> <tag>" on `stdin` in `cwd`, and
        its baseline, named for the build, answering quit in `base_cwd`."""
        contenders = []
        for name, binary in self.builds:
            contenders += [(f"{name} {tag}", binary, cwd, stdin), (name, binary, base_cwd, QUIT)]
        return contenders

    def book_dir(self, entries, order, spread="names"):
        """A directory holding a synthetic book file."""
        path = os.path.join(self.root, f"{order}-{spread}-{entries}")
        os.makedirs(path, exist_ok=True)
        subprocess.run([self.make_book, str(entries), order, "1",
                        os.path.join(path, "phonebook.txt"), spread], check=True)
        return path

    @staticmethod
    def records(path):
        """The records of the book file in `path`, by its count line: "repeated" rounds an odd
        count down."""
        with open(os.path.join(path, "phonebook.txt"), "rb") as f:
            return int(f.readline())

    def text_dir(self, name, text):
        """A directory holding a book file of `text`."""
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "phonebook.txt"), "w") as f:
            f.write(text)
        return path


def load_modes(args):
    """The ways each load is timed: warm, and cold after pauses with --cold."""
    return [("", 0.0)] + ([(" cold", args.cold)] if args.cold > 0 else [])


def bench_load(bench):
    args = bench.args
    empty = bench.text_dir("empty", "0\n")
    empty_peak = bench.alternate(args.runs, [("empty", bench.builds[0][1], empty, QUIT)])["empty"][1]
    print(f"{'book':>18} {'build':>12} {'time':>9} {'floor':>9} {'ratio':>6} "
          f"{'peak MiB':>9} {'floor MiB':>9} {'B/entry':>8}")
    sizes = [args.entries] + ([10 * args.entries] if args.big else [])
    for entries in sizes:
        for order in ("sorted", "shuffled"):
            cwd = bench.book_dir(entries, order)
            contenders = ([(name, binary, cwd, QUIT) for name, binary in bench.builds] +
                          [("floor", bench.floor, cwd, QUIT)])
            modes = load_modes(args)
            for mode, pause in modes:
                result = bench.alternate(args.runs, contenders, pause)
                ft, fm = result["floor"]
                for name, _ in bench.builds:
                    pt, pm = result[name]
                    per_entry = (pm - empty_peak) / entries
                    print(f"{order + mode + ' ' + format(entries, ','):>18} {name:>12} "
                          f"{pt * 1000:7.0f}ms {ft * 1000:7.0f}ms {pt / ft:6.2f} "
                          f"{pm / 2**20:9.1f} {fm / 2**20:9.1f} {per_entry:8.1f}", flush=True)
            shutil.rmtree(cwd)


def bench_edits(bench):
    args = bench.args
    cwd = bench.book_dir(args.entries, "sorted")
    script = b"".join(b"e\n+1 555 %023d\n" % i for i in range(args.edits)) + QUIT
    result = bench.alternate(max(1, args.runs // 2), bench.paired("edits", cwd, script, cwd))
    for name, _ in bench.builds:
        edited, loaded = result[name + " edits"][1], result[name][1]
        print(f"\n{args.edits:,} edits of a 30-byte number, {name}: peak "
              f"{edited / 2**20:.1f} MiB, {(edited - loaded) / 2**20:+.1f} MiB over the load alone",
              flush=True)
    shutil.rmtree(cwd)


def bench_huge_count(bench):
    huge = bench.text_dir("huge", "2147483647\nA\n1\n")
    empty = bench.text_dir("empty", "0\n")
    result = bench.alternate(max(bench.args.runs, 11), bench.paired("huge", huge, QUIT, empty))
    for name, _ in bench.builds:
        huge_time, empty_time = result[name + " huge"][0], result[name][0]
        print(f"\ncount 2147483647, three-line file, {name}: {huge_time * 1000:.1f}ms, "
              f"empty book: {empty_time * 1000:.1f}ms, ratio {huge_time / empty_time:.2f}",
              flush=True)


def bench_turns(bench):
    args = bench.args
    cwd = bench.book_dir(10_000, "shuffled")
    script_path = os.path.join(bench.root, "turns.script")
    subprocess.run([bench.make_script, str(args.turns), os.path.join(cwd, "phonebook.txt"),
                    script_path], check=True)
    with open(script_path, "rb") as f:
        script = f.read()
    result = bench.alternate(args.runs, bench.paired("turns", cwd, script, cwd))
    for name, _ in bench.builds:
        whole = result[name + " turns"][0]
        turns_time = whole - result[name][0]
        print(f"\n{args.turns:,} commands, {name}: {whole * 1000:.0f}ms in all, "
              f"{turns_time * 1000:.0f}ms past the load: "
              f"{args.turns / turns_time:,.0f} turns per second", flush=True)


SPREADS = ("names", "even", "surnames", "pairs", "prefix", "digits", "bytes")
# The books that make the ordering work degenerate; --spreads asks for them.
ADVERSARIAL = ("few", "nested", "chain", "long", "mega", "huge", "wide", "step", "tails", "widest")
ORDERS = ("sorted", "shuffled", "reversed")
# Half the file repeating the book out of name order; --orders asks for it.
ADVERSARIAL_ORDERS = ("repeated",)


def spread_books(bench):
    """Each book of the spread benchmark with each way of timing it: yields
    (label, entries, directory, pause), and removes each book after its turns."""
    args = bench.args
    for entries in (int(n) for n in args.spread.split(",")):
        for spread in args.spreads.split(","):
            for order in args.orders.split(","):
                cwd = bench.book_dir(entries, order, spread)
                for mode, pause in load_modes(args):
                    yield f"{entries:,} {spread} {order}{mode}", bench.records(cwd), cwd, pause
                shutil.rmtree(cwd)


def bench_pairs(bench):
    """Each --also build against this one, round by round: the median of the
    ratios of their times in the same round, and the quartiles of those
    ratios, so that a change of a few percent stands out from the noise."""
    args = bench.args
    base = bench.builds[0][0]
    others = bench.builds[1:]
    print(f"{'book':>30} " + " ".join(f"{n[:17]:>17}" for n, _ in others))
    for label, _, cwd, pause in spread_books(bench):
        times, _ = bench.rounds(args.runs, [(n, b, cwd, QUIT) for n, b in bench.builds], pause)
        cells = []
        for name, _ in others:
            ratios = [t / b for t, b in zip(times[name], times[base])]
            # Quartiles need two rounds at least; one round is its own spread.
            q1, _, q3 = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
            cells.append(f"{statistics.median(ratios):5.3f} {q1:5.3f}-{q3:5.3f}")
        print(f"{label:>30} " + " ".join(f"{c:>17}" for c in cells), flush=True)


def bench_spread(bench):
    args = bench.args
    if args.pairs:
        bench_pairs(bench)
        return
    # Each build, then the straightforward program and the design floor (the same book appended in
    # file order with no ordering work), each against the read floor; each build's time against
    # both programs too; and every peak, in MiB over an empty book's and in bytes per record.
    programs = [("straightforward", bench.straightforward), ("append floor", bench.append_floor)]
    contenders = bench.builds + programs
    empty = bench.text_dir("empty", "0\n")
    empty_peaks = bench.alternate(args.runs, [(n, b, empty, QUIT) for n, b in contenders])
    header = f"{'book':>30}"
    for name, _ in bench.builds:
        header += f" {name[:12]:>12} {'/floor':>6} {'/sf':>6} {'MiB':>7} {'B/rec':>7}"
    for name, _ in programs:
        header += f" {name[:15]:>15} {'MiB':>7} {'B/rec':>7}"
    print(header + "   (times against the read floor)")
    for label, entries, cwd, pause in spread_books(bench):
        result = bench.alternate(args.runs, [(n, b, cwd, QUIT) for n, b in contenders] +
                                 [("floor", bench.floor, cwd, QUIT)], pause)
        ft = result["floor"][0]
        st = result["straightforward"][0]
        at = result["append floor"][0]
        def peak(name):
            over = result[name][1] - empty_peaks[name][1]
            return f" {over / 2**20:7.1f} {over / max(1, entries):7.1f}"

        line = f"{label:>30}"
        for name, _ in bench.builds:
            t = result[name][0]
            line += f" {t / ft:11.2f}x {t / at:5.2f}x {t / st:5.2f}x" + peak(name)
        for name, _ in programs:
            line += f" {result[name][0] / ft:14.2f}x" + peak(name)
        print(line, flush=True)


def bench_churn(bench):
    args = bench.args
    name = b"x" * 40
    empty = bench.text_dir("empty", "0\n")
    tiny = bench.text_dir("tiny", "3\n" + "".join(f"{c * 40}\n+1 555 0000\n" for c in "wxy"))
    searches = b"s\n" + name + b"\n"
    # A search, an add of a name already in the book and an edit, each with a text of its own.
    mixed = searches + b"a\n" + name + b"\n" + b"5" * 30 + b"\n" + b"e\n" + b"6" * 30 + b"\n"
    contenders = bench.builds + [("straightforward", bench.straightforward)]
    for what, cwd, script in ((f"{args.churn:,} searches on an empty book", empty, searches),
                              (f"{args.churn:,} searches, adds and edits on a book of 3", tiny,
                               mixed)):
        result = bench.alternate(args.runs, [(n, b, cwd, script * args.churn + QUIT)
                                             for n, b in contenders])
        base = result["straightforward"][0]
        for name_, _ in contenders:
            t, peak = result[name_]
            print(f"{what}, {name_}: {t * 1000:.0f}ms, "
                  f"{t / base:.2f} x the straightforward program, peak {peak / 2**20:.1f} MiB",
                  flush=True)


def main():
    usage, description = __doc__.split("\n\n")[1:3]
    parser = argparse.ArgumentParser(usage=usage.removeprefix("usage: "),
                                     description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", metavar="BUILD_DIR")
    parser.add_argument("--entries", type=int, default=1_000_000, metavar="N",
                        help="entries of the load benchmark's books (default 1,000,000)")
    parser.add_argument("--big", action="store_true", help="also load books of 10 N entries")
    parser.add_argument("--runs", type=int, default=5, metavar="R",
                        help="rounds of each comparison (default 5)")
    parser.add_argument("--turns", type=int, default=300_000, metavar="T",
                        help="commands of the turns benchmark (default 300,000)")
    parser.add_argument("--edits", type=int, default=1_000_000, metavar="E",
                        help="edits of the edits benchmark; 0 leaves it out (default 1,000,000)")
    parser.add_argument("--cold", type=float, default=0.0, metavar="SECONDS",
                        help="also time each load after this pause before each run")
    parser.add_argument("--also", action="append", default=[], metavar="BINARY",
                        help="another phonebook build to time side by side; may be repeated")
    parser.add_argument("--spread", metavar="SIZES",
                        help="run only the spread benchmark, on books of these sizes")
    parser.add_argument("--orders", default=",".join(ORDERS), metavar="ORDERS",
                        help="the orders of the spread benchmark's books (default "
                             f"{','.join(ORDERS)}; also {','.join(ADVERSARIAL_ORDERS)})")
    parser.add_argument("--spreads", default=",".join(SPREADS), metavar="SPREADS",
                        help="the kinds of names of the spread benchmark's books (default "
                             f"{','.join(SPREADS)}; also {','.join(ADVERSARIAL)})")
    parser.add_argument("--cpu", action="store_true",
                        help="time by processor time (user and system), not the wall clock")
    parser.add_argument("--pairs", action="store_true",
                        help="with --spread: each --also build's time against this build's, "
                             "round by round")
    parser.add_argument("--churn", type=int, default=0, metavar="C",
                        help="run only C searches on an empty book")
    args = parser.parse_args()
    for option, given, known in (("--orders", args.orders, ORDERS + ADVERSARIAL_ORDERS),
                                 ("--spreads", args.spreads, SPREADS + ADVERSARIAL)):
        unknown = [n for n in given.split(",") if n not in known]
        if unknown:
            parser.error(f"{option}: unknown {', '.join(unknown)}; known: {', '.join(known)}")
    bench = Bench(args)
    try:
        if bench.args.spread or bench.args.churn:
            if bench.args.spread:
                bench_spread(bench)
            if bench.args.churn:
                bench_churn(bench)
            return
        bench_load(bench)
        if bench.args.edits > 0:
            bench_edits(bench)
        bench_huge_count(bench)
        bench_turns(bench)
    finally:
        shutil.rmtree(bench.root, ignore_errors=True)


if __name__ == "__main__":
    main()
