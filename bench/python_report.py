#!/usr/bin/python3
"""python3 -m avf.report of a night against python3 -m avf.survey of the same folder.

    bench/python_report.py BUILD_DIR DATA_DIR [REPS]        the rows, in Markdown

DATA_DIR/report-night receives (unless there) ten files of about 100 MB each (QUICK=1: 10 MB, to
try the script), of bench/run's "small" layout (4 antennas, 36 baselines, 64 channels, records of
19.7 KB), twenty scans of 250 records each, starting four minutes apart: many scans, so many
quick looks to draw, the report's heavier case. Both commands run as a user runs them, on a local
cluster of as many worker processes as the machine has cores, each run starting its own; the
report's folder is removed, untimed, before each run. The files are read once before the runs, so
both find them in the page cache. REPS pairs (default 3) run in alternating order; a ratio is the
median of the pairs' ratios.

Memory is sampled every 50 ms over the command's whole tree of processes (the command, the
cluster, its workers): the peak of the largest process (its VmHWM, which no sample can miss) and
the peak of the tree's sum of resident memory (between samples it may have been higher).

The report checks every file as the survey does and then reads every record and draws every scan,
so it takes longer; what matters is by how much, and that its memory stays that of a few scans.
A run of the full size takes some minutes on two cores.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LAYOUT = ["-a", "4", "-s", "8", "-b", "36", "-c", "64", "-n", "20",
          "-r", "25" if os.environ.get("QUICK") == "1" else "250"]


def tree(root):
    """root and the processes below it."""
    parent = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += [c for c, p in parent.items() if p == pid]
    return found


def memory(pid):
    """(VmRSS, VmHWM) of a process in KiB; zeros once it is gone."""
    rss = hwm = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
    except OSError:
        pass
    return rss, hwm


def measure(cmd, env, ok=(0,)):
    """Seconds, the largest process's peak and the tree's peak (KiB) of a command."""
    # The standard error stream into a file: a pipe read only at the end could fill and stall it.
    with tempfile.TemporaryFile() as log:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=log)
        largest = total = 0
        while p.poll() is None:
            sizes = [memory(pid) for pid in tree(p.pid)]
            total = max(total, sum(rss for rss, _ in sizes))
            largest = max([largest] + [hwm for _, hwm in sizes])
            time.sleep(0.05)
        seconds = time.perf_counter() - start
        log.seek(0)
        err = log.read().decode(errors="replace")
    if p.returncode not in ok:
        raise SystemExit("failed (%s): %s\n%s" % (p.returncode, " ".join(cmd), err[-2000:]))
    return seconds, largest, total


def make_files(build, folder):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(10):
        p = os.path.join(folder, "night%02d.avf" % i)
        if not os.path.exists(p):
            subprocess.run([os.path.join(build, "avfgen"), "-o", p, *LAYOUT, "-j", str(60000 + i * 0.003),
                            "-S", str(i + 1), "-B", str(i % 2)], check=True, stdout=subprocess.DEVNULL)
        paths.append(p)
    return paths


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__.split("\n\n")[1])
    build, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    reps = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    folder = os.path.join(data, "report-night")
    out = os.path.join(data, "report-out")
    paths = make_files(build, folder)
    for p in paths:
        subprocess.run(["cat", p], stdout=subprocess.DEVNULL, check=True)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    size = sum(os.path.getsize(p) for p in paths)

    def report():
        shutil.rmtree(out, ignore_errors=True)
        return measure([sys.executable, "-m", "avf.report", folder, "-o", out], env)

    def survey():
        return measure([sys.executable, "-m", "avf.survey", folder], env)

    r, s, ratios = [], [], []
    for i in range(reps):
        if i % 2:
            b = survey()
            a = report()
        else:
            a = report()
            b = survey()
        r.append(a)
        s.append(b)
        ratios.append(a[0] / b[0])
    med = lambda rows, k: statistics.median(x[k] for x in rows)  # noqa: E731
    print("| %d files, %.0f MB in all, %d cores | report / survey | report | survey |" %
          (len(paths), size / 1e6, os.cpu_count() or 1))
    print("|---|---|---|---|")
    print("| time | %.2f | %.1f s | %.1f s |" % (statistics.median(ratios), med(r, 0), med(s, 0)))
    print("| peak of the largest process | %.2f | %.0f MiB | %.0f MiB |" %
          (med(r, 1) / med(s, 1), med(r, 1) / 1024, med(s, 1) / 1024))
    print("| peak of the whole tree (sampled) | %.2f | %.0f MiB | %.0f MiB |" %
          (med(r, 2) / med(s, 2), med(r, 2) / 1024, med(s, 2) / 1024))
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
