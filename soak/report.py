#!/usr/bin/env python3
"""The soak's report: reads each side's records (zaps.tsv, calls.tsv, census.tsv, events.tsv,
playbacks.tsv, exit-status, in one part folder per process: a side that hung or crashed was
started again) from RESULTS, writes REPORT (JSON) and the data and the gnuplot script of the plot
into PLOTDIR (plot.gp writes report.png next to REPORT). Exits 1 when the run failed on a library
side (lib: in-process, proc: the player process): a hang or a crash of its host, any call over
its documented bound (those a bare side had too included: the bound is the library's promise), a
playback without exactly one END, a player-process death or an abandoned teardown whose next zap
was not good, or (over 1,000 zaps or more) the process-mode host's RSS growing by 1 MiB or more
per 1,000 zaps with glibc's default arenas.

    report.py RESULTS REPORT PLOTDIR [HEADER]

HEADER (default: include/apcore.h next to this folder) gives the names of the event kinds, end
reasons and error categories the records hold as numbers.
"""
import csv
import json
import os
import re
import sys

SIDES = ["lib", "proc", "bare", "lib-arena2", "proc-arena2", "bare-arena2"]
CENSUS = ["rss_kib", "fds", "threads", "gst_objects", "mini_objects", "player_rss_kib", "players"]
# The process-mode host's RSS growth per 1,000 zaps with glibc's default arenas stays under this,
# judged on runs of at least RSS_TARGET_ZAPS zaps (a shorter run's fit is mostly its warm-up).
RSS_TARGET_KIB = 1024
RSS_TARGET_ZAPS = 1000


def enum_names(header, prefix):
    """{value: NAME} of the header's enumerators PREFIX_NAME = value."""
    names = {}
    if os.path.exists(header):
        with open(header) as handle:
            for match in re.finditer(r"\b%s([A-Z0-9_]+)\s*=\s*(\d+)" % prefix, handle.read()):
                names.setdefault(int(match.group(2)), match.group(1).lower())
    return names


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


def playbacks_of(part, part_index):
    """The playbacks of one part: {(part, ordinal): {"zap", "number", "ends", "kinds"}}, by the
    soak's own count (the library's number of a playback is kept as "number"), and how many
    starts had a number an earlier playback of the process had had."""
    found, numbers, reused = {}, set(), 0
    for row in rows(os.path.join(part, "playbacks.tsv")):
        key = (part_index, int(row["ordinal"]))
        playback = found.setdefault(key, {"zap": None, "number": int(row["playback"]),
                                          "ends": [], "kinds": []})
        if row["event"] == "start":
            playback["zap"] = int(row["zap"])
            reused += int(row["playback"]) in numbers
            numbers.add(int(row["playback"]))
        elif row["event"] == "end":
            playback["ends"].append((int(row["reason"]), int(row["category"]), row["message"]))
        elif row["event"].startswith("kind "):
            playback["kinds"].append(int(row["event"][5:]))
    return found, reused


