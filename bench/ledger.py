#!/usr/bin/env python3
"""Re-measures a row of the performance ledger (bench/PERFORMANCE.md) by its key.

    python3 bench/ledger.py KEY...     # measure these rows, each where it is measured
    python3 bench/ledger.py --all      # measure every row
    python3 bench/ledger.py --list     # each row's key, variant, commit and command
    python3 bench/ledger.py --check    # rows, variants, the ledger and the code agree; each
                                       # variant applies, builds and says what the build says

Each row names a variant: a committed tree with the patch bench/variants/KEY.patch applied, which
takes a trick out (or, for a form tried and not kept, puts it in). A trick the code keeps has its
variant at HEAD, and is measured there. Every other row (a form tried and not kept, or one kept
for another reason) keeps its figure with the commit whose variant measured it, RECORDED below:
HEAD has no variant for it, and the row is measured at that commit. --commit measures every row
named at the commit given instead.

The script exports the commit three times, builds it with the bench preset, builds the twin (the
same sources, built apart) and the variant with the same compiler, and runs the row's
process_bench.py command with the twin and the variant beside the commit's own build. The twin's
figures are the noise band: a variant whose figures stay within them shows nothing.

A variant is the commit's own patch (an older commit is measured with the patches it had),
applied by git's three-way merge against the blobs that its index lines name: an edit of the file
away from the patch's lines, such as a comment's, needs no new patch. --check applies each variant
of the commit the same way to an export of it, builds the program from it and runs it on fixed
books and command scripts: its output, error output and exit status must be those of the commit's
own build, since a variant trades only speed or memory. For a recorded row it asks git only: the
commit has no variant for it, and the recorded commit is in its history and holds one.
"""

import argparse
import concurrent.futures
import datetime
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LEDGER = Path("bench") / "PERFORMANCE.md"
VARIANTS = Path("bench") / "variants"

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
# Names that share long beginnings, shuffled and repeated after a run in name order.
SHARED = ["--spread", "100000", "--spreads", "tails,prefix,surnames", "--orders", "shuffled,repeated",
          "--pairs", "--runs", "15", "--cpu"]
# Ten million names shuffled: for what only a filter or buckets of millions reach.
TEN_MILLION = ["--spread", "10000000", "--spreads", "names", "--orders", "shuffled", "--pairs", "--runs", "11",
               "--cpu"]
