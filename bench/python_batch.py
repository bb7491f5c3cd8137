#!/usr/bin/python3
"""Batch work on a night, measured: the export, the survey on a running cluster, and the repair of
a night of damaged files.

    bench/python_batch.py BUILD_DIR DATA_DIR REPS [convert|survey|repair ...]   the rows, in Markdown

DATA_DIR receives (unless there) the files each row needs; give it a folder on the file system to
be measured (tmpfs: /dev/shm/...). Every measurement runs in a fresh process, REPS times, in pairs
whose order alternates; a ratio is the median of the pairs' ratios, the times the medians of each
side. Peak memory is the process's own (bench/runstat), the interpreter and its imports counted.

1. convert: `python3 -m avf.convert` of one file of long records (about 1 GiB) to Zarr against
   `cat IN > OUT`, both written beside the input; and the convert's peak memory.
2. survey: the checks of 40 files of about 100 MB on a local cluster already running, 2 worker
   processes against 1 (the cluster's start and end are no part of the work measured).
3. repair: `python3 -m avf.survey DIR --repair OUT` of a night of 10 damaged files of about 100 MB
   against a shell loop of avfmend over the same files.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_xarray import LAYOUT, checks_seconds, command_seconds, mib, pairs  # noqa: E402

# About 100 MB: records of 19700 bytes, 25 scans of 200 records.
HUNDRED_MB = ["-a", "4", "-s", "8", "-b", "36", "-c", "64", "-n", "25", "-r", "200"]


def avfgen(build, path, *args):
    if not os.path.exists(path):
        subprocess.run([os.path.join(build, "avfgen"), "-o", path, *args], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    return path


def convert_rows(build, data, reps, out):
    src = avfgen(build, os.path.join(data, "long.avf"), *LAYOUT, "-j", "60000", "-S", "1")
    store, copy = os.path.join(data, "out.zarr"), os.path.join(data, "copy.avf")

    def cat():
        s, _ = command_seconds(["cat", src], build, copy)
        return s

    for label, extra in [("", []), (", `--compressor none`", ["--compressor", "none"]),
                         (", one thread (`--threads 1`)", ["--threads", "1"])]:
        peak = []

        def convert():
            shutil.rmtree(store, ignore_errors=True)
            s, k = command_seconds([sys.executable, "-m", "avf.convert", *extra, src, store], build)
            peak.append(k)
            return s

        r, tc, tv = pairs(reps, cat, convert)
        out("| `python3 -m avf.convert` of one file (%.2f GiB, records of 3982424 bytes) to Zarr%s / `cat IN > OUT` "
            "beside it | %.2f | %.3f s | %.3f s |" % (os.path.getsize(src) / 2**30, label, r, tv, tc))
        out("| peak memory of that convert | %s | | |" % mib(max(peak)))
    # What a process that only imports what the convert imports takes, before any work.
    s, _ = command_seconds([sys.executable, "-c", "import avf.convert, avf.dataset, zarr, dask.array"], build)
    out("| the imports alone (numpy, xarray, dask, zarr, avf) | | %.3f s | |" % s)
    shutil.rmtree(store, ignore_errors=True)
    os.remove(copy)


def survey_rows(build, data, reps, out):
    folder = os.path.join(data, "forty")
    os.makedirs(folder, exist_ok=True)
    files = [avfgen(build, os.path.join(folder, "f%02d.avf" % i), *HUNDRED_MB, "-j", str(60000 + i), "-S",
                    str(i + 1)) for i in range(40)]
    t = {n: checks_seconds(build, n, reps, files) for n in (1, 2)}
    out("| the survey's checks of 40 files of %.0f MB on a running local cluster: 1 worker process / 2 (speed-up) "
        "| %.2f | %.3f s | %.3f s |" % (os.path.getsize(files[0]) / 1e6, t[1] / t[2], t[2], t[1]))


def damaged_night(build, data):
    folder = os.path.join(data, "damaged")
    os.makedirs(folder, exist_ok=True)
    files = []
    for i in range(10):
        p = os.path.join(folder, "d%02d.avf" % i)
        if not os.path.exists(p):
            avfgen(build, p, *HUNDRED_MB, "-j", str(60000 + i), "-S", str(i + 1))
            size = os.path.getsize(p)
            with open(p, "r+b") as f:  # a few hundred bytes of garbage in the middle of three places
                for k in range(1, 4):
                    f.seek(size * k // 4)
                    f.write(b"\xa5" * 333)
        files.append(p)
    return folder, files


def repair_rows(build, data, reps, out):
    folder, files = damaged_night(build, data)
    survey_out, loop_out = os.path.join(data, "repaired-survey"), os.path.join(data, "repaired-loop")
    mend = os.path.join(build, "avfmend")

    def survey():
        shutil.rmtree(survey_out, ignore_errors=True)
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
        p = subprocess.run([os.path.join(build, "bench", "runstat"), "-o", "/dev/null", "--", sys.executable, "-m",
                            "avf.survey", folder, "--repair", survey_out, "--workers", "2"],
                           capture_output=True, text=True, env=env)
        s, _, st = p.stderr.strip().splitlines()[-1].split()
        if st not in ("0", "2"):  # 2: damaged files were found, as they are
            raise SystemExit("survey --repair failed (%s)\n%s" % (st, p.stderr[-2000:]))
        return float(s)

    def loop():
        shutil.rmtree(loop_out, ignore_errors=True)
        os.makedirs(loop_out)
        script = 'for f in "$@"; do "%s" -o "%s/$(basename "$f")" -i "$f" >/dev/null 2>&1; done' % (mend, loop_out)
        s, _ = command_seconds(["sh", "-c", script, "sh", *files], build)
        return s

    r, tl, ts = pairs(reps, loop, survey)
    out("| `python3 -m avf.survey DIR --repair OUT` of 10 damaged files of %.0f MB (2 worker processes, the "
        "cluster's start included) / a shell loop of `avfmend -o` over them | %.2f | %.3f s | %.3f s |"
        % (os.path.getsize(files[0]) / 1e6, r, ts, tl))


def main():
    build, data, reps = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    rows = sys.argv[4:] or ["convert", "survey", "repair"]
    os.makedirs(data, exist_ok=True)
    print("| case | ratio | time, median | reference, median |")
    print("|---|---|---|---|")
    for row in rows:
        {"convert": convert_rows, "survey": survey_rows, "repair": repair_rows}[row](build, data, reps, print)


if __name__ == "__main__":
    main()
