#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows command line, under Wine, runs a fleet on two simulated units and writes its
# records' workbook, and exports the register's entries of it as a workbook; the host's
# readers then open both as people and scripts do: openpyxl and pandas, and LibreOffice
# where it is installed. Every ID must come back as the text it was, and the durations as
# numbers.
#   usage: check_sheet.sh KESTROVA-SETUP-CLI.EXE WINEPREFIX WINE-RUN
set -euo pipefail

cli=$1 prefix=$2 winerun=$3
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The setup every unit gets: lead byte, ID 001, 9600 baud, radio 1200, ID mode and
# checksum, 64, a character delay of 20, then 0xff.
{
  printf '\x10\x30\x30\x31\xfe\x02\x24\x40\x14'
  head -c 119 /dev/zero | tr '\0' '\377'
} >"$work/batch.eep"
printf '001\n1E3\n010\n0E1\n' >"$work/ids.txt"
# The program sees the host's folders through Wine's drive Z:.
if ! WINEPREFIX=$prefix "$winerun" "$cli" fleet "Z:$work/batch.eep" --port simulated:1 \
  --port simulated:2 --ids-file "Z:$work/ids.txt" --record "Z:$work/batch.csv" \
  --register "Z:$work/register.sqlite" >"$work/fleet.log" 2>&1; then
  cat "$work/fleet.log" >&2
  echo "FAIL: the fleet did not end in success" >&2
  exit 1
fi
sheet=$work/batch.csv.xlsx
[ -f "$sheet" ] || { echo "FAIL: the fleet wrote no batch.csv.xlsx" >&2; exit 1; }

"$python" - "$sheet" <<'PY'
import sys
import openpyxl
import pandas

rows = list(openpyxl.load_workbook(sys.argv[1], read_only=True).active.iter_rows(values_only=True))
header = list(rows[0])
assert header[:10] == ['start', 'end', 'port', 'kind', 'firmware', 'banner', 'id', 'sent',
                       'result', 'duration_ms'], header
ids = sorted(row[6] for row in rows[1:])
assert ids == ['001', '010', '0E1', '1E3'], ids
for row in rows[1:]:
    assert all(isinstance(cell, str) for cell in row[:9]), row
    assert isinstance(row[9], int), row
frame = pandas.read_excel(sys.argv[1], dtype=str)
assert sorted(frame['id']) == ['001', '010', '0E1', '1E3'], list(frame['id'])
assert set(frame['firmware']) == {'2.1'}, list(frame['firmware'])
PY

if ! WINEPREFIX=$prefix "$winerun" "$cli" register --register "Z:$work/register.sqlite" \
  -o "Z:$work/register.xlsx" >"$work/register.log" 2>&1; then
  cat "$work/register.log" >&2
  echo "FAIL: the register's export did not end in success" >&2
  exit 1
fi
"$python" - "$work/register.xlsx" <<'PY'
import sys
import openpyxl
import pandas

rows = list(openpyxl.load_workbook(sys.argv[1], read_only=True).active.iter_rows(values_only=True))
header = list(rows[0])
assert header[:3] == ['entry', 'start', 'duration_ms'] and header[11] == 'id', header
ids = sorted(row[11] for row in rows[1:])
assert ids == ['001', '010', '0E1', '1E3'], ids
for row in rows[1:]:
    assert isinstance(row[2], int), row
    assert all(isinstance(cell, str) for cell in row[8:13]), row
frame = pandas.read_excel(sys.argv[1], dtype=str)
assert sorted(frame['id']) == ['001', '010', '0E1', '1E3'], list(frame['id'])
PY

if soffice=$(command -v soffice); then
  "$soffice" "-env:UserInstallation=file://$work/profile" --headless \
    --convert-to csv --outdir "$work/shown" "$sheet" >/dev/null 2>&1
  shown=$(cut -d, -f7 "$work/shown/batch.csv.csv" | LC_ALL=C sort | tr '\n' ' ')
  [ "$shown" = "001 010 0E1 1E3 id " ] || { echo "FAIL: LibreOffice shows the IDs as $shown" >&2; exit 1; }
fi
echo "the Windows fleet's and register's workbooks read back in every reader"
