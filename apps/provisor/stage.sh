#!/bin/sh
# Fills STAGE with provisor's application folder as the program embeds it:
# the committed pages and scripts of APP, its own static files, the images
# drawn from the tables, the DOM library npm fetched into
# ASSETS/node_modules at the three paths the 3.x pages used, and a
# plain-text copy of the _init module.
# Usage: stage.sh APP STATIC IMAGES JSIMAGES ASSETS STAGE
set -e
app=$1 static=$2 images=$3 jsimages=$4 assets=$5 stage=$6
jquery=$assets/node_modules/jquery/dist/jquery.min.js
if [ ! -f "$jquery" ]; then
  echo "stage.sh: $jquery is missing; run scripts/setup.sh (npm ci --ignore-scripts in $assets)" >&2
  exit 1
fi
rm -rf "$stage"
mkdir -p "$stage"
cp -R "$app/." "$static/." "$stage/"
cp "$app/_init.vessa" "$stage/_init.vessa~"
sh "$assets/make_images.sh" "$images" "$stage/images"
sh "$assets/make_images.sh" "$jsimages" "$stage/js/images"
sh "$assets/make_images.sh" /dev/stdin "$stage" <<TABLE
favicon.ico	ico	16x16
TABLE
for name in jquery-1.6.min.js jquery-1.5.1.min.js jquery.js; do
  cp "$jquery" "$stage/js/$name"
done
