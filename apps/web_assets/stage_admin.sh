#!/bin/sh
# Fills STAGE with the admin app's folder as the module holds it: the
# committed files of APP, the images drawn from ASSETS/images.txt, and the
# client libraries from ASSETS/node_modules at the paths the pages load.
# Usage: stage_admin.sh APP ASSETS STAGE
set -e
app=$1 assets=$2 stage=$3
modules=$assets/node_modules
for f in jquery/dist/jquery.min.js free-jqgrid/js/jquery.jqgrid.min.js free-jqgrid/css/ui.jqgrid.min.css; do
  if [ ! -f "$modules/$f" ]; then
    echo "stage_admin.sh: $modules/$f is missing; run scripts/setup.sh (npm ci --ignore-scripts in $assets)" >&2
    exit 1
  fi
done
rm -rf "$stage"
mkdir -p "$stage"
cp -R "$app/." "$stage/"
sh "$assets/make_images.sh" "$assets/images.txt" "$stage/images"
mkdir -p "$stage/js/grid" "$stage/css/grid"
cp "$modules/jquery/dist/jquery.min.js" "$stage/js/jquery-1.3.2.min.js"
cp "$modules/free-jqgrid/js/jquery.jqgrid.min.js" "$stage/js/grid/jquery.jqgrid.min.js"
cp "$modules/free-jqgrid/css/ui.jqgrid.min.css" "$stage/css/grid/ui.jqgrid.min.css"
