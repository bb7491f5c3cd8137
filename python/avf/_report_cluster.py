"""The local dask cluster of avf.report, run in a process of its own that avf.report starts in a
session of its own:

    python3 -m avf._report_cluster WORKERS FOLDER

A Ctrl-C on the terminal reaches every process of its foreground group; in a session of their own,
the cluster and its workers are not in it, so the report alone is interrupted, at any moment, and
closes the cluster itself rather than each worker ending with a traceback of its own. The cluster
has WORKERS worker processes of one thread each, which keep their files in FOLDER. It prints its
scheduler's address on a line of its own, then runs until its standard input ends (the report
closed it, or ended) or it is terminated, and then closes.
"""

import logging
import signal
import sys


def main() -> int:
    from distributed import LocalCluster

    def terminated(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, terminated)
    workers, folder = int(sys.argv[1]), sys.argv[2]
    # The dashboard on any free port: on the usual one, a second cluster on the machine warns.
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                           local_directory=folder)
    try:
        print(cluster.scheduler_address, flush=True)
        sys.stdin.read()
    finally:
        # A worker slow to stop is killed, and logged as such, and a wait cut short by the
        # closing is logged as an error never retrieved: the report has ended, and neither is
        # news to its user.
        logging.getLogger("distributed").setLevel(logging.ERROR)
        logging.getLogger("asyncio").setLevel(logging.CRITICAL)
        cluster.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