def side_report(folder, run_started, names):
    zaps, calls, happened, census, exits = [], [], [], [], []
    playbacks, part_of_zap, last_zap_of_part = {}, {}, []
    numbers_reused = 0
    criticals = 0
    for part_index, part in enumerate(parts_of(folder)):
        offset = 0.0
        if os.path.exists(os.path.join(part, "started")):
            offset = float(open(os.path.join(part, "started")).read()) - run_started
        part_zaps = rows(os.path.join(part, "zaps.tsv"))
        for zap in part_zaps:
            zap["time"] = str(float(zap["time"]) + offset)
        zaps += part_zaps
        for zap in part_zaps:
            part_of_zap[int(zap["zap"])] = part_index
        last_zap_of_part.append(int(part_zaps[-1]["zap"]) if part_zaps else None)
        part_playbacks, part_reused = playbacks_of(part, part_index)
        playbacks.update(part_playbacks)
        numbers_reused += part_reused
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

    # Each playback's END: one, with its reason (and the error's category), as the header
    # promises. A playback of a part that hung or crashed may have lost its end with the process.
    kinds_by_number, reasons, categories = names
    abandoned_kind = next((n for n, name in kinds_by_number.items() if name == "abandoned"), None)
    player_category = next((n for n, name in categories.items() if name == "player"), None)
    zap_by_index = {int(z["zap"]): z for z in zaps}
    playback_of_zap = {}
    ends_by_reason, error_categories, end_problems = {}, {}, []
    for key, playback in sorted(playbacks.items()):
        if playback["zap"] is not None:
            playback_of_zap[playback["zap"]] = key
        for reason, category, _ in playback["ends"]:
            reason_name = reasons.get(reason, str(reason))
            ends_by_reason[reason_name] = ends_by_reason.get(reason_name, 0) + 1
            if reason_name == "error":
                category_name = categories.get(category, str(category))
                error_categories[category_name] = error_categories.get(category_name, 0) + 1
        part_index = key[0]
        part_failed = part_index < len(exits) and exits[part_index] not in (0, None)
        if len(playback["ends"]) != 1 and not (part_failed and not playback["ends"]):
            end_problems.append({"zap": playback["zap"], "playback": playback["number"],
                                 "ends": len(playback["ends"])})

    over_by_zap = {}
    for item in over:
        over_by_zap.setdefault(item["zap"], []).append(item["call"])

    def bad_end(key):
        playback = playbacks.get(key)
        if playback is None:
            return None
        if abandoned_kind is not None and abandoned_kind in playback["kinds"]:
            return "abandoned"
        if any(category == player_category and reasons.get(reason) == "error"
               for reason, category, _ in playback["ends"]):
            return "player"
        return None

    def next_zap(index):
        """Whether the zap after a player's death or an abandoned teardown was good: apInit and
        apPlay within their bounds, apPlay not refused, its playback with exactly one END that was
        neither a death nor an abandonment."""
        following = zap_by_index.get(index + 1)
        if following is None or part_of_zap.get(index + 1) != part_of_zap.get(index):
            return {"zap": index + 1, "good": None, "why": "not reached"}
        why = []
        late = [c for c in over_by_zap.get(index + 1, []) if c in ("apInit", "apPlay")]
        if late:
            why.append("over bound: " + ", ".join(late))
        if following["play"] == "-1":
            why.append("apPlay refused")
        else:
            key = playback_of_zap.get(index + 1)
            ends = len(playbacks[key]["ends"]) if key in playbacks else 0
            if ends != 1:
                why.append("%d END events" % ends)
            elif bad_end(key):
                why.append("its playback too: " + bad_end(key))
        return {"zap": index + 1, "good": not why, "why": "; ".join(why),
                "outcome": following["outcome"], "kind": following["kind"]}

    deaths, abandoned = [], []
    for index, key in sorted(playback_of_zap.items()):
        what = bad_end(key)
        if what is None:
            continue
        zap = zap_by_index.get(index, {})
        message = next((m for _, _, m in playbacks[key]["ends"]), "")
        item = {"zap": index, "kind": zap.get("kind", "?"), "channel": zap.get("channel", "?"),
                "fault": zap.get("fault", ""), "outcome": zap.get("outcome", "?"),
                "message": message, "next": next_zap(index)}
        (abandoned if what == "abandoned" else deaths).append(item)
    player_rss = [float(c["player_rss_kib"]) for part in census for c in part
                  if "player_rss_kib" in c and float(c["player_rss_kib"]) > 0]
    player_counts = [int(c["players"]) for part in census for c in part if "players" in c]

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
        "playbacks": len(playbacks),
        "ends_by_reason": ends_by_reason,
        "error_categories": error_categories,
        "playbacks_not_ended_once": end_problems,
        # Starts whose playback number the process had given before (the header counts them up
        # per process).
        "playback_numbers_reused": numbers_reused,
        "player_deaths": deaths,
        "abandoned_teardowns": abandoned,
        "player_rss_kib": spread(player_rss),
        "players_at_census": spread(player_counts),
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


def known(value):
    """A census count, or NaN (gnuplot leaves it out) when the side could not count it."""
    return value if float(value) >= 0 else "NaN"


