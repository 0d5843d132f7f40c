'use strict';
// Two fresh devices, each made by `syncthing generate` and knowing nobody, paired by the
// person's commands alone: `id`, `pair` on each with the other's id, `status`, `unpair`.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Cluster, waitFor, agentBinary } = require('./cluster');

const skip = agentBinary() ? false : 'orvo-sync-agent is not built';
const FOLDER = 'orvo-cloud-documents';

test('pairing two fresh devices with one command each', { skip }, async (t) => {
  const c = await Cluster.start({ devices: 2, strangers: true, start: false });
  t.after(() => c.stop());
  const [d0, d1] = c.devices;
  const cmd = (d, ...args) => d.runAgent([...args, '--syncthing-home', d.stHome]);

  // Refused clearly, one line each: Syncthing not running, an id that is not one.
  let r = await cmd(d0, 'pair', d1.id);
  assert.strictEqual(r.code, 1);
  assert.match(r.stderr, /^orvo-sync-agent: Syncthing does not answer at http:\/\/127\.0\.0\.1:\d+ .*systemctl --user start syncthing/);
  assert.strictEqual(r.stderr.trim().split('\n').length, 1);

  await Promise.all(c.devices.map((d) => d.startSyncthing()));
  for (const d of c.devices) {
    assert.deepStrictEqual(await d.rest('GET', '/rest/config/folders'), []);
    r = await cmd(d, 'id');
    assert.strictEqual(r.code, 0, r.stderr);
    assert.strictEqual(r.stdout, `${d.id}\n`);
    d.startAgent();
  }
  const typo = d1.id.slice(0, 10) + (d1.id[10] === 'A' ? 'B' : 'A') + d1.id.slice(11);
  r = await cmd(d0, 'pair', typo);
  assert.strictEqual(r.code, 1);
  assert.match(r.stderr, /is not a device id/);

  // Pair each with the other; discovery is off on loopback, so each names the other's address.
  // Waiting before the other side has paired ends at its bound, saying what to do there.
  r = await cmd(d0, 'pair', d1.id, '--name', 'desktop', '--address', `tcp://127.0.0.1:${d1.listenPort}`, '--wait', '--timeout', '1');
  assert.strictEqual(r.code, 1);
  assert.match(r.stdout, new RegExp(`run: orvo-sync-agent pair ${d0.id}`));
  assert.match(r.stderr, new RegExp(`not connected to ${d1.id} after 1 s: run \`orvo-sync-agent pair ${d0.id}\` on the other machine`));
  const waited = cmd(d1, 'pair', d0.id, '--name', 'laptop', '--address', `tcp://127.0.0.1:${d0.listenPort}`, '--wait', '--timeout', '300');

  // A document written on one arrives on the other byte for byte.
  const bytes = crypto.randomBytes(200000);
  const rel = path.join('com.example.notes', 'Documents', 'report.bin');
  fs.mkdirSync(path.dirname(path.join(d0.cloudRoot, rel)), { recursive: true });
  fs.writeFileSync(path.join(d0.cloudRoot, rel), bytes);
  r = await waited;
  assert.strictEqual(r.code, 0, r.stderr);
  assert.match(r.stdout, /in step with/);
  const arrived = path.join(d1.cloudRoot, rel);
  await waitFor(() => fs.existsSync(arrived) && fs.readFileSync(arrived).equals(bytes), { timeoutMs: 120000, what: 'report.bin on device 1' });

  for (const [d, other] of [[d0, d1], [d1, d0]]) {
    const folder = await d.rest('GET', `/rest/config/folders/${FOLDER}`);
    assert.strictEqual(folder.path, d.cloudRoot);
    assert.strictEqual(folder.type, 'sendreceive');
    assert.strictEqual(folder.maxConflicts, -1);
    assert.strictEqual(folder.fsWatcherEnabled, true);
    assert.notStrictEqual(folder.syncXattrs, true);
    assert.deepStrictEqual(folder.devices.map((x) => x.deviceID).sort(), [d.id, other.id].sort());
    const device = await d.rest('GET', `/rest/config/devices/${other.id}`);
    assert.deepStrictEqual(device.addresses, [`tcp://127.0.0.1:${other.listenPort}`, 'dynamic']);
    const identity = path.join(d.cloudRoot, '.identity');
    await waitFor(() => fs.existsSync(identity) && fs.statSync(identity).size > 0, { what: `${d.name} signed in` });
  }

  await d0.waitAgentReconciled();
  r = await cmd(d0, 'status', '--json');
  assert.strictEqual(r.code, 0, r.stderr);
  const status = JSON.parse(r.stdout);
  assert.strictEqual(status.device, d0.id);
  assert.deepStrictEqual(status.devices.map((x) => [x.id, x.name, x.connected]), [[d1.id, 'desktop', true]]);
  assert.deepStrictEqual(status.folders.map((f) => [f.id, f.path]), [[FOLDER, d0.cloudRoot]]);
  assert.deepStrictEqual(status.folders[0].sharedWith, [d1.id]);
  assert.strictEqual(status.agent.running, true);
  assert.ok(status.agent.lastFullPass, 'a full pass is recorded');
  r = await cmd(d0, 'status');
  assert.strictEqual(r.code, 0, r.stderr);
  assert.match(r.stdout, /desktop +\S+ +connected/);

  // Another Syncthing folder over part of the cloud is refused, saying how to fix it.
  await d1.rest('PUT', '/rest/config/folders/by-hand', { id: 'by-hand', path: path.join(d1.cloudRoot, 'com.example.notes'), devices: [{ deviceID: d1.id }] });
  r = await cmd(d1, 'pair', d0.id);
  assert.strictEqual(r.code, 1);
  assert.match(r.stderr, /already shared by Syncthing as folder "by-hand".*remove that folder/);

  // Unpairing stops sharing and leaves every document where it is, on both sides.
  r = await cmd(d0, 'unpair', d1.id);
  assert.strictEqual(r.code, 0, r.stderr);
  const folder = await d0.rest('GET', `/rest/config/folders/${FOLDER}`);
  assert.deepStrictEqual(folder.devices.map((x) => x.deviceID), [d0.id]);
  assert.ok(!(await d0.rest('GET', '/rest/config/devices')).some((x) => x.deviceID === d1.id));
  await d1.waitDisconnected(d0);
  await waitFor(() => !fs.existsSync(path.join(d0.cloudRoot, '.identity')), { what: 'device 0 signed out' });
  for (const d of [d0, d1]) assert.ok(fs.readFileSync(path.join(d.cloudRoot, rel)).equals(bytes), `${d.name} keeps report.bin`);
});
