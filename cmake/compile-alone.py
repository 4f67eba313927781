#!/usr/bin/env python3
"""Compiles sources and headers on their own, without the precompiled header and without the
other sources of their batch, as the build options -DMIRVANTA_PCH=OFF -DMIRVANTA_UNITY=OFF do.

The normal build gives every source the precompiled Qt, QCoro and standard headers and compiles
sixteen sources in one run, so a source that forgets an include of its own still builds there and
breaks only in a build with those options. This check parses each file alone (syntax and
semantics, no code generation) with its target's flags from the build's compile_commands.json.

By default it checks what a change touched: the files that differ from where the branch left the
main line (or, on the main line itself, from the commit before), plus those changed and not yet
committed. A header is checked by a file that includes only it. Files given on the command line
are checked instead; --all checks every source and header of the build.

With --compiler, the same files are checked with another compiler (clang++, say) in place of the
build's: a source only one compiler accepts, or a warning only the other gives under -Werror, then
fails here rather than in the other compiler's build (the fuzz build is clang's). The build's own
options are kept; those the other compiler names differently are translated, and warning options
it does not know are left to the compiler that knows them.

Exit status: 0 when everything compiles, 1 when something does not, 77 when there is nothing to
check it against (no git history, no compile database).
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

SKIP = 77
SOURCE_EXT = (".cpp", ".cxx", ".cc")
HEADER_EXT = (".h", ".hpp")
CHECKED_ROOTS = ("src/", "tests/", "tools/", "bench/", "fuzz/")


def git(source_dir, *args):
    out = subprocess.run(["git", "-C", source_dir, *args], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def changed_files(source_dir, base):
    """The files this change touched, relative to the checkout, or None without git history."""
    if git(source_dir, "rev-parse", "--git-dir") is None:
        return None
    if not base:
        head = git(source_dir, "rev-parse", "HEAD")
        for ref in ("main", "origin/main"):
            fork = git(source_dir, "merge-base", "HEAD", ref)
            # A branch that left the main line: everything since it left.
            if fork and fork != head:
                base = fork
                break
        if not base:
            # On the main line (a clean clone in CI): the last commit, or the whole merge it made.
            base = git(source_dir, "rev-parse", "--verify", "--quiet", "HEAD^1")
    files = set()
    if base:
        diff = git(source_dir, "diff", "--name-only", "--diff-filter=d", base, "HEAD")
        files.update((diff or "").splitlines())
    files.update((git(source_dir, "diff", "--name-only", "--diff-filter=d", "HEAD") or "").splitlines())
    files.update((git(source_dir, "ls-files", "--others", "--exclude-standard") or "").splitlines())
    return sorted(f for f in files if f.startswith(CHECKED_ROOTS) and f.endswith(SOURCE_EXT + HEADER_EXT))


# Options of GCC that clang spells its own way.
CLANG_SPELLING = {"-fcoroutines": "-fcoroutines-ts"}


def alone_command(command, compiler=None):
    """The batch's compiler command turned into a syntax check of one file, without the
    precompiled header and the outputs; with `compiler`, one of that compiler."""
    args = shlex.split(command)
    if compiler:
        args = [compiler] + [CLANG_SPELLING.get(a, a) for a in args[1:]] + ["-Wno-unknown-warning-option"]
    out = []
    skip_next = False
    for i, a in enumerate(args):
        if skip_next:
            skip_next = False
            continue
        if a in ("-include", "-o", "-c", "-MT", "-MF", "-MQ"):
            # "-include <the precompiled header>" goes; any other forced include stays.
            if a == "-include" and i + 1 < len(args) and not re.search(r"cmake_pch\.hx*$", args[i + 1]):
                out += [a, args[i + 1]]
            skip_next = True
            continue
        if a in ("-MD", "-MMD", "-Winvalid-pch", "-fpch-preprocess"):
            continue
        # No code is made: the optimiser's flags only cost time.
        if re.fullmatch(r"-O[0-9sgz]?", a):
            continue
        out.append(a)
    return out + ["-O0", "-fsyntax-only"]


def load_database(build_dir):
    """Maps each source to the compile command of its target, and each folder to one of them (for
    the headers that live there)."""
    path = os.path.join(build_dir, "compile_commands.json")
    if not os.path.exists(path):
        return None, None
    with open(path) as f:
        entries = json.load(f)
    sources, folders = {}, {}
    include = re.compile(r'^#include "(.+)"$', re.M)
    for e in entries:
        file = os.path.normpath(os.path.join(e["directory"], e["file"]))
        command = e.get("command") or " ".join(shlex.quote(a) for a in e["arguments"])
        if file.startswith(os.path.normpath(build_dir) + os.sep):
            # A batch: the sources it includes take its command. Generated files are not ours.
            if "/Unity/unity_" not in file:
                continue
            with open(file) as u:
                members = include.findall(u.read())
        else:
            members = [file]
        for m in members:
            m = os.path.normpath(m)
            sources[m] = (e["directory"], command)
            folders.setdefault(os.path.dirname(m), (e["directory"], command))
    return sources, folders


def header_commands(sources, folders):
    """For each header some source of the build includes, the command of one such source (one of
    its own folder first): the header is checked with the flags of the code that uses it, which for
    a header of a lower library can take more than that library's own (widgets, say)."""
    quoted = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    by_name = {}
    for src, known in sources.items():
        try:
            with open(src, errors="replace") as f:
                names = quoted.findall(f.read())
        except OSError:
            continue
        for name in names:
            by_name.setdefault(name, []).append((src, known))
    def command_for(header):
        candidates = []
        parts = header.split(os.sep)
        for n in range(1, len(parts)):
            candidates += by_name.get("/".join(parts[-n:]), [])
        own = [c for c in candidates if os.path.dirname(c[0]) == os.path.dirname(header)]
        chosen = (own or candidates)
        if chosen:
            return chosen[0][1]
        return folders.get(os.path.dirname(header))
    return command_for


