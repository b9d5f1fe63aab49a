#!/bin/sh
# A notice program for the tests: appends what it was given to the file $1,
# one "arg=" line per argument, then the notice's variables, then "--".
out="$1"
shift
{
    for a in "$@"; do printf 'arg=%s\n' "$a"; done
    for v in MV_NOTICE MV_GROUP MV_GROUP_ID MV_REPORT_TITLE MV_FIRST_FAILED MV_ERROR MV_PERIODS_OWED; do
        eval "printf '%s=%s\n' $v \"\$$v\""
    done
    printf -- '--\n'
} >> "$out"
