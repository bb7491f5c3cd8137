#!/usr/bin/python3
"""Reading AVF files with the avf package, against cat.

    bench/python_read.py BUILD_DIR REPS FILE...        the tables, in Markdown
    bench/python_read.py BUILD_DIR --peak MODE FILE    one measurement in a process of its own
    bench/python_read.py BUILD_DIR --time MODE FILE    likewise, the seconds of one read

For each file, REPS pairs alternate `cat FILE > /dev/null` with reading every scan of the file
into numpy arrays (avf.open, then f.read(scan) for each scan, one scan's arrays held at a time);
the ratio given is the median of the pairs' ratios. Peak memory is measured in a fresh process
for each way of reading: every scan read in turn ("scans"), and iter_records (1024 records a
chunk), against the largest arrays asked for at once.

Two ways of reading are then set against each other, each read timed in a fresh process of its
own, REPS pairs whose order alternates, the ratio the median of the pairs' ratios: one baseline
of every record (read(scan, baselines=[b]), its data flags decoded) against every baseline, the
same without the flag areas (flags=False) against every baseline, every baseline with the data
flags decoded too (flags="decoded") against every baseline, and every record read with its signature checked
(as always) against the same read without the check (the package's private switch _CHECKED, for
this measurement only). Those two reads differ by less than the noise of a shared machine, so the
check is also timed directly: the time the library's signature check (bear_signatures) takes over
every record's signature, as a share of the read's time, the median of REPS reads in fresh processes.
"""

import os
import resource
import statistics
import subprocess
import sys
import time


def peak_kib():
    """This process's peak resident memory. VmHWM belongs to the process's own memory since its
    exec; ru_maxrss would also count what the parent had when it forked."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def cat_seconds(path):
    t = time.perf_counter()
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


def array_bytes(r):
    return sum(v.nbytes for k, v in r.items() if hasattr(v, "nbytes"))


def read_scans(avf, path):
    """Reads every scan in turn; returns the largest arrays held at once, in bytes."""
    largest = 0
    with avf.open(path) as f:
        for s in f.scans:
            largest = max(largest, array_bytes(f.read(s)))
    return largest


def iter_chunks(avf, path):
    largest = 0
    with avf.open(path) as f:
        for r in f.iter_records(chunk=1024):
            largest = max(largest, array_bytes(r))
    return largest


def read_seconds(avf, path):
    t = time.perf_counter()
    read_scans(avf, path)
    return time.perf_counter() - t


def timed_read(avf, mode, path):
    """Seconds to read every scan of `path` one way: every baseline ("all"), one baseline ("one",
    a baseline in the middle, its data flags decoded), one baseline without the flags
    ("one-noflags"), every baseline with the data flags decoded too ("decoded"), or every baseline
    without checking signatures ("unchecked")."""
    if mode == "share":
        return check_share(avf, path)
    with avf.open(path) as f:
        f._CHECKED = mode != "unchecked"
        picked = [len(f.baselines) // 2] if mode.startswith("one") else None
        flags = "decoded" if mode == "decoded" else mode != "one-noflags"
        t = time.perf_counter()
        for s in f.scans:
            f.read(s, baselines=picked, flags=flags)
        return time.perf_counter() - t


def check_share(avf, path):
    """The share of a whole read's time that the signature check takes: the library's check
    (bear_signatures, which the read runs on the signatures it reads) timed on its own over every
    record's signature, against the read."""
    with avf.open(path) as f:
        t = time.perf_counter()
        for s in f.scans:
            f.read(s)
        total = time.perf_counter() - t
        spent = 0.0
        for s in f.scans:
            sig = f._r.read_rows(s.number, 0, s.records, [], False, f.GAP_BYTES, f.SMALL_BYTES, f.READ_BYTES,
                                 True)[4]
            t = time.perf_counter()
            avf._avf.bear_signatures(sig, s.signature_scan, 0)
            spent += time.perf_counter() - t
    return spent / total


def fresh_seconds(build, mode, path):
    p = subprocess.run([sys.executable, __file__, build, "--time", mode, path], check=True, capture_output=True,
                       text=True)
    return float(p.stdout)


