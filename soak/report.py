#!/usr/bin/env python3
"""The soak's report: reads each side's records (zaps.tsv, calls.tsv, census.tsv, events.tsv,
exit-status, in one part folder per process: a side that hung or crashed was started again) from
RESULTS, writes REPORT (JSON) and the data and the gnuplot script of the plot
into PLOTDIR (plot.gp writes report.png next to REPORT). Exits 1 when the run failed: a hang, a
crash, or a library call over its bound that no bare side also showed on the same kind of channel.

    report.py RESULTS REPORT PLOTDIR
"""
import csv
import json
import os
import sys

SIDES = ["lib", "bare", "lib-arena2", "bare-arena2"]
CENSUS = ["rss_kib", "fds", "threads", "gst_objects", "mini_objects"]


def rows(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle, delimiter="\t"))


def percentile(values, fraction):
    """Nearest rank."""
    ordered = sorted(values)
    if not ordered:
        return None
    rank = max(1, -(-int(fraction * 1000) * len(ordered) // 1000))
    return ordered[min(rank, len(ordered)) - 1]


def spread(values):
    if not values:
        return {"count": 0}
    return {"count": len(values), "p50": round(percentile(values, 0.50), 6),
            "p99": round(percentile(values, 0.99), 6), "max": round(max(values), 6)}


def slope(points):
    """Least-squares slope of y over x."""
    if len(points) < 2:
        return None
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    if sxx == 0:
        return None
    return sum((x - mx) * (y - my) for x, y in points) / sxx


def events(path):
    found = []
    if not os.path.exists(path):
        return found
    with open(path) as handle:
        for line in handle:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 3:
                found.append(fields)
    return found


def parts_of(folder):
    """The part folders of one side (a side that hung or crashed was started again), in order."""
    names = [n for n in os.listdir(folder) if n.startswith("part") and n[4:].isdigit()]
    return [os.path.join(folder, n) for n in sorted(names, key=lambda n: int(n[4:]))]


def side_report(folder, run_started):
    zaps, calls, happened, census, exits = [], [], [], [], []
    criticals = 0
    for part in parts_of(folder):
        offset = 0.0
        if os.path.exists(os.path.join(part, "started")):
            offset = float(open(os.path.join(part, "started")).read()) - run_started
        part_zaps = rows(os.path.join(part, "zaps.tsv"))
        for zap in part_zaps:
            zap["time"] = str(float(zap["time"]) + offset)
        zaps += part_zaps
        calls += rows(os.path.join(part, "calls.tsv"))
        happened += events(os.path.join(part, "events.tsv"))
        part_census = rows(os.path.join(part, "census.tsv"))
        for c in part_census:
            c["time"] = str(float(c["time"]) + offset)
        census.append(part_census)
        status_path = os.path.join(part, "exit-status")
        exits.append(int(open(status_path).read().strip()) if os.path.exists(status_path) else None)
        log = os.path.join(part, "output.log")
        if os.path.exists(log):
            with open(log, errors="replace") as handle:
                criticals += sum(1 for line in handle if "-CRITICAL **" in line)
    status = next((e for e in exits if e != 0), exits[-1] if exits else None)

    seconds = float(zaps[-1]["time"]) + float(zaps[-1]["zap_seconds"]) if zaps else 0.0
    by_call = {}
    for call in calls:
        by_call.setdefault(call["call"], []).append(float(call["seconds"]))
    start_by_kind, outcomes, by_fault = {}, {}, {}
    for zap in zaps:
        if zap["play"] == "1":
            start_by_kind.setdefault(zap["kind"], []).append(float(zap["start_seconds"]))
        outcomes.setdefault(zap["kind"], {}).setdefault(zap["outcome"], 0)
        outcomes[zap["kind"]][zap["outcome"]] += 1
        if zap["fault"]:
            by_fault.setdefault(zap["fault"], {}).setdefault(zap["outcome"], 0)
            by_fault[zap["fault"]][zap["outcome"]] += 1

    # Each part's census is fitted on its own, leaving out its first zaps (at most 100, a quarter
    # of a short part: they load the plugins and fill GStreamer's caches); the parts' slopes are
    # weighted by their census points.
    growth, late, warmups = {}, {}, []
    for key in CENSUS:
        weighted, weight = 0.0, 0
        # The same fit over the second half of the longest part: a leak goes on growing there,
        # a one-time high-water mark of the allocator does not.
        longest = max(census, key=len) if census else []
        half = [(int(c["zap"]), float(c[key])) for c in longest[len(longest) // 2:]
                if float(c[key]) >= 0]
        late_slope = slope(half)
        late[key] = None if late_slope is None else round(late_slope * 1000, 3)
        for part_census in census:
            if not part_census:
                continue
            first = int(part_census[0]["zap"])
            last = int(part_census[-1]["zap"])
            warmup = first + min(100, (last - first) // 4)
            if key == CENSUS[0]:
                warmups.append(warmup)
            points = [(int(c["zap"]), float(c[key])) for c in part_census
                      if float(c[key]) >= 0 and int(c["zap"]) >= warmup]
            per_zap = slope(points)
            if per_zap is not None:
                weighted += per_zap * len(points)
                weight += len(points)
        growth[key] = round(weighted / weight * 1000, 3) if weight else None
    crash = [e for e in happened if e[2] == "crash"]
    hangs = [e for e in happened if e[2] == "hang"]
    if status is not None and status != 0 and not crash and not hangs:
        crash = [["", zaps[-1]["zap"] if zaps else "0", "crash", "exit status %d" % status]]
    kinds = {int(z["zap"]): z["kind"] for z in zaps}
    over = [{"zap": int(e[1]), "kind": kinds.get(int(e[1]), "?"), "call": e[3],
             "seconds": float(e[4]), "bound": float(e[5])}
            for e in happened if e[2] == "over-bound"]
    exit_text = "ok"
    if hangs:
        exit_text = "hang"
    elif crash:
        exit_text = "crash: " + crash[0][3]
    elif status is None:
        exit_text = "not run"
    elif status != 0:
        exit_text = "exit status %d" % status
    return {
        "exit": exit_text,
        "zaps": len(zaps),
        "seconds": round(seconds, 1),
        "zaps_per_minute": round(len(zaps) / seconds * 60, 1) if seconds > 0 else 0,
        "hangs": [{"zap": int(e[1]), "call": e[3], "seconds": float(e[4])} for e in hangs],
        "crashes": [{"zap": int(e[1]), "signal": e[3]} for e in crash],
        "over_bound": over,
        "criticals": criticals,
        "calls": {name: spread(values) for name, values in sorted(by_call.items())},
        "start_seconds_by_kind": {kind: spread(v) for kind, v in sorted(start_by_kind.items())},
        "outcomes_by_kind": outcomes,
        "outcomes_by_fault": by_fault,
        "growth_per_1000_zaps": growth,
        "growth_fit_from_zap": warmups,
        "growth_per_1000_zaps_second_half": late,
        "parts": len(census),
        "part_exit_statuses": exits,
        "census_first": {k: float(census[0][0][k]) for k in CENSUS} if census and census[0] else {},
        "census_last": {k: float(census[-1][-1][k]) for k in CENSUS} if census and census[-1] else {},
        "zap_list": [[int(z["zap"]), z["kind"], z["channel"], z["fault"], z["outcome"],
                      round(float(z["start_seconds"]), 4)] for z in zaps],
    }, census


def main():
    results, report_path, plot_dir = sys.argv[1:4]
    os.makedirs(plot_dir, exist_ok=True)
    report = {"cpus": os.cpu_count(), "sides": {}}
    run_started = float(open(os.path.join(results, "started")).read())
    censuses = {}
    for side in SIDES:
        folder = os.path.join(results, side)
        if os.path.isdir(folder):
            report["sides"][side], censuses[side] = side_report(folder, run_started)

    failures = []
    gstreamer_own = []
    for side, data in report["sides"].items():
        if not side.startswith("lib"):
            # A bare playbin's hang or crash is GStreamer's own: the reference, not a failure.
            if data["exit"] != "ok":
                gstreamer_own.append("%s: %s" % (side, data["exit"]))
            continue
        if data["exit"] != "ok":
            failures.append("%s: %s" % (side, data["exit"]))
        # GStreamer's own: a bare side had the same call over the bound on the same kind of
        # channel in this run (the sides' calls come at slightly different moments, so the
        # same zap need not show it on both).
        shared = {(o["call"], o["kind"]) for name, other in report["sides"].items()
                  if name.startswith("bare") for o in other["over_bound"]}
        for item in data["over_bound"]:
            item["bare_too"] = (item["call"], item["kind"]) in shared
            if not item["bare_too"]:
                failures.append("%s: %s took %.3f s in zap %d (bound %.0f s)" %
                                (side, item["call"], item["seconds"], item["zap"], item["bound"]))
    targets = {}
    for lib in ("lib", "lib-arena2"):
        bare = lib.replace("lib", "bare")
        if lib not in report["sides"] or bare not in report["sides"]:
            continue
        mine = report["sides"][lib]["growth_per_1000_zaps"]
        theirs = report["sides"][bare]["growth_per_1000_zaps"]
        targets[lib] = {
            "rss_growth_kib_per_1000_zaps": [mine["rss_kib"], theirs["rss_kib"]],
            "rss_growth_within_bare": mine["rss_kib"] is not None and theirs["rss_kib"]
            is not None and mine["rss_kib"] <= max(theirs["rss_kib"], 0) + 1024,
            "fds_growth_per_1000_zaps": mine["fds"],
            "threads_growth_per_1000_zaps": mine["threads"],
            "gst_objects_growth_per_1000_zaps": [mine["gst_objects"], theirs["gst_objects"]],
        }
    report["targets"] = targets
    report["failures"] = failures
    report["bare_side_faults"] = gstreamer_own
    report["passed"] = not failures
    with open(report_path, "w") as handle:
        json.dump(report, handle, indent=1)
        handle.write("\n")

    # The plot: one panel per census column, minutes on the x axis, a line per side.
    # A blank line between parts: the line breaks where a side was started again.
    for side, parts in censuses.items():
        with open(os.path.join(plot_dir, side + ".dat"), "w") as handle:
            for c in [c for part in parts for c in part + [None]]:
                if c is None:
                    handle.write("\n")
                    continue
                handle.write("%s %.3f %.1f %s %s %s %s\n" % (
                    c["zap"], float(c["time"]) / 60, float(c["rss_kib"]) / 1024, c["fds"],
                    c["threads"], c["gst_objects"], c["mini_objects"]))
    png = os.path.join(os.path.dirname(os.path.abspath(report_path)), "report.png")
    styles = {"lib": "lc rgb '#c0392b' lw 2", "bare": "lc rgb '#2471a3' lw 2",
              "lib-arena2": "lc rgb '#e59866' lw 2 dt 2", "bare-arena2": "lc rgb '#85c1e9' lw 2 dt 2"}
    panels = [(3, "RSS (MiB)"), (4, "open descriptors"), (5, "threads"),
              (6, "live GStreamer objects (since the first census)")]
    title_bits = []
    for side, data in report["sides"].items():
        title_bits.append("%s %d zaps" % (side, data["zaps"]))
    lines = ["set terminal pngcairo size 1200,900 font 'sans,10'",
             "set output '%s'" % png,
             "set multiplot layout 2,2 title 'soak: %s'" % ", ".join(title_bits),
             "set key top left", "set grid", "set xlabel 'minutes'"]
    for column, title in panels:
        lines.append("set title '%s'" % title)
        plots = ["'%s' using 2:%d with lines %s title '%s'" %
                 (os.path.join(plot_dir, side + ".dat"), column, styles[side], side)
                 for side in censuses]
        lines.append("plot " + ", ".join(plots) if plots else "plot 0 notitle")
    lines.append("unset multiplot")
    with open(os.path.join(plot_dir, "plot.gp"), "w") as handle:
        handle.write("\n".join(lines) + "\n")

    for side, data in report["sides"].items():
        g = data["growth_per_1000_zaps"]
        print("soak: %-11s %-5s %5d zaps, %5.1f/min; per 1,000 zaps: RSS %+.0f KiB, fds %+.2f, "
              "threads %+.2f, objects %+.1f, mini objects %+.1f; %d over bound" % (
                  side, data["exit"], data["zaps"], data["zaps_per_minute"],
                  g["rss_kib"] or 0, g["fds"] or 0, g["threads"] or 0, g["gst_objects"] or 0,
                  g["mini_objects"] or 0, len(data["over_bound"])))
    for fault in gstreamer_own:
        print("soak: GStreamer's own (a bare side): " + fault)
    for failure in failures:
        print("soak: FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
