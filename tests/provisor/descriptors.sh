mkdir -p "$VESSA9_HOME/homes/one"
printf 'first\nsecond line of the log that runs past the window\n' >"$VESSA9_HOME/homes/one/vessa.out.txt"
