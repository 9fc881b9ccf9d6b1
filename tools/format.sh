#!/usr/bin/env bash
# Formats every C++ source of the tree with the committed .clang-format
# (./test.sh checks that nothing differs from it).
set -euo pipefail
cd "$(dirname "$0")/.."
find source tests bench installer \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i
