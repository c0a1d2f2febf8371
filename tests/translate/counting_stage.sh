#!/usr/bin/env bash
# A program of a null-flush pipeline that keeps state from one request to
# the next: appends "|", its name ($1) and how many requests it has answered.
# $2, when given, is how long it takes to start (seconds), like a program
# loading its data. A leading -d is ignored; a request containing COMPLAIN
# makes it write to standard error, as the tagger does when its model changes.
[ "$1" = -d ] && shift
[ -n "$2" ] && sleep "$2"
count=0
while IFS= read -r -d '' chunk; do
  count=$((count + 1))
  case "$chunk" in *COMPLAIN*) echo "model changed" >&2 ;; esac
  printf '%s|%s%d\0' "$chunk" "$1" "$count"
done
