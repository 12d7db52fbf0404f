#!/usr/bin/env bash
# Page test of the interface's banners, notification rule and tones in headless Chromium; the
# modules come from Vite's development server on a free loopback port, stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
node --test --test-concurrency=1 tests/e2e/ui_notify.test.mjs
