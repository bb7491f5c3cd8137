#!/usr/bin/python3
"""The avf package's xarray data sets, dask and the survey, measured on long-record files.

    bench/python_xarray.py BUILD_DIR DATA_DIR REPS          the section, in Markdown
    bench/python_xarray.py BUILD_DIR --run MODE FILE...      one measurement in a process of its own

DATA_DIR receives (unless there) four files of the benchmark's long records (bench/run's "big"
layout, about 1 GiB each, a day apart, two in each byte order). Every measurement runs in a fresh
process, REPS times, in pairs whose order alternates; a ratio is the median of the pairs' ratios.
Peak memory is the process's own (VmHWM), with the interpreter and the packages imported counted.

1. One file loaded through xarray (avf.open_dataset(path).vis.values, and ds.load() of every
   variable) against avf.read of every scan (flags=False for vis alone; flags=True, and
   flags="decoded", which also decodes the data flags as the data set does, for everything), in
   two ways: each scan's arrays dropped before the next is read (one scan's
   memory, reused), and every scan's arrays kept, as a user loading the file would (fresh memory
   for all of it, as the data set's); the peak memory of the load against the data's size and its
   largest chunk (a scan).
2. One baseline of the four files through avf.open_mfdataset (ds.vis.isel(baseline=k).values)
   against loading every baseline of them (ds.vis.values).
3. python3 -m avf.survey on a local cluster of 2 worker processes against 1 (each run starts its
   cluster): of the four files' folder, of a folder of four files of short records (bench/run's
   "small" layout, whose check is the longer work), and of one tiny file (the cluster alone).
   `bench/python_xarray.py BUILD_DIR DATA_DIR REPS survey` gives these rows alone, and
   `... REPS datasets` the rows of 1 and 2 alone.
4. python3 -m avf.convert of one file to Zarr against `cat IN > OUT` (both written beside the
   input), and the convert's peak memory.
"""

import os
import statistics
import subprocess
import sys
import time

SHORT = ["-a", "4", "-s", "8", "-b", "36", "-c", "64", "-n", "250", "-r", "4" if os.environ.get("QUICK") == "1"
         else "220"]  # bench/run's "small" layout: records of 19700 bytes
LAYOUT = ["-a", "30", "-s", "60", "-b", "1830", "-c", "256", "-n", "10", "-r", "2" if os.environ.get("QUICK") == "1"
          else "27"]  # QUICK=1: files a thirteenth of the size, to try the script
BASELINE = 915


def peak_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run(mode, paths, quiet=False):
    """One measurement: prints 'seconds peak_kib bytes' (bytes: of the arrays asked for)."""
    import numpy as np

    import avf
    import avf.dataset  # noqa: F401 (xarray and dask imported before the clock starts, whatever the mode)

    if mode.endswith("-again"):  # the second of two, in one process: memory the first one used is reused
        mode = mode[:-len("-again")]
        run(mode, paths, quiet=True)
    t = time.perf_counter()
    nbytes = 0
    if mode in ("read", "read-flags", "read-keep", "read-flags-keep", "read-decoded-keep"):
        kept = []
        flags = "decoded" if mode.startswith("read-decoded") else mode.startswith("read-flags")
        with avf.open(paths[0]) as f:
            for s in f.scans:
                r = f.read(s, flags=flags)
                nbytes += sum(v.nbytes for v in r.values() if isinstance(v, np.ndarray))
                if mode.endswith("-keep"):
                    kept.append(r)
    elif mode == "vis":
        with avf.open_dataset(paths[0]) as ds:
            nbytes = ds.vis.values.nbytes
    elif mode == "load":
        with avf.open_dataset(paths[0]) as ds:
            nbytes = ds.load().nbytes
    elif mode == "mf-one":
        with avf.open_mfdataset(paths) as ds:
            nbytes = ds.vis.isel(baseline=BASELINE).values.nbytes
    elif mode == "mf-all":
        with avf.open_mfdataset(paths) as ds:
            nbytes = ds.vis.values.nbytes
    elif mode == "chunk":  # the largest chunk of vis: a scan
        with avf.open_dataset(paths[0], chunks={}) as ds:
            nbytes = max(ds.vis.chunks[0]) * ds.sizes["baseline"] * ds.sizes["channel"] * 8
    elif mode != "none":
        raise SystemExit("unknown mode %s" % mode)
    if not quiet:
        print(time.perf_counter() - t, peak_kib(), nbytes)


def fresh(build, mode, paths):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    p = subprocess.run([sys.executable, __file__, build, "--run", mode, *paths], check=True, capture_output=True,
                       text=True, env=env)
    s, k, b = p.stdout.split()
    return float(s), int(k), int(b)


def command_seconds(cmd, build, out="/dev/null"):
    """Seconds and peak memory (KiB) of a command, its standard output sent to out, by bench/runstat."""
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    p = subprocess.run([os.path.join(build, "bench", "runstat"), "-o", out, "--", *cmd], capture_output=True,
                       text=True, env=env)
    s, k, st = p.stderr.strip().splitlines()[-1].split()
    if st != "0":
        raise SystemExit("failed (%s): %s\n%s" % (st, " ".join(cmd), p.stderr[-2000:]))
    return float(s), int(k)


