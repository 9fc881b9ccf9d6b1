# Sourced by setup.sh and test.sh: configures and builds one CMake preset,
# surviving a clock that steps back while the tree is being built.
#
# When the machine's clock steps back (a virtual machine resynchronising, for
# one), every file written before the step is dated in the future. Ninja then
# finds its manifest older than the CMakeLists.txt it came from however often
# it regenerates it, and stops with "manifest 'build.ninja' still dirty after
# 100 tries". Moving the dates of the whole tree back by one amount, so that
# the newest file is dated a second ago, ends that and keeps every file's
# place in time beside the others: what was built after its sources still
# is, and what was older than its sources still is.

# Moves the dates of every file and folder of the tree (sources and build
# folders, not .git) back when any of them is dated more than two seconds
# in the future. Prints how many were.
settle_future_mtimes() {
  find . -path ./.git -prune -o \( -type f -o -type d \) -print0 | perl -0 -e '
    use strict;
    use Time::HiRes qw(time lstat utime);
    my $now = time;
    my (%modified, $newest, $future);
    $newest = 0;
    $future = 0;
    while (my $path = <STDIN>) {
      chomp $path;
      my @status = lstat($path) or next;
      $modified{$path} = $status[9];
      $newest = $status[9] if $status[9] > $newest;
      ++$future if $status[9] > $now + 2;
    }
    if ($future > 0) {
      my $shift = $newest - $now + 1;
      while (my ($path, $time) = each %modified) {
        utime($time - $shift, $time - $shift, $path);
      }
    }
    print "$future\n";'
}

# build_preset PRESET [cmake --build arguments...]
# Configures and builds PRESET. A failed build that left files dated in the
# future is tried again once the dates are settled; any other failure ends
# the script.
build_preset() {
  local preset=$1 try moved
  shift
  moved=$(settle_future_mtimes)
  for try in 1 2 3; do
    [ "$moved" -eq 0 ] || echo "build: $moved files were dated in the future (the clock stepped back); moved the tree's dates back" >&2
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" "$@"; then
      return 0
    fi
    moved=$(settle_future_mtimes)
    [ "$moved" -gt 0 ] || return 1
    echo "build: the $preset build failed with files dated in the future; trying again" >&2
  done
  return 1
}
