'use strict';
// The cluster harness itself: what the other suites rely on.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { Cluster, waitFor } = require('./cluster');
const { isGone } = require('./processes');

test('three devices: explicit folder settings, loopback only, files travel, everything stops', async (t) => {
  const c = await Cluster.start({ devices: 3, folders: [{ id: 'docs', devices: [0, 1, 2] }] });
  let stopped = false;
  t.after(() => stopped || c.stop({ keep: true }));

  const folder = await c.device(1).rest('GET', '/rest/config/folders/docs');
  assert.strictEqual(folder.path, c.device(1).container('docs'));
  assert.strictEqual(folder.maxConflicts, 10);
  assert.strictEqual(folder.fsWatcherEnabled, true);
  assert.strictEqual(folder.fsWatcherDelayS, 10);
  assert.strictEqual(folder.rescanIntervalS, 3600);
  assert.deepStrictEqual(folder.minDiskFree, { value: 1, unit: '%' });
  assert.strictEqual(folder.devices.length, 3);
  const options = await c.device(1).rest('GET', '/rest/config/options');
  for (const k of ['globalAnnounceEnabled', 'localAnnounceEnabled', 'relaysEnabled', 'natEnabled']) {
    assert.strictEqual(options[k], false, k);
  }
  assert.ok(options.urAccepted < 0);
  assert.deepStrictEqual(options.listenAddresses, [`tcp://127.0.0.1:${c.device(1).listenPort}`]);

  const file = c.device(0).doc('docs', 'a.txt');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, 'hello');
  await c.device(0).scan('docs', 'Documents/a.txt');
  for (const d of [c.device(1), c.device(2)]) {
    await waitFor(() => fs.existsSync(d.doc('docs', 'a.txt')) && fs.readFileSync(d.doc('docs', 'a.txt'), 'utf8') === 'hello', {
      what: `a.txt on ${d.name}`,
    });
  }

  const pids = c.devices.flatMap((d) => [d.syncthing.pid, d.syncthingChild]);
  assert.ok(pids.every((p) => Number.isInteger(p) && p > 0));
  await c.stop();
  stopped = true;
  assert.deepStrictEqual(pids.filter((p) => !isGone(p)), []);
  assert.ok(!fs.existsSync(c.base));
});

test('a device that went away is seen offline and reconnects when it comes back', async (t) => {
  const c = await Cluster.start({ devices: 2, folders: [{ id: 'docs', devices: [0, 1] }] });
  t.after(() => c.stop());
  await c.device(1).stopSyncthing();
  await c.device(0).waitDisconnected(c.device(1));
  await c.device(1).startSyncthing();
  await c.waitAllConnected();
});
