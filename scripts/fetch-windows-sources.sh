#!/usr/bin/env bash
# Fetches the Debian source packages of the image libraries that the Windows build compiles
# (libjpeg-turbo, libpng1.6 from bookworm main) into DIR, default .windows-sources/.
# apt checks them against the archive's signed index. A private sources list and lists
# directory keep the machine's apt configuration untouched. Does nothing when DIR has them.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-$(pwd)/.windows-sources}
packages=(libjpeg-turbo libpng1.6)

have_all=1
for p in "${packages[@]}"; do
  compgen -G "$dir/${p}_*.dsc" >/dev/null || have_all=0
done
[ $have_all -eq 1 ] && exit 0

mkdir -p "$dir"
apt_dir=$(mktemp -d)
trap 'rm -rf "$apt_dir"' EXIT
chmod 755 "$apt_dir"
mkdir -p "$apt_dir/lists/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
          -o "Dir::State::Lists=$apt_dir/lists")

echo "fetch-windows-sources: ${packages[*]} into $dir"
apt-get "${apt_opts[@]}" update -qq
# Fetch into a directory apt's unprivileged download user may write, then move.
mkdir "$apt_dir/get"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$apt_dir/get"; fi
(cd "$apt_dir/get" && apt-get "${apt_opts[@]}" source --download-only -qq "${packages[@]}")
find "$apt_dir/get" -maxdepth 1 -type f \( -name '*.dsc' -o -name '*.tar.*' \) -exec mv {} "$dir/" \;
