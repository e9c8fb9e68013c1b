#!/usr/bin/env bash
# The reference ONNX runtime of the recognizer tests, pinned by testing/ort-reference's lock file.
# --ignore-scripts: the package's install script would download from outside the registry, and
# the CPU library it needs is inside the package. Does nothing when the pinned tree is in place.
set -euo pipefail

dir="$(cd "$(dirname "$0")/../../testing/ort-reference" && pwd)"
marker="$dir/node_modules/.package-lock.json"
if [ -f "$marker" ] && [ -f "$dir/node_modules/onnxruntime-node/package.json" ] &&
   cmp -s <(node -p "require(process.argv[1]).packages['node_modules/onnxruntime-node'].version" \
              "$dir/package-lock.json") \
          <(node -p "require(process.argv[1]).version" \
              "$dir/node_modules/onnxruntime-node/package.json"); then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "$(basename "$0"): npm is needed (Node.js with npm) and was not found" >&2
  exit 1
fi
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
