#!/usr/bin/env python3
"""Where one Viewshed2 run's threads spend the wall time, slice by slice:
running on a core, runnable but waiting for one (other work on the
machine), or idle (blocked: waiting on a barrier, a lock, a read). On a
shared machine CPU profiles cannot tell a thread waiting for a core from
one with nothing to do; the kernel's per-thread run and run-queue times
(/proc/PID/task/TID/schedstat) can, and need no profiler.

Usage: bench/viewshed/thread_states.py DEM OBSERVERS.shp METHOD [k=v ...]
  METHOD: ALL_SIGHTLINES or PERIMETER_SIGHTLINES; k=v: more Viewshed2
  parameters, e.g. "outer_radius=15000 Meters" "observer_offset=30 Meters"
  GPZU=path/to/gpzu (default: the newest built)  SLICE=0.5 (seconds)

Prints per slice the threads alive and, in cores (thread-seconds per
second), running, waiting for a core and idle, then the totals. A thread
made during a slice counts as idle there for the time before it was made.
"""
import glob
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(os.path.dirname(here))


def newest_gpzu():
    found = glob.glob(os.path.join(repo, "build", "release", "bin", "gpzu")) + glob.glob(
        os.path.join(repo, "build*", "bin", "gpzu"))
    return max(found, key=os.path.getmtime) if found else None


def sample(pid):
    """Per thread: (seconds on a core, seconds waiting on a run queue)."""
    out = {}
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                run_ns, wait_ns, _ = f.read().split()
        except (OSError, ValueError):
            continue  # the thread ended between the listing and the read
        out[int(path.split("/")[-2])] = (int(run_ns) * 1e-9, int(wait_ns) * 1e-9)
    return out


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    dem, obs, method, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    gpzu = os.environ.get("GPZU") or newest_gpzu()
    if not gpzu or not os.access(gpzu, os.X_OK):
        sys.exit("no gpzu found; build it or set GPZU")
    slice_s = float(os.environ.get("SLICE", "0.5"))
    with tempfile.TemporaryDirectory(prefix="thread-states-") as work:
        env = dict(os.environ)
        env.setdefault("QUOR_REGISTRY", os.path.join(work, "registry.json"))
        with open("/proc/loadavg") as f:
            load_before = " ".join(f.read().split()[:3])
        args = [gpzu, "run", "Viewshed2", f"in_raster={dem}", f"in_observer_features={obs}",
                f"out_raster={os.path.join(work, 'out.tif')}", "analysis_type=FREQUENCY",
                f"analysis_method={method}", *extra]
        t0 = time.monotonic()
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        last, last_t, rows = {}, t0, []
        # A thread's last figures before it ended: threads end between samples.
        while proc.poll() is None:
            time.sleep(slice_s)
            now = sample(proc.pid)
            t = time.monotonic()
            if not now:
                continue
            span = t - last_t
            run = wait = 0.0
            for tid, (r, w) in now.items():
                r0, w0 = last.get(tid, (0.0, 0.0))
                run += r - r0
                wait += w - w0
            alive = len(now)
            idle = max(alive * span - run - wait, 0.0)
            rows.append((last_t - t0, alive, run / span, wait / span, idle / span, span))
            last, last_t = now, t
        wall = time.monotonic() - t0
        if proc.returncode != 0:
            sys.exit(f"gpzu failed ({proc.returncode})")
    with open("/proc/loadavg") as f:
        load_after = " ".join(f.read().split()[:3])
    print(f"wall {wall:.2f} s; {os.cpu_count()} cores; load average before: {load_before}, after: {load_after}")
    print("\n| from s | threads | running (cores) | waiting for a core | idle |\n|---|---|---|---|---|")
    for t, alive, r, w, i, _ in rows:
        print(f"| {t:.1f} | {alive} | {r:.1f} | {w:.1f} | {i:.1f} |")
    # Totals over the slices seen (the last moments before exit are not).
    tot = [sum(x[k] * x[5] for x in rows) for k in (2, 3, 4)]
    print(f"\nthread-seconds: running {tot[0]:.1f}, waiting for a core {tot[1]:.1f}, idle {tot[2]:.1f}")


if __name__ == "__main__":
    main()
