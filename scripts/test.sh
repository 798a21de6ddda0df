#!/usr/bin/env bash
# Builds every target and runs the whole test suite. First installs, with apt-get, what a fresh
# Debian 12 machine lacks (scripts/install-deps.sh). Needs root: the process tests make network
# namespaces of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# iputils ping is the peer the network tests measure against.
packages=(g++ cmake ninja-build libgtest-dev iproute2 iputils-ping procps util-linux)
# vakto-report: its two header-only libraries; the chart test renders with rsvg-convert, checks
# the SVG with xmllint and reads the PNG with zlib.
packages+=(libcli11-dev nlohmann-json3-dev librsvg2-bin libxml2-utils zlib1g-dev)
# Its zones (the date library over the system's zoneinfo), and Prometheus (promtool and the
# server) that checks and loads its metrics, and node_exporter that serves its snapshot.
packages+=(libhowardhinnant-date-dev tzdata prometheus prometheus-node-exporter)
# The HTML report's test draws and prints it with chromium and reads the PDF with pdftotext.
packages+=(chromium poppler-utils)
bash scripts/install-deps.sh "${packages[@]}"

configure build/linux -DVAKTO_WERROR=ON -DVAKTO_TESTS_REQUIRED=ON
build build/linux
# The Windows builds under Wine (label windows), the package checks (label package), which
# look at the Windows builds' zips too, and the reliability checks run after the rest.
ctest --test-dir build/linux --output-on-failure --no-tests=error -j2 -LE 'package|windows|reliability'

bash scripts/test-windows.sh
ctest --test-dir build/linux --output-on-failure --no-tests=error -j2 -L package
bash scripts/test-reliability.sh