def main():
    results, report_path, plot_dir = sys.argv[1:4]
    header = sys.argv[4] if len(sys.argv) > 4 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "include", "apcore.h")
    names = (enum_names(header, "AP_EVENT_"), enum_names(header, "AP_END_"),
             enum_names(header, "AP_ERROR_"))
    os.makedirs(plot_dir, exist_ok=True)
    report = {"cpus": os.cpu_count(), "sides": {}}
    run_started = float(open(os.path.join(results, "started")).read())
    censuses = {}
    for side in SIDES:
        folder = os.path.join(results, side)
        if os.path.isdir(folder):
            report["sides"][side], censuses[side] = side_report(folder, run_started, names)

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
        # Every call over its bound fails a library side. bare_too marks those a bare side had
        # as well, on the same kind of channel in this run (the sides' calls come at slightly
        # different moments, so the same zap need not show it on both): GStreamer blocked
        # there, and the library's bound still has to hold.
        shared = {(o["call"], o["kind"]) for name, other in report["sides"].items()
                  if name.startswith("bare") for o in other["over_bound"]}
        for item in data["over_bound"]:
            item["bare_too"] = (item["call"], item["kind"]) in shared
            failures.append("%s: %s took %.3f s in zap %d (bound %.0f s%s)" %
                            (side, item["call"], item["seconds"], item["zap"], item["bound"],
                             "; a bare side too" if item["bare_too"] else ""))
        for item in data["playbacks_not_ended_once"]:
            failures.append("%s: playback %d (zap %s) had %d END events" %
                            (side, item["playback"], item["zap"], item["ends"]))
        for what, items in (("player death", data["player_deaths"]),
                            ("abandoned teardown", data["abandoned_teardowns"])):
            for item in items:
                if item["next"]["good"] is False:
                    failures.append("%s: %s in zap %d, then zap %d was not good: %s" %
                                    (side, what, item["zap"], item["next"]["zap"],
                                     item["next"]["why"]))
    targets = {}
    for lib in ("lib", "lib-arena2", "proc", "proc-arena2"):
        bare = "bare" + lib[lib.index("-"):] if "-" in lib else "bare"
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
    if "proc" in report["sides"]:
        data = report["sides"]["proc"]
        growth = data["growth_per_1000_zaps"]["rss_kib"]
        judged = data["zaps"] >= RSS_TARGET_ZAPS
        met = growth is not None and growth < RSS_TARGET_KIB
        targets.setdefault("proc", {})["host_rss_growth_under_1_mib"] = {
            "rule": "host RSS growth < %d KiB per 1,000 zaps (default arenas; judged from %d zaps)"
                    % (RSS_TARGET_KIB, RSS_TARGET_ZAPS),
            "value": growth, "met": met, "judged": judged,
            "player_rss_growth_kib_per_1000_zaps": data["growth_per_1000_zaps"]["player_rss_kib"]}
        if judged and not met:
            failures.append("proc: the host's RSS grew %s KiB per 1,000 zaps (under %d asked)"
                            % (growth, RSS_TARGET_KIB))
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
                # A host without GStreamer (proc) counts no objects: -1, not drawn.
                handle.write("%s %.3f %.1f %s %s %s %s %.1f\n" % (
                    c["zap"], float(c["time"]) / 60, float(c["rss_kib"]) / 1024, c["fds"],
                    c["threads"], known(c["gst_objects"]), known(c["mini_objects"]),
                    float(c.get("player_rss_kib", 0)) / 1024))
    png = os.path.join(os.path.dirname(os.path.abspath(report_path)), "report.png")
    styles = {"lib": "lc rgb '#c0392b' lw 2", "bare": "lc rgb '#2471a3' lw 2",
              "proc": "lc rgb '#1e8449' lw 2",
              "lib-arena2": "lc rgb '#e59866' lw 2 dt 2", "bare-arena2": "lc rgb '#85c1e9' lw 2 dt 2",
              "proc-arena2": "lc rgb '#82e0aa' lw 2 dt 2"}
    panels = [(3, "RSS of the host (MiB)"), (8, "RSS of the player processes (MiB; proc)"),
              (4, "open descriptors of the host"), (5, "threads of the host"),
              (6, "live GStreamer objects in the host (since the first census)")]
    title_bits = []
    for side, data in report["sides"].items():
        title_bits.append("%s %d zaps" % (side, data["zaps"]))
    lines = ["set terminal pngcairo size 1200,1300 font 'sans,10'",
             "set output '%s'" % png,
             "set multiplot layout 3,2 title 'soak: %s'" % ", ".join(title_bits),
             "set key top left", "set grid", "set xlabel 'minutes'"]
    for column, title in panels:
        lines.append("set title '%s'" % title)
        plots = ["'%s' using 2:%d with lines %s title '%s'" %
                 (os.path.join(plot_dir, side + ".dat"), column, styles[side], side)
                 for side in censuses
                 # The player's RSS is the proc side's alone; a proc host counts no objects.
                 if (column != 8 or side.startswith("proc"))
                 and (column != 6 or not side.startswith("proc"))]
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
        if side.startswith("bare"):
            continue
        print("soak: %-11s       %d playbacks (%d numbers given again), ends %s; errors %s; %d "
              "player deaths, %d abandoned teardowns%s" % (
                  side, data["playbacks"], data["playback_numbers_reused"],
                  ", ".join("%s %d" % kv for kv in sorted(data["ends_by_reason"].items())) or "-",
                  ", ".join("%s %d" % kv for kv in sorted(data["error_categories"].items())) or "-",
                  len(data["player_deaths"]), len(data["abandoned_teardowns"]),
                  "; player RSS p50 %.0f KiB, %+.0f KiB per 1,000 zaps" % (
                      data["player_rss_kib"]["p50"], g["player_rss_kib"] or 0)
                  if data["player_rss_kib"]["count"] else ""))
    for fault in gstreamer_own:
        print("soak: GStreamer's own (a bare side): " + fault)
    for failure in failures:
        print("soak: FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
