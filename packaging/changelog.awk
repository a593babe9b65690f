# SPDX-License-Identifier: GPL-3.0-or-later
# Reads CHANGELOG.md and writes what is made from it, chosen by -v format=...:
#   version    the newest version and its date, "2.0 2027-01-04"
#   debian     the Debian changelog (-v package=NAME -v maintainer="NAME <ADDRESS>")
#   appstream  the AppStream <release> elements, newest first
# A version's heading is "## VERSION - YYYY-MM-DD"; each entry begins with "- " and goes on
# in lines indented by two blanks. Anything else under a heading is refused, so that
# nothing a reader of CHANGELOG.md sees is left out of what is made from it.

function fail(message) {
  printf "%s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
  failed = 1
  exit 1
}

BEGIN { versions = 0; inEntry = 0 }

/^## / {
  if ($0 !~ /^## [0-9][0-9.]*[0-9] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)
    fail("a version's heading is \"## VERSION - YYYY-MM-DD\"")
  versions++
  version[versions] = $2
  date[versions] = $4
  entries[versions] = 0
  inEntry = 0
  next
}
versions == 0 { next }
/^- / {
  entries[versions]++
  entry[versions, entries[versions]] = substr($0, 3)
  inEntry = 1
  next
}
/^  [^ ]/ && inEntry {
  text = $0
  sub(/^ +/, "", text)
  entry[versions, entries[versions]] = entry[versions, entries[versions]] " " text
  next
}
/^$/ { inEntry = 0; next }
{ fail("under a version, only entries (\"- ...\") and their indented lines") }

# "Mon, 04 Jan 2027 00:00:00 +0000" from "2027-01-04"; the weekday by Sakamoto's rule.
function debianDate(iso,    y, m, d, offsets, weekday) {
  y = substr(iso, 1, 4) + 0
  m = substr(iso, 6, 2) + 0
  d = substr(iso, 9, 2) + 0
  split("0 3 2 5 0 3 5 1 4 6 2 4", offsets, " ")
  weekday = ((m < 3 ? y - 1 : y) + int((m < 3 ? y - 1 : y) / 4) - int((m < 3 ? y - 1 : y) / 100) \
    + int((m < 3 ? y - 1 : y) / 400) + offsets[m] + d) % 7
  return sprintf("%s, %02d %s %d 00:00:00 +0000",
    substr("SunMonTueWedThuFriSat", weekday * 3 + 1, 3), d,
    substr("JanFebMarAprMayJunJulAugSepOctNovDec", (m - 1) * 3 + 1, 3), y)
}

# The words of text in lines of at most width columns, the first after first, the others
# after rest.
function wrapped(text, first, rest, width,    words, count, i, line, out) {
  count = split(text, words, " ")
  line = first
  out = ""
  for (i = 1; i <= count; i++) {
    if (line != first && line != rest && length(line) + 1 + length(words[i]) > width) {
      out = out line "\n"
      line = rest
    }
    line = line (line == first || line == rest ? "" : " ") words[i]
  }
  return out line "\n"
}

function xmlText(text,    out) {
  gsub(/&/, "\\&amp;", text)
  gsub(/</, "\\&lt;", text)
  gsub(/>/, "\\&gt;", text)
  out = ""
  while (match(text, /`[^`]*`/)) {
    out = out substr(text, 1, RSTART - 1) "<code>" substr(text, RSTART + 1, RLENGTH - 2) "</code>"
    text = substr(text, RSTART + RLENGTH)
  }
  return out text
}

END {
  if (failed)
    exit 1
  if (versions == 0) {
    print FILENAME ": no version heading (\"## VERSION - YYYY-MM-DD\")" > "/dev/stderr"
    exit 1
  }
  for (v = 1; v <= versions; v++) {
    if (entries[v] == 0) {
      print FILENAME ": version " version[v] " has no entries" > "/dev/stderr"
      exit 1
    }
  }
  if (format == "version") {
    print version[1], date[1]
  } else if (format == "debian") {
    for (v = 1; v <= versions; v++) {
      printf "%s%s (%s) unstable; urgency=medium\n\n", (v > 1 ? "\n" : ""), package, version[v]
      for (e = 1; e <= entries[v]; e++) {
        text = entry[v, e]
        gsub(/`/, "", text)
        printf "%s", wrapped(text, "  * ", "    ", 78)
      }
      printf "\n -- %s  %s\n", maintainer, debianDate(date[v])
    }
  } else if (format == "appstream") {
    for (v = 1; v <= versions; v++) {
      printf "    <release version=\"%s\" date=\"%s\">\n", version[v], date[v]
      printf "      <description>\n        <ul>\n"
      for (e = 1; e <= entries[v]; e++)
        printf "          <li>%s</li>\n", xmlText(entry[v, e])
      printf "        </ul>\n      </description>\n    </release>\n"
    }
  } else {
    print "changelog.awk: -v format=version, debian or appstream" > "/dev/stderr"
    exit 2
  }
}
