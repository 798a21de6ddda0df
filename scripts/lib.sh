# Shared by the test scripts.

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
