#!/usr/bin/env bash
# Installs what is missing, builds the server in Release and starts it on a
# local default configuration under run/: the program, VexaServer.properties
# beside it (written once, then yours to edit), the data folder with the
# SQLite database file, the module folder, the web folder (with a first page
# that links the JSON views) and the log folder.
# The server runs in the foreground; Ctrl-C stops it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"

run="$root/run"
mkdir -p "$run/data/modules" "$run/data/web" "$run/logs"
# The configuration is sought beside the program, so the program is copied
# next to it.
cp build/release/server/VexaServer "$run/VexaServer"

config="$run/VexaServer.properties"
if [ ! -f "$config" ]; then
  cat > "$config" <<PROPERTIES
# Ports of the client API and of the engines.
master.client.port = 8080
master.engine.port = 8081
# 1: numbers on the wire are big-endian; 0: the machine's order. Clients and
# engines must use the same.
communication.network.byte.order = 0
max.request.size = 1073741824

log.directory = $run/logs
log.rotation = 1 M
log.archives = 10
log.pattern = %Y-%m-%d %H:%M:%S.%i :%s:%p:%t
log.level = 6

db.path = $run/data/VexaServer.db
module.path = $run/data/modules
web.path = $run/data/web

communication.timeout = 60
heartbeat.check.timeout = 5
heartbeat.timeout = 30
device.major = 3
task.per.device = 16
globalmemory.per.device = 2147483648
max.job.run.time = 600
max.jobstatus.cashe.time = 3600
max.jobresult.cashe.time = 5
memory.type = 0

security.scheme = none
PROPERTIES
  echo "Wrote $config"
fi

db="$run/data/VexaServer.db"
if [ ! -f "$db" ]; then
  # An empty file is an empty SQLite database.
  : > "$db"
  # ---- Catalogue tables: created here from catalogue/schema.sql for a new database ----
  # A half-made database is removed, so that the next run makes it anew.
  if ! sqlite3 -bail "$db" < "$root/catalogue/schema.sql"; then
    rm -f "$db"
    echo "Could not create the catalogue tables in $db" >&2
    exit 1
  fi
  # ---- End of catalogue tables ----
fi

# A first page for a browser that opens the client port; yours to replace.
if [ ! -f "$run/data/web/index.html" ]; then
  cp "$root/web/index.html" "$run/data/web/index.html"
fi

echo "Starting $run/VexaServer (configuration $config)"
cd "$run"
exec "$run/VexaServer"
