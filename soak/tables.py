#!/usr/bin/env python3
"""The soak's tables for docs/reliability.md, in Markdown, from a report.json of make soak:

    soak/tables.py build/soak/report.json > tables.md

The sides table (zaps, hangs, crashes, calls over their bound, growth per 1,000 zaps), the
playbacks' ends (reasons, error categories, player deaths and abandoned teardowns with their next
zap), the times of the calls and the start times per channel kind (lib, proc and bare with
glibc's default arenas), and the targets. Paste them under "The 60-minute run" and write the
text around them from what they show.
"""
import json
import sys

ORDER = ["lib", "proc", "bare", "lib-arena2", "proc-arena2", "bare-arena2"]


def number(value, form="%+.0f"):
    return "-" if value is None else form % value


def spread(item, digits=4):
    if not item or not item.get("count"):
        return "-"
    return " / ".join(("%." + str(digits) + "f") % item[k] for k in ("p50", "p99", "max"))


def main():
    report = json.load(open(sys.argv[1]))
    sides = [s for s in ORDER if s in report["sides"]]
    out = []
    out.append("| side | zaps | zaps/min | hangs | crashes | calls over bound (a bare side's "
               "too) | RSS KiB | player RSS KiB | descriptors | threads | GStreamer objects "
               "| mini objects |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for side in sides:
        data = report["sides"][side]
        g = data["growth_per_1000_zaps"]
        over = data["over_bound"]
        shared = sum(1 for o in over if o.get("bare_too"))
        over_text = "%d" % len(over) if side.startswith("bare") else "%d (%d)" % (len(over), shared)
        out.append("| %s | %d | %.1f | %d | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            side, data["zaps"], data["zaps_per_minute"], len(data["hangs"]), len(data["crashes"]),
            over_text, number(g["rss_kib"]),
            number(g.get("player_rss_kib")) if side.startswith("proc") else "",
            number(g["fds"], "%+.2f"), number(g["threads"], "%+.2f"),
            number(g["gst_objects"], "%+.1f"), number(g["mini_objects"], "%+.1f")))
    out.append("")
    out.append("Second half of the longest part, RSS KiB per 1,000 zaps: " + "; ".join(
        "%s %s" % (side, number(report["sides"][side]["growth_per_1000_zaps_second_half"]
                                ["rss_kib"])) for side in sides) + ".")
    out.append("")

    library = [s for s in sides if not s.startswith("bare")]
    out.append("| side | playbacks | ended: stopped / end of stream / error | error categories "
               "| not ended once | player deaths (next zap good) | abandoned teardowns (next zap "
               "good) | player RSS p50 / p99 / max (MiB) |")
    out.append("|---|---|---|---|---|---|---|---|")
    for side in library:
        data = report["sides"][side]
        ends = data.get("ends_by_reason", {})
        categories = ", ".join("%s %d" % kv for kv in sorted(data.get("error_categories",
                                                                        {}).items())) or "-"

        def judged(items):
            good = sum(1 for i in items if i["next"]["good"])
            return "%d (%d)" % (len(items), good)
        rss = data.get("player_rss_kib", {})
        rss_text = ("%.0f / %.0f / %.0f" % (rss["p50"] / 1024, rss["p99"] / 1024,
                                            rss["max"] / 1024)) if rss.get("count") else "-"
        out.append("| %s | %d | %d / %d / %d | %s | %d | %s | %s | %s |" % (
            side, data.get("playbacks", 0), ends.get("stopped", 0), ends.get("eos", 0),
            ends.get("error", 0), categories, len(data.get("playbacks_not_ended_once", [])),
            judged(data.get("player_deaths", [])), judged(data.get("abandoned_teardowns", [])),
            rss_text))
    out.append("")
    for side in library:
        data = report["sides"][side]
        for what, items in (("player death", data.get("player_deaths", [])),
                            ("abandoned teardown", data.get("abandoned_teardowns", []))):
            for i in items:
                n = i["next"]
                out.append("- %s, zap %d: %s (%s%s), %s; \"%s\"; next zap %d: %s" % (
                    side, i["zap"], what, i["channel"], ", " + i["fault"] if i["fault"] else "",
                    i["outcome"], i["message"], n["zap"],
                    "good (%s, %s)" % (n.get("kind"), n.get("outcome")) if n["good"]
                    else "not reached" if n["good"] is None else "NOT GOOD: " + n["why"]))
    out.append("")

    shown = [s for s in ("lib", "proc", "bare") if s in report["sides"]]
    out.append("| call | " + " | ".join("%s count | %s p50 / p99 / max (s)" % (s, s)
                                        for s in shown) + " |")
    out.append("|---|" + "---|---|" * len(shown))
    calls = sorted({c for s in shown for c in report["sides"][s]["calls"]})
    for call in calls:
        cells = []
        for side in shown:
            item = report["sides"][side]["calls"].get(call, {"count": 0})
            cells += [str(item["count"]), spread(item)]
        out.append("| `%s` | %s |" % (call, " | ".join(cells)))
    out.append("")
    out.append("| channel kind | " + " | ".join("%s starts | %s p50 / p99 / max (s)" % (s, s)
                                                for s in shown) + " |")
    out.append("|---|" + "---|---|" * len(shown))
    kinds = sorted({k for s in shown for k in report["sides"][s]["start_seconds_by_kind"]})
    for kind in kinds:
        cells = []
        for side in shown:
            item = report["sides"][side]["start_seconds_by_kind"].get(kind, {"count": 0})
            cells += [str(item["count"]), spread(item, 3)]
        out.append("| %s | %s |" % (kind, " | ".join(cells)))
    out.append("")
    out.append("Targets: " + json.dumps(report.get("targets", {}), sort_keys=True))
    out.append("")
    out.append("Failures: " + ("; ".join(report["failures"]) if report["failures"] else "none") +
               ". A bare side's own: " + ("; ".join(report.get("bare_side_faults", [])) or "none")
               + ".")
    print("\n".join(out))


if __name__ == "__main__":
    main()
