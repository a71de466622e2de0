#!/usr/bin/env bash
# Downloads the source package PACKAGE in exactly VERSION from the machine's
# own Debian archive into DEST (apt-get source --download-only: the .dsc and
# its tarballs, unpacked by nobody), unless DEST/.complete says it already
# holds them. apt runs with a configuration of its own in APT_DIR (its
# sources list, whose deb-src entry scripts/debian_sources.py derives from
# the machine's own deb entry, its lists and its cache), so the machine's apt
# setup stays as it is and no host is named here. apt's output goes to LOG;
# on failure its end is printed and the script fails, naming the package.
# Usage: scripts/debian_source.sh PACKAGE VERSION DEST APT_DIR LOG
set -euo pipefail
here=$(realpath "$(dirname "$0")")
package=$1
version=$2
dest=$3
apt=$4
log=$5

[ -f "$dest/.complete" ] && exit 0
rm -rf "$apt" "$dest"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$dest"
dest=$(realpath "$dest")
python3 "$here/debian_sources.py" > "$apt/sources.list.d/debian-source.sources"
options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d"
         -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
if ! (apt-get "${options[@]}" update &&
      cd "$dest" && apt-get "${options[@]}" source --download-only "$package=$version") > "$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "FAILED: the sources of $package $version could not be downloaded (log: $log)" >&2
  exit 1
fi
touch "$dest/.complete"
