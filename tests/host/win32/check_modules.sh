#!/usr/bin/env bash
# Reads the Windows modules' tables with objdump: the task library exports
# exactly its ten names at ordinals 1 to 10, each export's every return
# removes exactly its argument bytes (standard call), and every module
# imports only system DLLs; the transport exports
# DllGetInterface and SetCaFile alone.
# Usage: check_modules.sh OBJDUMP BIN_DIR
set -euo pipefail
objdump=$1
bin=$2
fail=0
say() { echo "$*" >&2; fail=1; }

# name:ordinal:argument bytes
expected="GetDllVersion:1:0 GetTaskCount:2:0 GetTaskInfo:3:8 DoTask:4:8 DoOptions:5:8
AreThereOptions:6:4 IncludeThisTask:7:4 ReindexClientra:8:0 RepairJournals:9:0 CompactJournals:10:0"

lib="$bin/cvdbrx.dll"
# "[Ordinal/Name Pointer] Table" rows are "[index] name"; the ordinal is the
# index plus the ordinal base.
base=$("$objdump" -p "$lib" | awk '/Ordinal Base/ && b == "" { b = $NF } END { print b }')
names=$("$objdump" -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[\s*\([0-9]*\)\] \(.*\)$/\1 \2/p')
count=$(printf '%s\n' "$names" | grep -c . || true)
[ "$count" = 10 ] || say "cvdbrx.dll exports $count names, not 10: $(printf '%s ' $names)"
disasm=$("$objdump" -d --no-show-raw-insn "$lib")
for e in $expected; do
  IFS=: read -r name ordinal bytes <<<"$e"
  index=$(printf '%s\n' "$names" | awk -v n="$name" '$2 == n { print $1 }')
  if [ -z "$index" ]; then say "$name is not exported by that name"; continue; fi
  [ $((index + base)) = "$ordinal" ] || say "$name has ordinal $((index + base)), not $ordinal"
  # The export's code, from its label to the next label.
  body=$(printf '%s\n' "$disasm" | awk -v l="<_${name}@${bytes}>:" 'index($0, l) { on = 1; next } on && /^[0-9a-f]+ <.*>:$/ { on = 0 } on')
  [ -n "$body" ] || { say "$name: no code found under _${name}@${bytes}"; continue; }
  if [ "$bytes" = 0 ]; then wrong=$(printf '%s\n' "$body" | grep -E '\sret\s+\$' || true)
  else wrong=$(printf '%s\n' "$body" | grep -E '\sret\s*$|\sret\s+\$' | grep -v "ret\s\+\$0x$(printf '%x' "$bytes")\s*$" || true); fi
  rets=$(printf '%s\n' "$body" | grep -cE '\sret' || true)
  [ "$rets" -gt 0 ] || say "$name: no return instruction found"
  [ -z "$wrong" ] || say "$name: a return that does not remove $bytes bytes: $wrong"
done

# The transport exports DllGetInterface and SetCaFile alone, by their plain
# names.
transport="$bin/cvinetr.dll"
if [ -f "$transport" ]; then
  texports=$("$objdump" -p "$transport" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[\s*[0-9]*\] \(.*\)$/\1/p')
  [ "$(printf '%s ' $texports)" = "DllGetInterface SetCaFile " ] || say "cvinetr.dll exports: $(printf '%s ' $texports)"
else
  say "no cvinetr.dll in $bin"
fi

# Imports: the system's DLLs alone (the Restart Manager's among them). The compiler's run-time is linked into
# each module, the task library holds the platform layer and the engine, and
# it loads the transport by its path, so no module imports another of this
# build's or a run-time DLL.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|bcrypt|ws2_32|winhttp|crypt32|msvcrt|ntdll|version|shlwapi|rstrtmgr)\.dll$'
for m in "$bin"/*.dll "$bin"/*.exe; do
  for dll in $("$objdump" -p "$m" | sed -n 's/^\s*DLL Name: //p'); do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    [[ $lower =~ $allowed ]] || say "$(basename "$m") imports $dll"
  done
done
exit $fail
