#!/usr/bin/env bash
# Installs quarvel into .venv and runs it on the example evaluation that ships in the repo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
python3 -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip
.venv/bin/python -m pip install -q .
.venv/bin/quarvel analyze examples/eval-results.json
