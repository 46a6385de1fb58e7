#!/bin/bash
# runs_as_the_program.sh NYSCRIPT DATA CASE: a script run by nyscript as the
# program runs it, under the "C" locale and with private temporary and
# database folders.
#   czech-path  a data set opens an embedded database whose path holds Czech
#               letters (made with isql-fb, then moved there)
#   temporary   nyTemporaryFileName names a file in nyTemporary itself, and
#               the run leaves nothing behind in that folder
set -u
nyscript=$1 data=$2 case=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export LC_ALL=C
fail() { echo "$*"; head -40 "$dir/err" 2>/dev/null; exit 1; }
case $case in
  czech-path)
    export FIREBIRD_LOCK=$dir/lock FIREBIRD_TMP=$dir/tmp
    unset ISC_USER ISC_PASSWORD
    mkdir -p "$FIREBIRD_LOCK" "$FIREBIRD_TMP"
    printf "set sql dialect 1;\ncreate database '%s' default character set WIN1250;\n%s\n" "$dir/t.fdb" \
      "create table t (id integer); commit; insert into t values (7); commit;" > "$dir/make.sql"
    isql-fb -q -user SYSDBA -i "$dir/make.sql" > "$dir/err" 2>&1 || fail "isql-fb could not make the database"
    folder="$dir/Příliš žluťoučký kůň"
    mkdir -p "$folder" && mv "$dir/t.fdb" "$folder/úpěl.fdb"
    out=$(echo "$folder/úpěl.fdb" | timeout 60 "$nyscript" "$data/czech_database_path.pas" 2>"$dir/err")
    [ "$out" = "id 7" ] || fail "output [$out]"
    ;;
  temporary)
    export XDG_RUNTIME_DIR=$dir/run
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    out=$(timeout 60 "$nyscript" "$data/temporary_names.pas" 2>"$dir/err") || fail "exit status $?"
    folder=$(sed -n 1p <<< "$out") name=$(sed -n 2p <<< "$out")
    [ "$folder" = "$XDG_RUNTIME_DIR/raZorure/" ] || fail "nyTemporary [$folder]"
    [ "$(dirname "$name")/" = "$folder" ] || fail "the name [$name] is not in [$folder]"
    left=$(ls -A "$folder")
    [ -z "$left" ] || fail "left behind in $folder: $left"
    ;;
  *) fail "unknown case $case" ;;
esac
echo "$case: as the program does"
