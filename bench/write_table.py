#!/usr/bin/env python3
"""Writes the benchmark page from the rows the benchmark programs recorded (one
tab-separated line per case, see bench/support/side_by_side.h) and their printed reports."""
import argparse
import pathlib

COLUMNS = [
    "Benchmark", "Case", "Against", "Runs",
    "Wall ours", "Wall other", "Wall ratio",
    "CPU ours", "CPU other", "CPU ratio",
    "Peak RSS ours (MiB)", "Peak RSS other (MiB)",
    "Size ours", "Size other", "Quality / notes (ours / other)", "Input",
]


def cell(text):
    return text.replace("|", "\\|").strip() or "–"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows")
    parser.add_argument("reports")
    parser.add_argument("page")
    for option in ("commit", "cores", "cpu", "started", "load", "ffmpeg", "mode"):
        parser.add_argument("--" + option, default="")
    args = parser.parse_args()

    rows = []
    for line in pathlib.Path(args.rows).read_text(encoding="utf-8").splitlines():
        if line.strip():
            cells = line.split("\t")
            rows.append((cells + [""] * len(COLUMNS))[: len(COLUMNS)])

    quick = args.mode == "quick"
    out = ["# Benchmarks", ""]
    out.append("Written by `make bench` (bench/run). Each case runs our side and the program doing the same "
               "work in alternating runs in the same minute; figures are medians of the runs. Ratios are "
               "ours / the other program: below 1 is faster or smaller. Media jobs run on our side as whole "
               "processes (`nolu-job`, the job a queued task runs); the reports below give each command.")
    out.append("")
    if quick:
        out.append("**Quick mode** (`BENCH_QUICK=1`: short inputs, 2 runs per side): this page checks the "
                   "machinery only; do not quote its figures.")
        out.append("")
    out += [
        f"- Commit: {args.commit}",
        f"- Machine: {args.cores} cores, {args.cpu or 'CPU model unknown'}",
        f"- Started: {args.started}; load average before / after: {args.load}",
        f"- Reference programs: {args.ffmpeg}",
        f"- Mode: {args.mode}",
        "",
        "| " + " | ".join(COLUMNS) + " |",
        "|" + "|".join("---" for _ in COLUMNS) + "|",
    ]
    for row in rows:
        out.append("| " + " | ".join(cell(c) for c in row) + " |")
    out += ["", "## Reports", "", "What each benchmark printed: both commands, the number of runs, "
            "min/median/max of wall and CPU time, peak memory, and each input's size and length.", "", "```"]
    out += pathlib.Path(args.reports).read_text(encoding="utf-8", errors="replace").rstrip().splitlines()
    out += ["```", ""]
    page = pathlib.Path(args.page)
    page.parent.mkdir(parents=True, exist_ok=True)
    page.write_text("\n".join(out), encoding="utf-8")


if __name__ == "__main__":
    main()
