# Sourced by the scripts that print one line per step: `step LOG MESSAGE COMMAND...`
# prints MESSAGE, runs COMMAND with all its output in $ORVO_LOG_DIR/LOG.log, and when
# it fails prints the end of that log and the log's path, then exits with its status.
ORVO_LOG_DIR=${ORVO_LOG_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/logs}
mkdir -p "$ORVO_LOG_DIR"

step() {
  local log="$ORVO_LOG_DIR/$1.log" message=$2 status=0
  shift 2
  echo "$message"
  "$@" >"$log" 2>&1 </dev/null || status=$?
  if ((status)); then
    echo "failed: ${message%…} (exit status $status); the end of $log:" >&2
    tail -n 80 "$log" >&2
    exit "$status"
  fi
}
