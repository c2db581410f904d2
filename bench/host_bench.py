#!/usr/bin/env python3
"""Whole-process cost of vexlo-host process, file in to file out.

  python3 bench/host_bench.py [--build DIR] [--host PATH] [--bundle PATH] [--runs N]

Makes a 60 s and a 10-minute stereo 48 kHz demo file, then measures the CPU
time (user + system) of a Bypass run and of a heavy run (Character, every
band on, both channels) on the 60 s file, and the peak memory (max RSS) of
runs on both files. Each CPU figure is the least of N runs. The figures are
printed; nothing is judged. HOME points at a scratch folder, so the plug-in's
own files stay out of the user's home.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HEAVY = ["38=1"]  # Unit: Character
for base in (0, 18):  # left, then right: bass, presence 2, presence 1, treble, filters, output
    for offset, value in ((1, 3), (2, 6), (4, 4), (5, 4), (6, 2), (7, 4), (8, -4), (11, 4), (12, 6), (14, 3), (15, 5),
                          (16, -2)):
        HEAVY.append(f"{base + offset}={value}")


def run(cmd, env):
    """Runs one command; returns (cpu seconds, max RSS in MB) of that child alone."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execve(cmd[0], cmd, env)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(top, "build", "release"))
    ap.add_argument("--host")
    ap.add_argument("--bundle")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    host = a.host or os.path.join(a.build, "tools", "host", "vexlo-host")
    bundle = a.bundle or os.path.join(a.build, "VEXLO-EQ.vst3")
    scratch = tempfile.mkdtemp(prefix="vexlo-bench-")
    try:
        env = dict(os.environ, HOME=os.path.join(scratch, "home"))
        os.makedirs(env["HOME"])
        short, long_ = os.path.join(scratch, "in60.wav"), os.path.join(scratch, "in600.wav")
        # The demo files come from the build's own vexlo-host, so an older --host can be measured too.
        maker = os.path.join(a.build, "tools", "host", "vexlo-host")
        run([maker, "make-demo", short, "60"], env)
        run([maker, "make-demo", long_, "600"], env)
        out = os.path.join(scratch, "out.wav")

        def job(infile, params):
            cmd = [host, "process", bundle, infile, out]
            for p in params:
                cmd += ["--param", p]
            results = []
            for _ in range(a.runs):
                # Each run writes a new file, so no run pays for freeing the last one's blocks.
                if os.path.exists(out):
                    os.remove(out)
                results.append(run(cmd, env))
            return results

        bypass = job(short, ["65536=1"])
        heavy = job(short, HEAVY)
        long_heavy = job(long_, HEAVY)[:1]
        cpu_bypass = min(c for c, _ in bypass)
        cpu_heavy = min(c for c, _ in heavy)
        print(f"host: {host}")
        print("60 s stereo 48 kHz, 24-bit WAV")
        print(f"  Bypass run CPU:  {cpu_bypass:.3f} s")
        print(f"  heavy run CPU:   {cpu_heavy:.3f} s")
        print(f"  Bypass / heavy:  {100.0 * cpu_bypass / cpu_heavy:.1f} %")
        print(f"  peak memory:     {max(m for _, m in heavy):.1f} MB")
        print("10 minutes stereo 48 kHz, heavy run")
        print(f"  CPU:             {long_heavy[0][0]:.3f} s")
        print(f"  peak memory:     {long_heavy[0][1]:.1f} MB")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
