#!/usr/bin/env bash
# The C++ of src/, winhost/, tools/ and tests/ as .clang-format has it (Debian's clang-format,
# which scripts/setup-machine.sh installs). Changes nothing; names each file that differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-format.sh
