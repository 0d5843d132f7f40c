'use strict';
// The agent and Syncthing going away under each other on two devices: kill -9 and
// restart of the agent (during work too), Syncthing stopped and restarted under a
// running agent, SIGTERM, and a device that cannot write (its folder's disc "full").
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Cluster, waitFor, agentBinary } = require('./cluster');
const { xattrs, entry, listing, waitEntry, conflictCopies, waitInSync, versions, holds } = require('./observe');

const skip = agentBinary() ? false : 'orvo-sync-agent is not built';
const C = 'docs';

// Only device `writer` made versions of the files: the agents never did.
function onlyWriterVersions(records, writer, others) {
  for (const [name, r] of Object.entries(records)) {
    for (const o of others) assert.ok(!r.version.includes(o.id.slice(0, 7)), `${name}: version by ${o.name}: ${r.version}`);
    assert.ok(r.version.includes(writer.id.slice(0, 7)), `${name}: ${r.version}`);
    assert.strictEqual(r.deleted, false, `${name} deleted`);
  }
}

const running = (g) => {
  let ended = false;
  g.exited.then(() => (ended = true));
  return () => !ended;
};

test.describe('restarts', { skip }, () => {
  let c;
  let a0;
  let a1;
  let d0;
  let d1;

  test.before(async () => {
    c = await Cluster.start({ devices: 2, folders: [{ id: C, devices: [0, 1] }], agents: true });
    [d0, d1] = c.devices;
    [a0, a1] = await Promise.all([d0.addon(), d1.addon()]);
    await Promise.all(c.devices.map((d) => waitFor(() => fs.existsSync(`${d.cloudRoot}/.identity`), { what: `${d.name} signed in` })));
  });
  test.after(() => c && c.stop());

  test('kill -9 during work and a restart: every file ends right, no versions, conflicts or deletions by the agents', async () => {
    const files = Array.from({ length: 200 }, (_, i) => [`k/${i}.txt`, crypto.randomBytes(512)]);
    const writes = Promise.all(files.map(([r, data]) => a0.call('writeFile', d0.doc(C, r), data)));
    await waitFor(() => fs.existsSync(d1.doc(C, 'k')), { what: 'the first files arriving', intervalMs: 10 });
    await Promise.all([d0.killAgent(), d1.killAgent()]);
    await writes;
    d0.startAgent();
    d1.startAgent();
    const allUploaded = async () => {
      const l0 = await listing(a0, d0, C);
      const l1 = await listing(a1, d1, C);
      return files.every(([r, data]) => l0[r]?.uploaded && l1[r]?.downloaded && l1[r]?.uploaded && l1[r].size === data.length);
    };
    await waitFor(allUploaded, { what: 'every file uploaded on 0 and downloaded on 1', timeoutMs: 180000, intervalMs: 250 });
    await waitInSync(c.devices, C);
    const before = await versions(d0, C);
    onlyWriterVersions(before, d0, [d1]);

    // A kill -9 and restart with nothing going on changes nothing at all.
    await Promise.all([d0.killAgent(), d1.killAgent()]);
    d0.startAgent();
    d1.startAgent();
    await Promise.all([d0.waitAgentReconciled(), d1.waitAgentReconciled()]);
    await holds(allUploaded, 3000, 'every file still uploaded and downloaded after the restart');
    await waitInSync(c.devices, C);
    assert.deepStrictEqual(await versions(d0, C), before);
    assert.deepStrictEqual(await versions(d1, C), before);
    for (const d of c.devices) assert.deepStrictEqual(conflictCopies(d.container(C)), [], d.name);
  });

  test('Syncthing stopped and started again under a running agent: still signed in, and work resumes', async () => {
    const identity = fs.readFileSync(`${d0.cloudRoot}/.identity`);
    const agentUp = running(d0.agent);
    await d0.stopSyncthing();
    await holds(() => fs.existsSync(`${d0.cloudRoot}/.identity`) && agentUp(), 3000, 'signed in with Syncthing down, agent running');
    const data = Buffer.from('written while Syncthing was down');
    await a0.call('writeFile', d0.doc(C, 'while-down.txt'), data);
    await d0.startSyncthing();
    await c.waitAllConnected();
    await waitEntry(a1, d1, C, 'while-down.txt', { downloaded: true, size: data.length });
    await waitEntry(a0, d0, C, 'while-down.txt', { uploaded: true });
    assert.ok(agentUp(), 'the agent kept running');
    assert.deepStrictEqual(fs.readFileSync(`${d0.cloudRoot}/.identity`), identity);
    // Files written before the restart are still uploaded (event ids started again at 1).
    assert.strictEqual((await entry(a0, d0, C, 'k/0.txt')).uploaded, true);
  });

  test('a device whose folder cannot take the new version: upload error 640 there, not uploaded on the writer', async () => {
    await a0.call('writeFile', d0.doc(C, 'full.txt'), Buffer.from('first'));
    await waitEntry(a1, d1, C, 'full.txt', { downloaded: true });
    await waitEntry(a0, d0, C, 'full.txt', { uploaded: true });
    await d1.rest('PATCH', `/rest/config/folders/${C}`, { minDiskFree: { value: 100, unit: '%' } });
    try {
      const v2 = Buffer.from('second, which device 1 has no room for');
      await a0.call('writeFile', d0.doc(C, 'full.txt'), v2);
      // Syncthing reports it for the file, or (when its health check runs first) for the
      // whole folder.
      let seen;
      await waitFor(async () => {
        const errors = (await d1.rest('GET', `/rest/folder/errors?folder=${C}`)).errors || [];
        const status = await d1.rest('GET', `/rest/db/status?folder=${C}`);
        seen = { errors, state: status.state, error: status.error, need: status.needFiles };
        return errors.some((e) => e.path === 'Documents/full.txt') || /space/.test(status.error || '');
      }, { what: 'device 1 failing to pull' }).catch((err) => {
        throw new Error(`${err.message}; device 1: ${JSON.stringify(seen)}`);
      });
      const e1 = await waitEntry(a1, d1, C, 'full.txt', { uploadError: 'quota_exceeded', downloaded: false });
      assert.strictEqual(xattrs(d1.doc(C, 'full.txt'))['user.cloud.upload-error'], '640');
      assert.strictEqual(e1.size, 5);
      assert.strictEqual((await entry(a0, d0, C, 'full.txt')).uploaded, false);
      assert.strictEqual((await entry(a0, d0, C, 'full.txt')).uploadError, undefined);
      await d1.rest('PATCH', `/rest/config/folders/${C}`, { minDiskFree: { value: 1, unit: '%' } });
      // The new version arrives through Syncthing; the agent clears the error once it
      // has seen it, a moment later on a busy machine.
      await waitEntry(a1, d1, C, 'full.txt', { downloaded: true, size: v2.length, uploadError: undefined });
      await waitEntry(a0, d0, C, 'full.txt', { uploaded: true });
    } finally {
      await d1.rest('PATCH', `/rest/config/folders/${C}`, { minDiskFree: { value: 1, unit: '%' } });
    }
  });

  test('attribute changes wait for a reader holding the file\'s lock, as the addon\'s writes do', async () => {
    const file = d0.doc(C, 'locked.txt');
    // Device 1 away until the reader holds its lock, so the agent cannot mark it before.
    await d1.stopSyncthing();
    await d0.waitDisconnected(d1);
    await a0.call('writeFile', file, Buffer.from('read slowly'));
    // A reader of the lock protocol (the addon's own second participant): a shared lock
    // on the file's key, held until a line arrives on its standard input.
    const key = path.join(fs.realpathSync(path.dirname(file)), path.basename(file));
    const lockFile = path.join(d0.env.XDG_RUNTIME_DIR, 'orvo-coordination', 'coordination.lock');
    const participant = path.join(__dirname, '..', '..', '..', 'orvo_icloud', 'test', 'lock_participant.py');
    const reader = spawn('python3', [participant, lockFile, 'hold', `shared:${key}`], { stdio: ['pipe', 'pipe', 'inherit'] });
    const readerEnded = new Promise((r) => reader.once('exit', r));
    let readerOutput = '';
    reader.stdout.on('data', (chunk) => { readerOutput += chunk; });
    try {
      await waitFor(() => readerOutput.includes('locked'), { what: 'the reader holding its lock' });
      assert.strictEqual(xattrs(file)['user.cloud.uploaded'], undefined);
      await d1.startSyncthing();
      await c.waitAllConnected();
      // Device 1 holds the file, so the agent wants to set uploaded: it must wait.
      await waitFor(async () => (await d0.fileInfo(C, 'Documents/locked.txt')).availability?.some((x) => x.id === d1.id), {
        what: 'device 1 holding locked.txt',
      });
      await holds(() => xattrs(file)['user.cloud.uploaded'] === undefined, 2000, 'no attribute change under a reader\'s lock');
    } finally {
      reader.stdin.end('\n');
      await readerEnded;
    }
    await waitEntry(a0, d0, C, 'locked.txt', { uploaded: true });
  });

  test('SIGTERM ends the agent with exit 0', async () => {
    for (const d of c.devices) assert.deepStrictEqual(await d.stopAgent(), { code: 0, signal: null });
    d0.startAgent();
    d1.startAgent();
  });
});
