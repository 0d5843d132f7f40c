'use strict';
// Shared by the subscription suites: a fresh cloud root per test (the addon reads the
// root from the environment when a subscription starts), listeners that record their
// calls, waiting for them, and forked children with a process of their own.
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');
const helpers = require('./helpers');

let roots = 0;
// A cloud root that does not exist yet, under its own data folder, used by the
// subscriptions started after this call.
function freshRoot() {
  const data = path.join(helpers.base, `subs-${process.pid}-${++roots}`, 'data');
  process.env.XDG_DATA_HOME = data;
  return path.join(data, 'CloudDocuments');
}

// A signed-in root with one container whose Documents folder holds `files`.
function documentsIn(root, files = ['a.txt']) {
  const docs = path.join(root, 'iCloud~com~orvo~desktop', 'Documents');
  fs.mkdirSync(docs, { recursive: true });
  fs.writeFileSync(path.join(root, '.identity'), 'account-1');
  for (const name of files) fs.writeFileSync(path.join(docs, name), name);
  return docs;
}

// A listener that records the time of each call, its receiver and its argument count.
function recorder() {
  const calls = [];
  // The file is strict code, so `this` is the receiver exactly as given.
  const listener = function listener(...args) {
    calls.push({ at: Date.now(), receiver: this, argc: args.length });
  };
  listener.calls = calls;
  return listener;
}

async function until(condition, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// Waits until `listener` was called `count` times, then for a quiet spell, and asserts
// no more calls came.
async function expectCalls(listener, count, what, quietMs = 1200) {
  await until(() => listener.calls.length >= count, what);
  await sleep(quietMs);
  if (listener.calls.length !== count) {
    throw new Error(`${what}: expected ${count} listener calls, got ${listener.calls.length}`);
  }
}

// Runs a script of children/ in its own Node process; resolves with its exit status,
// signal and output.
function runChild(script, args = [], options = {}) {
  return new Promise((resolve) => {
    execFile(process.execPath,
      [...(options.nodeArgs ?? []), path.join(__dirname, 'children', script), ...args],
      { env: { ...process.env }, timeout: options.timeout ?? 60000 },
      (error, stdout, stderr) => {
        resolve({ code: error ? error.code : 0, signal: error ? error.signal : null, stdout, stderr });
      });
  });
}

// The inotify instances of this process, each with the inodes it watches, as the kernel
// tells them in /proc.
function inotifyInstances() {
  const instances = [];
  for (const fd of fs.readdirSync('/proc/self/fd')) {
    let target;
    try {
      target = fs.readlinkSync(`/proc/self/fd/${fd}`);
    } catch {
      continue;  // closed meanwhile
    }
    if (target !== 'anon_inode:inotify') continue;
    const info = fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8');
    const inodes = [...info.matchAll(/^inotify wd:\S+ ino:([0-9a-f]+)/gm)].map((m) => BigInt(`0x${m[1]}`));
    instances.push({ fd: Number(fd), inodes });
  }
  return instances;
}

function isWatched(folder) {
  const { ino } = fs.statSync(folder, { bigint: true });
  return inotifyInstances().some((instance) => instance.inodes.includes(ino));
}

function setXattr(file, name, value) {
  // Python's os.setxattr, so the suites need no attr tools.
  require('node:child_process').execFileSync('python3', ['-c',
    'import os,sys; os.setxattr(sys.argv[1], sys.argv[2], sys.argv[3].encode(), follow_symlinks=False)',
    file, name, value]);
}

module.exports = {
  ...helpers, freshRoot, documentsIn, recorder, until, expectCalls, runChild, sleep, setXattr,
  inotifyInstances, isWatched,
};