# Books whose regions have just entered a block of huge pages, with repeats after them, by their
# peaks: for what the kernel backs beyond what is used.
STEPS = ["--spread", "35000,100000", "--spreads", "step,wide,widest", "--orders", "sorted,repeated",
         "--runs", "3", "--cpu"]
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
    "huge-pages-for-large-books": ("blocks of 2 MiB and more go on huge-page boundaries, as the largest do", [LOAD]),
    "huge-page-blocks": ("large blocks are not placed on huge-page boundaries", [LOAD]),
    "huge-pages-once-paid": ("large blocks go on huge-page boundaries from the first, whatever the book saves",
                             [LOAD, STEPS]),
    "small-blocks-off-huge-pages": ("blocks below the huge-page size are not asked to go without huge pages",
                                    [STEPS]),
    "first-block-kept": ("the first block goes back to the system with the last object", [CHURN]),
    "sortable-buckets": ("buckets are never split: each is sorted whole", [SHUFFLED]),
    "radix-sorted-keys": ("a bucket's keys are ordered by std::stable_sort, by their numbers, then their names",
                          [SHUFFLED]),
    "small-books-searched": ("every record out of name order set aside, however small the book",
                             [["--spread", "100000", "--spreads", "few,nested,chain", "--orders",
                               "shuffled,repeated", "--pairs", "--runs", "15", "--cpu"], SHUFFLED]),
    "split-depth": ("splits within splits up to six deep, as before", [TEN_MILLION, DEGENERATE]),
    "split-copies-whole-records": ("a split writes each record anew, where the tree copied it whole in one copy "
                                   "(the one copy tried)", [SHUFFLED]),
    "book-given-back-whole": ("the book is destroyed entry by entry at the end of a run", [LOAD]),
    "sort-key-eight-bytes": ("the sort compares whole names only", [SHUFFLED]),
    "new-names-free": ("no record set aside is promised an entry: each counts in full, its name new or not",
                       [SHUFFLED, DEGENERATE]),
    "name-filter-bits": ("the filter of names met takes eight bits a name, three to a name",
                         [SHUFFLED, ["--spread", "10000000", "--spreads", "names", "--orders", "shuffled",
                                     "--pairs", "--runs", "5", "--cpu"]]),
    "name-filter-growth": ("each refill of the filter of names met makes room for twice the names, where the tree "
                           "made room for four times (the four times tried)",
                           [["--spread", "10000000", "--spreads", "names", "--orders", "shuffled",
                             "--pairs", "--runs", "5", "--cpu"]]),
    "sort-key-past-shared-beginning": ("a sorted bucket's keys start at the bytes its split fixes, not past all the bytes its names share",
                                       [SHARED]),
    "settled-a-record-late": ("the filter's word for a record set aside is read as it is set aside, with none asked for ahead",
                              [TEN_MILLION]),
    "filter-refill-ahead": ("a refill of the filter adds each name as it reads it, with no word asked for ahead",
                            [TEN_MILLION]),
    "heap-names-searched": ("records whose names the heap holds are set aside as the others are",
                            [["--spread", "100000", "--spreads", "widest,nested,long", "--orders",
                              "shuffled,repeated", "--pairs", "--runs", "11", "--cpu"]]),
    "chunk-ahead": ("a pass over a bucket of records set aside asks for no chunk ahead", [SHUFFLED, TEN_MILLION]),
    "shared-kept-on-add": ("the beginning a bucket's names share is found by a pass over them before a split or a sort",
                           [SHUFFLED, TEN_MILLION]),
    "streams-apart-from-stdio": ("the streams stay in step with stdio", [CHURN]),
    "populate-each-step": ("each resident step is made resident at once (tried)", [LOAD]),
    "sort-key-one-load": ("the sort key's eight bytes read in one load, byte-swapped (tried)", [SHUFFLED]),
    "sort-key-next-eight": ("a second number in the sort key for the next eight bytes (tried)", [SHUFFLED]),
    "vouched-order": ("the map's comparisons of an insertion at a hint answered by the texts' addresses from what the "
                      "loader has just compared (tried)", [LOAD, TEN_MILLION]),
    "prefetch-sorted-records": ("a prefetch eight records ahead as a sorted bucket is added (tried)", [SHUFFLED]),
}

# The rows whose form the code does not keep for its speed or memory: a form tried and not kept, or
# one kept for another reason. Each keeps its figure with the commit whose variant measured it (its
# tree holds bench/variants/KEY.patch), and is measured again there; HEAD has no variant for it.
# What ROWS says of such a variant is what it does at that commit.
RECORDED = {
    # kept for another reason
    "record-read-inline": "936119b",
    "reuse-out-of-line": "936119b",
    "tools-requests-out-of-line": "936119b",
    "valgrind-red-zones": "936119b",  # a cost, kept for memcheck's sake
    "one-system-read": "1e541bd",
    "name-filter-bits": "8d675e4",
    "huge-pages-for-large-books": "bc4f0a3",
    "huge-pages-once-paid": "08ce1f0",  # the sources of 016dffd, with the budget's variants
    # tried and not kept
    "no-reuse-while-destroyed": "1cbfd12",
    "populate-each-step": "936119b",
    "sort-key-one-load": "936119b",
    "sort-key-next-eight": "936119b",
    "prefetch-sorted-records": "936119b",
    "vouched-order": "71a6fdc",
    "name-filter-growth": "4a9a7f7",
    "split-copies-whole-records": "40cfeb2",
}


def run(cmd, cwd=None, **kw):
    return subprocess.run(cmd, cwd=cwd, check=True, **kw)


def git_env(**settings):
    """The environment for git: none of the caller's GIT_ variables, which could point it at
    another repository or index, nor the user's or the system's configuration."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")
    env.update({k: str(v) for k, v in settings.items()})
    return env


def git(*args, **kw):
    """git's standard output, run in the repository."""
    return subprocess.run(["git", "-C", str(ROOT), *args], check=True, stdout=subprocess.PIPE,
                          text=True, env=git_env(), **kw).stdout.strip()


