#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing.
set -euo pipefail
# libnoise-dev is used only by the noise benchmark, as its peer (it builds and skips the peer without it).
# python3-meshio and assimp-utils are other people's OBJ readers, which a test reads the front end's
# meshes with.
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libtiff-dev nlohmann-json3-dev libpng-dev libnoise-dev
          python3-dev pybind11-dev python3-meshio assimp-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
