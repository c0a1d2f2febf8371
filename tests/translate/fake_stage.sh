#!/usr/bin/env bash
# Stands in for one program of a translation pipeline in null-flush mode:
# answers each NUL-terminated request upper-cased; never answers "HANG" and
# dies on "DIE", like a broken engine would.
while IFS= read -r -d '' chunk; do
  case "$chunk" in
    *HANG*) exec sleep 600 ;;
    *DIE*) exit 3 ;;
  esac
  printf '%s\0' "${chunk^^}"
done
