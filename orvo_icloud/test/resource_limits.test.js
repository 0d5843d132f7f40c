'use strict';
// Threads and descriptors are resources: a host short of them gets settled promises and
// whole files, never an aborted process or a write rejected for want of a descriptor.
// Each case runs in a child process whose limits are narrowed once it is up.
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { localFolder } = require('./helpers');

// The binary this process loaded, copied where the child's user can read it (the
// checkout may lie in a home no other user can enter).
const loadedBinary = Object.keys(require.cache).find((file) => file.endsWith('.node'));

// The child prints the threads it has once its pool is up and, unless only counting,
// does the work and prints its outcome as one line of JSON.
const child = `
  const fs = require('node:fs');
  const [binary, dir, writes] = [process.argv[1], process.argv[2], Number(process.argv[3])];
  const addon = require(binary);
  const threads = () => Number(/^Threads:\\s+(\\d+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
  (async () => {
    await fs.promises.readFile('/proc/self/status');  // the runtime's pool is up
    process.stdout.write('threads ' + threads() + '\\n');
    if (writes === 0) return;
    const big = Buffer.alloc(3 << 20, 7);
    const results = await Promise.allSettled([
      ...Array.from({ length: writes }, (_, i) => addon.writeFile(dir + '/f' + i, Buffer.from('x' + i))),
      addon.writeFile(dir + '/big', big),
    ]);
    const failures = results.filter((r) => r.status === 'rejected').map((r) => r.reason.message);
    const digest = await addon.sha256(dir + '/big').catch((e) => 'rejected ' + e.message);
    const read = await addon.readFile(dir + '/f0').catch((e) => 'rejected ' + e.message);
    process.stdout.write(JSON.stringify({ failures: failures.slice(0, 3), rejected: failures.length,
      digest, read: String(read) }) + '\\n');
  })();
`;

// Runs the child under prlimit(1) with `limits`, as `uid` when given (a thread limit binds
// only users other than root), within a deadline; returns its folder, threads and outcome.
function runLimited({ uid, limits = [], writes }) {
  const dir = localFolder();
  const home = localFolder();
  fs.chmodSync(path.dirname(dir), 0o755);
  if (uid !== undefined) {
    fs.chownSync(dir, uid, uid);
    fs.chownSync(home, uid, uid);
  }
  const asUser = uid === undefined ? []
    : ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'];
  const binary = path.join(home, 'orvo_icloud.node');
  fs.copyFileSync(loadedBinary, binary);
  fs.chmodSync(binary, 0o755);
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, XDG_DATA_HOME: home };
  const proc = spawn('prlimit', [...limits, ...asUser, process.execPath, '-e', child, binary, dir, String(writes)],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { err += d; });
  const deadline = setTimeout(() => proc.kill('SIGKILL'), 120000);
  return new Promise((resolve, reject) => {
    proc.on('exit', (code, signal) => {
      clearTimeout(deadline);
      const line = out.split('\n').find((l) => l.startsWith('{'));
      const threads = Number((/^threads (\d+)/m.exec(out) || [])[1]);
      if (code !== 0 || (writes > 0 && !line)) reject(new Error(`child ended ${code ?? signal}: ${err}`));
      else resolve({ dir, threads, outcome: line && JSON.parse(line) });
    });
  });
}

function assertAllWritten(dir, outcome, writes) {
  assert.deepEqual(outcome.failures, []);
  assert.equal(outcome.rejected, 0);
  for (let i = 0; i < writes; i++) assert.equal(fs.readFileSync(path.join(dir, `f${i}`), 'utf8'), `x${i}`);
  assert.equal(fs.statSync(path.join(dir, 'big')).size, 3 << 20);
  assert.match(outcome.digest, /^[0-9a-f]{64}$/);
  assert.equal(outcome.read, 'x0');
}

test('a thread limit never aborts the host: writes, reads and digests settle', async () => {
  const uid = 40000 + (process.pid % 20000);  // a user of its own, so no one else's threads count
  const { threads } = await runLimited({ uid, writes: 0 });
  for (const spare of [0, 1, 3]) {
    const { dir, outcome } = await runLimited({ uid, writes: 40, limits: [`--nproc=${threads + spare}`] });
    assertAllWritten(dir, outcome, 40);
  }
});

test('a thousand writes at once stay within a low descriptor limit', async () => {
  for (const files of [512, 64]) {
    const { dir, outcome } = await runLimited({ writes: 1000, limits: [`--nofile=${files}`] });
    assertAllWritten(dir, outcome, 1000);
  }
});
