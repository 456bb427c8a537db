#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes CHANGELOG.md as a Debian changelog, the form a package's changelog.gz takes.

    debian-changelog.py CHANGELOG.md PACKAGE "NAME <MAIL>" OUTPUT

Each "## VERSION (YYYY-MM-DD)" heading starts an entry; its "- " items (continued on lines
indented by two blanks) become the entry's "  * " lines, wrapped below 80 columns, with
Markdown's backticks taken out. The entry's time is midnight UTC of its date, so the same
CHANGELOG.md always gives the same bytes. Anything else in the file is not carried over.
"""
import datetime
import email.utils
import re
import sys
import textwrap

# Debian's tools and lintian want changelog lines shorter than 80 columns.
Width = 79
# A released version goes to the archive's development suite in Debian's own changelogs.
Distribution = "unstable"

Heading = re.compile(r"^## (?P<version>[0-9][0-9A-Za-z.+~]*) \((?P<date>\d{4}-\d{2}-\d{2})\)\s*$")


def fail(message):
    sys.exit(f"debian-changelog.py: {message}")


def entries(text):
    """[(version, date, [item, ...]), ...] in the order of the file."""
    result = []
    item = None
    for number, line in enumerate(text.splitlines(), 1):
        heading = Heading.match(line)
        if heading:
            result.append((heading["version"], datetime.date.fromisoformat(heading["date"]), []))
            item = None
        elif line.startswith("## "):
            fail(f"line {number}: a version heading is '## VERSION (YYYY-MM-DD)'")
        elif result and line.startswith("- "):
            item = [line[2:].strip()]
            result[-1][2].append(item)
        elif result and item is not None and line.startswith("  ") and line.strip():
            item.append(line.strip())
        else:
            item = None
    for version, _, items in result:
        if not items:
            fail(f"version {version} lists no change")
    if not result:
        fail("no '## VERSION (YYYY-MM-DD)' heading")
    return result


def main():
    if len(sys.argv) != 5:
        fail("usage: debian-changelog.py CHANGELOG.md PACKAGE 'NAME <MAIL>' OUTPUT")
    source, package, maintainer, output = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    out = []
    for version, date, items in entries(text):
        out.append(f"{package} ({version}) {Distribution}; urgency=medium")
        out.append("")
        for item in items:
            words = " ".join(item).replace("`", "")
            out.extend(textwrap.wrap(words, Width, initial_indent="  * ", subsequent_indent="    ",
                                     break_on_hyphens=False, break_long_words=False))
        stamp = datetime.datetime.combine(date, datetime.time(), datetime.timezone.utc)
        out.append("")
        out.append(f" -- {maintainer}  {email.utils.format_datetime(stamp)}")
        out.append("")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out[:-1]) + "\n")


if __name__ == "__main__":
    main()
