'use strict';
// Another process that takes part in the lock protocol (lock_participant.py), holding
// locks for a test until it lets them go.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { runtimeDir } = require('./helpers');

const lockFolder = path.join(runtimeDir, 'orvo-coordination');
const lockFile = path.join(lockFolder, 'coordination.lock');
const participant = path.join(__dirname, 'lock_participant.py');

function keyOf(item) {
  return path.join(fs.realpathSync(path.dirname(item)), path.basename(item));
}

// Another process holding the items' locks ([mode, item] pairs) until release() is called.
async function holdLocks(t, pairs) {
  fs.mkdirSync(lockFolder, { recursive: true, mode: 0o700 });
  const child = spawn('python3', [participant, lockFile, 'hold',
    ...pairs.map(([mode, item]) => `${mode}:${keyOf(item)}`)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGKILL'));
  const locked = new Promise((resolve) => child.stdout.once('data', resolve));
  const release = () => new Promise((resolve) => {
    child.once('close', resolve);
    child.stdin.end('\n');
  });
  return { locked, release };
}

async function holdLock(t, item, mode) {
  const holder = await holdLocks(t, [[mode, item]]);
  await holder.locked;
  return holder.release;
}

module.exports = { lockFolder, lockFile, participant, keyOf, holdLocks, holdLock };
