#!/usr/bin/env python3
"""Editor CPU and frame rate at several scales, one or more builds side by side.

  python3 bench/editor_scales.py BUILD [OTHER_BUILD ...] [--scales 1,1.5,2]
                                 [--rounds N] [--seconds S] [--content]

Under a private virtual X server, opens each build's editor (the real bundle,
display panel shown) through BUILD/bench/editor_bench at each scale, feeds a
moving signal through it for S seconds and reads what editor_bench prints.
Builds and scales take turns within each round, so a busy machine weighs on
all of them alike. Prints, per build and scale, the median and the range over
the rounds of: the UI thread's CPU to open the editor (ms), the UI thread's
and the whole process's CPU while playing (percent of one core), and the
frames drawn per second. --content applies each scale as the host's content
scale instead of the editor scale. Nothing is judged.
"""
import argparse
import os
import statistics
import subprocess
import sys

FIELDS = (("open_ms", "open ms"), ("ui_pct", "UI %"), ("proc_pct", "process %"), ("fps", "frames/s"))


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2600x1800x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("editor_scales: Xvfb did not start")
    return xvfb, ":" + number


def run(program, bundle, scale, seconds, content, env):
    cmd = [program, bundle, "--content" if content else "--scale", scale, "--seconds", str(seconds)]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"editor_scales: {' '.join(cmd)} failed: {out.stderr.strip()}")
    words = out.stdout.split()
    return {words[i]: float(words[i + 1]) for i in range(1, len(words) - 1, 2)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="+")
    ap.add_argument("--scales", default="1,1.5,2")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=5.0)
    ap.add_argument("--content", action="store_true")
    args = ap.parse_args()
    program = os.path.join(args.builds[0], "bench", "editor_bench")
    if not os.access(program, os.X_OK):
        sys.exit(f"editor_scales: {program} is not built")
    scales = args.scales.split(",")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    results = {(b, s): [] for b in args.builds for s in scales}
    try:
        for r in range(args.rounds):
            for s in scales:
                for b in args.builds:
                    results[(b, s)].append(run(program, os.path.join(b, "VEXLO-EQ.vst3"), s, args.seconds,
                                               args.content, env))
            print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)
    finally:
        xvfb.terminate()
        xvfb.wait()

    kind = "content scale" if args.content else "editor scale"
    print(f"{args.rounds} rounds of {args.seconds:g} s, median (least to most)")
    header = f"{'build':<28} {kind:>13}" + "".join(f" {title:>21}" for _, title in FIELDS)
    print(header)
    for b in args.builds:
        for s in scales:
            rows = results[(b, s)]
            cells = ""
            for key, _ in FIELDS:
                v = [row[key] for row in rows]
                cells += f" {statistics.median(v):>8.1f} ({min(v):.0f}-{max(v):.0f})".rjust(22)
            print(f"{b[-28:]:<28} {s:>13}{cells}")


if __name__ == "__main__":
    main()