def check(item):
    file, directory, command, compiler = item
    args = alone_command(command, compiler)
    if file.endswith(HEADER_EXT):
        run = subprocess.run(args + ["-x", "c++", "-"], input=f'#include "{file}"\n', cwd=directory,
                             capture_output=True, text=True)
    else:
        run = subprocess.run(args + [file], cwd=directory, capture_output=True, text=True)
    return file, run.returncode, run.stdout + run.stderr


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    p.add_argument("--base", help="the commit to compare with (default: where the branch left main)")
    p.add_argument("--all", action="store_true", help="every source and header of the build")
    p.add_argument("--compiler", help="check with this compiler instead of the build's (clang++, say)")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    p.add_argument("files", nargs="*")
    a = p.parse_args()
    source_dir = os.path.abspath(a.source_dir)
    compiler = None
    if a.compiler:
        compiler = shutil.which(a.compiler)
        if not compiler:
            # The check exists so that CI catches what the other compiler refuses: without that
            # compiler it cannot pass (scripts/install-deps.sh installs it).
            print(f"compile-alone: the compiler {a.compiler} is not installed")
            return 1

    sources, folders = load_database(os.path.abspath(a.build_dir))
    if sources is None:
        print("compile-alone: no compile_commands.json in the build folder")
        return SKIP
    if a.all:
        headers = []
        for folder in folders:
            if os.path.isdir(folder):
                headers += [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(HEADER_EXT)]
        wanted = sorted(set(sources) | set(headers))
    elif a.files:
        wanted = [os.path.abspath(f) for f in a.files]
    else:
        rel = changed_files(source_dir, a.base)
        if rel is None:
            print("compile-alone: not a git checkout, so no change to check")
            return SKIP
        wanted = [os.path.join(source_dir, f) for f in rel]

    items, unknown = [], []
    header_command = header_commands(sources, folders)
    for f in wanted:
        f = os.path.normpath(f)
        known = header_command(f) if f.endswith(HEADER_EXT) else sources.get(f)
        if known:
            items.append((f, known[0], known[1], compiler))
        else:
            unknown.append(f)
    for f in unknown:
        print(f"compile-alone: {os.path.relpath(f, source_dir)}: not part of this build, not checked")

    by = f" with {os.path.basename(compiler)}" if compiler else ""
    start = time.monotonic()
    failed = []
    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for file, status, output in pool.map(check, items):
            if status != 0:
                failed.append(file)
                print(f"compile-alone: {os.path.relpath(file, source_dir)} does not compile on its own{by}:\n{output}")
    print(f"compile-alone: {len(items) - len(failed)} of {len(items)} files compile on their own{by} "
          f"({time.monotonic() - start:.1f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
