'use strict';
// Process groups started by the cluster harness, stopped by their ids whatever way the
// test process ends: gracefully by the harness, at exit and on SIGINT/SIGTERM here, and
// by a detached guard process (guard.js) when this process is killed outright.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const groups = new Set();
let guard = null;

function tell(line) {
  if (!guard) {
    guard = spawn(process.execPath, [path.join(__dirname, 'guard.js')], {
      detached: true,
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    guard.unref();
    guard.stdin.on('error', () => {});
    guard.stdin.unref();
  }
  guard.stdin.write(line + '\n');
}

function track(pgid) {
  groups.add(pgid);
  tell('+' + pgid);
}

function untrack(pgid) {
  groups.delete(pgid);
  tell('-' + pgid);
}

function killGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
    return true;
  } catch {
    return false;
  }
}

function killAll() {
  for (const pgid of groups) killGroup(pgid, 'SIGKILL');
  groups.clear();
}

process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killAll();
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGTERM' ? 15 : 1));
  });
}

// A process that is not our child: gone when /proc has no entry or it is a zombie nobody
// reaps (the machine's init may never reap what it inherits).
function isGone(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return true;
  }
  const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  return state === 'Z' || state === 'X';
}

// Children of `pid` as the kernel lists them (every thread's list).
function childrenOf(pid) {
  const out = [];
  let tasks;
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    try {
      for (const c of fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/)) {
        if (c) out.push(Number(c));
      }
    } catch {
      // the thread ended meanwhile
    }
  }
  return out;
}

// Starts `command` in a process group of its own, output appended to `logFile`.
function startGroup(command, args, { env, logFile, cwd }) {
  const fd = fs.openSync(logFile, 'a');
  let child;
  try {
    child = spawn(command, args, { env, cwd, detached: true, stdio: ['ignore', fd, fd] });
  } finally {
    fs.closeSync(fd);
  }
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
    child.once('error', (err) => resolve({ code: null, signal: null, error: err }));
  });
  if (child.pid) track(child.pid);
  exited.then(() => {
    // The group may outlive its leader (a child not yet gone): untrack only when empty.
    if (!killGroup(child.pid, 0)) untrack(child.pid);
  });
  return { child, pid: child.pid, exited };
}

module.exports = { startGroup, killGroup, isGone, childrenOf, track, untrack };