def require_clone(doing):
    # The source release, a tree without git's history, has no commits to export.
    top = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--show-toplevel"], env=git_env(),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if top.returncode != 0 or Path(top.stdout.strip()).resolve() != ROOT:
        sys.exit(f"ledger.py: {ROOT} is not a git clone of phonebook; {doing} exports "
                 "its commits, so it needs a clone of the repository")


def export(commit, dest):
    """The committed tree at `commit`, without git's local configuration."""
    dest.mkdir(parents=True)
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", commit], check=True,
                             stdout=subprocess.PIPE, env=git_env()).stdout
    run(["tar", "-x", "-C", str(dest)], input=archive)


def unquote(path):
    """A path as git's diff headers give it: C-quoted when it holds unusual bytes."""
    if not path.startswith('"'):
        return path
    escapes = {"a": 7, "b": 8, "t": 9, "n": 10, "v": 11, "f": 12, "r": 13, '"': 34, "\\": 92}
    raw, body, i = bytearray(), path[1:-1], 0
    while i < len(body):
        if body[i] != "\\":
            raw += body[i].encode()
            i += 1
        elif body[i + 1] in escapes:
            raw.append(escapes[body[i + 1]])
            i += 2
        else:
            raw.append(int(body[i + 1:i + 4], 8))
            i += 4
    return raw.decode("utf-8", "surrogateescape")


def patch_bases(patch):
    """(path, blob) for each file that `patch` changes: the blob its index line names, the
    version of the file it was made from."""
    bases, blob = [], None
    for line in patch.read_text(errors="surrogateescape").splitlines():
        if line.startswith("diff --git "):
            blob = None
        elif line.startswith("index ") and blob is None:
            blob = line.split()[1].split("..")[0]
        elif line.startswith("--- ") and blob is not None:
            # A hunk's removed line "-- x" reads so too, but only after the header's, with no blob.
            path = unquote(line[4:].rstrip("\t"))
            if blob.strip("0"):  # a new file has no base
                bases.append((path[2:] if path.startswith("a/") else path, blob))
            blob = None
    return bases


