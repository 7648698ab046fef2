"""The counts of every test run, from the JUnit reports that the test runs
of the build folders given wrote to their results/ folder: per build and
area, then skips with their reasons, then one closing line for all.

Usage: summary.py [--environment NAME --label WORD] BUILD_DIR...
"""

import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def reason_of(skipped):
    """A skip's reason, on one line: GoogleTest writes the test's file and
    line before it, which say nothing to the reader."""
    message = skipped.get("message", "")
    location, _, rest = message.partition("\n")
    if rest and re.fullmatch(r"\S+:\d+", location):
        message = rest
    return " ".join(message.split())


def counts(report):
    passed = failed = skipped = 0
    reasons = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.find("skipped") is not None:
            skipped += 1
            reasons.append(f"{case.get('classname')}.{case.get('name')}: {reason_of(case.find('skipped'))}")
        elif case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("result") == "skipped" or case.get("status") == "notrun":
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped, reasons


def main(folders, environment=None, label=None):
    total = [0, 0, 0]
    all_reasons = []
    print(f"== Test summary{' on ' + environment if environment else ''}")
    for folder in folders:
        for report in sorted(Path(folder, "results").glob("*.xml")):
            passed, failed, skipped, reasons = counts(report)
            total = [total[0] + passed, total[1] + failed, total[2] + skipped]
            all_reasons += [f"{folder}: {reason}" for reason in reasons]
            print(f"   {folder:16} {report.stem:22} {passed:4} passed {failed:4} failed {skipped:4} skipped")
    for reason in all_reasons:
        print(f"   skipped: {reason}")
    prefix = f"{label}: " if label else ""
    print(f"{prefix}{total[0]} passed, {total[1]} failed, {total[2]} skipped")
    return 1 if total[1] else 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    options = {}
    while arguments[:1] in (["--environment"], ["--label"]) and len(arguments) > 1:
        options[arguments[0][2:]], arguments = arguments[1], arguments[2:]
    if not arguments:
        sys.exit(__doc__)
    sys.exit(main(arguments, **options))