def pairs(reps, a, b):
    """REPS pairs of (a(), b()) in alternating order: the median ratio b/a, the medians of each."""
    ra, rb, ratios = [], [], []
    for i in range(reps):
        if i % 2 == 0:
            x = a()
            y = b()
        else:
            y = b()
            x = a()
        ra.append(x)
        rb.append(y)
        ratios.append(y / x)
    return statistics.median(ratios), statistics.median(ra), statistics.median(rb)


def mib(kib_or_bytes, kib=True):
    return "%.0f MiB" % (kib_or_bytes / (1024 if kib else 1024 * 1024))


def survey_rows(build, data, paths, reps, out):
    """The survey of a folder of files of long records and of one of short records (whose check is
    the longer work), with 2 worker processes against 1; and of one tiny file, the cluster's cost."""
    short = os.path.join(data, "survey-short")  # beside the long records' folder, not under it
    tiny = os.path.join(data, "survey-tiny")
    os.makedirs(short, exist_ok=True)
    os.makedirs(tiny, exist_ok=True)
    for i in range(4):
        p = os.path.join(short, "short%d.avf" % i)
        if not os.path.exists(p):
            subprocess.run([os.path.join(build, "avfgen"), "-o", p, *SHORT, "-j", str(60000 + i), "-S", str(i + 1)],
                           check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cat", p], stdout=subprocess.DEVNULL, check=True)
    if not os.path.exists(os.path.join(tiny, "t.avf")):
        subprocess.run([os.path.join(build, "avfgen"), "-o", os.path.join(tiny, "t.avf"), "-n", "1", "-r", "1"],
                       check=True, stdout=subprocess.DEVNULL)
    for label, folder in [("the four files of long records", os.path.dirname(paths[0])),
                          ("four files of short records (%.2f GiB each)"
                           % (os.path.getsize(os.path.join(short, "short0.avf")) / 2**30), short),
                          ("one tiny file (the cluster's start and end)", tiny)]:
        one = lambda: command_seconds([sys.executable, "-m", "avf.survey", folder, "--workers", "1"], build)[0]  # noqa
        two = lambda: command_seconds([sys.executable, "-m", "avf.survey", folder, "--workers", "2"], build)[0]  # noqa
        r, t1, t2 = pairs(reps, one, two)
        out("| survey of %s: 2 worker processes / 1 | %.2f | %.3f s | %.3f s |" % (label, r, t2, t1))
    files = paths + sorted(os.path.join(short, f) for f in os.listdir(short))
    t = {n: checks_seconds(build, n, reps, files) for n in (1, 2)}
    out("| the survey's checks alone of those eight files, on a running local cluster: 2 worker processes / 1 "
        "| %.2f | %.3f s | %.3f s |" % (t[2] / t[1], t[2], t[1]))


def checks_seconds(build, workers, reps, files):
    """The median time of avf.survey's checks of files on a running local cluster of `workers`
    processes (started, and warmed by one round, before the clock runs)."""
    code = """if 1:
        import statistics, sys, time
        from avf import survey
        client, cluster = survey.connect(None, %d)
        files = sys.argv[1:]
        survey.run_checks(client, files, progress=False)
        times = []
        for _ in range(%d):
            t = time.perf_counter()
            survey.run_checks(client, files, progress=False)
            times.append(time.perf_counter() - t)
        print(statistics.median(times))
        client.close()
        cluster.close()
    """ % (workers, reps)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    p = subprocess.run([sys.executable, "-c", code, *files], check=True, capture_output=True, text=True, env=env)
    return float(p.stdout.split()[-1])


def make_files(build, data):
    os.makedirs(os.path.join(data, "night"), exist_ok=True)
    paths = []
    for i in range(4):
        p = os.path.join(data, "night", "night%d.avf" % i)
        if not os.path.exists(p):
            subprocess.run([os.path.join(build, "avfgen"), "-o", p, *LAYOUT, "-j", str(60000 + i), "-S", str(i + 1),
                            "-B", str(i % 2)], check=True, stdout=subprocess.DEVNULL)
        paths.append(p)
    return paths


def main():
    build = os.path.abspath(sys.argv[1])
    if sys.argv[2] == "--run":
        sys.path.insert(0, os.path.join(build, "python"))
        run(sys.argv[3], sys.argv[4:])
        return
    data, reps = sys.argv[2], int(sys.argv[3])
    paths = make_files(build, data)
    if sys.argv[4:] == ["survey"]:  # the survey's rows alone
        survey_rows(build, data, paths, reps, print)
        return
    for p in paths:
        subprocess.run(["cat", p], stdout=subprocess.DEVNULL, check=True)
    size = os.path.getsize(paths[0])
    out = print
    out("## Python data sets (xarray, dask) on long records (bench/python_xarray.py)")
    out()
    out("Four files of the \"big\" layout (records of 3982424 bytes, 10 scans, %.2f GiB each; two in "
        "each byte order), in the page cache. Each number is measured in a fresh process; a ratio is the median of "
        "%d pairs whose order alternates, the times the medians of each side. Peak memory is the process's largest "
        "resident set, the interpreter with numpy, xarray and avf imported included (%s here). The machine is "
        "shared: other builds and tests ran on its two cores meanwhile, so the times are noisy, by 10 %% and more."
        % (size / 2**30, reps, mib(fresh(build, "none", [])[1])))
    out()
    out("| case | ratio | time, median | reference, median |")
    out("|---|---|---|---|")
    cases = [("one file: `avf.open_dataset(f).vis.values` / every scan's `read(s, flags=False)`, each dropped "
              "before the next", "read", "vis", paths[:1]),
             ("the same / every scan's `read(s, flags=False)`, all kept", "read-keep", "vis", paths[:1]),
             ("the same, each done a second time in its process (memory of the first reused)", "read-keep-again",
              "vis-again", paths[:1]),
             ("one file: `avf.open_dataset(f).load()` / every scan's `read(s)`, each dropped before the next",
              "read-flags", "load", paths[:1]),
             ("the same / every scan's `read(s)`, all kept", "read-flags-keep", "load", paths[:1]),
             ("the same / every scan's `read(s, flags=\"decoded\")` (the data flags decoded, as the data set "
              "holds them), all kept", "read-decoded-keep", "load", paths[:1]),
             ("the same, each done a second time in its process (memory of the first reused)",
              "read-decoded-keep-again", "load-again", paths[:1]),
             ("four files: one baseline (`avf.open_mfdataset(fs).vis.isel(baseline=%d)`) / every baseline"
              % BASELINE, "mf-all", "mf-one", paths)]
    peaks = {}
    for label, ref, mode, ps in cases:
        r, tb, ta = pairs(reps, lambda: fresh(build, ref, ps)[0], lambda: fresh(build, mode, ps)[0])
        if mode == "mf-one":
            out("| %s | %.3f (every baseline %.0f times slower) | %.3f s | %.3f s |" % (label, r, 1 / r, ta, tb))
        else:
            out("| %s | %.2f | %.3f s | %.3f s |" % (label, r, ta, tb))
        for m in (ref, mode):
            if m not in peaks and not m.endswith("-again") and m != "mf-all":
                peaks[m] = fresh(build, m, ps)
    datasets_only = sys.argv[4:] == ["datasets"]
    if not datasets_only:
        survey_rows(build, data, paths, reps, out)
    zarr = os.path.join(data, "out.zarr")
    conv_peak = []

    def convert():
        s, k = command_seconds([sys.executable, "-m", "avf.convert", "--overwrite", paths[0], zarr], build)
        conv_peak.append(k)
        return s

    copy = os.path.join(data, "copy.avf")

    def cat():
        if os.path.exists(copy):
            os.remove(copy)
        return command_seconds(["cat", paths[0]], build, copy)[0]

    if not datasets_only:
        r, tcat, tc = pairs(reps, cat, convert)
        out("| `python3 -m avf.convert` of one file to Zarr / `cat IN > OUT` beside it | %.1f | %.3f s | %.3f s |"
            % (r, tc, tcat))
        subprocess.run(["rm", "-rf", zarr, copy], check=True)
    base = fresh(build, "none", [])[1]
    chunk = fresh(build, "chunk", paths[:1])[2]
    out()
    out("| peak memory | process | above the interpreter | the arrays asked for | the largest chunk (a scan) |")
    out("|---|---|---|---|---|")
    for label, mode in [("`open_dataset(f).vis.values`", "vis"), ("`open_dataset(f).load()`", "load"),
                        ("every scan's `read(s, flags=False)`, each dropped before the next", "read"),
                        ("every scan's `read(s, flags=False)`, all kept", "read-keep"),
                        ("every scan's `read(s)`, all kept", "read-flags-keep"),
                        ("one baseline of four files", "mf-one")]:
        _, k, b = peaks[mode]
        out("| %s | %s | %s | %s | %s |" % (label, mib(k), mib(k - base), mib(b, False), mib(chunk, False)))
    if conv_peak:
        k = max(conv_peak)
        out("| `avf.convert` to Zarr (a chunk a scan) | %s | %s | - | %s |" % (mib(k), mib(k - base),
                                                                              mib(chunk, False)))
    out()
    out("A whole load needs fresh memory for all of the data, which the kernel gives zeroed, page by page; on this "
        "shared virtual machine that costs from a tenth of a second to nearly two seconds a GiB from one run to the "
        "next. Reading every scan and dropping each before the next reuses the memory of the scan before; keeping "
        "every scan's arrays, as a user loading the file would, needs fresh memory as the data set does. The rows "
        "where each side is done twice in its process, the second timed, measure the reading itself. Each survey run "
        "starts and stops a cluster of its own: the tiny file's row measures that alone, and the last row "
        "the checks alone, on a cluster already running.")


if __name__ == "__main__":
    main()
