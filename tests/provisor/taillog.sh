# Logs of every shape the tail must cut, one instance home each.
h=$VESSA9_HOME/logs
rm -rf "$h"; mkdir -p "$h"
mk() { mkdir -p "$h/$1"; }
mk missing
mk exact; { printf 'first line\n'; head -c 2036 /dev/zero | tr '\0' 'e'; printf '\n'; } >"$h/exact/vessa.out.txt"
mk over; { printf 'first line\n'; head -c 2037 /dev/zero | tr '\0' 'o'; printf '\n'; } >"$h/over/vessa.out.txt"
mk nobreak; { printf 'start\n'; head -c 3000 /dev/zero | tr '\0' 'n'; } >"$h/nobreak/vessa.out.txt"
# The window of 2048 bytes starts one byte before a CR LF.
mk crlf; { head -c 1000 /dev/zero | tr '\0' 'p'; printf 'X\r\nafter crlf'; head -c 2035 /dev/zero | tr '\0' 'c'; } >"$h/crlf/vessa.out.txt"
# The window's only break is its last byte.
mk lastbreak; { printf 'a\n'; head -c 2047 /dev/zero | tr '\0' 'l'; printf '\n'; } >"$h/lastbreak/vessa.out.txt"
mk tail100; { i=0; while [ $i -lt 40 ]; do printf 'line %02d of the log\n' $i; i=$((i + 1)); done; } >"$h/tail100/vessa.out.txt"
mk utf8; { printf 'x\n'; i=0; while [ $i -lt 700 ]; do printf 'é'; i=$((i + 1)); done; printf '\nlast é\n'; } >"$h/utf8/vessa.out.txt"
mk zero; ln -s /dev/zero "$h/zero/vessa.out.txt"
mk linked; printf 'secret\n' >"$h/linked.target"; ln -s "$h/linked.target" "$h/linked/vessa.out.txt"
mk fifo; mkfifo "$h/fifo/vessa.out.txt"
mk folder; mkdir "$h/folder/vessa.out.txt"
# 200 MB, sparse but for its last line.
mk big; truncate -s 200000000 "$h/big/vessa.out.txt"; printf '\nthe last line\n' >>"$h/big/vessa.out.txt"