def paired(build, reps, path, a, b):
    """The median over `reps` pairs of the ratio a / b of two ways of reading, each in a fresh
    process, which goes first alternating; and each way's median seconds."""
    ratios, ta, tb = [], [], []
    for i in range(reps):
        if i % 2 == 0:
            x, y = fresh_seconds(build, a, path), fresh_seconds(build, b, path)
        else:
            y, x = fresh_seconds(build, b, path), fresh_seconds(build, a, path)
        ratios.append(x / y)
        ta.append(x)
        tb.append(y)
    return statistics.median(ratios), statistics.median(ta), statistics.median(tb)


def peak(build, mode, path):
    """Peak resident memory of a fresh process reading `path` one way, and the largest arrays."""
    p = subprocess.run([sys.executable, __file__, build, "--peak", mode, path], check=True, capture_output=True,
                       text=True)
    rss_kib, largest = map(int, p.stdout.split())
    return rss_kib * 1024, largest


def base_rss(build):
    """The resident memory of the interpreter with numpy and avf imported, before any reading."""
    p = subprocess.run([sys.executable, __file__, build, "--peak", "none", "-"], check=True, capture_output=True,
                       text=True)
    return int(p.stdout.split()[0]) * 1024


def mib(n):
    return "%.1f MiB" % (n / 1048576)


def main():
    build = sys.argv[1]
    sys.path.insert(0, os.path.join(build, "python"))
    import avf

    if sys.argv[2] == "--peak":
        mode, path = sys.argv[3], sys.argv[4]
        largest = {"scans": read_scans, "iter": iter_chunks}[mode](avf, path) if mode != "none" else 0
        print(peak_kib(), largest)
        return
    if sys.argv[2] == "--time":
        print(timed_read(avf, sys.argv[3], sys.argv[4]))
        return
    reps = int(sys.argv[2])
    base = base_rss(build)
    print("| file | size | byte order | read every scan / cat | peak, every scan (largest scan's arrays) "
          "| peak, iter_records (largest chunk's arrays) |")
    print("|---|---|---|---|---|---|")
    for path in sys.argv[3:]:
        with avf.open(path) as f:
            order = f.header.byte_order
        here = "same" if order == sys.byteorder else "other"
        read_scans(avf, path)  # the file in the page cache, as for cat
        ratios, tt, tc = [], [], []
        for _ in range(reps):
            c = cat_seconds(path)
            t = read_seconds(avf, path)
            ratios.append(t / c)
            tt.append(t)
            tc.append(c)
        scans_rss, scans_largest = peak(build, "scans", path)
        iter_rss, iter_largest = peak(build, "iter", path)
        print("| %s | %.2f GiB | %s (%s as this host) | %.2f (%.2f s / %.2f s) | %s (%s + %s) | %s (%s + %s) |" %
              (os.path.basename(path), os.path.getsize(path) / 2**30, order, here, statistics.median(ratios),
               statistics.median(tt), statistics.median(tc), mib(scans_rss), mib(scans_largest),
               mib(scans_rss - scans_largest), mib(iter_rss), mib(iter_largest), mib(iter_rss - iter_largest)))
    print()
    print("Interpreter with numpy and avf imported, before reading: %s." % mib(base))
    print()
    print("Ways of reading set against each other, every read in a fresh process (median of %d pairs):" % reps)
    print()
    print("| file | one baseline / every baseline | one baseline, flags=False / every baseline "
          "| every baseline, flags=\"decoded\" / every baseline "
          "| signatures checked / not checked | the check's share of the read |")
    print("|---|---|---|---|---|---|")
    for path in sys.argv[3:]:
        one, t_one, t_all = paired(build, reps, path, "one", "all")
        bare, t_bare, t_all2 = paired(build, reps, path, "one-noflags", "all")
        decoded, t_decoded, t_all3 = paired(build, reps, path, "decoded", "all")
        checked, t_checked, t_unchecked = paired(build, reps, path, "all", "unchecked")
        share = statistics.median(fresh_seconds(build, "share", path) for _ in range(reps))
        print("| %s | 1/%.1f (%.3f s / %.3f s) | 1/%.1f (%.3f s / %.3f s) | %.2f (%.3f s / %.3f s) "
              "| %.3f (%.3f s / %.3f s) | %.2f %% |" %
              (os.path.basename(path), 1 / one, t_one, t_all, 1 / bare, t_bare, t_all2, decoded, t_decoded, t_all3,
               checked, t_checked, t_unchecked, 100 * share))


if __name__ == "__main__":
    main()
