#!/usr/bin/env bash
# Builds every target and runs the whole test suite. Installs, with apt-get, what a fresh
# Debian 12 machine lacks. Needs root: the process tests make network namespaces of their own.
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
install_missing "${packages[@]}"

configure build/linux -DVAKTO_WERROR=ON -DVAKTO_TESTS_REQUIRED=ON
build build/linux
ctest --test-dir build/linux --output-on-failure --no-tests=error -j2

bash scripts/test-windows.sh
bash scripts/test-packages.sh build/linux build/win32 build/win64
bash scripts/test-reliability.sh
