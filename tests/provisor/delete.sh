# The homes: one holds only a/b/c.txt; two holds a file that cannot be
# deleted (immutable), a link to a folder outside it and a link to a file
# there; three is kept on disk.
h=$VESSA9_HOME
[ -d "$h/homes" ] && chattr -R -i "$h/homes" 2>/dev/null
rm -rf "$h/homes" "$h/outside"
mkdir -p "$h/homes/one/a/b" "$h/homes/two/keep" "$h/homes/two/gone_away/deep" "$h/homes/three" "$h/outside/inner"
echo c >"$h/homes/one/a/b/c.txt"
echo x >"$h/homes/two/x.txt"
echo l >"$h/homes/two/keep/locked.txt"
echo o >"$h/homes/two/keep/other.txt"
echo d >"$h/homes/two/gone_away/deep/d.txt"
echo s >"$h/outside/secret.txt"
echo i >"$h/outside/inner/i.txt"
ln -s "$h/outside" "$h/homes/two/out"
ln -s "$h/outside/secret.txt" "$h/homes/two/secret.link"
echo y >"$h/homes/three/y.txt"
chattr +i "$h/homes/two/keep/locked.txt"