def apply_variant(commit, patch, tree):
    """Applies `patch` to `tree`, an export of `commit`, as a three-way merge against the blobs
    the patch names, so that the commit's edits away from the patch's lines are kept. git needs an
    index of the commit for that: it lives in a scratch repository beside `tree` that borrows the
    clone's objects, read only, and keeps what the merge writes. Returns git's report; raises
    ValueError with it if the patch does not apply, or applies with conflicts."""
    repo = Path(tempfile.mkdtemp(prefix=".git-", dir=tree.parent))
    try:
        subprocess.run(["git", "init", "-q", "--bare", "--template=", str(repo)], check=True,
                       env=git_env())
        objects = (ROOT / git("rev-parse", "--git-path", "objects")).resolve()
        # One path a line, taken as it is: blanks, colons and quotes need no quoting there.
        (repo / "objects" / "info").mkdir(parents=True, exist_ok=True)
        (repo / "objects" / "info" / "alternates").write_text(f"{objects}\n")
        env = git_env(GIT_DIR=repo, GIT_WORK_TREE=tree)
        run(["git", "read-tree", commit], cwd=tree, env=env)
        # The export has no stat data in the index; without it every file looks changed. The files
        # the export leaves out (export-ignore) stay missing, which concerns no patch.
        subprocess.run(["git", "update-index", "-q", "--refresh"], cwd=tree, env=env,
                       stdout=subprocess.DEVNULL)
        applied = subprocess.run(["git", "apply", "--3way", str(patch)], cwd=tree, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if applied.returncode != 0 or "with conflicts" in applied.stdout:
            raise ValueError(applied.stdout.strip() or "git apply failed")
        return applied.stdout.strip()
    finally:
        shutil.rmtree(repo)


def build(tree, target=None):
    run(["cmake", "--preset", "bench"], cwd=tree, stdout=subprocess.DEVNULL)
    cmd = ["cmake", "--build", "build/bench"] + (["--target", target] if target else [])
    run(cmd, cwd=tree, stdout=subprocess.DEVNULL)
    return tree / "build" / "bench"


def keep(binary, folder):
    folder.mkdir(parents=True)
    return Path(shutil.copy2(binary, folder / "phonebook"))


def measure(keys, commit, scratch):
    sha = git("rev-parse", "--verify", f"{commit}^{{commit}}")
    short = git("rev-parse", "--short", sha)
    compiler = subprocess.run([os.environ.get("CXX", "c++"), "--version"], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.splitlines()[0]
    base = scratch / "base"
    export(sha, base)
    # The commit's own variants, which were made for its sources.
    missing = [k for k in keys if not (base / VARIANTS / f"{k}.patch").exists()]
    if missing:
        recorded = [f"{k} at {RECORDED[k]}" for k in missing if k in RECORDED]
        sys.exit(f"ledger.py: {short} has no variant for {' '.join(missing)}" +
                 (f"; measured where its figure stands: {', '.join(recorded)}, without --commit"
                  if recorded else ""))
    # Every variant applied before the builds, which take minutes.
    for key in keys:
        try:
            export(sha, scratch / key)
            apply_variant(sha, base / VARIANTS / f"{key}.patch", scratch / key)
        except ValueError as e:
            sys.exit(f"ledger.py: {key}: its variant does not apply to {short}:\n{e}")
    print(f"building {short} with {compiler}", flush=True)
    bench_dir = build(base)
    twin = scratch / "twin"
    export(sha, twin)
    # Each build is shown by the last two parts of its path.
    twin_bin = keep(build(twin, "phonebook") / "phonebook", scratch / "bin" / "twin")
    for key in keys:
        what, commands = ROWS[key]
        variant = scratch / key
        variant_bin = keep(build(variant, "phonebook") / "phonebook", scratch / "bin" / key)
        print(f"\n## {key}: {what}\ncommit {short}, {compiler}, {datetime.date.today()}", flush=True)
        for args in commands:
            cmd = ["python3", "bench/process_bench.py", str(bench_dir)] + args + [
                "--also", str(twin_bin), "--also", str(variant_bin)]
            shown = " ".join(["bench/process_bench.py", "build/bench"] + args +
                             ["--also", "<twin>", "--also", f"<{key}>"])
            out = subprocess.run(cmd, cwd=base, check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
            print(f"\n{shown}\n{out}", flush=True)
        shutil.rmtree(variant)


def check_runs():
    """The runs that every variant must answer as the commit's build does: (book file or None,
    command script). The same bytes every time."""
    rng = random.Random(1)

    def word(low, high, alphabet=b"abcdefghijklmnopqrstuvwxyz"):
        return bytes(rng.choice(alphabet) for _ in range(rng.randint(low, high)))

    def number():
        kind = rng.random()
        if kind < 0.02:
            return b""
        if kind < 0.04:
            return word(100, 400, b"0123456789 +-")
        return b"+%d 555 %04d" % (rng.randint(1, 99), rng.randrange(10000))

    surnames = [word(3, 9).capitalize() for _ in range(30)] + [b"S" + word(3, 7) for _ in range(10)]
    given = [word(3, 8).capitalize() for _ in range(40)]
    any_byte = bytes(b for b in range(256) if b != ord("\n"))

    def name():
        kind = rng.random()
        if kind < 0.35:  # long shared beginnings, many in one first byte
            return b"%s, %s %06d" % (rng.choice(surnames), rng.choice(given), rng.randrange(10**6))
        if kind < 0.50:  # one 21-byte beginning: keys past the first eight bytes
            return b"Prefix shared by all %08d" % rng.randrange(10**8)
        if kind < 0.68:  # a beginning one byte longer each time: splits past the deepest
            return b"Deep " + b"a" * rng.randrange(100) + b"b%02d" % rng.randrange(100)
        if kind < 0.75:  # names that begin others
            return name()[:rng.randrange(30)]
        if kind < 0.95:  # any byte but a line feed, NUL and high bytes included
            return word(0, 40, any_byte)
        return word(16, 600, any_byte)  # texts the arena keeps apart, and past its largest

    def book_of(records):
        return b"%d\n" % len(records) + b"".join(n + b"\n" + v + b"\n" for n, v in records)

    # A run in name order, appended as it comes; then records mostly out of order, well past the
    # 1 MiB that may wait set aside, with repeats of earlier names (the first record wins); then a
    # run after every name so far.
    records = [(n, number()) for n in sorted({name() for _ in range(3000)})]
    for _ in range(40000):
        taken = rng.choice(records)[0] if rng.random() < 0.1 else name()
        records.append((taken, number()))
    records += [(b"\xff\xff" + n, number()) for n in sorted({word(1, 12) for _ in range(500)})]
    book = book_of(records)
    names = sorted({n for n, _ in records})

    # The whole book walked, and round to its start; searches for names that are there and one
    # that is not; adds of new names and of one there; edits; the commands that only say so; a
    # character that is none; a choice after blanks and blank lines.
    found = [names[0], names[-1]] + rng.sample(names, 60)
    added = [b"Added %03d %s" % (i, word(0, 30)) for i in range(40)]
    script = b"n\n" * (len(names) + 2)
    script += b"".join(b"s\n" + n + b"\n" for n in found) + b"s\nNobody at all\n"
    script += b"".join(b"a\n" + n + b"\n" + number() + b"\n" for n in added)
    script += b"a\n" + names[1] + b"\nnot kept\n" + b"e\n+0 000 0000\n" + b"n\n" * 60
    script += b"s\n" + added[0] + b"\ne\n\ns\n" + added[0] + b"\n"
    script += b"p\nd\nz\n   n\n\n\nn\nq\n"

    # No book file: a search, an edit and a step on nothing, then adds, searches and edits; the
    # input ends without a quit.
    empty = b"n\ne\ns\nNobody\n" + b"".join(b"a\n" + n + b"\n" + number() + b"\n" for n in added)
    empty += b"".join(b"s\n" + n + b"\ne\n" + number() + b"\nn\n" for n in added[::3])
    empty += b"n\n" * 45 + b"p\nd\n"

    # Records out of order so few among the book's that each is searched for, repeats among them.
    ordered = sorted({name() for _ in range(4000)})
    sparse = [(n, number()) for n in ordered]
    late = [b"Late %d" % i for i in range(10)]
    sparse += [(rng.choice(ordered if i % 2 else late), number()) for i in range(40)]
    walk = b"n\n" * (len(set(n for n, _ in sparse)) + 1) + b"q\n"

    # A count after blanks and a sign, beyond the records, and a last record without its line
    # feed; then a count that is no number.
    short = b" \t+5\nBeta\n2\nAlpha\n1\nGamma\n3"
    return [(book, script), (None, empty), (book_of(sparse), walk),
            (short, b"n\nn\nn\nn\nq\n"), (b"x\nAlpha\n1\n", b"n\ns\nAlpha\nq\n")]


def lay_out(runs, scratch):
    """The check's runs as (working directory, script): the program reads phonebook.txt from its
    working directory and never writes it, so every build shares them."""
    laid = []
    for i, (book, script) in enumerate(runs):
        folder = scratch / "runs" / str(i + 1)
        folder.mkdir(parents=True)
        if book is not None:
            (folder / "phonebook.txt").write_bytes(book)
        laid.append((folder, script))
    return laid


def answers(binary, runs):
    """What `binary` writes and exits with on each of `runs`, laid out by lay_out()."""
    results = []
    for folder, script in runs:
        # A time limit only so that a variant that hangs fails instead of stopping the check.
        try:
            done = subprocess.run([str(binary)], cwd=folder, input=script, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=600)
        except subprocess.TimeoutExpired:
            raise ValueError(f"did not finish the run in {folder.name}") from None
        results.append((done.stdout, done.stderr, done.returncode))
    return results


def build_program(tree, jobs, log):
    """The program alone, built from `tree` with Ninja as the bench preset builds it."""
    folder = tree / "build" / "check"
    with open(log, "w") as out:
        run(["cmake", "-S", str(tree), "-B", str(folder), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF"], stdout=out,
            stderr=subprocess.STDOUT)
        run(["cmake", "--build", str(folder), "--target", "phonebook", "--parallel", str(jobs)],
            stdout=out, stderr=subprocess.STDOUT)
    return folder / "phonebook"


def check_variant(sha, key, scratch, jobs, runs):
    """Exports `sha`, applies the variant `key` (the commit's build itself for None), builds it and
    runs it: (how it applied, its answers), or raises ValueError with what went wrong."""
    name = key or "build"
    tree = scratch / name
    export(sha, tree)
    how = "the commit itself"
    if key is not None:
        patch = tree / VARIANTS / f"{key}.patch"
        try:
            apply_variant(sha, patch, tree)
        except ValueError as e:
            raise ValueError(f"does not apply:\n{e}") from None
        merged = [path for path, blob in patch_bases(patch)
                  if not git("rev-parse", f"{sha}:{path}").startswith(blob)]
        how = (f"applies, merged with the commit's changes to {', '.join(merged)} since it was made"
               if merged else "applies to the files it was made from")
    log = scratch / f"{name}.log"
    try:
        binary = build_program(tree, jobs, log)
    except subprocess.CalledProcessError:
        tail = log.read_text(errors="replace").splitlines()[-30:]
        raise ValueError("does not build:\n" + "\n".join(tail)) from None
    return how, answers(binary, runs)


def shown_line(lines, n):
    return repr(lines[n][:60]) if n < len(lines) else "nothing"


def differences(mine, theirs):
    """Where a variant's answers differ from the build's."""
    said = []
    for i, ((out, err, status), (out0, err0, status0)) in enumerate(zip(mine, theirs)):
        if out != out0:
            lines, lines0 = out.split(b"\n"), out0.split(b"\n")
            n = next((n for n, (a, b) in enumerate(zip(lines, lines0)) if a != b),
                     min(len(lines), len(lines0)))
            said.append(f"run {i + 1}: its output differs from line {n + 1} on: "
                        f"{shown_line(lines, n)}, the build's {shown_line(lines0, n)}")
        if err != err0:
            said.append(f"run {i + 1}: its error output is {err!r}, the build's {err0!r}")
        if status != status0:
            said.append(f"run {i + 1}: it exits with {status}, the build with {status0}")
    return said


def recorded_problems(key, sha, short, patch, ledger):
    """What is wrong with the recorded row `key` at the commit `sha`, whose export holds `patch`
    (or not) and the ledger's text `ledger`: git alone answers, and nothing is built."""
    where = RECORDED[key]
    problems = []
    if patch.exists():
        problems.append(f"{key}: {VARIANTS / patch.name} at {short}, where the code keeps no such "
                        f"trick; the row's figure stands at {where}, whose variant measured it")
    if len(where) < 7:
        problems.append(f"{key}: {where} is too short a name for its commit; give seven digits or more")
    found = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "-q", "--verify",
                            f"{where}^{{commit}}"], env=git_env(), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    if found.returncode != 0:
        problems.append(f"{key}: its recorded commit {where} is no commit of this repository, or "
                        "names more than one")
        return problems
    full = found.stdout.strip()
    if subprocess.run(["git", "-C", str(ROOT), "merge-base", "--is-ancestor", full, sha],
                      env=git_env()).returncode != 0:
        problems.append(f"{key}: its recorded commit {where} is not in the history of {short}")
    if subprocess.run(["git", "-C", str(ROOT), "cat-file", "-e", f"{full}:{VARIANTS}/{key}.patch"],
                      env=git_env(), stderr=subprocess.DEVNULL).returncode != 0:
        problems.append(f"{key}: its recorded commit {where} holds no {VARIANTS}/{key}.patch")
    rows = [line for line in ledger.splitlines() if line.startswith(f"| `{key}` |")]
    if not any(where in line for line in rows):
        problems.append(f"{key}: no row of a table in {LEDGER} names it with {where}, where it "
                        "is measured")
    return problems


def check(commit, jobs):
    """Every row has a section in the ledger; a kept trick's row has its variant at the commit, a
    recorded row none there and one at its recorded commit, which its row in the ledger names;
    every key that the code names has a row; and each variant applies to the commit, builds, and
    answers the check's runs as the commit's build does. Everything is taken from the commit, not
    the working tree."""
    sha = git("rev-parse", "--verify", f"{commit}^{{commit}}")
    short = git("rev-parse", "--short", sha)
    if git("status", "--porcelain", "--", "bench", "src", "CMakeLists.txt"):
        print(f"note: this checks the commit {short}; the working tree's changes are not in it")
    problems = []
    with tempfile.TemporaryDirectory(prefix="ledger-check.") as scratch:
        scratch = Path(scratch)
        tree = scratch / "sources"
        export(sha, tree)
        ledger = (tree / LEDGER).read_text()
        keys = []
        problems += [f"{key}: recorded at {RECORDED[key]}, but has no row"
                     for key in RECORDED if key not in ROWS]
        for key in ROWS:
            patch = tree / VARIANTS / f"{key}.patch"
            if key in RECORDED:
                problems += recorded_problems(key, sha, short, patch, ledger)
            elif not patch.exists():
                problems.append(f"{key}: no {VARIANTS / patch.name}")
            else:
                # Without its base blobs git cannot merge, and applies by context alone.
                lost = [f"{path} {blob}" for path, blob in patch_bases(patch)
                        if subprocess.run(["git", "-C", str(ROOT), "rev-parse", "-q", "--verify",
                                           f"{blob}^{{blob}}"], env=git_env(),
                                          stdout=subprocess.DEVNULL).returncode != 0]
                if lost:
                    problems.append(f"{key}: made from files the repository does not hold "
                                    f"({'; '.join(lost)}); make it from a commit")
                keys.append(key)
            if f"`{key}`" not in ledger:
                problems.append(f"{key}: not in {LEDGER}")
        for patch in sorted((tree / VARIANTS).glob("*.patch")):
            if patch.stem not in ROWS and patch.stem not in RECORDED:
                problems.append(f"{VARIANTS / patch.name}: no row")
        for source in sorted((tree / "src").iterdir()):
            text = re.sub(r"\s*//\s*", " ", source.read_text())  # comments joined across lines
            for key in re.findall(r"ledger: ([a-z0-9-]+)", text):
                if key not in ROWS:
                    problems.append(f"src/{source.name}: names {key}, which has no row")
        shutil.rmtree(tree)

        runs = lay_out(check_runs(), scratch)
        builds = [None] + keys
        # Each build's compiles run one after another when there are more builds than jobs.
        per_build = max(1, jobs // len(builds))
        print(f"checking {short}: its build and {len(keys)} variants, {jobs} jobs at a time; "
              f"{len(RECORDED)} rows at their recorded commits", flush=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(jobs, len(builds))) as pool:
            futures = {key: pool.submit(check_variant, sha, key, scratch, per_build, runs)
                       for key in builds}
            results = {}
            for key, future in futures.items():
                try:
                    results[key] = future.result()
                except ValueError as e:
                    results[key] = e
        base = results[None]
        if isinstance(base, ValueError):
            problems.append(f"{short} itself {base}")
        for key in keys:
            result = results[key]
            if isinstance(result, ValueError):
                problems.append(f"{key}: {result}")
                print(f"{key}: fails, as said below")
                continue
            how, mine = result
            said = [] if isinstance(base, ValueError) else differences(mine, base[1])
            problems += [f"{key}: {s}" for s in said]
            print(f"{key}: {how}; builds; " +
                  ("answers differently" if said else "answers as the build does"), flush=True)
    for p in problems:
        print(p)
    print(f"ledger: {len(ROWS)} rows ({len(keys)} with variants at {short}, {len(RECORDED)} "
          f"recorded), {len(problems)} problems")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("keys", nargs="*", metavar="KEY")
    parser.add_argument("--all", action="store_true", help="measure every row")
    parser.add_argument("--list", action="store_true", help="show each row")
    parser.add_argument("--check", action="store_true",
                        help="check rows, variants, ledger, code; build and run each variant")
    parser.add_argument("--commit", help="the commit to measure every row named at, or to check "
                        "(HEAD; a recorded row is measured at its recorded commit)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="compilers at once for --check (the processors there are)")
    args = parser.parse_args()
    if args.list:
        for key, (what, commands) in ROWS.items():
            print(f"{key}: {what}")
            print(f"    measured at {RECORDED[key]}, by its variant there" if key in RECORDED
                  else "    measured at HEAD, by its variant there")
            for cmd in commands:
                print(f"    bench/process_bench.py build/bench {' '.join(cmd)}")
        return 0
    if args.check:
        require_clone("checking the variants")
        return check(args.commit or "HEAD", max(1, args.jobs))
    keys = list(ROWS) if args.all else args.keys
    unknown = [k for k in keys if k not in ROWS]
    if unknown or not keys:
        parser.error(f"unknown keys: {' '.join(unknown)}" if unknown else "name a key, or --all")
    require_clone("measuring a row")
    # Each row at its commit: the one given, or where its figure stands.
    at = {}
    for key in keys:
        at.setdefault(args.commit or RECORDED.get(key, "HEAD"), []).append(key)
    for commit, group in at.items():
        with tempfile.TemporaryDirectory(prefix="ledger.") as scratch:
            measure(group, commit, Path(scratch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
