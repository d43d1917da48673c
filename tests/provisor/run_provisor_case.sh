#!/bin/sh
# Runs one registry case as run_case.sh does, in a scratch home whose
# libraries folder holds provisor's module, the test process manager and
# the home creator
# (the build home stays the master home, for the core and the outside
# library). Before each of the case's runs the home's databases go and the
# registry is made anew: from CASE.sql through the sqlite3 shell when the
# case has one, else missing, so that provisor's module body makes it;
# then CASE.sh, when there is one,
# lays out the files the case needs below the scratch home, which is the
# working folder of every run.
# Usage: run_provisor_case.sh RUN_CASE DRIVER CASE.vessa PROVISOR_MODULE MANAGER_MODULE CREATOR_MODULE [VESSA9C LIBDIR]
run_case=$1
driver=$2
case=$3
provisor=$4
manager=$5
creator=$6
shift 6
home=$(mktemp -d) || exit 1
# A case may leave a file made immutable to stand for one that cannot be
# deleted.
trap 'chattr -R -i "$home" 2>/dev/null; rm -rf "$home"' EXIT
mkdir "$home/SQLiteDBs" "$home/VessaLibraries"
ln -s "$provisor" "$manager" "$creator" "$home/VessaLibraries/"
export VESSA9_MASTER_HOME="$VESSA9_HOME" VESSA9_HOME="$home" PROV_TEST_SQL="${case%.vessa}.sql" PROV_TEST_SH="${case%.vessa}.sh"
export RUN_CASE_BEFORE='rm -rf "$VESSA9_HOME/SQLiteDBs"/*; if [ -f "$PROV_TEST_SQL" ]; then sqlite3 "$VESSA9_HOME/SQLiteDBs/vessa9_provisor" <"$PROV_TEST_SQL" || exit 1; fi; if [ -f "$PROV_TEST_SH" ]; then sh "$PROV_TEST_SH" || exit 1; fi'
cd "$home" || exit 1
sh "$run_case" "$driver" "$case" "$@"
