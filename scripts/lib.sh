# Shared by the test scripts.

# Installs with apt-get whichever of the named Debian packages are not installed yet.
install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# Configures build folder $1 from this tree; further arguments go to cmake. A folder that was
# configured before keeps its generator (the README's first line makes build/linux with CMake's
# default one, and CMake refuses to change it); a new folder gets Ninja.
configure() {
  local build=$1 generator=()
  shift
  [[ -f $build/CMakeCache.txt ]] || generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" "$@"
}

# Builds in folder $1 (further arguments go to cmake --build), on every core: the default
# generator's make would use one.
build() {
  local folder=$1
  shift
  cmake --build "$folder" --parallel "$(nproc)" "$@"
}
