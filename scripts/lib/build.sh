# Sourced by scripts/run-sim and scripts/test: one set of options per build directory, so that
# running one script after the other reuses what the other built.

jobs=$(nproc 2>/dev/null || echo 2)

# configure_build <dir> <generator or "default"> <cmake options...>
configure_build() {
  local dir=$1 generator=$2; shift 2
  local generator_args=()
  [ "$generator" = default ] || generator_args=(-G "$generator")
  # A build directory made with another generator cannot be reused.
  if [ -f "$dir/CMakeCache.txt" ]; then
    local cached
    cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
    if { [ "$generator" = default ] && [ "$cached" != "Unix Makefiles" ]; } \
       || { [ "$generator" != default ] && [ "$cached" != "$generator" ]; }; then
      echo "Removing $dir (made with $cached)"
      rm -rf "$dir"
    fi
  fi
  cmake -S . -B "$dir" "${generator_args[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# The build directory `build`: as shipped, with Ninja, warnings are errors.
configure_main_build() {
  configure_build build Ninja -DCORVASEL_WERROR=ON
}

# The build directory `build-fuzz`: the libFuzzer targets alone, built by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer (the build target fuzz_targets); its tests
# run each target over its seeds.
configure_fuzz_build() {
  configure_build build-fuzz Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCORVASEL_FUZZ=ON \
    -DCORVASEL_BUILD_TESTS=OFF -DCORVASEL_BUILD_BENCH=OFF
}
